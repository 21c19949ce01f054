// The screen: which top-level windows the process shows, and pictures of
// windows. On Windows real windows of the Win32 back end are listed and
// pictured (needs a display); the headless back end shows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/ui/backend.h"
#include "platform/ui/screen.h"

#ifdef _WIN32
#include "platform/ui/win32_backend.h"
#else
#include "platform/ui/headless.h"
#endif

namespace kq::platform::ui {
namespace {

// A form with a check box, whose picture changes when it is checked.
DialogTemplate Form() {
  DialogTemplate form;
  form.id = 600;
  form.cx = 160;
  form.cy = 60;
  form.controls = {
      {601, std::wstring(kButtonClass), L"Stored logo data", kBsAutoCheckBox, 10, 10, 100, 12},
      {602, std::wstring(kStaticClass), L"File name:", 0, 10, 30, 60, 9},
  };
  return form;
}

constexpr uint32_t kPopupDialog = kWsPopup | kWsCaption | kWsSysMenu;

#ifdef _WIN32

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = backend_.CreateTopLevel(L"KqScreenTestHost", L"Screen test");
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    backend_.DestroyWindow(host_);
    backend_.DispatchPending();
  }

  // A picture of `window` taken by another thread while this one, which
  // owns the window, takes messages (and so paints).
  std::optional<Picture> PictureOf(Window* window) {
    std::optional<Picture> picture;
    std::atomic<bool> taken{false};
    std::thread user([&] {
      picture = CaptureWindow(window->NativeHandle());
      taken = true;
    });
    backend_.WaitDispatching([&] { return taken.load(); });
    user.join();
    return picture;
  }

  Win32Backend backend_;
  Window* host_ = nullptr;
};

bool Listed(const std::vector<void*>& windows, const Window* window) {
  return std::find(windows.begin(), windows.end(), window->NativeHandle()) != windows.end();
}

TEST_F(ScreenTest, ListsTheShownTopLevelWindowsOfAClassTopmostFirst) {
  Window* first = backend_.CreateFromTemplate(Form(), host_, kPopupDialog | kWsVisible, Rect{}, 1);
  Window* second = backend_.CreateFromTemplate(Form(), host_, kPopupDialog | kWsVisible, Rect{}, 2);
  Window* hidden = backend_.CreateFromTemplate(Form(), host_, kPopupDialog, Rect{}, 3);
  Window* child = backend_.CreateFromTemplate(Form(), host_, kWsChild | kWsVisible, Rect{}, 4);
  ASSERT_TRUE(first != nullptr && second != nullptr && hidden != nullptr && child != nullptr);
  second->SetActive();

  const std::vector<void*> dialogs = VisibleTopLevelWindows(kDialogClass);
  EXPECT_TRUE(Listed(dialogs, first));
  EXPECT_TRUE(Listed(dialogs, second));
  EXPECT_FALSE(Listed(dialogs, hidden));
  EXPECT_FALSE(Listed(dialogs, child));  // not a top-level window
  EXPECT_FALSE(Listed(dialogs, host_));  // another class
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs.front(), second->NativeHandle());

  EXPECT_TRUE(Listed(VisibleTopLevelWindows(L"KqScreenTestHost"), host_));
  host_->Show(false);
  EXPECT_FALSE(Listed(VisibleTopLevelWindows(L"KqScreenTestHost"), host_));
  EXPECT_TRUE(VisibleTopLevelWindows(L"NoSuchClass").empty());
}

TEST_F(ScreenTest, PictureShowsTheWindowAsItIsPaintedNow) {
  // A window just made has all its painting still to do when the picture
  // is asked for: the picture waits for it, so a second one of the
  // unchanged window is the same. (Several windows, since the owner may
  // now and then be quick enough by itself.)
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Window* fresh = backend_.CreateFromTemplate(Form(), host_, kWsChild | kWsVisible, Rect{}, 600);
    ASSERT_NE(fresh, nullptr);
    const std::optional<Picture> first = PictureOf(fresh);
    const std::optional<Picture> second = PictureOf(fresh);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const Rect size = fresh->WindowRect();
    EXPECT_EQ(first->width, size.Width());
    EXPECT_EQ(first->height, size.Height());
    ASSERT_EQ(first->rgb.size(), static_cast<size_t>(first->width) * first->height * 3);
    EXPECT_TRUE(first->rgb == second->rgb);
    backend_.DestroyWindow(fresh);
  }

  Window* form = backend_.CreateFromTemplate(Form(), host_, kWsChild | kWsVisible, Rect{}, 600);
  ASSERT_NE(form, nullptr);
  const std::optional<Picture> before = PictureOf(form);
  ASSERT_TRUE(before.has_value());
  // A change made just before the picture shows in it, and nothing else.
  Window* check = form->Child(601);
  check->SetCheck(kChecked);
  const std::optional<Picture> after = PictureOf(form);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->rgb.size(), before->rgb.size());

  // Only the check box changed.
  const Rect box = check->WindowRect();
  int changed = 0;
  int outside = 0;
  for (int32_t y = 0; y < after->height; ++y) {
    for (int32_t x = 0; x < after->width; ++x) {
      const size_t at = (static_cast<size_t>(y) * after->width + x) * 3;
      if (std::equal(&after->rgb[at], &after->rgb[at] + 3, &before->rgb[at])) continue;
      ++changed;
      if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) ++outside;
    }
  }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(outside, 0);
}

TEST_F(ScreenTest, NoPictureOfAWindowThatIsGone) {
  Window* form = backend_.CreateFromTemplate(Form(), host_, kPopupDialog | kWsVisible, Rect{}, 5);
  ASSERT_NE(form, nullptr);
  void* native = form->NativeHandle();
  backend_.DestroyWindow(form);
  EXPECT_FALSE(CaptureWindow(native).has_value());
  EXPECT_EQ(GetLastError(), 1400u);  // ERROR_INVALID_WINDOW_HANDLE
  EXPECT_FALSE(CaptureWindow(nullptr).has_value());
}

#else  // the headless back end

TEST(ScreenTest, TheHeadlessBackEndShowsNothing) {
  HeadlessBackend backend;
  ScopedBackend installed(backend);
  Window* host = backend.CreateTopLevel(L"KqScreenTestHost", L"Screen test");
  Window* dialog = backend.CreateFromTemplate(Form(), host, kPopupDialog | kWsVisible, Rect{}, 1);
  ASSERT_TRUE(host != nullptr && dialog != nullptr);
  EXPECT_TRUE(VisibleTopLevelWindows(kDialogClass).empty());
  EXPECT_TRUE(VisibleTopLevelWindows(L"KqScreenTestHost").empty());
  SetLastError(0);
  EXPECT_FALSE(CaptureWindow(dialog->NativeHandle()).has_value());
  EXPECT_EQ(GetLastError(), 50u);  // ERROR_NOT_SUPPORTED
  backend.DestroyWindow(host);
}

#endif

}  // namespace
}  // namespace kq::platform::ui
