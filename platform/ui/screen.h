// The screen as a user sees it, for programs that act as the user on real
// windows (tests that drive the module's windows on a desktop): which
// top-level windows this process shows, and pictures of windows as they
// appear.
//
// Windows are named by their native handles (Window::NativeHandle, an HWND
// on Windows); Backend::AdoptNativeWindow gives the Window of one. On POSIX
// the only back end is the headless one, which shows nothing: no window is
// listed and none can be captured.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kq::platform::ui {

// A picture: `height` rows of `width` pixels, top row first, three bytes a
// pixel (red, green, blue).
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
};

// The native handles of the visible top-level windows of this process
// whose window class is `class_name` (kDialogClass: dialogs, message boxes
// and the system's file dialogs), the topmost first. Empty when there are
// none. Safe from any thread.
std::vector<void*> VisibleTopLevelWindows(std::wstring_view class_name);

// What the window `native` shows on screen: the whole window, frame and
// caption included, once the painting it had pending is done. The thread
// that owns the window must be taking messages meanwhile (it paints). Call
// from any thread but the owning one. nullopt (last error set) when the
// window is gone, has no area, or its pixels cannot be read.
std::optional<Picture> CaptureWindow(void* native);

}  // namespace kq::platform::ui
