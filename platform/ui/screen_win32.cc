// The screen on Windows: the process's top-level windows from EnumWindows,
// and pictures read from a window's own device context.
#include "platform/win32_internal.h"

#include <string>

#include "platform/error.h"
#include "platform/ui/screen.h"

namespace kq::platform::ui {
namespace {

// ERROR_INVALID_WINDOW_HANDLE.
constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// How often a picture looks whether the window is painted, and how long
// the owning thread may take to answer a message before the picture is
// taken as the window is (an owner that takes no messages never paints).
constexpr DWORD kPaintPollMs = 10;
constexpr UINT kOwnerLimitMs = 30000;

void RecordSystemError() { SetLastError(static_cast<uint32_t>(::GetLastError())); }

struct Listing {
  std::wstring class_name;
  DWORD process = 0;
  std::vector<void*> found;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM context) {
  Listing& listing = *reinterpret_cast<Listing*>(context);
  DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  if (process != listing.process || !::IsWindowVisible(hwnd)) return TRUE;
  wchar_t name[256];
  const int length = ::GetClassNameW(hwnd, name, 256);
  if (length > 0 && listing.class_name == std::wstring_view(name, static_cast<size_t>(length))) {
    listing.found.push_back(hwnd);
  }
  return TRUE;
}

BOOL CALLBACK FindUnpainted(HWND hwnd, LPARAM context) {
  if (::IsWindowVisible(hwnd) && ::GetUpdateRect(hwnd, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(context) = true;
    return FALSE;
  }
  return TRUE;
}

// Whether `hwnd` or a window inside it still has something to paint.
bool NeedsPainting(HWND hwnd) {
  if (::GetUpdateRect(hwnd, nullptr, FALSE)) return true;
  bool unpainted = false;
  ::EnumChildWindows(hwnd, &FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
  return unpainted;
}

// Frees what a capture holds, whichever way it ends.
struct CaptureObjects {
  HWND hwnd = nullptr;
  HDC window_dc = nullptr;
  HDC memory_dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ~CaptureObjects() {
    if (previous != nullptr) ::SelectObject(memory_dc, previous);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memory_dc != nullptr) ::DeleteDC(memory_dc);
    if (window_dc != nullptr) ::ReleaseDC(hwnd, window_dc);
  }
};

}  // namespace

std::vector<void*> VisibleTopLevelWindows(std::wstring_view class_name) {
  Listing listing;
  listing.class_name = std::wstring(class_name);
  listing.process = ::GetCurrentProcessId();
  // EnumWindows goes through the top-level windows in their Z order.
  ::EnumWindows(&Collect, reinterpret_cast<LPARAM>(&listing));
  return listing.found;
}

std::optional<Picture> CaptureWindow(void* native) {
  const HWND hwnd = static_cast<HWND>(native);
  if (hwnd == nullptr || !::IsWindow(hwnd)) {
    SetLastError(kErrorInvalidWindowHandle);
    return std::nullopt;
  }
  // The window and its children are painted afresh, and the picture waits
  // until their owning thread has painted all of them (no update region is
  // left): a window of another thread is painted by that thread only, in
  // its own time, whatever this one asks.
  //
  // An empty update region alone does not say that the painting is done:
  // BeginPaint empties it when the painting starts. So once no region is
  // left, a message is sent through the owning thread's queue; that thread
  // takes it only after the message it is working on, a WM_PAINT among
  // them, is done. When still no region is left after that, every window
  // has been painted to its end.
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  for (;;) {
    const bool unpainted = NeedsPainting(hwnd);
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, kOwnerLimitMs, &answer)) break;
    if (!unpainted && !NeedsPainting(hwnd)) break;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, kPaintPollMs, QS_ALLINPUT);
  }

  RECT rect{};
  if (!::GetWindowRect(hwnd, &rect)) {
    RecordSystemError();
    return std::nullopt;
  }
  Picture picture;
  picture.width = rect.right - rect.left;
  picture.height = rect.bottom - rect.top;
  if (picture.width <= 0 || picture.height <= 0) {
    SetLastError(kErrorInvalidWindowHandle);
    return std::nullopt;
  }

  // The window's own device context (frame included) is read rather than
  // the screen's, so that another window in front does not show through.
  CaptureObjects objects;
  objects.hwnd = hwnd;
  objects.window_dc = ::GetWindowDC(hwnd);
  if (objects.window_dc == nullptr) {
    RecordSystemError();
    return std::nullopt;
  }
  objects.memory_dc = ::CreateCompatibleDC(objects.window_dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  if (objects.memory_dc != nullptr) {
    objects.bitmap =
        ::CreateDIBSection(objects.memory_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  }
  if (objects.bitmap == nullptr || bits == nullptr) {
    RecordSystemError();
    return std::nullopt;
  }
  objects.previous = ::SelectObject(objects.memory_dc, objects.bitmap);
  if (!::BitBlt(objects.memory_dc, 0, 0, picture.width, picture.height, objects.window_dc, 0, 0,
                SRCCOPY)) {
    RecordSystemError();
    return std::nullopt;
  }
  ::GdiFlush();

  // The section holds blue, green, red and an unused byte a pixel.
  const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  const auto* source = static_cast<const uint8_t*>(bits);
  picture.rgb.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    picture.rgb[i * 3] = source[i * 4 + 2];
    picture.rgb[i * 3 + 1] = source[i * 4 + 1];
    picture.rgb[i * 3 + 2] = source[i * 4];
  }
  return picture;
}

}  // namespace kq::platform::ui
