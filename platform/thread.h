// Threads, events and critical sections, with the semantics of their Windows
// namesakes. Time-outs are in milliseconds of real time (these primitives do
// not use the installed Clock); kWaitForever waits without limit.
//
// Native objects. A host and the module hand each other the system's own
// objects: a host's lock arrives as a native critical section, and a host
// waits on the native handles of the worker thread and its event. On Windows
// these are a CRITICAL_SECTION* and HANDLEs; on POSIX they are this layer's
// own objects, so that hosts and tests there work alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kq::platform {

inline constexpr int32_t kWaitForever = -1;

// The outcome of a wait; the values are those of WaitForSingleObject.
enum class WaitResult : uint32_t {
  kSignalled = 0,    // WAIT_OBJECT_0
  kTimedOut = 258,   // WAIT_TIMEOUT
  kFailed = 0xFFFFFFFF,  // WAIT_FAILED: not a handle that can be waited on
};

// The exit code that a thread reports while it still runs (STILL_ACTIVE).
inline constexpr uint32_t kStillActive = 259;

enum class ThreadPriority { kNormal, kBelowNormal };

// A thread that is created suspended and runs its routine once resumed.
class Thread {
 public:
  using Routine = std::function<uint32_t()>;

  // Creates a suspended thread that will run `routine`; null (last error
  // set) when the system cannot create one. An exception that escapes the
  // routine ends it with exit code 0xFFFFFFFF.
  static std::unique_ptr<Thread> Create(Routine routine);

  // Releases the thread like closing its handle: a running thread runs on to
  // its end; a thread never resumed ends without running its routine.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Sets the scheduling priority, best effort (on POSIX the thread's nice
  // value); false (last error set) when the system refused.
  bool SetPriority(ThreadPriority priority);
  // Lets a suspended thread run. Returns the suspend count before the call,
  // as ResumeThread does: 1 the first time, 0 afterwards.
  uint32_t Resume();
  // Waits until the routine has returned, at most `timeout_ms` (negative:
  // forever). A thread never resumed only times out.
  WaitResult Wait(int32_t timeout_ms);
  // The routine's result once it has returned; kStillActive before.
  uint32_t ExitCode() const;
  // The system's identifier of the thread.
  uint32_t Id() const;
  // The native handle of the thread (a HANDLE on Windows), valid while this
  // object lives; signalled once the routine has returned
  // (WaitForNativeHandle).
  void* Native() const;

 private:
  struct State;  // shared with the running thread
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// An event object: signalled or not. A manual-reset event stays signalled
// until Reset and releases every waiter; an auto-reset event releases one
// waiter and becomes unsignalled again.
class Event {
 public:
  explicit Event(bool manual_reset, bool initially_signalled = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits until the event is signalled, at most `timeout_ms` (negative:
  // forever; 0: just tests it). An auto-reset event is consumed by the wait
  // that it releases.
  WaitResult Wait(int32_t timeout_ms);
  // The native handle of the event (a HANDLE on Windows), valid while this
  // object lives.
  void* Native() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A recursive lock, as Windows critical sections are: the thread that holds
// it may enter again and must leave as often as it entered.
class CriticalSection {
 public:
  // A critical section of its own.
  CriticalSection();
  // Wraps the native critical section `native` (the Native() of another
  // CriticalSection; on Windows any initialised CRITICAL_SECTION*) without
  // owning it: the wrapper enters and leaves that lock, and destroying the
  // wrapper leaves it as it is. Null for a null pointer.
  static std::unique_ptr<CriticalSection> Adopt(void* native);
  // Deletes the lock unless it was adopted.
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();
  // Enters when that is possible without waiting; false otherwise.
  bool TryEnter();
  // The native critical section (a CRITICAL_SECTION* on Windows), for a
  // host to hand to a module; the same pointer that Adopt took for an
  // adopted one.
  void* Native() const;

 private:
  CriticalSection(void* native, bool owned);
  void* native_;
  bool owned_;
};

// Waits until the native handle of a Thread or an Event (their Native()) is
// signalled, at most `timeout_ms` (negative: forever), as
// WaitForSingleObject does: a wait that an auto-reset event releases
// consumes it. kFailed (last error 6) for a null handle; on Windows also for
// any handle that cannot be waited on (the system's last error).
WaitResult WaitForNativeHandle(void* handle, int32_t timeout_ms);

// Enters a critical section for the lifetime of the guard.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~CriticalSectionLock() { section_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace kq::platform
