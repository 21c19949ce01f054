// The Win32 back end's windows: the Window interface over an HWND, and the
// program-wide table that maps handles to their wrappers. Not for use
// outside platform/ui.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Names of the window layer that the Windows headers define as macros.
#undef MessageBox

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/window.h"

namespace kq::platform::ui::win32_internal {

class WindowTable;

// How a wrapper came to be, which decides who owns it.
enum class WindowKind {
  kTopLevel,  // CreateTopLevel: owned by the table
  kDialog,    // CreateFromTemplate: owned by the table
  kAdopted,   // AdoptNativeWindow of a window made elsewhere: owned by the table
  kControl,   // Child: owned by the parent's wrapper
};

class Win32Window final : public Window {
 public:
  Win32Window(WindowTable& table, HWND hwnd, WindowKind kind, int32_t id, Win32Window* holder);
  // Puts the window's original procedure back when the window still exists
  // and is subclassed by this wrapper.
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Window.
  int32_t Id() const override;
  void* NativeHandle() const override { return hwnd_; }
  Window* Parent() const override;
  Window* Child(int32_t id) override;
  std::wstring ClassName() const override { return class_name_; }
  uint32_t Style() const override;
  void SetText(std::wstring_view text) override;
  std::wstring GetText() const override;
  void Enable(bool enabled) override;
  bool IsEnabled() const override;
  void Show(bool shown) override;
  bool IsVisible() const override;
  void SetCheck(int32_t state) override;
  int32_t GetCheck() const override;
  int32_t AddComboItem(std::wstring_view text) override;
  bool SetComboItemData(int32_t index, intptr_t data) override;
  int32_t ComboItemCount() const override;
  std::wstring ComboItemText(int32_t index) const override;
  intptr_t ComboItemData(int32_t index) const override;
  int32_t SetComboSelection(int32_t index) override;
  int32_t ComboSelection() const override;
  Rect ClientRect() const override;
  Rect WindowRect() const override;
  void Move(const Rect& rect, bool repaint) override;
  void SetFocus() override;
  void SetActive() override;
  bool HasFocus() const override { return ::GetFocus() == hwnd_; }
  void SetHandler(MessageHandler handler) override;
  intptr_t DefaultProcessing(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  // Runs the handler (or the default processing) for a message that the
  // window procedure received. The handler stays alive for the call even
  // when it replaces itself; nothing of the wrapper is touched after it
  // returned.
  LRESULT Deliver(UINT message, WPARAM wparam, LPARAM lparam);
  // Makes the shared window procedure the window's own, keeping the
  // original for DefaultProcessing; nothing when done already.
  void Subclass();
  // Gives the window its original procedure back (when ours is still its
  // procedure) and answers that procedure; null when not subclassed.
  WNDPROC Unsubclass();

  HWND hwnd() const { return hwnd_; }
  WindowKind kind() const { return kind_; }
  // The wrapper whose child cache holds this one (kControl), else null.
  Win32Window* holder() const { return holder_; }
  // Child wrappers handed out by Child, by handle. Guarded by the table.
  std::map<HWND, std::unique_ptr<Win32Window>>& children() { return children_; }

 private:
  bool IsButton() const { return class_name_ == kButtonClass; }
  bool IsCombo() const { return class_name_ == kComboBoxClass; }
  LRESULT Call(UINT message, WPARAM wparam, LPARAM lparam) const {
    return SendMessageW(hwnd_, message, wparam, lparam);
  }

  WindowTable& table_;
  const HWND hwnd_;
  const WindowKind kind_;
  const int32_t id_;
  Win32Window* const holder_;
  const std::wstring class_name_;
  WNDPROC original_ = nullptr;  // set once subclassed
  std::shared_ptr<const MessageHandler> handler_;
  std::map<HWND, std::unique_ptr<Win32Window>> children_;
};

// One modal loop of RunModal, on its frame.
struct ModalEntry {
  HWND dialog = nullptr;
  bool ended = false;
  bool destroyed = false;
  intptr_t result = 0;
};

// Every wrapper of the program, by handle; who owns each; the modal loops
// and the wait cursor. One per program (Table()): the window procedure
// finds its wrappers here. Thread-safe.
class WindowTable {
 public:
  WindowTable();
  // Restores the procedures of the windows still subclassed (the program
  // ends or is unloaded); destroys no window.
  ~WindowTable();

  // The module handle that the window classes and dialogs belong to.
  HINSTANCE instance() const { return instance_; }

  // The wrapper of `hwnd`, null when there is none.
  Win32Window* Find(HWND hwnd) const;
  // Takes a new wrapper of a window made here (kTopLevel, kDialog).
  Win32Window* AddOwned(std::unique_ptr<Win32Window> window);
  // The wrapper of an existing window: the one there is, else a new one
  // (kAdopted, owned by the table); null for a handle that is no window.
  // Nothing tells the table that an adopted window is gone, so its wrapper
  // (a handle and a cache of child wrappers) stays for the table's life:
  // a module may still hold it, and a handle used again gets it back.
  Win32Window* Adopt(HWND hwnd);
  // The wrapper of `child`, a child window of `parent`'s window: the one
  // there is, else a new kControl wrapper in `parent`'s child cache.
  Win32Window* ChildOf(Win32Window* parent, HWND child);

  // The window of `window` is gone (or going): its wrapper and the wrappers
  // in its child cache leave the table; they are freed once no window
  // procedure runs on this thread any more (FreeReleased). Modal loops of
  // the window end.
  void Release(Win32Window* window);
  // Frees what Release took out on the calling thread; call only where no
  // wrapper is in use on this thread's stack.
  void FreeReleased();

  // Window-procedure nesting of the calling thread.
  static void EnterProcedure();
  // Returns true when the outermost procedure of the thread was left.
  static bool LeaveProcedure();
  static bool InProcedure();

  // Modal loops; entries live on RunModal's frame.
  void PushModal(ModalEntry* entry);
  void PopModal(ModalEntry* entry);
  // Ends the innermost running loop of `dialog`; false when none runs.
  bool EndModal(HWND dialog, intptr_t result);
  ModalEntry ReadModal(const ModalEntry* entry) const;

  // The wait cursor: shown from the first Begin to the matching End (the
  // cursor from before comes back then); End at depth 0 does nothing.
  void BeginWaitCursor();
  void EndWaitCursor();
  int32_t WaitCursorDepth() const;

  // Registers a window class of CreateTopLevel (once per name).
  bool EnsureClass(const std::wstring& name);

  // Forms whose key messages go through the dialog manager whatever loop
  // takes them (Backend::RouteDialogKeys): a message hook of the form's
  // thread (WH_GETMESSAGE) hands each key message for the form or a window
  // inside it to IsDialogMessageW first. The hook is set with the thread's
  // first form and removed with its last (a destroyed form leaves at its
  // WM_NCDESTROY).
  void RouteKeys(HWND form, bool on);
  // The routed form that is `hwnd` or holds it, null when none.
  HWND RoutedFormOf(HWND hwnd) const;

 private:
  // Unlinks `window` and its cached children from the handle map.
  void UnmapTree(Win32Window* window);

  const HINSTANCE instance_;
  mutable std::mutex mu_;
  std::unordered_map<HWND, Win32Window*> by_handle_;
  std::unordered_map<HWND, std::unique_ptr<Win32Window>> owned_;
  std::map<DWORD, std::vector<std::unique_ptr<Win32Window>>> released_;  // by thread
  // Wrappers whose handle a newer window took over, kept for whoever still
  // holds them.
  std::vector<std::unique_ptr<Win32Window>> retired_;
  std::vector<ModalEntry*> modal_;
  std::vector<std::wstring> classes_;
  int32_t cursor_depth_ = 0;
  HCURSOR cursor_before_ = nullptr;
  // Routed forms and the hook of each thread that has some.
  struct KeyRouting {
    HHOOK hook = nullptr;
    std::vector<HWND> forms;
  };
  std::map<DWORD, KeyRouting> key_routing_;
};

// The program's table.
WindowTable& Table();

// The window procedure of every subclassed window.
LRESULT CALLBACK WrapperProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// An in-memory dialog template (DLGTEMPLATE with DS_SETFONT, "MS Shell Dlg"
// 8 pt) of `tmpl` with `style` as the dialog's style; each control gets its
// style | WS_CHILD | WS_VISIBLE. Held in WORDs, so that the DWORD-aligned
// parts stay aligned.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& tmpl, DWORD style);

}  // namespace kq::platform::ui::win32_internal
