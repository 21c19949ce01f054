// The worker-runner record and the runner: one backup or restore runs on a
// worker thread while the host shows its progress window and the
// user-interface thread waits inside the host's kMsgWaitWorker.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/thread.h"
#include "platform/ui/window.h"

namespace kq::frame {

class CCommonFormView;
class CEngineCommCtrl;

// The worker's entry: takes the view, returns the run's result.
using WorkerRoutine = int32_t (*)(CCommonFormView* view);
// What workers call with progress (percent done, 0..100).
using ProgressFunction = int32_t (*)(int32_t value, CEngineCommCtrl* record);

// Sends kMsgProgress with `value` to the record's progress window, then sets
// the record's event. Returns 1 when the event was set, 0 when the record
// has no event (or no record).
int32_t ProgressCallback(int32_t value, CEngineCommCtrl* record);

// One per common form view: carries one worker run.
class CEngineCommCtrl {
 public:
  CEngineCommCtrl() = default;
  virtual ~CEngineCommCtrl();
  CEngineCommCtrl(const CEngineCommCtrl&) = delete;
  CEngineCommCtrl& operator=(const CEngineCommCtrl&) = delete;

  platform::ui::Window* m_hProgressWnd = nullptr;  // during a run only
  WorkerRoutine m_pfnThread = nullptr;             // set by the view before each run
  uint32_t m_nThreadId = 0;
  void* m_hThread = nullptr;  // native handle of m_thread, during a run
  void* m_hEvent = nullptr;   // native handle of m_event, during a run
  ProgressFunction m_pfnProgress = &ProgressCallback;
  void* m_hEngine = nullptr;  // copy of the controller's engine handle

  // The worker thread and the run's event behind the two handles, owned
  // during a run. The host sees only the handles (kMsgWaitWorker).
  std::unique_ptr<platform::Thread> m_thread;
  std::unique_ptr<platform::Event> m_event;
};

// Runner failure codes.
inline constexpr int32_t kRunnerThreadFailed = -24;  // no clean resume, or no exit code
inline constexpr int32_t kRunnerNoStart = -25;       // no host window, no progress window, no thread
inline constexpr int32_t kRunnerHostBusy = -64;      // the host's state allows no run

// Runs `record->m_pfnThread(view)` on a worker thread (below-normal
// priority): asks the host's state (kMsgHostState), holds the host lock for
// the whole run, opens the progress window (kMsgOpenProgress), lets the host
// wait (kMsgWaitWorker) and returns the worker's result or a runner code.
// Runs on the user-interface thread; a worker that throws ends with -24.
int32_t RunWorker(CEngineCommCtrl* record, CCommonFormView* view, int32_t operation);

}  // namespace kq::frame
