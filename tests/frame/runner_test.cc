// The worker-thread runner against a host made of headless windows: the
// host's state, its lock, its progress window and its wait for the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frame/common_form_view.h"
#include "frame/engine_comm_ctrl.h"
#include "frame/form_view_ctrl.h"
#include "hostapi/host_messages.h"
#include "platform/manual_clock.h"
#include "platform/thread.h"
#include "platform/ui/headless.h"
#include "tests/fixtures/scripted_port.h"
#include "tests/frame/frame_test_support.h"

namespace kq::frame {
namespace {

using kq::testing::HeldElsewhere;
using kq::testing::TestHost;
using kq::testing::TestRecord;

// A view whose worker routine runs `body`.
class WorkerView : public CSingleFormView {
 public:
  // Static because m_pfnThread holds a plain function pointer, which gets the view as its base
  // class. The downcast holds only because the fixture passes view_ to RunWorker. Both fields are
  // set before the body runs, so a body that throws still counts as run.
  static int32_t Routine(CCommonFormView* view) {
    auto* self = static_cast<WorkerView*>(view);
    self->worker_thread = std::this_thread::get_id();
    self->ran = true;
    return self->body(*self);
  }
  // Calls through the pointer in the start record, as a worker does, and hands back the callback's
  // answer: 1 during a run with a progress window and an event.
  int32_t Report(int32_t value) { return m_comm.m_pfnProgress(value, &m_comm); }

  std::function<int32_t(WorkerView&)> body = [](WorkerView&) { return 0; };
  std::atomic<bool> ran{false};
  // Not atomic: the worker writes it and the test reads it only after RunWorker has returned.
  std::thread::id worker_thread;
};

// Member order matters. The backend and the clock are installed before the host makes its windows,
// and the record comes before the host, which takes its lock. The view is last, so it is destroyed
// first, while the controller and the parent of its window still exist.
class RunnerTest : public ::testing::Test {
 protected:
  // m_pParentWnd stays unset here; the one test that makes a real view window sets it.
  RunnerTest() {
    ctrl_.m_pHostWnd = host_.window;
    ctrl_.m_pHostRecord = record_.record.get();
    view_.m_pCtrl = &ctrl_;
    view_.m_comm.m_pfnThread = &WorkerView::Routine;
  }

  // Runs on the test's own thread, which therefore plays the user-interface thread in the thread
  // checks below.
  int32_t Run(int32_t operation = hostapi::kOperationBackup) {
    return RunWorker(&view_.m_comm, &view_, operation);
  }

  // The run left nothing behind: no progress window, thread or event, and
  // the host lock free for others.
  void ExpectIdle() {
    EXPECT_EQ(view_.m_comm.m_hProgressWnd, nullptr);
    EXPECT_EQ(view_.m_comm.m_hThread, nullptr);
    EXPECT_EQ(view_.m_comm.m_hEvent, nullptr);
    EXPECT_EQ(view_.m_comm.m_thread, nullptr);
    EXPECT_EQ(view_.m_comm.m_event, nullptr);
    EXPECT_FALSE(HeldElsewhere(record_.lock));
  }

  platform::ui::HeadlessBackend backend_;
  platform::ui::ScopedBackend use_backend_{backend_};
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  TestRecord record_;
  TestHost host_{backend_, &record_.lock};
  CFormViewCtrl ctrl_;
  WorkerView view_;
};

TEST_F(RunnerTest, HostStatesThatAllowARunStartTheWorker) {
  for (const int32_t state : {0, 18, 19, 20, 21, 100}) {
    SCOPED_TRACE(state);
    host_.host_messages.clear();
    host_.state = state;
    // The view is shared by all rounds, so a start in an earlier round must not count for this
    // one.
    view_.ran = false;
    view_.body = [](WorkerView&) { return 7; };
    EXPECT_EQ(Run(), 7);
    EXPECT_TRUE(view_.ran);
    // The exact list also fixes the order: ask the state, open the progress window, then wait.
    EXPECT_EQ(host_.MessageNumbers(),
              (std::vector<uint32_t>{hostapi::kMsgHostState, hostapi::kMsgOpenProgress,
                                     hostapi::kMsgWaitWorker}));
    ExpectIdle();
  }
}

TEST_F(RunnerTest, OtherHostStatesRefuseWithoutTakingTheLock) {
  // Another thread holds the host lock during each run: a runner that tried
  // to enter it would wait until the holder gives up (5 s) and be caught.
  for (const int32_t state : {1, 16, -1, 17, 22, 99, 101}) {
    SCOPED_TRACE(state);
    host_.host_messages.clear();
    // The refused values sit right beside the allowed ones: -1 and 1 around 0, 17 and 22 around 18
    // to 21, 99 and 101 around 100.
    host_.state = state;
    platform::Event held(true), release(true);
    std::atomic<bool> gave_up{false};
    std::thread holder([&] {
      record_.lock.Enter();
      held.Set();
      // Release is set only after Run returns. If Run blocked on the lock, this wait would time
      // out, record it and free the lock, so the test fails instead of hanging.
      gave_up = release.Wait(5000) == platform::WaitResult::kTimedOut;
      record_.lock.Leave();
    });
    // Without this wait Run could start before the holder owns the lock, and the check would prove
    // nothing.
    held.Wait(platform::kWaitForever);
    EXPECT_EQ(Run(), kRunnerHostBusy);
    release.Set();
    // The thread uses locals of this round by reference, so it must end before they go out of
    // scope.
    holder.join();
    EXPECT_FALSE(gave_up);
    EXPECT_FALSE(view_.ran);
    EXPECT_EQ(host_.MessageNumbers(), std::vector<uint32_t>{hostapi::kMsgHostState});
  }
}

TEST_F(RunnerTest, HostThatTellsNoStateAllowsNoRun) {
  // A state left unwritten must count as busy. Were it read as 0, the run would be allowed.
  host_.fill_state = false;
  EXPECT_EQ(Run(), kRunnerHostBusy);
  EXPECT_FALSE(view_.ran);
}

TEST_F(RunnerTest, RefusedProgressWindowGivesNoStartAndFreesTheLock) {
  host_.refuse_progress = true;
  EXPECT_EQ(Run(), kRunnerNoStart);
  // The lock is already taken when the window is asked for, so this early exit has to release it
  // again; ExpectIdle checks that.
  EXPECT_TRUE(host_.lock_held_at_open);
  EXPECT_FALSE(view_.ran);
  EXPECT_EQ(host_.Count(hostapi::kMsgWaitWorker), 0u);
  ExpectIdle();
}

TEST_F(RunnerTest, WorkerResultComesBackAndTheRunHoldsTheLockThroughout) {
  platform::ui::Window* progress_seen = nullptr;
  view_.body = [&](WorkerView& v) {
    // Noted inside the body because the runner clears the field again before Run returns.
    progress_seen = v.m_comm.m_hProgressWnd;
    return -15;
  };
  EXPECT_EQ(Run(hostapi::kOperationRestore), -15);
  EXPECT_NE(view_.worker_thread, std::this_thread::get_id());
  EXPECT_EQ(progress_seen, host_.progress);
  EXPECT_TRUE(host_.lock_held_at_open);
  EXPECT_TRUE(host_.wait_seen.lock_held);
  // Restore differs from the default of Run, which shows that the operation is passed on to the
  // host.
  EXPECT_EQ(host_.wait_seen.operation, hostapi::kOperationRestore);
  EXPECT_EQ(host_.wait_seen.one, 1);
  EXPECT_TRUE(host_.wait_seen.thread_set);
  EXPECT_TRUE(host_.wait_seen.event_set);
  ExpectIdle();
}

TEST_F(RunnerTest, ProgressIsDeliveredOnTheUserInterfaceThreadWhileTheHostWaits) {
  std::vector<int32_t> answers;
  view_.body = [&](WorkerView& v) {
    for (const int32_t value : {0, 25, 50, 100}) answers.push_back(v.Report(value));
    return 1;
  };
  EXPECT_EQ(Run(), 1);
  // Each report is answered with 1 because this run has an event to set; without one the callback
  // gives 0.
  EXPECT_EQ(answers, (std::vector<int32_t>{1, 1, 1, 1}));
  const std::vector<TestHost::Message> progress = host_.ProgressMessages();
  ASSERT_EQ(progress.size(), 4u);
  const uintptr_t expected[] = {0, 25, 50, 100};
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].message, hostapi::kMsgProgress);
    EXPECT_EQ(progress[i].wparam, expected[i]);
    EXPECT_EQ(progress[i].lparam, 0);
    EXPECT_EQ(progress[i].thread, std::this_thread::get_id());
  }
  EXPECT_TRUE(host_.wait_seen.event_signalled_after);
  ExpectIdle();
}

// The host knows the worker only by the native handles of the start record:
// waiting on the thread handle must last until the worker has returned, even
// when the event handle was set long before.
TEST_F(RunnerTest, TheHostWaitsOnTheWorkersNativeThreadHandle) {
  std::atomic<bool> done{false};
  host_.worker_done = [&] { return done.load(); };
  view_.body = [&](WorkerView& v) {
    v.Report(10);
    // Nobody sets this event, so the wait simply lasts its 50 ms.
    platform::Event(/*manual_reset=*/true).Wait(50);  // real time: the host waits meanwhile
    // Set last, long after the report has signalled the event. A host that waited on the event
    // instead of the thread would still find this false.
    done = true;
    return 2;
  };
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(host_.wait_seen.worker_done_after);
  EXPECT_TRUE(host_.wait_seen.event_signalled_after);
  ExpectIdle();
}

TEST_F(RunnerTest, RunnerWaitsForTheWorkerWhenTheHostAnswersEarly) {
  // The worker still reports progress after the host has given up waiting:
  // the runner keeps dispatching until the worker has ended.
  host_.wait_for_worker = false;
  view_.body = [](WorkerView& v) {
    v.Report(40);
    return 3;
  };
  EXPECT_EQ(Run(), 3);
  ASSERT_EQ(host_.ProgressMessages().size(), 1u);
  EXPECT_EQ(host_.ProgressMessages()[0].wparam, 40u);
  ExpectIdle();
}

TEST_F(RunnerTest, ThrowingWorkerEndsWithThreadFailure) {
  // The return type must be written out: a lambda that only throws would be deduced as void and
  // would not fit the body's signature.
  view_.body = [](WorkerView&) -> int32_t { throw std::runtime_error("worker failed"); };
  EXPECT_EQ(Run(), kRunnerThreadFailed);
  ExpectIdle();
}

TEST_F(RunnerTest, ThrowingHostDuringTheWaitStillEndsTheRunCleanly) {
  // Replaces the host's whole handler, so the two messages before the wait must be answered here
  // too, or the run would never reach the throw.
  host_.window->SetHandler([&](platform::ui::Window& w, uint32_t message, uintptr_t wparam,
                               intptr_t lparam) -> intptr_t {
    if (message == hostapi::kMsgHostState) {
      *reinterpret_cast<int32_t*>(wparam) = 0;
      return 0;
    }
    if (message == hostapi::kMsgOpenProgress) {
      // The progress window travels as its native handle in the message result.
      return reinterpret_cast<intptr_t>(host_.progress->NativeHandle());
    }
    if (message == hostapi::kMsgWaitWorker) throw std::runtime_error("host failed");
    return w.DefaultProcessing(message, wparam, lparam);
  });
  view_.body = [](WorkerView& v) {
    v.Report(10);
    return 5;
  };
  // The host's failure decides the result; the worker's 5 is dropped. The worker was already
  // started, so it still has to finish before the run can end.
  EXPECT_EQ(Run(), kRunnerThreadFailed);
  EXPECT_TRUE(view_.ran);
  ExpectIdle();
}

TEST_F(RunnerTest, MissingPiecesGiveNoStart) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
  };
  const Case cases[] = {
      {"no controller", [&] { view_.m_pCtrl = nullptr; }},
      {"no host window", [&] { ctrl_.m_pHostWnd = nullptr; }},
      {"no host record", [&] { ctrl_.m_pHostRecord = nullptr; }},
      {"no host lock", [&] { record_.record->pLock = nullptr; }},
      {"no routine", [&] { view_.m_comm.m_pfnThread = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every piece is put back first, so each case lacks exactly one.
    view_.m_pCtrl = &ctrl_;
    ctrl_.m_pHostWnd = host_.window;
    ctrl_.m_pHostRecord = record_.record.get();
    record_.record->pLock = record_.lock.Native();
    view_.m_comm.m_pfnThread = &WorkerView::Routine;
    host_.host_messages.clear();
    c.break_it();
    EXPECT_EQ(Run(), kRunnerNoStart);
    // The pieces are checked before the first message, so the host hears nothing of a run that
    // cannot start.
    EXPECT_TRUE(host_.MessageNumbers().empty());
    EXPECT_FALSE(view_.ran);
  }
  EXPECT_EQ(RunWorker(nullptr, &view_, hostapi::kOperationBackup), kRunnerNoStart);
  EXPECT_EQ(RunWorker(&view_.m_comm, nullptr, hostapi::kOperationBackup), kRunnerNoStart);
}

TEST_F(RunnerTest, ProgressCallbackWithoutARunSetsNothing) {
  EXPECT_EQ(ProgressCallback(10, nullptr), 0);
  CEngineCommCtrl idle;
  // A new record already carries the callback, which is why the fixture never sets it.
  EXPECT_EQ(idle.m_pfnProgress, &ProgressCallback);
  EXPECT_EQ(ProgressCallback(10, &idle), 0);
  // A progress window but no event: the message goes out, nothing is set.
  idle.m_hProgressWnd = host_.progress;
  // The answer depends on the event, not on the message: the window gets 30 and the result is
  // still 0.
  EXPECT_EQ(ProgressCallback(30, &idle), 0);
  ASSERT_EQ(host_.ProgressMessages().size(), 1u);
  EXPECT_EQ(host_.ProgressMessages()[0].wparam, 30u);
}

TEST_F(RunnerTest, WorkerReconnectsAndWarnsWhileTheHostWaits) {
  kq::testing::ScriptedPort port;
  port.fail_open = true;
  record_.record->pPort = port.port();
  port.port()->nReady = 1;
  ctrl_.m_pParentWnd = host_.parent;
  ASSERT_TRUE(view_.Create(platform::ui::kWsChild, platform::ui::Rect{0, 0, 100, 100},
                           host_.parent, 9));
  view_.body = [](WorkerView& v) { return v.ReconnectPort(); };
  EXPECT_EQ(Run(), kReconnectUnreachable);
  EXPECT_EQ(port.open_calls, 10);
  // Ten waits of 500 ms, one for each failed open. They pass on the manual clock, so these 5
  // seconds cost no real time.
  EXPECT_EQ(clock_.Waits(), std::vector<uint32_t>(10, 500));
  const std::vector<platform::ui::BoxRecord> boxes = backend_.Boxes();
  // One warning for the whole attempt, not one for each of the ten failures.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, kq::testing::kCaption);
  EXPECT_EQ(boxes[0].owner, host_.parent);
  ExpectIdle();
}

TEST_F(RunnerTest, RunsFollowOneAnother) {
  for (int32_t i = 0; i < 3; ++i) {
    // The index is captured by value, so each round reports its own number and returns 100, 101
    // and 102 in turn.
    view_.body = [i](WorkerView& v) {
      v.Report(i);
      return 100 + i;
    };
    EXPECT_EQ(Run(), 100 + i);
    ExpectIdle();
  }
  // The host's record is not cleared between rounds, so one report from each of the three adds up
  // to 3.
  EXPECT_EQ(host_.ProgressMessages().size(), 3u);
}

}  // namespace
}  // namespace kq::frame
