/*
 * Drives the dialogs of its own process by scanning the visible top-level windows and sending or
 * posting window messages to them. AwaitDialog and its narrower forms turn a raw handle into a
 * ui::Window through backend_, and the window they return is what the reading, clicking and
 * choosing methods take. No step is remembered between calls, so a caller first awaits a dialog,
 * then acts on it, then awaits the effect, because a posted action may not have run yet when the
 * method returns. Steps that fail throw StepFailed, after which DismissAll can clear the dialogs
 * still up.
 */
#include "tests/view/screen_user.h"

#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui/screen.h"

// The PNG writer, compiled here for this program alone (static functions,
// writing to memory; the file goes through the platform's files).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace kq::testing {
namespace {

namespace ui = platform::ui;

// Messages and codes of the system that the window layer does not name.
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kBmClick = 0x00F5;
constexpr uint32_t kCbSetCurSel = 0x014E;
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;
constexpr int32_t kIdNo = 7;
// The file name box of the system's file dialogs: cmb13 (explorer style),
// or edt1.
constexpr int32_t kFileNameBoxes[] = {0x047C, 0x0480};

constexpr std::chrono::milliseconds kPoll{20};

// Packs a WM_COMMAND wParam: notification code in the high word, control identifier in the low
// word. Identifier 1000 with code 1 gives 0x000103E8. The mask keeps a negative identifier, whose
// sign bits would fill the upper half, from overwriting the code.
uintptr_t CommandWparam(int32_t id, uint32_t code) {
  return (static_cast<uintptr_t>(code) << 16) | (static_cast<uintptr_t>(id) & 0xFFFF);
}

// Null doubles as the answer "not a file dialog", which AwaitFileDialog relies on to tell file
// dialogs from the others.
ui::Window* FileNameBox(ui::Window& dialog) {
  for (int32_t id : kFileNameBoxes) {
    if (ui::Window* box = dialog.Child(id)) return box;
  }
  return nullptr;
}

// The PNG writer may deliver its output in several pieces, so each is appended; `context` is the
// string that Screenshot passes in.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

ScreenUser::ScreenUser(ui::Backend& backend, std::chrono::milliseconds limit)
    : backend_(backend), limit_(limit) {}

// Scans before looking at the clock, so even a zero limit gets one full look. `match` can be asked
// about the same window on many rounds and should therefore only read it. Windows that the backend
// does not adopt are passed over.
ui::Window& ScreenUser::AwaitDialog(const std::string& what,
                                    const std::function<bool(ui::Window&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  for (;;) {
    for (void* native : ui::VisibleTopLevelWindows(ui::kDialogClass)) {
      ui::Window* window = backend_.AdoptNativeWindow(native);
      if (window != nullptr && match(*window)) return *window;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw StepFailed(what + " never came up; up were:\n" + DescribeDialogs());
    }
    std::this_thread::sleep_for(kPoll);
  }
}

ui::Window& ScreenUser::AwaitMessageBox(const std::wstring& caption) {
  return AwaitDialog("a message box \"" + platform::WideToUtf8(caption) + "\"",
                     [&](ui::Window& w) {
                       // The caption alone is not enough, since another dialog may carry the same
                       // title; the text control narrows it to a box that BoxText can read.
                       return w.GetText() == caption && w.Child(kBoxText) != nullptr;
                     });
}

ui::Window& ScreenUser::AwaitFileDialog() {
  return AwaitDialog("a file dialog", [](ui::Window& w) { return FileNameBox(w) != nullptr; });
}

ui::Window& ScreenUser::AwaitDialogWith(int32_t id, const std::wstring& title) {
  return AwaitDialog("the dialog \"" + platform::WideToUtf8(title) + "\"", [&](ui::Window& w) {
    return w.GetText() == title && w.Child(id) != nullptr;
  });
}

// `done` runs on the calling thread at least once, and again after each pause, so it should be
// quick and repeatable.
void ScreenUser::AwaitTrue(const std::string& what, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw StepFailed(what + " never happened; up were:\n" + DescribeDialogs());
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// Compares bare handles and never touches the window behind `native`, so the handle may already
// belong to a destroyed window.
void ScreenUser::AwaitGone(const std::string& what, void* native) {
  AwaitTrue(what + " going away", [native] {
    for (void* shown : ui::VisibleTopLevelWindows(ui::kDialogClass)) {
      if (shown == native) return false;
    }
    return true;
  });
}

void ScreenUser::AwaitIdle(ui::Window& window) {
  // A message sent from another thread is taken only when the owner asks
  // for messages.
  window.Send(kWmNull, 0, 0);
}

ui::Window& ScreenUser::Control(ui::Window& window, int32_t id) {
  ui::Window* control = window.Child(id);
  if (control == nullptr) {
    throw StepFailed("\"" + platform::WideToUtf8(window.GetText()) + "\" has no control " +
                     std::to_string(id));
  }
  return *control;
}

void ScreenUser::Click(ui::Window& button) {
  // Success means the click is queued, not that its command has run.
  if (!button.Post(kBmClick, 0, 0)) throw StepFailed("a click could not be posted");
}

void ScreenUser::SelectComboItem(ui::Window& window, int32_t id, int32_t index) {
  ui::Window& combo = Control(window, id);
  // CB_SETCURSEL answers with the new index, or -1 when the index is past the end: asking for item
  // 3 of a three-item box gives -1, which differs from 3, and throws. It is sent rather than
  // posted so that the selection is in place before the parent hears of it.
  if (static_cast<int32_t>(combo.Send(kCbSetCurSel, static_cast<uintptr_t>(index), 0)) != index) {
    throw StepFailed("the combo box " + std::to_string(id) + " has no item " +
                     std::to_string(index));
  }
  // CB_SETCURSEL tells nobody; the box tells its parent when the user picks.
  window.Post(ui::kWmCommand, CommandWparam(id, ui::kCbnSelChange),
              reinterpret_cast<intptr_t>(combo.NativeHandle()));
}

std::wstring ScreenUser::BoxText(ui::Window& box) { return Control(box, kBoxText).GetText(); }

void ScreenUser::ChooseFile(ui::Window& dialog, const std::wstring& path) {
  ui::Window* name = FileNameBox(dialog);
  if (name == nullptr) throw StepFailed("the file dialog has no file name box");
  // The name must be in the box before the OK command is queued, as the dialog reads it when that
  // command runs.
  name->SetText(path);
  // The dialog's own OK: its list view may carry the identifier 1 too, so
  // the command goes to the dialog rather than to a control found by it.
  dialog.Post(ui::kWmCommand, CommandWparam(kIdOk, ui::kBnClicked), 0);
}

std::wstring ScreenUser::ProposedFileName(ui::Window& dialog) {
  ui::Window* name = FileNameBox(dialog);
  if (name == nullptr) throw StepFailed("the file dialog has no file name box");
  return name->GetText();
}

void ScreenUser::Screenshot(ui::Window& window, const std::wstring& path) {
  const std::optional<ui::Picture> picture = ui::CaptureWindow(window.NativeHandle());
  if (!picture) {
    throw StepFailed("no picture of \"" + platform::WideToUtf8(window.GetText()) +
                     "\" (error " + std::to_string(platform::GetLastError()) + ")");
  }
  std::string png;
  // Three bytes per pixel and rows without padding: a picture 640 wide has a stride of 1920. The
  // image is encoded into memory first, and a failed encoding short-circuits the condition, so no
  // file is written then.
  if (stbi_write_png_to_func(&AppendBytes, &png, picture->width, picture->height, 3,
                             picture->rgb.data(), picture->width * 3) == 0 ||
      !platform::WriteFileAtomically(path, png)) {
    throw StepFailed("cannot write " + platform::WideToUtf8(path));
  }
}

// Gives up quietly at the limit instead of throwing.
void ScreenUser::DismissAll() {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<void*> shown = ui::VisibleTopLevelWindows(ui::kDialogClass);
    if (shown.empty()) return;
    // The topmost first: it is the one the others wait for.
    ui::Window* window = backend_.AdoptNativeWindow(shown.front());
    if (window != nullptr) {
      // No is preferred where the dialog has it, because a Yes/No box has no Cancel button to
      // answer with.
      const int32_t answer = window->Child(kIdNo) != nullptr ? kIdNo : kIdCancel;
      window->Post(ui::kWmCommand, CommandWparam(answer, ui::kBnClicked), 0);
    }
    // Gives the dialog time to close before the next scan, so that it is less likely to be
    // answered twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string ScreenUser::DescribeDialogs() const {
  std::string lines;
  for (void* native : ui::VisibleTopLevelWindows(ui::kDialogClass)) {
    ui::Window* window = backend_.AdoptNativeWindow(native);
    if (window == nullptr) continue;
    lines += "  \"" + platform::WideToUtf8(window->GetText()) + "\"";
    if (ui::Window* text = window->Child(kBoxText)) {
      lines += ": " + platform::WideToUtf8(text->GetText());
    }
    lines += "\n";
  }
  return lines.empty() ? "  (no dialog)\n" : lines;
}

}  // namespace kq::testing
