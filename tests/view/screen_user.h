// A user in front of real windows: a thread other than the user-interface
// thread that waits for windows to come up, reads them, clicks their
// buttons, picks combo-box items, fills in file dialogs, answers message
// boxes and takes pictures of windows as PNG files.
//
// Clicks and answers are posted, so that the user-interface thread runs the
// command they start in its own time (a command shows boxes and dialogs of
// its own and returns only once they are answered). Every wait has a limit;
// a step that cannot be done throws StepFailed, whose text says what was
// looked for and which windows were up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/ui/backend.h"
#include "platform/ui/window.h"

namespace kq::testing {

class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScreenUser {
 public:
  // Identifiers of the system's dialogs: the buttons of message boxes
  // (IDOK, IDCANCEL, IDYES, IDNO) and a box's text (0xFFFF).
  static constexpr int32_t kBoxText = 0xFFFF;

  // Acts through `backend` (the program's own, which adopts the windows of
  // every module); waits at most `limit` for each thing it waits for.
  ScreenUser(platform::ui::Backend& backend, std::chrono::milliseconds limit);

  // The first visible top-level dialog (kDialogClass) of this process, in
  // Z order, for which `match` answers true. Throws once the limit passed.
  platform::ui::Window& AwaitDialog(const std::string& what,
                                    const std::function<bool(platform::ui::Window&)>& match);
  // A message box with the module's caption.
  platform::ui::Window& AwaitMessageBox(const std::wstring& caption);
  // The system's open or save file dialog (it has a file name box).
  platform::ui::Window& AwaitFileDialog();
  // A dialog that has a control `id` and the title `title`.
  platform::ui::Window& AwaitDialogWith(int32_t id, const std::wstring& title);
  // Waits until `done` answers true.
  void AwaitTrue(const std::string& what, const std::function<bool()>& done);
  // Waits until `window` is no longer shown (hidden or destroyed).
  void AwaitGone(const std::string& what, void* native);
  // Waits until the thread that owns `window` takes messages again: it has
  // finished the command it was running, or it waits in a dialog or box.
  void AwaitIdle(platform::ui::Window& window);

  // The control `id` of `window`; throws when it has none.
  platform::ui::Window& Control(platform::ui::Window& window, int32_t id);
  // Clicks a button (BM_CLICK, posted): a push button sends its command, a
  // check box also toggles.
  void Click(platform::ui::Window& button);
  // Selects item `index` of the combo box `id` of `window` and tells the
  // window, as the box does when the user picks an item.
  void SelectComboItem(platform::ui::Window& window, int32_t id, int32_t index);
  // The text of a message box.
  std::wstring BoxText(platform::ui::Window& box);
  // Types `path` into a file dialog's file name box and clicks its OK
  // button (Open or Save).
  void ChooseFile(platform::ui::Window& dialog, const std::wstring& path);
  // The proposed name in a file dialog's file name box.
  std::wstring ProposedFileName(platform::ui::Window& dialog);

  // Writes what `window` shows to the PNG file `path`.
  void Screenshot(platform::ui::Window& window, const std::wstring& path);

  // Ends whatever is left up after a failed step: every dialog and box of
  // the process is cancelled (or answered No, or OK) until none is left, for
  // at most the limit; so that the command that showed them returns.
  void DismissAll();

  // One line per visible top-level dialog: its title and class.
  std::string DescribeDialogs() const;

 private:
  platform::ui::Backend& backend_;
  std::chrono::milliseconds limit_;
};

}  // namespace kq::testing
