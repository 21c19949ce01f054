// The frame on real windows (Windows only): a host made of the Win32 back
// end's windows hands its progress window over as an HWND, and a form view
// sizes itself inside a real parent.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame/common_form_view.h"
#include "frame/engine_comm_ctrl.h"
#include "frame/form_view_ctrl.h"
#include "hostapi/host_messages.h"
#include "platform/manual_clock.h"
#include "platform/ui/win32_backend.h"
#include "tests/frame/frame_test_support.h"

namespace kq::frame {
namespace {

using kq::testing::TestHost;
using kq::testing::TestRecord;

// A view whose worker reports progress and notes the window it reports to.
class ReportingView : public CSingleFormView {
 public:
  static int32_t Routine(CCommonFormView* view) {
    auto* self = static_cast<ReportingView*>(view);
    self->progress_window = self->m_comm.m_hProgressWnd;
    for (int32_t value : {10, 60, 100}) self->m_comm.m_pfnProgress(value, &self->m_comm);
    return -15;
  }
  platform::ui::Window* progress_window = nullptr;
};

class RealWindowsTest : public ::testing::Test {
 protected:
  RealWindowsTest() {
    ctrl_.m_pHostWnd = host_.window;
    ctrl_.m_pParentWnd = host_.parent;
    ctrl_.m_pHostRecord = record_.record.get();
    view_.m_pCtrl = &ctrl_;
  }

  platform::ui::Win32Backend backend_;
  platform::ui::ScopedBackend use_backend_{backend_};
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  TestRecord record_;
  TestHost host_{backend_, &record_.lock};
  CFormViewCtrl ctrl_;
  ReportingView view_;  // destroys its window (before the host's) when it goes
};

TEST_F(RealWindowsTest, RunnerReportsToTheProgressWindowTheHostHandedOver) {
  // The host answers 1124 with its progress window's HWND.
  view_.m_comm.m_pfnThread = &ReportingView::Routine;
  EXPECT_EQ(RunWorker(&view_.m_comm, &view_, hostapi::kOperationBackup), -15);

  EXPECT_EQ(view_.progress_window, host_.progress);  // the handle, adopted back
  EXPECT_EQ(view_.m_comm.m_hProgressWnd, nullptr);
  const std::vector<TestHost::Message> progress = host_.ProgressMessages();
  ASSERT_EQ(progress.size(), 3u);
  const uintptr_t expected[] = {10, 60, 100};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].wparam, expected[i]);
    // Sent from the worker, taken on the user-interface thread while the
    // host waited in 1125.
    EXPECT_EQ(progress[i].thread, std::this_thread::get_id());
  }
}

TEST_F(RealWindowsTest, FormViewFillsItsParentWhenResized) {
  ASSERT_TRUE(view_.Create(platform::ui::kWsChild | platform::ui::kWsVisible,
                           platform::ui::Rect{0, 0, 200, 100}, host_.parent, 9));
  platform::ui::Window* window = view_.GetWindow();
  EXPECT_EQ(window->ClassName(), platform::ui::kDialogClass);
  EXPECT_EQ(window->Parent(), host_.parent);
  EXPECT_EQ(host_.parent->Child(9), window);

  // The system's WM_SIZE reaches the view, which moves onto its parent's
  // larger client area (from inside that WM_SIZE).
  window->Move(platform::ui::Rect{0, 0, 150, 80}, false);
  EXPECT_EQ(window->ClientRect(), host_.parent->ClientRect());

  // Hidden, it keeps the size it is given.
  window->Show(false);
  window->Move(platform::ui::Rect{0, 0, 120, 60}, false);
  EXPECT_EQ(window->ClientRect(), (platform::ui::Rect{0, 0, 120, 60}));
}

}  // namespace
}  // namespace kq::frame
