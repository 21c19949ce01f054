#include "frame/engine_comm_ctrl.h"

#include <memory>

#include "frame/common_form_view.h"
#include "hostapi/host_messages.h"
#include "platform/ui/backend.h"

namespace kq::frame {

CEngineCommCtrl::~CEngineCommCtrl() = default;

int32_t ProgressCallback(int32_t value, CEngineCommCtrl* record) {
  if (record == nullptr) return 0;
  try {
    if (record->m_hProgressWnd != nullptr) {
      record->m_hProgressWnd->Send(hostapi::kMsgProgress, static_cast<uintptr_t>(value), 0);
    }
    if (record->m_hEvent == nullptr || record->m_event == nullptr) return 0;
    record->m_event->Set();
    return 1;
  } catch (...) {
    return 0;
  }
}

namespace {

// Everything a run holds, given back in the order the run took it however
// the run ends: the worker thread (waited for while messages are
// dispatched, so that a host that answered kMsgWaitWorker early never
// leaves a worker running on a released record), the event, the progress
// window and the host lock (the host's native critical section, adopted for
// the run).
class RunGuard {
 public:
  explicit RunGuard(CEngineCommCtrl* record) : record_(record) {}
  ~RunGuard() {
    try {
      WaitForWorker();
    } catch (...) {
      // Waiting failed: the thread object is still released below; a
      // running thread then runs on to its end.
    }
    record_->m_hThread = nullptr;
    record_->m_thread.reset();
    record_->m_nThreadId = 0;
    record_->m_hEvent = nullptr;
    record_->m_event.reset();
    record_->m_hProgressWnd = nullptr;
    if (lock_ != nullptr) lock_->Leave();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  void Hold(std::unique_ptr<platform::CriticalSection> lock) {
    lock->Enter();
    lock_ = std::move(lock);
  }
  void Started() { started_ = true; }

  // Waits, dispatching, until the started worker has returned.
  void WaitForWorker() {
    platform::Thread* thread = record_->m_thread.get();
    if (!started_ || thread == nullptr) return;
    if (thread->Wait(0) == platform::WaitResult::kSignalled) return;
    platform::ui::GetBackend().WaitDispatching(
        [thread] { return thread->Wait(0) == platform::WaitResult::kSignalled; });
  }

 private:
  CEngineCommCtrl* record_;
  std::unique_ptr<platform::CriticalSection> lock_;
  bool started_ = false;
};

int32_t Run(CEngineCommCtrl* record, CCommonFormView* view, int32_t operation, bool* started) {
  platform::ui::Window* host = view->HostWindow();
  hostapi::HostRecord* host_record = view->HostRecord();
  if (host == nullptr || host_record == nullptr || host_record->pLock == nullptr ||
      record->m_pfnThread == nullptr) {
    return kRunnerNoStart;
  }

  // A host that does not fill in its state allows no run.
  int32_t state = -1;
  host->Send(hostapi::kMsgHostState, reinterpret_cast<uintptr_t>(&state), 0);
  if (!hostapi::HostStateAllowsRun(state)) return kRunnerHostBusy;

  RunGuard guard(record);
  guard.Hold(platform::CriticalSection::Adopt(host_record->pLock));

  platform::ui::Window* progress = platform::ui::GetBackend().AdoptNativeWindow(
      reinterpret_cast<void*>(host->Send(hostapi::kMsgOpenProgress, 0, 0)));
  if (progress == nullptr) return kRunnerNoStart;
  record->m_hProgressWnd = progress;

  // The routine never lets an exception out: a worker that throws ends with
  // the runner's thread failure code.
  const WorkerRoutine routine = record->m_pfnThread;
  std::unique_ptr<platform::Thread> thread =
      platform::Thread::Create([routine, view]() -> uint32_t {
        try {
          return static_cast<uint32_t>(routine(view));
        } catch (...) {
          return static_cast<uint32_t>(kRunnerThreadFailed);
        }
      });
  if (thread == nullptr) return kRunnerNoStart;
  record->m_nThreadId = thread->Id();
  record->m_thread = std::move(thread);
  record->m_hThread = record->m_thread->Native();
  record->m_thread->SetPriority(platform::ThreadPriority::kBelowNormal);

  record->m_event =
      std::make_unique<platform::Event>(/*manual_reset=*/true, /*initially_signalled=*/false);
  record->m_event->Reset();
  record->m_hEvent = record->m_event->Native();

  hostapi::WorkerStartRecord start{&record->m_hThread, &record->m_hEvent, operation, 1};

  // The thread cannot be stopped from outside; one that was already running
  // is waited for like any other, and the run fails.
  guard.Started();
  *started = true;
  const bool resumed_cleanly = record->m_thread->Resume() == 1;

  host->Send(hostapi::kMsgWaitWorker, reinterpret_cast<uintptr_t>(&start), 0);
  guard.WaitForWorker();

  // The exit code can be read only from a thread that has ended.
  if (!resumed_cleanly ||
      record->m_thread->Wait(0) != platform::WaitResult::kSignalled) {
    return kRunnerThreadFailed;
  }
  return static_cast<int32_t>(record->m_thread->ExitCode());
}

}  // namespace

int32_t RunWorker(CEngineCommCtrl* record, CCommonFormView* view, int32_t operation) {
  if (record == nullptr || view == nullptr) return kRunnerNoStart;
  bool started = false;
  try {
    return Run(record, view, operation, &started);
  } catch (...) {
    return started ? kRunnerThreadFailed : kRunnerNoStart;
  }
}

}  // namespace kq::frame
