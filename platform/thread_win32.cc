// Threads, events and critical sections on Windows: the system's own thread
// handles, event objects and CRITICAL_SECTIONs, so that their native handles
// are what a Windows host expects.
#include "platform/win32_internal.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "platform/thread.h"

namespace kq::platform {
namespace {

DWORD Milliseconds(int32_t timeout_ms) {
  return timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
}

// Records the system's error of the call that just failed as the last error.
void RecordSystemError() { SetLastError(static_cast<uint32_t>(::GetLastError())); }

WaitResult WaitOn(HANDLE handle, int32_t timeout_ms) {
  switch (::WaitForSingleObject(handle, Milliseconds(timeout_ms))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      RecordSystemError();
      return WaitResult::kFailed;
  }
}

// What the new thread runs, handed over to it and freed by it. `abandoned`
// is written only while the thread is still suspended.
struct Launch {
  Thread::Routine routine;
  std::atomic<bool> abandoned{false};
};

// The thread's entry. Windows gives a new thread's entry only 4-byte stack
// alignment on 32-bit systems, and the code below it (SSE among it) expects
// 16: the attribute realigns the stack here. No exception may leave: the
// unwinder cannot pass through the system's frames above this one.
__attribute__((force_align_arg_pointer)) DWORD WINAPI ThreadEntry(LPVOID parameter) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
  if (launch->abandoned.load()) return 0;
  uint32_t code;
  try {
    code = launch->routine();
  } catch (...) {
    code = 0xFFFFFFFFu;
  }
  try {
    launch.reset();  // the routine's captures go on this thread
  } catch (...) {
  }
  return code;
}

}  // namespace

struct Thread::State {
  HANDLE handle = nullptr;
  Launch* launch = nullptr;  // the thread's until it is resumed
  bool resumed = false;
};

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::Create(Routine routine) {
  auto state = std::make_shared<State>();
  auto launch = std::make_unique<Launch>();
  launch->routine = std::move(routine);
  DWORD id = 0;
  state->handle = ::CreateThread(nullptr, 0, &ThreadEntry, launch.get(), CREATE_SUSPENDED, &id);
  if (state->handle == nullptr) {
    RecordSystemError();
    return nullptr;
  }
  state->launch = launch.release();
  return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

Thread::~Thread() {
  if (!state_->resumed) {
    // Let it run to its end without the routine.
    state_->launch->abandoned.store(true);
    ::ResumeThread(state_->handle);
  }
  ::CloseHandle(state_->handle);
}

bool Thread::SetPriority(ThreadPriority priority) {
  const int level = priority == ThreadPriority::kBelowNormal ? THREAD_PRIORITY_BELOW_NORMAL
                                                             : THREAD_PRIORITY_NORMAL;
  if (!::SetThreadPriority(state_->handle, level)) {
    RecordSystemError();
    return false;
  }
  return true;
}

uint32_t Thread::Resume() {
  const DWORD previous = ::ResumeThread(state_->handle);
  if (previous == static_cast<DWORD>(-1)) {
    RecordSystemError();
    return previous;
  }
  if (previous <= 1) state_->resumed = true;
  return previous;
}

WaitResult Thread::Wait(int32_t timeout_ms) { return WaitOn(state_->handle, timeout_ms); }

uint32_t Thread::ExitCode() const {
  DWORD code = kStillActive;
  if (!::GetExitCodeThread(state_->handle, &code)) {
    RecordSystemError();
    return kStillActive;
  }
  return code;
}

uint32_t Thread::Id() const { return ::GetThreadId(state_->handle); }

void* Thread::Native() const { return state_->handle; }

struct Event::State {
  HANDLE handle;
};

Event::Event(bool manual_reset, bool initially_signalled)
    : state_(new State{::CreateEventW(nullptr, manual_reset, initially_signalled, nullptr)}) {
  if (state_->handle == nullptr) {
    const DWORD error = ::GetLastError();
    RecordSystemError();
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateEventW");
  }
}

Event::~Event() { ::CloseHandle(state_->handle); }

void Event::Set() { ::SetEvent(state_->handle); }

void Event::Reset() { ::ResetEvent(state_->handle); }

WaitResult Event::Wait(int32_t timeout_ms) { return WaitOn(state_->handle, timeout_ms); }

void* Event::Native() const { return state_->handle; }

WaitResult WaitForNativeHandle(void* handle, int32_t timeout_ms) {
  if (handle == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  return WaitOn(static_cast<HANDLE>(handle), timeout_ms);
}

CriticalSection::CriticalSection() : CriticalSection(new CRITICAL_SECTION, true) {
  ::InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(native_));
}

CriticalSection::CriticalSection(void* native, bool owned) : native_(native), owned_(owned) {}

std::unique_ptr<CriticalSection> CriticalSection::Adopt(void* native) {
  if (native == nullptr) return nullptr;
  return std::unique_ptr<CriticalSection>(new CriticalSection(native, false));
}

CriticalSection::~CriticalSection() {
  if (!owned_) return;
  auto* section = static_cast<CRITICAL_SECTION*>(native_);
  ::DeleteCriticalSection(section);
  delete section;
}

void CriticalSection::Enter() { ::EnterCriticalSection(static_cast<CRITICAL_SECTION*>(native_)); }

void CriticalSection::Leave() { ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(native_)); }

bool CriticalSection::TryEnter() {
  return ::TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(native_)) != FALSE;
}

void* CriticalSection::Native() const { return native_; }

}  // namespace kq::platform
