// Threads, events and critical sections on POSIX. The native handles of
// threads and events are their shared states, which wait alike through one
// base class; a native critical section is a recursive mutex.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/thread.h"

namespace kq::platform {
namespace {

// The nice value of a below-normal thread: Windows puts it one step below
// normal; a few nice steps give a comparable share.
constexpr int kBelowNormalNice = 5;

// Waits on `cv` until `ready()` holds, at most `timeout_ms` (negative: no
// limit). True when it holds.
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int32_t timeout_ms,
               Ready ready) {
  // Both waits test `ready` before sleeping and again after each wake-up, so a signal given
  // earlier is not missed and a spurious wake-up ends nothing. A timeout of 0 is a plain poll.
  if (timeout_ms < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

// What a native handle points to on POSIX.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual WaitResult WaitSignalled(int32_t timeout_ms) = 0;
};

// What a native critical section points to. Enter, Leave and TryEnter cast to this type, so an
// adopted pointer must come from another CriticalSection's Native().
struct RecursiveLock {
  std::recursive_mutex mu;
};

}  // namespace

// Shared by the Thread object and the running thread, each holding a shared_ptr, so it outlives
// whichever of them goes first.
struct Thread::State : Waitable {
  WaitResult WaitSignalled(int32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu);
    // `finished` never goes back to false, so any number of waiters succeed, before or after the
    // end.
    return WaitUntil(cv, lock, timeout_ms, [&] { return finished; }) ? WaitResult::kSignalled
                                                                     : WaitResult::kTimedOut;
  }

  // Guards the flags and the exit code. The one condition variable serves three conditions
  // (started, resumed or abandoned, finished), hence notify_all throughout.
  std::mutex mu;
  std::condition_variable cv;
  Routine routine;
  bool resumed = false;
  bool abandoned = false;  // destroyed before it was resumed
  bool finished = false;
  bool started = false;    // tid is known
  uint32_t exit_code = kStillActive;
  // Written once, before `started` is set. Create waits for that, so Id and SetPriority read it
  // without the lock.
  pid_t tid = 0;
  int base_nice = 0;
};

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::Create(Routine routine) {
  auto state = std::make_shared<State>();
  state->routine = std::move(routine);
  errno = 0;
  state->base_nice = getpriority(PRIO_PROCESS, 0);
  try {
    // The lambda holds its own reference to the state: the thread is detached and may still run
    // after its Thread object is gone.
    std::thread([state] {
      std::unique_lock<std::mutex> lock(state->mu);
      state->tid = gettid();
      state->started = true;
      state->cv.notify_all();
      // Stands in for a suspended start: the thread already exists and has its id, but parks here
      // until Resume or the destructor wakes it.
      state->cv.wait(lock, [&] { return state->resumed || state->abandoned; });
      if (state->abandoned) return;
      // The routine runs unlocked; otherwise ExitCode and timed waits would block until it
      // returned.
      lock.unlock();
      uint32_t code;
      try {
        code = state->routine();
      } catch (...) {
        // An exception leaving a std::thread's function would terminate the process, so it becomes
        // an exit code instead.
        code = 0xFFFFFFFFu;
      }
      lock.lock();
      // Destroys the routine's captures on this thread before `finished` is set, so they are gone
      // when a waiter wakes.
      state->routine = nullptr;
      state->exit_code = code;
      state->finished = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    SetLastError(e.code().value() == EAGAIN ? kErrorNotEnoughMemory : ErrorFromErrno(e.code().value()));
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait(lock, [&] { return state->started; });
  lock.unlock();
  return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

// Does not wait for a resumed thread, which runs on by itself. One never resumed is woken to leave
// without calling its routine; otherwise it would stay parked forever.
Thread::~Thread() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->resumed) {
    state_->abandoned = true;
    state_->cv.notify_all();
  }
}

bool Thread::SetPriority(ThreadPriority priority) {
  // Counted from the creator's nice value, not from the current one, so repeated calls do not add
  // up: with a base of 3, below normal is 8 each time.
  const int nice = state_->base_nice + (priority == ThreadPriority::kBelowNormal ? kBelowNormalNice : 0);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), nice) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// Returns 1 for the call that starts the routine and 0 for later ones, like a suspend count before
// the call.
uint32_t Thread::Resume() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->resumed) return 0;
  state_->resumed = true;
  state_->cv.notify_all();
  return 1;
}

WaitResult Thread::Wait(int32_t timeout_ms) { return state_->WaitSignalled(timeout_ms); }

uint32_t Thread::ExitCode() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->exit_code;
}

uint32_t Thread::Id() const { return static_cast<uint32_t>(state_->tid); }

// Cast to the base first, because WaitForNativeHandle turns the void* back into exactly a
// Waitable*. The pointer is borrowed and holds no reference to the state.
void* Thread::Native() const { return static_cast<Waitable*>(state_.get()); }

struct Event::State : Waitable {
  State(bool manual, bool initially) : manual_reset(manual), signalled(initially) {}

  WaitResult WaitSignalled(int32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu);
    if (!WaitUntil(cv, lock, timeout_ms, [&] { return signalled; })) return WaitResult::kTimedOut;
    // Consumed under the lock that saw it, so one Set lets a single waiter through. Two Sets with
    // no wait between them also release just one.
    if (!manual_reset) signalled = false;
    return WaitResult::kSignalled;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool manual_reset;
  bool signalled;
};

Event::Event(bool manual_reset, bool initially_signalled)
    : state_(new State(manual_reset, initially_signalled)) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->signalled = true;
  if (state_->manual_reset) {
    state_->cv.notify_all();
  } else {
    // One waiter is enough to wake, as the first to get the lock clears the signal for the rest.
    state_->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->signalled = false;
}

WaitResult Event::Wait(int32_t timeout_ms) { return state_->WaitSignalled(timeout_ms); }

void* Event::Native() const { return static_cast<Waitable*>(state_.get()); }

// Takes what Thread::Native or Event::Native returned, while that object still exists; null is the
// one bad handle it detects.
WaitResult WaitForNativeHandle(void* handle, int32_t timeout_ms) {
  if (handle == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  return static_cast<Waitable*>(handle)->WaitSignalled(timeout_ms);
}

CriticalSection::CriticalSection() : CriticalSection(new RecursiveLock, true) {}

CriticalSection::CriticalSection(void* native, bool owned) : native_(native), owned_(owned) {}

std::unique_ptr<CriticalSection> CriticalSection::Adopt(void* native) {
  if (native == nullptr) return nullptr;
  return std::unique_ptr<CriticalSection>(new CriticalSection(native, false));
}

CriticalSection::~CriticalSection() {
  if (owned_) delete static_cast<RecursiveLock*>(native_);
}

// The mutex is recursive: the owning thread may enter again, also through TryEnter, and must leave
// once for each successful entry.
void CriticalSection::Enter() { static_cast<RecursiveLock*>(native_)->mu.lock(); }
void CriticalSection::Leave() { static_cast<RecursiveLock*>(native_)->mu.unlock(); }
bool CriticalSection::TryEnter() { return static_cast<RecursiveLock*>(native_)->mu.try_lock(); }
void* CriticalSection::Native() const { return native_; }

}  // namespace kq::platform
