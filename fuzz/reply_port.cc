/*
 * Plays the printer's side of a port through two callbacks. Send takes the next queued reply as
 * the pending one, and Receive drains it in pieces. Both find their ReplyPort through the owner
 * pointer stored beside the port, so the object must stay at its address while the port is in use.
 */
#include "fuzz/reply_port.h"

#include <algorithm>
#include <cstring>

namespace kq::fuzz {

const hostapi::PrinterPortOps ReplyPort::kOps = {
    nullptr, &ReplyPort::Receive, &ReplyPort::Send, nullptr, nullptr, nullptr,
    nullptr, nullptr,             nullptr,
};

ReplyPort::ReplyPort() {
  // Has to come before the assignments below, which it would otherwise wipe out.
  std::memset(&object_, 0, sizeof object_);
  object_.owner = this;
  object_.port.ops = &kOps;
  object_.port.nReady = 1;
  binding_ = std::make_unique<hostapi::PortEntryBinding>(&object_.port, &entries_);
}

ReplyPort& ReplyPort::Self(hostapi::PrinterPort* p) {
  // `port` is the first member of Object, so the pointers coincide.
  return *reinterpret_cast<Object*>(p)->owner;
}

int32_t KQ_HOST_METHOD ReplyPort::Receive(hostapi::PrinterPort* p, uint8_t* buffer,
                                       int32_t capacity, int32_t* received, int32_t) {
  ReplyPort& self = Self(p);
  // A negative capacity counts as 0. A reply of 10 bytes read with capacity 4 arrives as 4, 4 and
  // 2 bytes, then as 0 with the same success result.
  const size_t n = std::min<size_t>(self.pending_.size(), capacity < 0 ? 0 : capacity);
  if (n != 0) std::memcpy(buffer, self.pending_.data(), n);
  self.pending_.erase(self.pending_.begin(), self.pending_.begin() + static_cast<long>(n));
  *received = static_cast<int32_t>(n);
  return 0;
}

int32_t KQ_HOST_METHOD ReplyPort::Send(hostapi::PrinterPort* p, const uint8_t* buffer,
                                    int32_t length, int32_t* sent, int32_t) {
  ReplyPort& self = Self(p);
  *sent = length;
  // A cancel leaves the queued replies alone, so the next query still gets the one meant for it.
  if (length == 1 && buffer[0] == 0x18) {
    self.pending_.clear();
    return 0;
  }
  // Each other Send counts as a whole query: one sent in two pieces would use up two replies, and
  // unread bytes of the previous reply are dropped.
  ++self.queries;
  self.pending_.clear();
  if (!self.replies_.empty()) {
    self.pending_ = std::move(self.replies_.front());
    self.replies_.pop_front();
  }
  return 0;
}


}  // namespace kq::fuzz
