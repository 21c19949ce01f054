// The window layer's back end: it creates and destroys windows, shows
// message boxes, file dialogs and modal dialogs, and runs the waits that
// dispatch messages. One back end is installed for the whole process; the
// host program installs its own before it calls the module, otherwise the
// headless back end (platform/ui/headless.h) serves.
//
// Back ends (headless, desktop) are interchangeable implementations of this
// one interface. Every call runs on the user-interface thread unless it says
// otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

namespace kq::platform::ui {

// Message box types (MB_*): the buttons in the low four bits, the icon in
// the next four.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbButtonsMask = 0xF;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbIconMask = 0xF0;

// Answers of message boxes and modal dialogs (ID*).
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;

// One control of a dialog template. Position and size in dialog units.
struct ControlTemplate {
  int32_t id = 0;
  std::wstring class_name;  // kButtonClass, kComboBoxClass, ...
  std::wstring text;
  uint32_t style = 0;  // kWsChild | kWsVisible are added by the back end
  int32_t x = 0, y = 0, cx = 0, cy = 0;
};

// A dialog template: a form view's or a modal dialog's window and controls.
struct DialogTemplate {
  int32_t id = 0;
  std::wstring title;
  uint32_t style = 0;
  int32_t cx = 0, cy = 0;  // size in dialog units
  std::vector<ControlTemplate> controls;
};

// Options of the file dialogs (OFN_*).
inline constexpr uint32_t kOfnNoReadOnlyReturn = 0x00008000;
inline constexpr uint32_t kOfnOverwritePrompt = 0x00000002;
inline constexpr uint32_t kOfnHideReadOnly = 0x00000004;
inline constexpr uint32_t kOfnPathMustExist = 0x00000800;
inline constexpr uint32_t kOfnFileMustExist = 0x00001000;

// What an open or save file dialog is set up with.
struct FileDialogSpec {
  bool open = true;            // false: a save dialog
  std::wstring file_name;      // proposed name
  std::wstring filter;         // "Backup File(*.BAK)|*.BAK||", as the framework writes it
  std::wstring default_ext;    // default extension text, e.g. "*.BAK"
  std::wstring initial_folder; // initial location (a folder or a file path)
  uint32_t options = 0;        // kOfn* bits
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates a window from `tmpl` with all its controls as children: a child
  // window of `parent` when `style` holds kWsChild (a form view), else a
  // top-level or owned window (a dialog). The window is hidden unless
  // `style` holds kWsVisible. `rect` (pixels) places it; an empty rect
  // takes the template's size. `id` is its child-window identifier. Owned
  // by the back end until DestroyWindow; null when it cannot be created.
  virtual Window* CreateFromTemplate(const DialogTemplate& tmpl, Window* parent, uint32_t style,
                                     const Rect& rect, int32_t id) = 0;
  // A plain top-level window (a host main window, a progress window).
  virtual Window* CreateTopLevel(std::wstring_view class_name, std::wstring_view title) = 0;
  // The Window of a native handle (Window::NativeHandle) that the host
  // handed over, such as the host's main window or its progress window: a
  // window of this back end answers itself; any other existing window gets
  // a wrapper that does not own it, the same one for the same handle, valid
  // while that window exists. Null for a null handle or one that is no
  // window. Thread-safe.
  virtual Window* AdoptNativeWindow(void* native) = 0;
  // Sends kWmDestroy to the window and its children, then destroys them;
  // the pointers are invalid afterwards. A null window does nothing.
  virtual void DestroyWindow(Window* window) = 0;

  // Shows a message box (MessageBoxW) owned by `owner` (may be null) and
  // returns the answer (kIdOk, kIdCancel, kIdYes, kIdNo).
  virtual int32_t MessageBox(Window* owner, std::wstring_view text, std::wstring_view caption,
                             uint32_t type) = 0;
  // Shows an open or save file dialog; the chosen full path, or nullopt
  // when the user cancelled.
  virtual std::optional<std::wstring> FileDialog(Window* owner, const FileDialogSpec& spec) = 0;

  // Runs `dialog` modally (DoModal): shows it, disables its owner, and
  // returns the result given to EndModal once the dialog is ended.
  virtual intptr_t RunModal(Window* dialog) = 0;
  // Ends the modal loop of `dialog` with `result` (EndDialog).
  virtual void EndModal(Window* dialog, intptr_t result) = 0;

  // The wait cursor: shown from the first Begin to the matching End.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;

  // Waits until `done` answers true, dispatching meanwhile the messages that
  // other threads send or post to windows of the calling thread (the way a
  // Windows message wait does). `done` is asked after every dispatched
  // message and at least every few milliseconds.
  virtual void WaitDispatching(const std::function<bool()>& done) = 0;
  // Dispatches every message waiting in the calling thread's queue.
  virtual void DispatchPending() = 0;

  // Keyboard use of a form that the program's own message loop never hands
  // to the dialog manager (a plug-in's modeless form inside a host window):
  // with `on`, the key messages for `form` and its controls go through the
  // dialog manager before they are dispatched, from whichever message loop
  // takes them, while the form is enabled and shown: Tab and Shift+Tab move
  // the focus through the tab-stop controls in template order, Enter
  // presses the focused push button, Space toggles the focused check box,
  // the arrow keys move in a drop-down. Ends with `on` false or when the
  // form is destroyed. On the owning thread; a null form does nothing.
  virtual void RouteDialogKeys(Window* form, bool on) = 0;

  // Converts dialog units of a template to pixels.
  virtual Rect DialogUnitsToPixels(int32_t x, int32_t y, int32_t cx, int32_t cy) const = 0;
};

// The installed back end; the headless one when none was installed.
Backend& GetBackend();
// Installs `backend` (not owned; null restores the headless default) and
// returns the one installed before. Call before any window exists.
Backend* InstallBackend(Backend* backend);

// Installs a back end for the lifetime of the guard.
class ScopedBackend {
 public:
  explicit ScopedBackend(Backend& backend) : previous_(InstallBackend(&backend)) {}
  ~ScopedBackend() { InstallBackend(previous_); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  Backend* previous_;
};

}  // namespace kq::platform::ui
