// The Win32 back end: real windows of the system, made and driven through
// the Windows API. It is the default back end on Windows (a host that
// installs none gets it: platform/ui/default_backend.h); the headless one
// stays available beside it. Built on Windows only.
//
// Windows follow the system, not the headless model:
// - A Window wraps an HWND. Windows from CreateFromTemplate and
//   CreateTopLevel and windows adopted from a native handle are owned by
//   the back end; Child wrappers (GetDlgItem) are owned by their parent's
//   wrapper. Every wrapper is the same object for the same handle.
// - Class names are the system's (GetClassNameW); Style is the window's
//   current style (GWL_STYLE), with the bits the system adds.
// - CreateFromTemplate builds an in-memory dialog template (DS_SETFONT,
//   "MS Shell Dlg" 8 pt) and makes the dialog with
//   CreateDialogIndirectParamW: a child (DS_CONTROL, never WS_POPUP) of
//   `parent` when `style` holds kWsChild, else a top-level dialog owned by
//   `parent`'s top-level window (centred when `rect` is empty). Controls get
//   their template style | kWsChild | kWsVisible.
// - The window procedure: a window whose handler is set (and every window
//   made here) is subclassed; the handler gets every message and
//   DefaultProcessing is the window's original procedure (DefWindowProc for
//   plain windows, the dialog default for dialogs: WM_CLOSE on a dialog
//   posts WM_COMMAND IDCANCEL; Enter and Esc in a modal loop give IDOK and
//   IDCANCEL). No exception leaves a window procedure: one that reaches it
//   answers the message with 0.
// - kWmCommand from a control carries the control's HWND in lParam.
// - Move is MoveWindow; WM_SIZE comes from the system, with the new client
//   size, when the size changed.
// - Send is SendMessageW and Post PostMessageW, with the system's
//   cross-thread rules: a message sent from another thread waits until the
//   owning thread takes messages (WaitDispatching, DispatchPending, a modal
//   loop, a message box).
// - RunModal disables the owner (when enabled), shows the dialog and runs a
//   message loop (IsDialogMessageW) until EndModal, then enables the owner,
//   hides the dialog and gives the activation back to the owner. A dialog
//   destroyed meanwhile, or WM_QUIT (put back in the queue), ends the loop
//   with kIdCancel. EndModal may be called from any thread.
// - MessageBox is MessageBoxW; FileDialog is GetOpenFileNameW or
//   GetSaveFileNameW (explorer style, the current folder left alone); the
//   wait cursor is IDC_WAIT, kept up while the depth is above 0 over the
//   windows of this back end.
// - After a message box, a file dialog or a modal dialog the focus goes back
//   to the window that had it, when that window can still take it.
// - RouteDialogKeys sets a message hook (WH_GETMESSAGE) on the form's thread
//   that hands the form's key messages to IsDialogMessageW before whichever
//   loop took them dispatches them; the hook goes with the thread's last
//   routed form.
// - DialogUnitsToPixels maps as the system does for a dialog with the
//   template font (MapDialogRect): left = x * bx / 4, top = y * by / 8,
//   width = cx * bx / 4, height = cy * by / 8 (rounded, each mapped on its
//   own, as the system places a template's controls), with the base units
//   bx, by measured once on a dialog of that font.
//
// Every Win32Backend of one program (an .exe or a .dll) shares the same
// windows. A program's back end restores the original procedures of the
// windows it subclassed when the program ends or is unloaded.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/backend.h"

namespace kq::platform::ui {

class Win32Backend : public Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;

  // Backend.
  Window* CreateFromTemplate(const DialogTemplate& tmpl, Window* parent, uint32_t style,
                             const Rect& rect, int32_t id) override;
  Window* CreateTopLevel(std::wstring_view class_name, std::wstring_view title) override;
  Window* AdoptNativeWindow(void* native) override;
  void DestroyWindow(Window* window) override;
  int32_t MessageBox(Window* owner, std::wstring_view text, std::wstring_view caption,
                     uint32_t type) override;
  std::optional<std::wstring> FileDialog(Window* owner, const FileDialogSpec& spec) override;
  intptr_t RunModal(Window* dialog) override;
  void EndModal(Window* dialog, intptr_t result) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void WaitDispatching(const std::function<bool()>& done) override;
  void DispatchPending() override;
  void RouteDialogKeys(Window* form, bool on) override;
  Rect DialogUnitsToPixels(int32_t x, int32_t y, int32_t cx, int32_t cy) const override;

  // For a program that acts as the user on real windows (tests). Thread-safe.
  //
  // The native handle of a top-level window of this process with the class
  // `class_name` and the title `title`, any title when it is empty (message
  // boxes and common dialogs are of class kDialogClass); null when there is
  // none.
  void* FindTopLevel(std::wstring_view class_name, std::wstring_view title) const;
  // The native handle of a visible top-level window of any process with the
  // title `title` (a program that watches another program's windows); null
  // when there is none. Its Window comes from AdoptNativeWindow, which reads
  // it as the system allows across processes (state, texts of controls).
  static void* FindVisibleTopLevelOfAnyProcess(std::wstring_view title);
  // Whether messages sent from other threads or posted wait in the calling
  // thread's queue.
  bool HasQueuedMessages() const;
  // The depth of the wait cursor (0: not shown).
  int32_t WaitCursorDepth() const;
};

}  // namespace kq::platform::ui
