#include "platform/ui/screen.h"

#include "platform/error.h"

namespace kq::platform::ui {

namespace {

// ERROR_NOT_SUPPORTED: the headless back end draws nothing, so there is no
// screen to look at.
constexpr uint32_t kErrorNotSupported = 50;

}  // namespace

std::vector<void*> VisibleTopLevelWindows(std::wstring_view) { return {}; }

std::optional<Picture> CaptureWindow(void*) {
  SetLastError(kErrorNotSupported);
  return std::nullopt;
}

}  // namespace kq::platform::ui
