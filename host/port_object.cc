#include "host/port_object.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/transports.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "sim/firmware.h"

namespace kq::host {
namespace {

using hostapi::PortRecord;
using hostapi::PrinterPort;

// StatusLocked expects a single byte in answer to this request; the model name request below is
// answered by text that ends with 00.
constexpr uint8_t kStatusRequest[] = {0x10, 0x04, 0x01};
constexpr uint8_t kModelNameRequest[] = {0x1D, 0x49, 0x43};
constexpr uint8_t kCancel = 0x18;
constexpr size_t kQueryReplyCapacity = 512;
constexpr size_t kFirmwareChunk = 4096;
constexpr size_t kMaxPathUnits = 32768;
// Every read either moves at least one byte or ends the call, so this bound
// is only reached by a transport that misbehaves.
constexpr int kMaxReads = 1 << 20;

// The view points into the caller's memory and owns nothing. A text without a terminator is read
// no further than `max_units`.
std::u16string_view Terminated(const char16_t* text, size_t max_units) {
  size_t n = 0;
  while (n < max_units && text[n] != u'\0') ++n;
  return {text, n};
}

// Reads a whole file named by a UTF-16 path.
bool ReadFile16(const char16_t* path, std::vector<uint8_t>* bytes) {
  // A null or empty path fails like an unreadable file, and `bytes` is left alone on failure.
  if (path == nullptr) return false;
  const std::wstring wide = platform::Utf16ToWide(Terminated(path, kMaxPathUnits));
  if (wide.empty()) return false;
  std::string content;
  if (!platform::ReadWholeFile(wide, &content)) return false;
  bytes->assign(content.begin(), content.end());
  return true;
}

// Length of the header that a function query's reply starts with.
size_t ReplyHeaderLength(uint8_t code1, uint8_t code2) {
  // These lengths include the leading 37 but not the final 00. With code1 10, the reply 37 52 nn
  // 00 has 3 bytes before its 00, no more than the header, so QueryFunctionSupport reports no
  // support; one data byte more makes 4 and reports support.
  if (code1 == 0x0E) return code2 == 0x41 ? 4 : 3;  // 37 7A 40 41 / 37 4A nn
  if (code1 == 0x10) return 3;                      // 37 52 nn
  return 2;                                         // 37 21, 37 27, 37 5B, ...
}

// A failure's text with what the transport found, when it has something to
// add ("cannot connect to serial /dev/ttyUSB0 at 9600 baud: another program
// holds the port").
std::string WithDetail(const Transport& t, std::string text) {
  const std::string detail = t.FailureDetail();
  return detail.empty() ? text : text + ": " + detail;
}

}  // namespace

// Time spent in one call: the installed clock's progress, or the sum of the
// time-outs that passed when that is larger (a stopped test clock).
class PortObject::Budget {
 public:
  Budget() : start_(platform::TickCount()) {}
  int64_t Elapsed() const {
    // The subtraction is taken modulo 2^32, so a counter that wraps during the call still gives
    // the right span: from FFFFFFF0 to 00000010 is 32 ms.
    const int64_t clock = static_cast<uint32_t>(platform::TickCount() - start_);
    // Taking the larger value and not the sum avoids counting a wait twice when the clock did run
    // during it.
    return std::max(clock, waited_);
  }
  void Waited(int32_t ms) { waited_ += ms; }
  // What is left of `limit`, never negative.
  int32_t Left(int32_t limit) const {
    return static_cast<int32_t>(std::max<int64_t>(0, limit - Elapsed()));
  }

 private:
  uint32_t start_;
  int64_t waited_ = 0;
};

// The table slots: each recovers the PortObject from the object it is called
// on and forwards.
// No exception leaves an entry: one that escapes (out of memory) becomes a
// failure code.
struct PortObjectThunks {
  // `p` must be the port inside a living PortObject; From relies on the layout around it.
  static PortObject& Self(PrinterPort* p) { return *PortObject::From(p); }

  // The lock that a method holds is released as the exception unwinds, so the port stays usable by
  // later calls.
  template <typename F>
  static int32_t Guard(F f) {
    try {
      return f();
    } catch (...) {
      return kPortInternal;
    }
  }
  template <typename F>
  static void GuardVoid(F f) {
    try {
      f();
    } catch (...) {
    }
  }

  static int32_t KQ_HOST_METHOD Receive(PrinterPort* p, uint8_t* buffer, int32_t capacity,
                                     int32_t* received, int32_t timeout_ms) {
    return Guard([&] { return Self(p).Receive(buffer, capacity, received, timeout_ms); });
  }
  static int32_t KQ_HOST_METHOD Send(PrinterPort* p, const uint8_t* buffer, int32_t length,
                                  int32_t* sent, int32_t timeout_ms) {
    return Guard([&] { return Self(p).Send(buffer, length, sent, timeout_ms); });
  }
  static void KQ_HOST_METHOD PrepareExchange(PrinterPort* p) {
    GuardVoid([&] { Self(p).PrepareExchange(); });
  }
  static void KQ_HOST_METHOD PrepareSend(PrinterPort* p) {
    GuardVoid([&] { Self(p).PrepareSend(); });
  }
  static int32_t KQ_HOST_METHOD Open(PrinterPort* p, int32_t mode) {
    return Guard([&] { return Self(p).Open(mode); });
  }
  static int32_t KQ_HOST_METHOD Close(PrinterPort* p) {
    return Guard([&] { return Self(p).Close(); });
  }
  static int32_t KQ_HOST_METHOD GetStatus(PrinterPort* p, int32_t* status) {
    return Guard([&] { return Self(p).GetStatus(status); });
  }
  static const hostapi::PrinterPortOps kOps;
};

// The values are matched to the fields by position, so the null entries hold their places and must
// not be dropped or moved.
const hostapi::PrinterPortOps PortObjectThunks::kOps = {
    nullptr,
    &PortObjectThunks::Receive,
    &PortObjectThunks::Send,
    &PortObjectThunks::PrepareExchange,
    nullptr,
    &PortObjectThunks::PrepareSend,
    &PortObjectThunks::Open,
    &PortObjectThunks::Close,
    &PortObjectThunks::GetStatus,
};

// The library entries, reached through a slot of the entry pool
// (hostapi/port_entries.h) bound to this object.
class PortObject::Entries final : public hostapi::PortEntries {
 public:
  explicit Entries(PortObject* owner) : o_(*owner) {}
  using T = PortObjectThunks;

  int32_t SelectPort(PortRecord* r) override {
    return T::Guard([&] { return o_.SelectPort(r); });
  }
  int32_t CheckPort(PortRecord* r) override {
    return T::Guard([&] { return o_.CheckPort(r); });
  }
  int32_t CheckStatus() override { return T::Guard([&] { return o_.CheckStatus(); }); }
  void PrepareRestore() override { T::GuardVoid([&] { o_.PrepareRestore(); }); }
  int32_t ProbePort(PortRecord* r) override {
    return T::Guard([&] { return o_.ProbePort(r); });
  }
  int32_t UpdateFirmware(const char16_t* path, hostapi::ProgressFn progress,
                         void* context) override {
    return T::Guard([&] { return o_.UpdateFirmware(path, progress, context); });
  }
  int32_t DescribeFirmwareFile(const char16_t* path, char16_t* text, int32_t capacity,
                               int32_t* info) override {
    return T::Guard([&] { return o_.DescribeFirmwareFile(path, text, capacity, info); });
  }
  int32_t ReadModelName(char16_t* name) override {
    return T::Guard([&] { return o_.ReadModelName(name); });
  }
  int32_t FinishSettings() override { return T::Guard([&] { return o_.FinishSettings(); }); }
  int32_t QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                               int32_t* supported) override {
    return T::Guard([&] { return o_.QueryFunctionSupport(kind, code1, code2, supported); });
  }

 private:
  PortObject& o_;
};

PortObject::PortObject(PortOptions options) : options_(std::move(options)) {
  std::memset(&object_, 0, sizeof object_);
  object_.owner = this;
  PrinterPort& p = object_.port;
  p.ops = &PortObjectThunks::kOps;
  entries_ = std::make_unique<Entries>(this);
  binding_ = std::make_unique<hostapi::PortEntryBinding>(&p, entries_.get());
  if (binding_->bound()) {
    p.nReady = 1;
  } else {
    // Every entry slot is taken: the module finds the port not ready and
    // counts each entry as failed; this object's own methods still work.
    Fail(kPortInternal, "too many port objects at once (at most " +
                            std::to_string(hostapi::PortEntryBinding::kSlots) + ")");
  }
}

PortObject::~PortObject() {
  // Waits for a call that still holds the mutex before the transport is disconnected.
  Lock lock(mu_);
  if (transport_ != nullptr) transport_->Disconnect();
}

PortObject* PortObject::From(PrinterPort* port) {
  // `port` is the first member of Object, so the two addresses coincide.
  return reinterpret_cast<Object*>(port)->owner;
}

// Replaces text and cause together and hands `code` back, so that a method can record and return
// in one statement. The caller must hold the mutex.
int32_t PortObject::Fail(int32_t code, std::string reason, PortFailure failure) {
  last_error_ = std::move(reason);
  failure_ = std::move(failure);
  return code;
}

// Call it right after the failed Connect: for a transport without an error of its own it reads the
// platform's last error, which another platform call may replace.
int32_t PortObject::FailConnect(const Transport& t) {
  // A transport that knows what its failure was (a serial port) tells it;
  // the others leave it as the last error.
  const uint32_t error = t.FailureError() != 0 ? t.FailureError() : platform::GetLastError();
  PortFailure failure{CauseOfConnectError(error), 0, platform::LastErrorText()};
  // DescribeCause prints this limit, so a connect_ms of 5000 reads "no answer within 5 s".
  if (failure.cause == PortCause::kTimeout) failure.limit_ms = options_.connect_ms;
  return Fail(kPortConnectFailed, WithDetail(t, "cannot connect to " + t.Describe()),
              std::move(failure));
}

int32_t PortObject::FailLost(const Transport& t) {
  // A serial device that went away is more than a lost connection.
  const PortCause cause = t.FailureError() == platform::kErrorDeviceNotConnected
                              ? PortCause::kVanished
                              : PortCause::kLost;
  return Fail(kPortLost, WithDetail(t, "the connection to " + t.Describe() + " was lost"),
              {cause, 0, {}});
}

// Wipes the previous failure too, so a program has to read LastFailure before its next successful
// call.
int32_t PortObject::Succeed() {
  last_error_.clear();
  failure_ = {};
  return kPortOk;
}

// A factory given in the options takes the place of the built-in one, and it may decline a name by
// returning null; the callers check for that.
std::unique_ptr<Transport> PortObject::NewTransport(const PortName& name) const {
  return options_.make_transport ? options_.make_transport(name) : MakeTransport(name);
}

// Records the failure itself, so callers only pick the matching code to return: bad argument for a
// null record, bad name for the rest.
std::optional<PortName> PortObject::NameOf(const PortRecord* record) {
  if (record == nullptr) {
    Fail(kPortBadArgument, "no port record");
    return std::nullopt;
  }
  std::string error;
  const std::wstring text = platform::FromField(record->szPortName, hostapi::kTextChars);
  std::optional<PortName> name = ParsePortName(text, &error);
  if (!name) Fail(kPortBadName, error);
  return name;
}

bool PortObject::IsOpen() const {
  Lock lock(mu_);
  return open_;
}

std::string PortObject::LastErrorText() const {
  Lock lock(mu_);
  return last_error_;
}

// Returns a copy made under the mutex, so the caller's record does not change when another call
// fails later.
PortFailure PortObject::LastFailure() const {
  Lock lock(mu_);
  return failure_;
}

std::vector<uint8_t> PortObject::LastRequest() const {
  Lock lock(mu_);
  return last_request_;
}

// ---- Reading and writing ----------------------------------------------------

int32_t PortObject::ReceiveLocked(uint8_t* buffer, size_t capacity, size_t* received,
                                  int32_t timeout_ms) {
  *received = 0;
  if (transport_ == nullptr || !open_) return Fail(kPortNotOpen, "the port is not open");
  Transport& t = *transport_;
  // A negative time-out selects the configured limit for the first byte; zero is a real limit and
  // only looks at what is there.
  const int32_t first_limit = timeout_ms >= 0 ? timeout_ms : options_.first_byte_ms;
  Budget budget;
  size_t total = 0;
  bool at_end = false;
  for (int reads = 0; reads < kMaxReads && total < capacity; ++reads) {
    int32_t wait;
    if (total == 0) {
      wait = budget.Left(first_limit);
    } else {
      // A 00 may end the reply or lie in the middle of it, so reading goes on after one, but with
      // the grace time in place of the ordinary gap.
      wait = at_end ? options_.grace_ms : options_.idle_gap_ms;
    }
    // The limit for the whole call caps every wait: with a gap of 200 ms and 50 ms left, this read
    // waits 50.
    wait = std::min(wait, budget.Left(options_.call_limit_ms));
    size_t got = 0;
    const IoResult r = t.Read(buffer + total, capacity - total, wait, &got);
    // Keeps `total` within the buffer even if the transport reports more than it was given room
    // for.
    got = std::min(got, capacity - total);
    if (r == IoResult::kOk && got > 0) {
      total += got;
      *received = total;
      at_end = buffer[total - 1] == 0x00;
      continue;
    }
    if (r == IoResult::kOk || r == IoResult::kTimeout) {
      // An OK read without bytes is handled as a time-out. Charging the full wait makes the loop
      // end even when the clock stands still.
      budget.Waited(wait);
      // Silence after some bytes marks the end of the reply and counts as success; only silence
      // from the start is a failure.
      if (total > 0) break;
      if (budget.Elapsed() >= first_limit || budget.Left(options_.call_limit_ms) == 0) {
        // The limit reported is the smaller of the two, since that is the one that ran out.
        return Fail(kPortTimeout, "no reply from " + t.Describe(),
                    {PortCause::kTimeout, std::min(first_limit, options_.call_limit_ms), {}});
      }
      continue;
    }
    // The connection is gone. A reply that arrived whole still counts.
    if (total > 0 && at_end) break;
    return FailLost(t);
  }
  return Succeed();
}

int32_t PortObject::SendLocked(Transport& t, const uint8_t* data, size_t n, size_t* sent,
                               int32_t timeout_ms) {
  *sent = 0;
  // Kept before the first write, so LastRequest shows a request even if sending it fails. Long
  // data is cut to the first kRequestBytesKept bytes.
  last_request_.assign(data, data + std::min(n, kRequestBytesKept));
  const int32_t first_limit = timeout_ms >= 0 ? timeout_ms : options_.first_byte_ms;
  Budget budget;
  size_t done = 0;
  for (int writes = 0; writes < kMaxReads && done < n; ++writes) {
    int32_t wait = done == 0 ? budget.Left(first_limit) : options_.idle_gap_ms;
    wait = std::min(wait, budget.Left(options_.call_limit_ms));
    size_t written = 0;
    const IoResult r = t.Write(data + done, n - done, wait, &written);
    written = std::min(written, n - done);
    // Counted before the result is looked at, so bytes that went out ahead of a failure still show
    // up in `sent`.
    done += written;
    *sent = done;
    if (r == IoResult::kOk && written > 0) continue;
    if (r == IoResult::kOk || r == IoResult::kTimeout) {
      budget.Waited(wait);
      // The result is then kPortOk with `sent` below `n`, so callers must compare the two.
      // ExchangeLocked turns this into a time-out; UpdateFirmware goes on from the first unsent
      // byte.
      if (done > 0) break;  // a short send: the caller sends the rest
      if (budget.Elapsed() >= first_limit || budget.Left(options_.call_limit_ms) == 0) {
        return Fail(kPortTimeout, t.Describe() + " takes no data",
                    {PortCause::kTimeout, std::min(first_limit, options_.call_limit_ms), {}});
      }
      continue;
    }
    return FailLost(t);
  }
  return Succeed();
}

// Discards what has already arrived without waiting for more. Read errors are not reported here;
// they are left for the next real exchange to find.
void PortObject::DropInputLocked(Transport& t) {
  if (!t.Connected()) return;
  std::array<uint8_t, 4096> sink;
  // Stops after 256 reads of at most 4096 bytes, 1 MiB in all, so a printer that keeps talking
  // cannot hold the call for ever.
  for (int i = 0; i < 256; ++i) {
    size_t got = 0;
    if (t.Read(sink.data(), sink.size(), 0, &got) != IoResult::kOk || got == 0) return;
  }
}

int32_t PortObject::ExchangeLocked(Transport& t, const std::vector<uint8_t>& request,
                                   bool one_byte, size_t capacity, std::vector<uint8_t>* reply) {
  reply->clear();
  // A late answer to an earlier request would otherwise be taken for the answer to this one.
  DropInputLocked(t);
  size_t sent = 0;
  const int32_t rc = SendLocked(t, request.data(), request.size(), &sent, -1);
  if (rc != kPortOk) return rc;
  // A printer that got only part of a request cannot be expected to answer it, so there is no
  // point in reading.
  if (sent != request.size()) {
    return Fail(kPortTimeout, t.Describe() + " takes no data",
                {PortCause::kTimeout, options_.first_byte_ms, {}});
  }

  // The reply is known to end with its first 00 (or to be one byte), so the
  // read stops there without a grace time.
  const size_t want = one_byte ? 1 : capacity;
  // Sized for the longest reply so that reads can go straight into it, and cut to the true length
  // after the loop. The size stays fixed in between, which keeps the iterators below valid.
  reply->resize(want);
  Budget budget;
  size_t total = 0;
  for (int reads = 0; reads < kMaxReads && total < want; ++reads) {
    const int32_t wait = std::min(total == 0 ? budget.Left(options_.first_byte_ms)
                                             : options_.idle_gap_ms,
                                  budget.Left(options_.call_limit_ms));
    size_t got = 0;
    const IoResult r = t.Read(reply->data() + total, want - total, wait, &got);
    got = std::min(got, want - total);
    if (r == IoResult::kOk && got > 0) {
      const auto begin = reply->begin() + static_cast<long>(total);
      const auto end = begin + static_cast<long>(got);
      total += got;
      if (!one_byte) {
        const auto nul = std::find(begin, end, uint8_t{0});
        if (nul != end) {
          // Anything behind the first 00 is dropped: for 5F 41 42 00 99 in one read the 00 is at
          // index 3, so `total` becomes 4 and the 99 is cut off.
          total = static_cast<size_t>(nul - reply->begin()) + 1;
          break;
        }
      }
      continue;
    }
    if (r == IoResult::kOk || r == IoResult::kTimeout) {
      budget.Waited(wait);
      // A text reply that stops short of its 00 leaves the loop here and is reported as incomplete
      // below.
      if (total > 0) break;
      if (budget.Elapsed() >= options_.first_byte_ms ||
          budget.Left(options_.call_limit_ms) == 0) {
        // Without this the caller would be left with the zero bytes of the resize.
        reply->clear();
        return Fail(kPortTimeout, "no reply from " + t.Describe(),
                    {PortCause::kTimeout,
                     std::min(options_.first_byte_ms, options_.call_limit_ms), {}});
      }
      continue;
    }
    reply->clear();
    return FailLost(t);
  }
  reply->resize(total);
  // A reply that fills the whole capacity without a 00 ends here as well.
  if (!one_byte && (reply->empty() || reply->back() != 0x00)) {
    // Part of a reply, or garbage: make the printer drop what it still holds.
    size_t ignored = 0;
    // The outcome of this write is ignored, since the exchange has failed in any case and the bad
    // reply is the failure to report.
    t.Write(&kCancel, 1, options_.idle_gap_ms, &ignored);
    return Fail(kPortBadReply, "an incomplete reply from " + t.Describe(),
                {PortCause::kBadReply, 0, {}});
  }
  return Succeed();
}

// Runs one request and its reply on the open port, connecting first if needed. `exchange` may run
// twice, so it must be able to start over; ExchangeLocked does so by clearing its reply and
// sending the request again.
int32_t PortObject::QueryLocked(const std::function<int32_t(Transport&)>& exchange) {
  if (transport_ == nullptr || !open_) return Fail(kPortNotOpen, "the port is not open");
  Transport& t = *transport_;
  bool connected_now = false;
  if (!t.Connected()) {
    if (!t.Connect(options_.connect_ms)) return FailConnect(t);
    connected_now = true;
  }
  int32_t rc = exchange(t);
  // Only a lost connection is tried again, and only once. A connection made moments ago in this
  // call gets no second try, and time-outs or bad replies are returned as they are.
  if (rc == kPortLost && !connected_now) {
    // The printer closed the connection since the last call (a restart).
    if (!t.Connect(options_.connect_ms)) return FailConnect(t);
    rc = exchange(t);
  }
  return rc;
}

int32_t PortObject::StatusLocked(Transport& t, uint8_t* status) {
  std::vector<uint8_t> reply;
  // Asking for one byte turns off the search for a final 00, so a status of 00 is accepted like
  // any other.
  const int32_t rc = ExchangeLocked(
      t, {std::begin(kStatusRequest), std::end(kStatusRequest)}, true, 1, &reply);
  if (rc != kPortOk) return rc;
  *status = reply[0];
  return kPortOk;
}

int32_t PortObject::ModelNameLocked(Transport& t, std::string* name) {
  std::vector<uint8_t> reply;
  const int32_t rc = ExchangeLocked(
      t, {std::begin(kModelNameRequest), std::end(kModelNameRequest)}, false,
      kQueryReplyCapacity, &reply);
  if (rc != kPortOk) return rc;
  // 5F, the text, 00.
  if (reply.size() < 3 || reply.front() != 0x5F) {
    return Fail(kPortBadReply, "the model name reply of " + t.Describe() + " is not understood",
                {PortCause::kBadReply, 0, {}});
  }
  // Drops the first and last byte: 5F 41 42 00 gives "AB". ExchangeLocked has made sure that the
  // last one is the 00.
  name->assign(reply.begin() + 1, reply.end() - 1);
  return kPortOk;
}

// ---- Table slots ------------------------------------------------------------

int32_t PortObject::Receive(uint8_t* buffer, int32_t capacity, int32_t* received,
                            int32_t timeout_ms) {
  Lock lock(mu_);
  if (received != nullptr) *received = 0;
  // A null buffer is allowed when the capacity is 0; such a call succeeds without looking at the
  // port.
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) {
    return Fail(kPortBadArgument, "Receive: no buffer");
  }
  if (capacity == 0) return Succeed();
  size_t got = 0;
  const int32_t rc = ReceiveLocked(buffer, static_cast<size_t>(capacity), &got, timeout_ms);
  // Set on failure as well, so a caller can see how much of a reply arrived before the connection
  // was lost.
  if (received != nullptr) *received = static_cast<int32_t>(got);
  return rc;
}

int32_t PortObject::Send(const uint8_t* buffer, int32_t length, int32_t* sent,
                         int32_t timeout_ms) {
  Lock lock(mu_);
  if (sent != nullptr) *sent = 0;
  if (length < 0 || (buffer == nullptr && length > 0)) {
    return Fail(kPortBadArgument, "Send: no data");
  }
  if (transport_ == nullptr || !open_) return Fail(kPortNotOpen, "the port is not open");
  // Unlike the queries, a send does not reconnect, because the data may continue something that
  // was sent earlier. The check comes before the test for length 0, so an empty send still reports
  // a lost connection.
  if (!transport_->Connected()) {
    return FailLost(*transport_);
  }
  if (length == 0) return Succeed();
  size_t done = 0;
  const int32_t rc =
      SendLocked(*transport_, buffer, static_cast<size_t>(length), &done, timeout_ms);
  if (sent != nullptr) *sent = static_cast<int32_t>(done);
  return rc;
}

void PortObject::PrepareExchange() {
  Lock lock(mu_);
  // Works without the port being open and records no result, so the last failure stays readable.
  if (transport_ != nullptr) DropInputLocked(*transport_);
}

void PortObject::PrepareSend() {
  Lock lock(mu_);
  if (transport_ != nullptr) DropInputLocked(*transport_);
}

int32_t PortObject::Open(int32_t /*mode*/) {
  Lock lock(mu_);
  if (transport_ == nullptr) return Fail(kPortNotOpen, "no port selected");
  // Cleared first, so that a failed attempt to open again leaves the port closed.
  open_ = false;
  if (!transport_->Connect(options_.connect_ms)) return FailConnect(*transport_);
  open_ = true;
  return Succeed();
}

int32_t PortObject::Close() {
  Lock lock(mu_);
  if (transport_ != nullptr) transport_->Disconnect();
  // The transport and the selected name are kept, so Open can follow without another SelectPort.
  open_ = false;
  // The cause of an earlier failure stays for the program to read.
  last_error_.clear();
  // Succeed would clear the cause as well, so the code is returned directly.
  return kPortOk;
}

// Hands out the raw status byte without judging it; CheckStatus is the call that turns it into
// ready or not ready.
int32_t PortObject::GetStatus(int32_t* status) {
  Lock lock(mu_);
  if (status == nullptr) return Fail(kPortBadArgument, "GetStatus: no status");
  *status = 0;
  uint8_t byte = 0;
  const int32_t rc = QueryLocked([&](Transport& t) { return StatusLocked(t, &byte); });
  if (rc != kPortOk) return rc;
  *status = byte;
  return Succeed();
}

// ---- Library entries --------------------------------------------------------

int32_t PortObject::SelectPort(const PortRecord* record) {
  Lock lock(mu_);
  std::optional<PortName> name = NameOf(record);
  if (!name) return record == nullptr ? kPortBadArgument : kPortBadName;
  // Selecting the same name again keeps the transport, its connection and the open state. Any
  // other name goes on to replace them, and the port must then be opened anew.
  if (selected_ == name && transport_ != nullptr) return Succeed();
  if (transport_ != nullptr) transport_->Disconnect();
  transport_ = NewTransport(*name);
  open_ = false;
  if (transport_ == nullptr) {
    // Forgets the old name, since its transport is gone and nothing is selected any more.
    selected_.reset();
    return Fail(kPortBadName, "no transport for this port name");
  }
  selected_ = std::move(name);
  return Succeed();
}

// Goes through a record so that this text takes the same path as a C caller's. SelectPort takes
// the mutex, so this method does not.
int32_t PortObject::SelectPortName(std::wstring_view text) {
  hostapi::PortRecord record{};
  platform::CopyToField(record.szPortName, hostapi::kTextChars, text);
  return SelectPort(&record);
}

int32_t PortObject::CheckPort(const PortRecord* record) {
  Lock lock(mu_);
  std::optional<PortName> name = NameOf(record);
  if (!name) return record == nullptr ? kPortBadArgument : kPortBadName;
  // A live connection to the same port is proof enough, and it spares the printer a second one.
  if (selected_ == name && transport_ != nullptr && transport_->Connected()) return Succeed();
  // The trial uses a transport of its own, so the selected port and its open state are not
  // touched.
  std::unique_ptr<Transport> t = NewTransport(*name);
  if (t == nullptr) return Fail(kPortBadName, "no transport for this port name");
  if (!t->Connect(options_.connect_ms)) return FailConnect(*t);
  t->Disconnect();
  return Succeed();
}

int32_t PortObject::CheckStatus() {
  Lock lock(mu_);
  uint8_t byte = 0;
  const int32_t rc = QueryLocked([&](Transport& t) { return StatusLocked(t, &byte); });
  if (rc != kPortOk) return rc;
  if (byte != kStatusReady) {
    // 1A is the printer's own word for offline; any other byte is no status
    // this port object knows.
    const PortCause cause = byte == kStatusOffline ? PortCause::kOffline : PortCause::kBadReply;
    return Fail(kPortNotReady, "the printer is not ready (status " + std::to_string(byte) + ")",
                {cause, 0, {}});
  }
  return Succeed();
}

void PortObject::PrepareRestore() {
  Lock lock(mu_);
  if (transport_ != nullptr) DropInputLocked(*transport_);
}

int32_t PortObject::ProbePort(const PortRecord* record) {
  Lock lock(mu_);
  std::optional<PortName> name = NameOf(record);
  if (!name) return record == nullptr ? kPortBadArgument : kPortBadName;
  // Lets go of the port's own connection so that the probe does not compete with it for the same
  // printer. `open_` is left as it is, so a later query connects again.
  if (selected_ == name && transport_ != nullptr) transport_->Disconnect();
  std::unique_ptr<Transport> t = NewTransport(*name);
  if (t == nullptr) return Fail(kPortBadName, "no transport for this port name");
  if (!t->Connect(options_.connect_ms)) return FailConnect(*t);
  uint8_t status = 0;
  const int32_t rc = StatusLocked(*t, &status);
  t->Disconnect();
  // Any status byte counts as an answer, since the probe asks whether a printer replies and not
  // whether it is ready. On failure the reason that StatusLocked recorded stays in place.
  return rc == kPortOk ? Succeed() : rc;
}

int32_t PortObject::UpdateFirmware(const char16_t* path, hostapi::ProgressFn progress,
                                   void* context) {
  // Expects `lock` to be held and returns with it held again. Other calls can run in between, so
  // what was known about the transport must be checked afterwards.
  auto report = [&](Lock& lock, int32_t value) {
    if (progress == nullptr) return;
    // The progress function belongs to the caller: run it unlocked.
    lock.unlock();
    progress(value, context);
    lock.lock();
  };

  Lock lock(mu_);
  report(lock, 0);
  std::vector<uint8_t> file;
  if (!ReadFile16(path, &file)) return Fail(kPortFileUnreadable, "cannot read the firmware file");
  std::string error;
  // The file is decoded before the printer is contacted, so a wrong file causes no traffic.
  const std::optional<sim::FirmwareImage> image = sim::DecodeFirmware(file, &error);
  if (!image) return Fail(kPortFileInvalid, "not a firmware file: " + error);
  if (transport_ == nullptr) return Fail(kPortNotOpen, "no port selected");
  Transport& t = *transport_;
  // Connects by itself and does not ask whether the port was opened; a selected port is enough.
  if (!t.Connected() && !t.Connect(options_.connect_ms)) return FailConnect(t);

  std::string model;
  int32_t rc = ModelNameLocked(t, &model);
  if (rc != kPortOk) return rc;
  // The names must match exactly, and the comparison comes before the first byte of the image is
  // sent.
  if (model != image->model) {
    return Fail(kPortWrongModel,
                "the firmware is for " + image->model + ", the printer is " + model);
  }

  std::vector<uint8_t> command = {0x1D, 0x28, 0x46};
  const uint32_t length = static_cast<uint32_t>(file.size());
  // The length goes out low byte first: a file of 70000 bytes, hex 00011170, gives 70 11 01 00.
  for (int i = 0; i < 4; ++i) command.push_back(static_cast<uint8_t>(length >> (8 * i)));
  command.insert(command.end(), file.begin(), file.end());

  report(lock, 10);
  // The lock was let go while reporting: the port may have been closed.
  if (transport_.get() != &t) return Fail(kPortLost, "the port changed during the update");
  size_t done = 0;
  // `done` grows by what was really sent, so after a short send the next chunk starts at the first
  // byte still missing.
  for (int chunks = 0; done < command.size() && chunks < kMaxReads; ++chunks) {
    const size_t n = std::min(kFirmwareChunk, command.size() - done);
    size_t sent = 0;
    rc = SendLocked(t, command.data() + done, n, &sent, -1);
    if (rc != kPortOk) return rc;
    done += sent;
    // Sending covers the range from 10 to 990, so half the command reports 500; 1000 is kept for
    // the end. The product needs 64 bits, as 980 times a few million bytes no longer fits in 32.
    report(lock, static_cast<int32_t>(10 + 980 * static_cast<uint64_t>(done) / command.size()));
    if (transport_.get() != &t) return Fail(kPortLost, "the port changed during the update");
  }
  if (done != command.size()) return Fail(kPortTimeout, t.Describe() + " takes no data");
  // The printer restarts once it has the whole file and closes the connection
  // itself; waiting for the bytes to leave first keeps the tail from being cut.
  if (t.Connected()) t.Drain(options_.drain_ms);
  t.Disconnect();
  report(lock, 1000);
  return Succeed();
}

int32_t PortObject::DescribeFirmwareFile(const char16_t* path, char16_t* text, int32_t capacity,
                                         int32_t* info) {
  Lock lock(mu_);
  if (text == nullptr || capacity <= 0) return Fail(kPortBadArgument, "no text buffer");
  // Gives the caller an empty, terminated text if anything below fails. The description comes from
  // the file alone, so no port has to be selected.
  text[0] = u'\0';
  std::vector<uint8_t> file;
  if (!ReadFile16(path, &file)) return Fail(kPortFileUnreadable, "cannot read the firmware file");
  std::string error;
  const std::optional<sim::FirmwareImage> image = sim::DecodeFirmware(file, &error);
  if (!image) return Fail(kPortFileInvalid, "not a firmware file: " + error);
  const std::wstring description = platform::Cp1252ToWide(image->model) +
                                   L" firmware version " + platform::Cp1252ToWide(image->version);
  platform::CopyToField(text, static_cast<size_t>(capacity), description);
  // `info` is optional and receives the size of the file in bytes, held at INT32_MAX if it is
  // larger.
  if (info != nullptr) {
    *info = static_cast<int32_t>(std::min<size_t>(file.size(), INT32_MAX));
  }
  return Succeed();
}

int32_t PortObject::ReadModelName(char16_t* name) {
  Lock lock(mu_);
  if (name == nullptr) return Fail(kPortBadArgument, "ReadModelName: no buffer");
  name[0] = u'\0';
  std::string model;
  const int32_t rc = QueryLocked([&](Transport& t) { return ModelNameLocked(t, &model); });
  if (rc != kPortOk) return rc;
  // The caller's buffer must have room for kTextChars units, because the call has no capacity
  // argument.
  platform::CopyToField(name, hostapi::kTextChars, platform::Cp1252ToWide(model));
  return Succeed();
}

int32_t PortObject::FinishSettings() {
  Lock lock(mu_);
  // With no connection there is nothing to wait for, which counts as success.
  if (transport_ == nullptr || !transport_->Connected()) return Succeed();
  // The connection is looked at again after a failed Drain: if it has closed meanwhile, the call
  // succeeds, and only data stuck on a live connection is a time-out.
  if (!transport_->Drain(options_.drain_ms) && transport_->Connected()) {
    return Fail(kPortTimeout, "written data has not left for " + transport_->Describe(),
                {PortCause::kTimeout, options_.drain_ms, {}});
  }
  return Succeed();
}

int32_t PortObject::QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                                         int32_t* supported) {
  Lock lock(mu_);
  if (supported == nullptr) return Fail(kPortBadArgument, "QueryFunctionSupport: no result");
  *supported = 0;
  // Checked after the result was set to 0, so a refused or failed query also leaves "not
  // supported" behind; the return code tells the cases apart.
  if (kind != 1) return Fail(kPortBadArgument, "unknown kind of function query");
  const std::vector<uint8_t> request = {0x1D, 0x28, 0x45, 0x02, 0x00, code1, code2};
  std::vector<uint8_t> reply;
  const int32_t rc = QueryLocked([&](Transport& t) {
    return ExchangeLocked(t, request, false, kQueryReplyCapacity, &reply);
  });
  if (rc != kPortOk) return rc;
  if (reply.empty() || reply.front() != 0x37) {
    return Fail(kPortBadReply, "the function query reply is not understood",
                {PortCause::kBadReply, 0, {}});
  }
  // The reply without its final 00 is the header and then the data, if any.
  *supported = reply.size() - 1 > ReplyHeaderLength(code1, code2) ? 1 : 0;
  return Succeed();
}

}  // namespace kq::host
