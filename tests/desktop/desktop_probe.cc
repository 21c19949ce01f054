// Watches the desktop program's windows from outside, for the real-input
// test that drives it with keys and clicks through the X server. It reads
// what the system shows of another program's windows (visible, enabled,
// texts of controls) and sends them no input; it can ask one to close.
//
//   desktop_probe status TITLE
//       prints "enabled=E status=TEXT" for the top-level window TITLE
//       (E is 1 or 0; TEXT is the status line, control 114); exit 1 when
//       no such window is shown
//   desktop_probe close TITLE
//       asks the top-level window TITLE to close (posts WM_CLOSE, as the
//       system does for "End task"); exit 1 when no such window is shown
//   desktop_probe watch TITLE PROGRESS_TITLE SECONDS
//       waits up to SECONDS for the window PROGRESS_TITLE, then until it is
//       gone, and prints one line per observation:
//         "shown main_enabled=E step=TEXT"      when it appeared
//         "percent=P main_enabled=E"            each new percent shown
//         "gone"                                after it went
//       exit 1 when it never appeared or never went
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/program.h"
#include "platform/text.h"
#include "platform/ui/win32_backend.h"

namespace {

namespace ui = kq::platform::ui;

// Controls of the desktop program.
constexpr int kStatusLine = 114;
constexpr int kProgressStep = 201;
constexpr int kProgressPercent = 203;

ui::Window* Find(ui::Win32Backend& backend, const std::wstring& title) {
  void* native = ui::Win32Backend::FindVisibleTopLevelOfAnyProcess(title);
  return native == nullptr ? nullptr : backend.AdoptNativeWindow(native);
}

std::string TextOf(ui::Window* window, int id) {
  ui::Window* child = window == nullptr ? nullptr : window->Child(id);
  return child == nullptr ? std::string() : kq::platform::WideToUtf8(child->GetText());
}

int Status(ui::Win32Backend& backend, const std::wstring& title) {
  ui::Window* main = Find(backend, title);
  if (main == nullptr) return 1;
  std::printf("enabled=%d status=%s\n", main->IsEnabled() ? 1 : 0,
              TextOf(main, kStatusLine).c_str());
  return 0;
}

int Close(ui::Win32Backend& backend, const std::wstring& title) {
  ui::Window* main = Find(backend, title);
  return main != nullptr && main->Post(ui::kWmClose, 0, 0) ? 0 : 1;
}

int Watch(ui::Win32Backend& backend, const std::wstring& title, const std::wstring& progress,
          int seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto enabled = [&] {
    ui::Window* main = Find(backend, title);
    return main != nullptr && main->IsEnabled() ? 1 : 0;
  };
  ui::Window* shown = nullptr;
  while (shown == nullptr) {
    if (std::chrono::steady_clock::now() > limit) return 1;
    shown = Find(backend, progress);
    if (shown == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("shown main_enabled=%d step=%s\n", enabled(), TextOf(shown, kProgressStep).c_str());
  std::fflush(stdout);
  std::string last;
  while (ui::Win32Backend::FindVisibleTopLevelOfAnyProcess(progress) != nullptr) {
    if (std::chrono::steady_clock::now() > limit) return 1;
    const std::string percent = TextOf(shown, kProgressPercent);
    if (!percent.empty() && percent != last) {
      std::printf("percent=%s main_enabled=%d step=%s\n", percent.c_str(), enabled(),
                  TextOf(shown, kProgressStep).c_str());
      std::fflush(stdout);
      last = percent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The main window is enabled again as the progress window goes, though a
  // message box that follows at once disables it again: its state is
  // checked by the caller once the box is answered.
  std::printf("gone\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = kq::platform::ProgramArguments(argc, argv);
  ui::Win32Backend backend;
  if (args.size() == 3 && args[1] == "status") {
    return Status(backend, kq::platform::Utf8ToWide(args[2]));
  }
  if (args.size() == 3 && args[1] == "close") {
    return Close(backend, kq::platform::Utf8ToWide(args[2]));
  }
  if (args.size() == 5 && args[1] == "watch") {
    return Watch(backend, kq::platform::Utf8ToWide(args[2]), kq::platform::Utf8ToWide(args[3]),
                 std::atoi(args[4].c_str()));
  }
  std::fprintf(stderr, "usage: desktop_probe status TITLE | close TITLE | watch TITLE PROGRESS_TITLE SECONDS\n");
  return 2;
}
