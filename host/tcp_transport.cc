/*
 * Carries the printer's bytes over one TCP stream and keeps replies that arrive early. Before
 * sending, a write takes in whatever input is waiting, so that a closed connection shows before
 * any byte leaves. That input goes to `inbox_`, which reads empty before they touch the stream
 * again.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "host/transports_internal.h"
#include "platform/socket.h"

namespace kq::host {
namespace {

// Read-ahead kept while looking for a close; beyond it the look is skipped.
constexpr size_t kMaxInbox = 1 << 20;

}  // namespace

TcpTransport::TcpTransport(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

TcpTransport::~TcpTransport() { Disconnect(); }

bool TcpTransport::Connect(int32_t timeout_ms) {
  Disconnect();
  stream_ = platform::TcpConnect(host_, port_, timeout_ms);
  return stream_ != nullptr;
}

bool TcpTransport::Connected() const { return stream_ != nullptr && stream_->IsOpen(); }

IoResult TcpTransport::Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) {
  *written = 0;
  if (!Connected()) return IoResult::kClosed;
  // The limit is checked before the look, so the inbox can pass it by up to 4095 bytes.
  if (inbox_.size() < kMaxInbox) {
    std::array<uint8_t, 4096> look;
    size_t got = 0;
    // Time-out 0: a quiet line must not delay the send.
    const IoResult r = stream_->Receive(look.data(), look.size(), 0, &got);
    if (r == IoResult::kOk) {
      inbox_.insert(inbox_.end(), look.begin(), look.begin() + static_cast<long>(got));
    } else if (r == IoResult::kClosed || r == IoResult::kError) {
      // Closes the stream but keeps the inbox, so replies already taken in can still be read.
      stream_->Close();
      return r;
    }
  }
  const IoResult r = stream_->Send(data, n, timeout_ms, written);
  if (r == IoResult::kClosed || r == IoResult::kError) stream_->Close();
  return r;
}

IoResult TcpTransport::Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms,
                            size_t* received) {
  *received = 0;
  if (!inbox_.empty()) {
    // Does not wait to fill the buffer: 3 kept bytes and a capacity of 10 give 3.
    const size_t n = std::min(capacity, inbox_.size());
    std::memcpy(buffer, inbox_.data(), n);
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(n));
    *received = n;
    return IoResult::kOk;
  }
  if (!Connected()) return IoResult::kClosed;
  const IoResult r = stream_->Receive(buffer, capacity, timeout_ms, received);
  if (r == IoResult::kClosed || r == IoResult::kError) stream_->Close();
  return r;
}

bool TcpTransport::WaitReadable(int32_t timeout_ms) {
  if (!inbox_.empty()) return true;
  return stream_ != nullptr && stream_->WaitReadable(timeout_ms);
}

bool TcpTransport::Drain(int32_t timeout_ms) {
  return Connected() && stream_->WaitSent(timeout_ms);
}

void TcpTransport::Disconnect() {
  if (stream_ != nullptr) stream_->Close();
  stream_.reset();
  // Otherwise the next connection's first read would return the old one's bytes.
  inbox_.clear();
}

std::string TcpTransport::Describe() const {
  // A colon marks an IPv6 address, bracketed to set off the port: "::1" and 9100 give "tcp
  // [::1]:9100".
  const bool v6 = host_.find(':') != std::string::npos;
  return "tcp " + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace kq::host
