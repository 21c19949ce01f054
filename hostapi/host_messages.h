// The host window messages that the module sends, and the record it hands
// over while a worker runs. The host main window answers them; the progress
// window (the answer of kMsgOpenProgress) takes kMsgProgress.
#pragma once

#include <cstdint>

namespace kq::hostapi {

// wParam: int32_t* that the host fills with its state (0, 18..21 and 100
// allow a run). lParam 0.
inline constexpr uint32_t kMsgHostState = 1225;
// Opens the progress window; the answer is its native handle (an HWND on
// Windows, the ui::Window* on the headless back end: Window::NativeHandle),
// 0 = refused. wParam and lParam 0.
inline constexpr uint32_t kMsgOpenProgress = 1124;
// wParam: WorkerStartRecord*. The host keeps its progress window up and
// answers once the worker thread has ended (its native handle is signalled).
inline constexpr uint32_t kMsgWaitWorker = 1125;
// To the progress window: wParam the percentage done (0..100).
inline constexpr uint32_t kMsgProgress = 1127;
// After a successful restore. wParam and lParam 0.
inline constexpr uint32_t kMsgRestoreDone = 1226;
// After the closing notice of a firmware restore. wParam and lParam 0.
inline constexpr uint32_t kMsgExitNotice = 1227;

// The host states that allow a worker run.
inline bool HostStateAllowsRun(int32_t state) {
  return state == 0 || state == 18 || state == 19 || state == 20 || state == 21 || state == 100;
}

// Operation codes of a worker run.
inline constexpr int32_t kOperationRestore = 1;
inline constexpr int32_t kOperationBackup = 2;

// Lives on the runner's stack for the duration of kMsgWaitWorker. The two
// fields it points to hold native handles: HANDLEs on Windows (a host waits
// on them with WaitForSingleObject), the native handles of platform/thread.h
// elsewhere (platform::WaitForNativeHandle).
struct WorkerStartRecord {
  void* const* thread;  // the runner's thread-handle field (the worker thread)
  void* const* event;   // the runner's event field (manual reset, set after each progress report)
  int32_t operation;    // kOperationBackup or kOperationRestore
  int32_t one;          // always 1
};

}  // namespace kq::hostapi
