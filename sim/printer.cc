// The running simulated printer.
//
// One Core holds everything the printer keeps between connections (the
// stored state, the faults, the restart time-keeping, the counters of ended
// connections). Each connection is a Session with its own Protocol machine
// and its queue of replies not yet read. Every access to either goes through
// the core's mutex; waits with a time-out use platform events, and restart
// times are measured on the system's clock, whatever clock is installed for
// the module's own waits.
#include "sim/printer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/thread.h"

namespace kq::sim {
namespace {

uint32_t RealTick() { return platform::SystemClock().TickCount(); }

// Milliseconds from `since` to now on the real tick count (wrap-aware).
uint32_t ElapsedSince(uint32_t since) { return RealTick() - since; }

// A time limit in real time; a negative time-out never passes.
class Deadline {
 public:
  explicit Deadline(int32_t timeout_ms)
      : forever_(timeout_ms < 0),
        start_(RealTick()),
        limit_(timeout_ms < 0 ? 0 : static_cast<uint32_t>(timeout_ms)) {}

  // What is left for an event wait: -1 without limit, 0 once passed.
  int32_t Left() const {
    if (forever_) return -1;
    const uint32_t elapsed = ElapsedSince(start_);
    return elapsed >= limit_ ? 0 : static_cast<int32_t>(limit_ - elapsed);
  }

 private:
  bool forever_;
  uint32_t start_;
  uint32_t limit_;
};

// The shorter of two event waits (-1 = without limit).
int32_t ShorterWait(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

void AddCounters(ProtocolCounters* total, const ProtocolCounters& more) {
  total->print_bytes += more.print_bytes;
  total->unknown_commands += more.unknown_commands;
  total->malformed_commands += more.malformed_commands;
  total->ignored_sets += more.ignored_sets;
}

// Reply bytes waiting to be read; readable from `ready_at` (real tick) on.
struct PendingReply {
  std::vector<uint8_t> bytes;
  size_t read = 0;
  uint32_t ready_at = 0;
};

bool IsReady(const PendingReply& reply) {
  return static_cast<int32_t>(RealTick() - reply.ready_at) >= 0;
}

struct Core;

struct Session {
  Session(PrinterState* stored, const Faults* faults) : protocol(stored, faults) {}

  Protocol protocol;
  std::deque<PendingReply> replies;
  bool open = true;
  uint64_t received = 0;
  // Signalled when replies arrive or the connection closes (auto-reset:
  // a reader that finds nothing ready waits again).
  platform::Event readable{false};
};

struct Core {
  Core(PrinterState state, PrinterOptions opts)
      : stored(std::move(state)), options(std::move(opts)) {}

  mutable std::mutex mutex;
  PrinterState stored;
  PrinterOptions options;
  Faults faults;
  ProtocolCounters ended_counters;  // of the connections that have ended
  std::shared_ptr<Session> active;  // the open connection, if any
  // Set while no connection is open (manual reset; changed under `mutex`).
  platform::Event slot_free{true, true};

  // Restart time-keeping: refused from `restart_tick` for the restart time,
  // or for ever when the printer never comes back.
  mutable bool restarting = false;
  uint32_t restart_tick = 0;
  bool never_back = false;
  int restarts = 0;
  bool shut_down = false;
  // The last time the state file could not be written (empty: no failure).
  std::string save_error;

  bool RestartingLocked() const {
    if (!restarting) return false;
    if (never_back) return true;
    if (ElapsedSince(restart_tick) < options.restart_ms) return true;
    restarting = false;
    return false;
  }

  void PersistLocked() {
    if (options.state_path.empty()) return;
    std::string error;
    if (!SaveState(options.state_path, stored, &error)) save_error = error;
  }

  // Ends `session` from either side. A partial command and setting-mode
  // changes not yet made permanent are discarded. With `drop_replies` the
  // replies not yet read go too (the host closed its end); otherwise the
  // host can still read them before it sees the end.
  void EndLocked(Session& session, bool drop_replies) {
    if (drop_replies) session.replies.clear();
    if (!session.open) return;
    session.open = false;
    session.protocol.Disconnect();
    AddCounters(&ended_counters, session.protocol.counters());
    if (active.get() == &session) {
      active.reset();
      slot_free.Set();
    }
    session.readable.Set();
  }

  void RestartLocked(Session& session) {
    ++restarts;
    restarting = true;
    restart_tick = RealTick();
    if (faults.never_back) never_back = true;
    EndLocked(session, /*drop_replies=*/false);
  }

  void QueueReplyLocked(Session& session, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    PendingReply reply;
    reply.ready_at = RealTick();
    if (faults.reply_latency_ms > 0) {
      // One command at a time: a reply's delay starts when the one before
      // it became readable.
      if (!session.replies.empty() &&
          static_cast<int32_t>(session.replies.back().ready_at - reply.ready_at) > 0) {
        reply.ready_at = session.replies.back().ready_at;
      }
      reply.ready_at += faults.reply_latency_ms;
    }
    reply.bytes = std::move(bytes);
    session.replies.push_back(std::move(reply));
    session.readable.Set();
  }

  // Feeds bytes to the session's machine and handles its events. False when
  // a restart ended the session (the rest of the bytes are discarded).
  bool FeedLocked(Session& session, const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    const Protocol::Events events = session.protocol.Feed(data, n, &out);
    if (events.cancel) session.replies.clear();
    QueueReplyLocked(session, std::move(out));
    if (events.state_changed || events.restart) PersistLocked();
    if (events.restart) {
      RestartLocked(session);
      return false;
    }
    return true;
  }

  bool WriteLocked(Session& session, const uint8_t* data, size_t n) {
    if (!session.open) return false;
    size_t take = n;
    bool drop = false;
    if (faults.drop_after_bytes) {
      const uint64_t limit = *faults.drop_after_bytes;
      const uint64_t left = limit > session.received ? limit - session.received : 0;
      if (left <= n) {
        take = static_cast<size_t>(left);
        drop = true;
      }
    }
    session.received += take;
    if (!faults.silent && take > 0) {
      if (faults.reply_latency_ms == 0) {
        FeedLocked(session, data, take);
      } else {
        // Byte by byte, so that each reply gets its own delay.
        for (size_t i = 0; i < take && FeedLocked(session, data + i, 1); ++i) {
        }
      }
    }
    if (drop) EndLocked(session, /*drop_replies=*/false);
    return take == n;
  }

  // Copies ready reply bytes into `buffer`. Returns the count (> 0), 0 when
  // nothing is ready (`*wait_ms` then tells how long until the next reply
  // becomes ready, -1 when none is queued), -1 when closed and drained.
  int ReadLocked(Session& session, uint8_t* buffer, size_t capacity, int32_t* wait_ms) {
    *wait_ms = -1;
    size_t copied = 0;
    while (copied < capacity && !session.replies.empty()) {
      PendingReply& reply = session.replies.front();
      if (!IsReady(reply)) {
        if (copied == 0) {
          *wait_ms = std::max<int32_t>(0, static_cast<int32_t>(reply.ready_at - RealTick()));
        }
        break;
      }
      const size_t n = std::min(capacity - copied, reply.bytes.size() - reply.read);
      std::memcpy(buffer + copied, reply.bytes.data() + reply.read, n);
      copied += n;
      reply.read += n;
      if (reply.read == reply.bytes.size()) session.replies.pop_front();
    }
    if (copied > 0) {
      // Another reader may be waiting for what is left.
      if (!session.replies.empty() || !session.open) session.readable.Set();
      return static_cast<int>(std::min<size_t>(copied, INT32_MAX));
    }
    if (session.replies.empty() && !session.open) return -1;
    return 0;
  }
};

class SessionConnection : public Connection {
 public:
  SessionConnection(std::shared_ptr<Core> core, std::shared_ptr<Session> session)
      : core_(std::move(core)), session_(std::move(session)) {}
  ~SessionConnection() override { Close(); }
  SessionConnection(const SessionConnection&) = delete;
  SessionConnection& operator=(const SessionConnection&) = delete;

  bool Write(const uint8_t* data, size_t n) override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (n > 0 && data == nullptr) return false;
    return core_->WriteLocked(*session_, data, n);
  }

  int Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms) override {
    const Deadline deadline(timeout_ms);
    for (;;) {
      int32_t until_ready = -1;
      {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (capacity == 0 || buffer == nullptr) {
          return session_->open || !session_->replies.empty() ? 0 : -1;
        }
        const int got = core_->ReadLocked(*session_, buffer, capacity, &until_ready);
        if (got != 0) return got;
      }
      const int32_t left = deadline.Left();
      if (left == 0) return 0;
      session_->readable.Wait(ShorterWait(left, until_ready));
    }
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->EndLocked(*session_, /*drop_replies=*/true);
  }

  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return session_->open;
  }

 private:
  std::shared_ptr<Core> core_;        // outlives the session's machine,
  std::shared_ptr<Session> session_;  // which points into the core
};

}  // namespace

struct Printer::Impl {
  std::shared_ptr<Core> core;
};

Printer::Printer(PrinterState state, PrinterOptions options)
    : impl_(std::make_unique<Impl>(
          Impl{std::make_shared<Core>(std::move(state), std::move(options))})) {}

Printer::~Printer() {
  Core& core = *impl_->core;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.shut_down = true;
    if (core.active) core.EndLocked(*core.active, /*drop_replies=*/false);
  }
  // Wakes any Connect still waiting; it then sees the shut-down.
  core.slot_free.Set();
}

std::unique_ptr<Connection> Printer::Connect(int32_t timeout_ms) {
  const std::shared_ptr<Core> core = impl_->core;
  const Deadline deadline(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      if (core->shut_down || core->faults.refuse_connections || core->RestartingLocked()) {
        return nullptr;
      }
      if (core->active == nullptr) {
        auto session = std::make_shared<Session>(&core->stored, &core->faults);
        core->active = session;
        core->slot_free.Reset();
        return std::make_unique<SessionConnection>(core, std::move(session));
      }
    }
    const int32_t left = deadline.Left();
    if (left == 0) return nullptr;
    core->slot_free.Wait(left);
  }
}

PrinterState Printer::State() const {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  return impl_->core->stored;
}

void Printer::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  impl_->core->faults = faults;
}

Faults Printer::GetFaults() const {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  return impl_->core->faults;
}

ProtocolCounters Printer::Counters() const {
  const Core& core = *impl_->core;
  std::lock_guard<std::mutex> lock(core.mutex);
  ProtocolCounters total = core.ended_counters;
  if (core.active) AddCounters(&total, core.active->protocol.counters());
  return total;
}

bool Printer::Restarting() const {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  return impl_->core->RestartingLocked();
}

int Printer::Restarts() const {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  return impl_->core->restarts;
}

std::string Printer::LastSaveError() const {
  std::lock_guard<std::mutex> lock(impl_->core->mutex);
  return impl_->core->save_error;
}

namespace {

struct EmbeddedRegistry {
  std::mutex mutex;
  std::map<std::wstring, std::shared_ptr<Printer>> printers;
  std::optional<uint32_t> restart_ms;  // set by SetEmbeddedRestartMs
};

EmbeddedRegistry& Registry() {
  // Kept for the life of the process and never destroyed, so that a port
  // object released during the process's exit still finds its printer.
  static EmbeddedRegistry* registry = new EmbeddedRegistry;
  return *registry;
}

uint32_t RestartMsLocked(const EmbeddedRegistry& registry) {
  if (registry.restart_ms) return *registry.restart_ms;
  std::wstring text;
  if (platform::GetEnvironmentVariable(kEmbeddedRestartVariable, &text)) {
    if (const std::optional<uint32_t> ms = ParseRestartMs(text)) return *ms;
  }
  return kDefaultRestartMs;
}

}  // namespace

std::optional<uint32_t> ParseRestartMs(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == L' ') ++begin;
  while (end > begin && text[end - 1] == L' ') --end;
  if (begin == end || end - begin > 8) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
  }
  if (value > kMaxEmbeddedRestartMs) return std::nullopt;
  return value;
}

std::shared_ptr<Printer> EmbeddedPrinter(const std::wstring& state_path, std::string* error) {
  EmbeddedRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.printers.find(state_path);
  if (it != registry.printers.end()) return it->second;
  std::string reason;
  std::optional<PrinterState> state = LoadState(state_path, &reason);
  if (!state) {
    if (error != nullptr) *error = reason;
    return nullptr;
  }
  PrinterOptions options;
  options.restart_ms = RestartMsLocked(registry);
  options.state_path = state_path;
  auto printer = std::make_shared<Printer>(std::move(*state), std::move(options));
  registry.printers.emplace(state_path, printer);
  return printer;
}

void SetEmbeddedRestartMs(std::optional<uint32_t> ms) {
  EmbeddedRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.restart_ms = ms;
}

uint32_t EmbeddedRestartMs() {
  EmbeddedRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return RestartMsLocked(registry);
}

}  // namespace kq::sim
