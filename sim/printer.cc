// The running simulated printer.
//
// One Core holds everything the printer keeps between connections (the
// stored state, the faults, the restart time-keeping, the counters of ended
// connections) and the printer thread's loop. Each connection is a Session
// with its own Protocol machine, the requests of its host that the thread
// has not finished yet, and its replies: those held back by the latency
// fault and those readable now. Everything in the core and its sessions is
// guarded by the core's mutex; nothing waits while holding it.
//
// The events, and who waits on them:
// - Core::work (auto-reset): only the printer thread waits on it, with a
//   time-out until the next held-back reply is due. Set when a request is
//   queued and at shut-down; an auto-reset event keeps a Set that comes
//   while the thread is busy, so no wake-up is lost.
// - Request::finished (manual reset, one per request): only the host thread
//   that made the request waits on it; set once, when the request is done.
//   Every queued request is finished: by the thread's work on it, or when
//   the connection ends (restart, drop, close, shut-down).
// - Session::readable (auto-reset): readers of the connection wait on it.
//   Set when replies become readable and when the connection ends; a reader
//   that leaves bytes or the end behind sets it again for the next one.
// - Core::slot_free (manual reset): Connect waits on it. Set exactly while
//   no connection is open (changed under the mutex).
// - Core::host_got_in (auto-reset): only the printer thread waits on it,
//   between two slices of a long write, while a host call waits for the
//   mutex (see HostLock).
#include "sim/printer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/thread.h"

namespace kq::sim {
namespace {

// The most bytes the printer thread feeds in one go before it lets the
// host's other calls (reads, state queries) take the lock.
constexpr size_t kSliceBytes = 4096;

uint32_t RealTick() { return platform::SystemClock().TickCount(); }

// Milliseconds from `since` to now on the real tick count (wrap-aware).
uint32_t ElapsedSince(uint32_t since) { return RealTick() - since; }

// Milliseconds from now until the real tick `at`; 0 once it has come.
int32_t MsUntil(uint32_t at) {
  const int32_t left = static_cast<int32_t>(at - RealTick());
  return left > 0 ? left : 0;
}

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

// Something the host asked of the printer thread on one connection: bytes
// it wrote, or the close of its end. The host thread that made it waits
// for `finished`.
struct Request {
  enum class Kind { kBytes, kClose };

  Request(Kind k, std::vector<uint8_t> b) : kind(k), bytes(std::move(b)) {}

  const Kind kind;
  std::vector<uint8_t> bytes;
  size_t consumed = 0;  // bytes the thread has taken so far
  bool done = false;
  bool taken = false;   // the result of Write: every byte was taken
  platform::Event finished{true};
};

// A reply held back by the latency fault until the real tick `ready_at`.
struct HeldReply {
  std::vector<uint8_t> bytes;
  uint32_t ready_at = 0;
};

// A readable reply, `read` bytes of it already read.
struct ReadableReply {
  std::vector<uint8_t> bytes;
  size_t read = 0;
};

struct Session {
  Session(PrinterState* stored, const Faults* faults) : protocol(stored, faults) {}

  Protocol protocol;
  // Requests not finished yet, oldest first; only while `open`.
  std::deque<std::shared_ptr<Request>> requests;
  std::deque<HeldReply> held;        // in the order they become readable
  bool listed_as_holding = false;    // in Core::holding
  std::deque<ReadableReply> replies;
  bool open = true;
  uint64_t received = 0;
  platform::Event readable{false};
};

struct Core;

// The core's mutex as the host's calls take it. A mutex alone would let the
// printer thread, which takes it for one slice after another while it works
// on a long write, take it back at once each time, and keep every other call
// (a read, Counters, the destructor) out until the whole write is done. So a
// host call says that it waits, and the thread lets it in between slices.
class HostLock {
 public:
  explicit HostLock(const Core& core);
  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  const Core& core_;
};

struct Core {
  Core(PrinterState state, PrinterOptions opts)
      : stored(std::move(state)), options(std::move(opts)) {}

  mutable std::mutex mutex;
  PrinterState stored;
  PrinterOptions options;
  Faults faults;
  ProtocolCounters ended_counters;  // of the connections that have ended
  // The open connection, if any; a session is open exactly while it is
  // the active one.
  std::shared_ptr<Session> active;
  platform::Event slot_free{true, true};
  // Sessions, open or ended, that hold replies back.
  std::vector<std::shared_ptr<Session>> holding;
  platform::Event work{false};
  // Host calls waiting for `mutex` (see HostLock).
  mutable std::atomic<int> host_waiting{0};
  mutable platform::Event host_got_in{false};

  // Restart time-keeping: refused from `restart_tick` for the restart time,
  // for as long as the hold_restart fault is set, or for ever when the
  // printer never comes back.
  mutable bool restarting = false;
  uint32_t restart_tick = 0;
  bool never_back = false;
  int restarts = 0;
  bool shut_down = false;
  // The last time the state file could not be written (empty: no failure).
  std::string save_error;

  bool RestartingLocked() const {
    if (!restarting) return false;
    if (never_back || faults.hold_restart) return true;
    if (ElapsedSince(restart_tick) < options.restart_ms) return true;
    restarting = false;
    return false;
  }

  void PersistLocked() {
    if (options.state_path.empty()) return;
    std::string error;
    if (!SaveState(options.state_path, stored, &error)) save_error = error;
  }

  static void FinishLocked(Request& request, bool taken) {
    request.done = true;
    request.taken = taken;
    request.finished.Set();
  }

  // Finishes the oldest request of `session` and forgets it. The host
  // thread may then release the request at any moment.
  static void FinishOldestLocked(Session& session, bool taken) {
    FinishLocked(*session.requests.front(), taken);
    session.requests.pop_front();
  }

  static void DropRepliesLocked(Session& session) {
    session.replies.clear();
    session.held.clear();
    session.readable.Set();
  }

  // Ends `session` from either side. A partial command and setting-mode
  // changes not yet made permanent are discarded, and requests still
  // queued are finished untaken. With `drop_replies` the replies not yet
  // read go too (the host closed its end); otherwise the host can still
  // read them before it sees the end.
  void EndLocked(Session& session, bool drop_replies) {
    if (drop_replies) DropRepliesLocked(session);
    if (!session.open) return;
    session.open = false;
    session.protocol.Disconnect();
    AddCounters(&ended_counters, session.protocol.counters());
    for (const std::shared_ptr<Request>& request : session.requests) FinishLocked(*request, false);
    session.requests.clear();
    session.readable.Set();
    if (active.get() == &session) {
      active.reset();  // the caller keeps `session` alive
      slot_free.Set();
    }
  }

  void RestartLocked(Session& session) {
    ++restarts;
    restarting = true;
    restart_tick = RealTick();
    if (faults.never_back) never_back = true;
    EndLocked(session, /*drop_replies=*/false);
  }

  void QueueReplyLocked(const std::shared_ptr<Session>& session, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    // One command at a time: a reply's delay starts when the one before it
    // becomes readable.
    const uint32_t now = RealTick();
    uint32_t ready_at = now;
    if (!session->held.empty() && static_cast<int32_t>(session->held.back().ready_at - now) > 0) {
      ready_at = session->held.back().ready_at;
    }
    ready_at += faults.reply_latency_ms;
    if (session->held.empty() && ready_at == now) {
      session->replies.push_back(ReadableReply{std::move(bytes), 0});
      session->readable.Set();
      return;
    }
    session->held.push_back(HeldReply{std::move(bytes), ready_at});
    if (!session->listed_as_holding) {
      session->listed_as_holding = true;
      holding.push_back(session);
    }
  }

  // Makes the held-back replies whose time has come readable. Returns how
  // long until the next one is due, -1 when none is held.
  int32_t ReleaseDueRepliesLocked() {
    int32_t next = -1;
    for (size_t i = 0; i < holding.size();) {
      Session& session = *holding[i];
      bool released = false;
      while (!session.held.empty() && MsUntil(session.held.front().ready_at) == 0) {
        session.replies.push_back(ReadableReply{std::move(session.held.front().bytes), 0});
        session.held.pop_front();
        released = true;
      }
      if (released) session.readable.Set();
      if (session.held.empty()) {
        session.listed_as_holding = false;
        holding.erase(holding.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      next = ShorterWait(next, MsUntil(session.held.front().ready_at));
      ++i;
    }
    return next;
  }

  // Feeds bytes to the session's machine and handles its events. True when
  // they restart the printer (the machine has dropped the rest of them).
  bool FeedLocked(const std::shared_ptr<Session>& session, const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    const Protocol::Events events = session->protocol.Feed(data, n, &out);
    if (events.cancel) {
      session->replies.clear();
      session->held.clear();
    }
    QueueReplyLocked(session, std::move(out));
    if (events.state_changed || events.restart) PersistLocked();
    return events.restart;
  }

  // Works on the oldest request of the open `session`: the host's close, or
  // the next slice of its bytes, with the faults as they are now.
  void WorkLocked(const std::shared_ptr<Session>& session) {
    Request& request = *session->requests.front();
    if (request.kind == Request::Kind::kClose) {
      EndLocked(*session, /*drop_replies=*/true);  // finishes the request too
      return;
    }
    const size_t n = std::min(kSliceBytes, request.bytes.size() - request.consumed);
    size_t take = n;
    bool drop = false;
    if (faults.drop_after_bytes) {
      const uint64_t limit = *faults.drop_after_bytes;
      const uint64_t left = limit > session->received ? limit - session->received : 0;
      if (left <= n) {
        take = static_cast<size_t>(left);
        drop = true;
      }
    }
    session->received += take;
    const uint8_t* data = request.bytes.data() + request.consumed;
    request.consumed += take;
    const bool all_taken = request.consumed == request.bytes.size();

    bool restart = false;
    if (!faults.silent && take > 0) {
      if (faults.reply_latency_ms == 0) {
        restart = FeedLocked(session, data, take);
      } else {
        // Byte by byte, so that each reply gets its own delay.
        for (size_t i = 0; i < take && !restart; ++i) restart = FeedLocked(session, data + i, 1);
      }
    }
    if (restart) {
      // The write that carries the restarting command is taken; the rest
      // of it, and whatever was queued behind it, is not.
      FinishOldestLocked(*session, true);
      RestartLocked(*session);
    } else if (drop) {
      FinishOldestLocked(*session, all_taken);
      EndLocked(*session, /*drop_replies=*/false);
    } else if (all_taken) {
      FinishOldestLocked(*session, true);
    }
  }

  // The printer has been switched off: the open connection ends, and
  // replies still held back never come.
  void ShutDownLocked() {
    if (active != nullptr) {
      const std::shared_ptr<Session> session = active;
      EndLocked(*session, /*drop_replies=*/false);
    }
    for (const std::shared_ptr<Session>& session : holding) {
      session->held.clear();
      session->listed_as_holding = false;
      session->readable.Set();
    }
    holding.clear();
  }

  // The printer thread: works on the open connection's requests slice by
  // slice, makes held-back replies readable when they are due, and waits
  // for work when there is none.
  uint32_t Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (shut_down) {
        ShutDownLocked();
        return 0;
      }
      int32_t next_release = -1;
      bool worked = false;
      try {
        next_release = ReleaseDueRepliesLocked();
        if (active != nullptr && !active->requests.empty()) {
          const std::shared_ptr<Session> session = active;
          worked = true;
          WorkLocked(session);
        }
      } catch (const std::exception&) {
        // Out of memory in the machine or a reply: the printer drops the
        // connection (its host's requests finish untaken) and goes on.
        if (active != nullptr) {
          const std::shared_ptr<Session> session = active;
          EndLocked(*session, /*drop_replies=*/true);
        }
        worked = true;
      }
      lock.unlock();
      if (worked) {
        // Between slices a host call that waits for the lock gets it; it
        // is bound to get in, since nobody waits while holding the lock.
        if (host_waiting.load() > 0) host_got_in.Wait(platform::kWaitForever);
      } else {
        // Nothing to do: sleep until work comes or a reply is due.
        work.Wait(next_release);
      }
      lock.lock();
    }
  }

  // Hands `request` to the printer thread and waits until it is finished.
  // False at once when the connection has ended.
  bool SubmitAndWait(Session& session, const std::shared_ptr<Request>& request) {
    {
      HostLock lock(*this);
      if (!session.open || shut_down) return false;
      session.requests.push_back(request);
    }
    work.Set();
    request->finished.Wait(platform::kWaitForever);
    HostLock lock(*this);
    return request->taken;
  }

  // Copies readable reply bytes into `buffer`. Returns the count (> 0), 0
  // when nothing is readable yet, -1 when the connection has ended and no
  // reply is left.
  int ReadLocked(Session& session, uint8_t* buffer, size_t capacity) {
    size_t copied = 0;
    while (copied < capacity && !session.replies.empty()) {
      ReadableReply& reply = session.replies.front();
      const size_t n = std::min(capacity - copied, reply.bytes.size() - reply.read);
      std::memcpy(buffer + copied, reply.bytes.data() + reply.read, n);
      copied += n;
      reply.read += n;
      if (reply.read == reply.bytes.size()) session.replies.pop_front();
    }
    if (copied > 0) {
      // Another reader may be waiting for what is left, or for the end.
      if (!session.replies.empty() || !session.open) session.readable.Set();
      return static_cast<int>(std::min<size_t>(copied, INT32_MAX));
    }
    if (!session.open && session.held.empty()) return -1;
    return 0;
  }
};

HostLock::HostLock(const Core& core) : core_(core) {
  core_.host_waiting.fetch_add(1);
  core_.mutex.lock();
  core_.host_waiting.fetch_sub(1);
  core_.host_got_in.Set();
}

HostLock::~HostLock() { core_.mutex.unlock(); }

class SessionConnection : public Connection {
 public:
  SessionConnection(std::shared_ptr<Core> core, std::shared_ptr<Session> session)
      : core_(std::move(core)), session_(std::move(session)) {}
  ~SessionConnection() override { Close(); }
  SessionConnection(const SessionConnection&) = delete;
  SessionConnection& operator=(const SessionConnection&) = delete;

  bool Write(const uint8_t* data, size_t n) override {
    if (n > 0 && data == nullptr) return false;
    auto request = std::make_shared<Request>(
        Request::Kind::kBytes, n > 0 ? std::vector<uint8_t>(data, data + n) : std::vector<uint8_t>());
    return core_->SubmitAndWait(*session_, request);
  }

  int Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms) override {
    const Deadline deadline(timeout_ms);
    for (;;) {
      {
        HostLock lock(*core_);
        if (capacity == 0 || buffer == nullptr) {
          const bool more = session_->open || !session_->replies.empty() || !session_->held.empty();
          return more ? 0 : -1;
        }
        const int got = core_->ReadLocked(*session_, buffer, capacity);
        if (got != 0) return got;
      }
      const int32_t left = deadline.Left();
      if (left == 0) return 0;
      session_->readable.Wait(left);
    }
  }

  void Close() override {
    {
      HostLock lock(*core_);
      if (!session_->open || core_->shut_down) {
        // Nothing for the thread to do (or no thread to do it any more).
        core_->EndLocked(*session_, /*drop_replies=*/true);
        return;
      }
    }
    auto request = std::make_shared<Request>(Request::Kind::kClose, std::vector<uint8_t>());
    core_->SubmitAndWait(*session_, request);
    // The printer may have ended the connection before it came to the
    // close; the host has closed its end all the same.
    HostLock lock(*core_);
    Core::DropRepliesLocked(*session_);
  }

  bool IsOpen() const override {
    HostLock lock(*core_);
    return session_->open;
  }

 private:
  std::shared_ptr<Core> core_;        // outlives the session's machine,
  std::shared_ptr<Session> session_;  // which points into the core
};

}  // namespace

struct Printer::Impl {
  std::shared_ptr<Core> core;
  std::unique_ptr<platform::Thread> thread;
  // Held while the listeners run, so a removal waits for a running one.
  std::mutex listeners_mutex;
  std::map<int, std::function<void()>> listeners;
  int next_listener = 1;
};

Printer::Printer(PrinterState state, PrinterOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<Core>(std::move(state), std::move(options));
  Core* core = impl_->core.get();  // the destructor joins the thread before the core goes
  impl_->thread = platform::Thread::Create([core]() -> uint32_t { return core->Run(); });
  if (impl_->thread == nullptr) throw std::runtime_error("cannot start the printer thread");
  impl_->thread->Resume();
}

Printer::~Printer() {
  Core& core = *impl_->core;
  {
    HostLock lock(core);
    core.shut_down = true;
  }
  core.work.Set();
  impl_->thread->Wait(platform::kWaitForever);
  // Wakes any Connect still waiting; it then sees the shut-down.
  core.slot_free.Set();
}

std::unique_ptr<Connection> Printer::Connect(int32_t timeout_ms) {
  const std::shared_ptr<Core> core = impl_->core;
  const Deadline deadline(timeout_ms);
  for (;;) {
    {
      HostLock lock(*core);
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
  HostLock lock(*impl_->core);
  return impl_->core->stored;
}

void Printer::SetFaults(const Faults& faults) {
  {
    HostLock lock(*impl_->core);
    impl_->core->faults = faults;
  }
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex);
  for (auto& [id, listener] : impl_->listeners) listener();
}

int Printer::AddFaultsListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex);
  const int id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::move(listener));
  return id;
}

void Printer::RemoveFaultsListener(int id) {
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex);
  impl_->listeners.erase(id);
}

Faults Printer::GetFaults() const {
  HostLock lock(*impl_->core);
  return impl_->core->faults;
}

ProtocolCounters Printer::Counters() const {
  const Core& core = *impl_->core;
  HostLock lock(core);
  ProtocolCounters total = core.ended_counters;
  if (core.active) AddCounters(&total, core.active->protocol.counters());
  return total;
}

bool Printer::Restarting() const {
  HostLock lock(*impl_->core);
  return impl_->core->RestartingLocked();
}

int Printer::Restarts() const {
  HostLock lock(*impl_->core);
  return impl_->core->restarts;
}

std::string Printer::LastSaveError() const {
  HostLock lock(*impl_->core);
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
  std::shared_ptr<Printer> printer;
  try {
    printer = std::make_shared<Printer>(std::move(*state), std::move(options));
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return nullptr;
  }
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
