// The window layer: windows (forms, dialogs, host windows and their child
// controls) found by identifier, each of a kind named by the framework's
// window class name, and the window messages sent between them.
//
// A Window stands for a window handle: the module never creates one itself
// but asks the installed Backend (platform/ui/backend.h). Every operation
// except Send and Post runs on the thread that owns the window (the thread
// that created it). A Window pointer handed out by Child stays valid while
// its parent exists; a window is gone once Backend::DestroyWindow returned.
//
// Windows cross the host interface as native handles (an HWND on Windows):
// NativeHandle gives a window's, Backend::AdoptNativeWindow takes one back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kq::platform::ui {

// Window class names of the controls, as the framework spells them. Class
// names compare case-sensitively.
inline constexpr std::wstring_view kButtonClass = L"Button";
inline constexpr std::wstring_view kComboBoxClass = L"ComboBox";
inline constexpr std::wstring_view kEditClass = L"Edit";
inline constexpr std::wstring_view kStaticClass = L"Static";
inline constexpr std::wstring_view kListViewClass = L"SysListView32";
// The class of dialogs and forms made from a dialog template.
inline constexpr std::wstring_view kDialogClass = L"#32770";

// The answer of the combo-box operations that fail (CB_ERR).
inline constexpr int32_t kComboError = -1;

// Window messages, with their Windows numbers.
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmPaint = 0x000F;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmEraseBkgnd = 0x0014;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmUser = 0x0400;

// Notification codes in the high word of a kWmCommand wParam; the low word
// is the control's identifier, lParam the control's native handle
// (Window::NativeHandle).
inline constexpr uint32_t kBnClicked = 0;
inline constexpr uint32_t kCbnSelChange = 1;
inline constexpr uint32_t kEnChange = 0x0300;

// Window styles (the Windows bits the module uses).
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsDisabled = 0x08000000;
inline constexpr uint32_t kWsCaption = 0x00C00000;
// A thin frame; in a dialog the system draws it sunken (an edit box's frame).
inline constexpr uint32_t kWsBorder = 0x00800000;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsVScroll = 0x00200000;
inline constexpr uint32_t kWsTabStop = 0x00010000;
// Control styles: the low bits select the kind of button, combo box, edit.
inline constexpr uint32_t kBsPushButton = 0x0;
inline constexpr uint32_t kBsDefPushButton = 0x1;
inline constexpr uint32_t kBsAutoCheckBox = 0x3;
inline constexpr uint32_t kBsGroupBox = 0x7;
inline constexpr uint32_t kBsTypeMask = 0xF;
inline constexpr uint32_t kCbsDropDownList = 0x3;
inline constexpr uint32_t kCbsSort = 0x0100;  // the box keeps its items sorted
inline constexpr uint32_t kEsAutoHScroll = 0x0080;
inline constexpr uint32_t kEsReadOnly = 0x0800;

// Check states of a check box (BST_*).
inline constexpr int32_t kUnchecked = 0;
inline constexpr int32_t kChecked = 1;

// A rectangle in pixels; right and bottom are exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Window;

// What a window does with a message it receives (its window procedure).
// Returns the message's result. Messages the handler does not know get the
// default processing by returning `DefaultProcessing` of the window.
using MessageHandler =
    std::function<intptr_t(Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam)>;

class Window {
 public:
  virtual ~Window() = default;

  // The child-window identifier given at creation (dialog: its template id).
  virtual int32_t Id() const = 0;
  // The system's handle of the window, as it crosses the host interface
  // (an HWND on Windows; the Window itself on the headless back end). The
  // same for the window's whole life; Backend::AdoptNativeWindow maps it
  // back to a Window.
  virtual void* NativeHandle() const = 0;
  // The parent window; null for a top-level window.
  virtual Window* Parent() const = 0;
  // The child control with identifier `id`, or null when the window has
  // none (get-dialog-item). Owned by this window.
  virtual Window* Child(int32_t id) = 0;

  // The window class name; empty when it cannot be read.
  virtual std::wstring ClassName() const = 0;
  // The style bits given at creation, with kWsVisible and kWsDisabled kept
  // up to date by Show and Enable.
  virtual uint32_t Style() const = 0;

  // The window text: a caption, a title, an edit's contents.
  virtual void SetText(std::wstring_view text) = 0;
  virtual std::wstring GetText() const = 0;

  // Enabled state (EnableWindow / IsWindowEnabled).
  virtual void Enable(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  // Shown or hidden (ShowWindow). IsVisible is true when this window and
  // every parent are shown (IsWindowVisible).
  virtual void Show(bool shown) = 0;
  virtual bool IsVisible() const = 0;

  // Check state of a check box (BM_SETCHECK / BM_GETCHECK); a window that
  // is not a button ignores SetCheck and answers kUnchecked.
  virtual void SetCheck(int32_t state) = 0;
  virtual int32_t GetCheck() const = 0;

  // Combo-box items. On a window that is not a combo box every one of them
  // fails (kComboError, false, empty, 0).
  //
  // Adds an item (CB_ADDSTRING) and returns its index: at the end, or at its
  // sorted place when the box sorts its items; kComboError when it cannot be
  // added. Existing items stay.
  virtual int32_t AddComboItem(std::wstring_view text) = 0;
  // Attaches item data to the item at `index` (CB_SETITEMDATA); false when
  // there is no such item.
  virtual bool SetComboItemData(int32_t index, intptr_t data) = 0;
  // The number of items (CB_GETCOUNT).
  virtual int32_t ComboItemCount() const = 0;
  // The text and the item data of the item at `index`; empty and
  // kComboError when there is no such item.
  virtual std::wstring ComboItemText(int32_t index) const = 0;
  virtual intptr_t ComboItemData(int32_t index) const = 0;
  // Selects the item at `index` (CB_SETCURSEL); -1 clears the selection.
  // Returns the index, or kComboError when there is no such item (the
  // selection is then cleared, as on Windows). Sends no notification.
  virtual int32_t SetComboSelection(int32_t index) = 0;
  // The selected item's index, kComboError when none (CB_GETCURSEL).
  virtual int32_t ComboSelection() const = 0;

  // The client rectangle: left and top 0, the window's inner size.
  virtual Rect ClientRect() const = 0;
  // The window's rectangle in its parent's client coordinates (screen
  // coordinates for a top-level window).
  virtual Rect WindowRect() const = 0;
  // Moves and sizes the window (MoveWindow). A change of size sends
  // kWmSize (wParam 0, lParam height << 16 | width) to the window before
  // Move returns; `repaint` says whether the window is painted again.
  virtual void Move(const Rect& rect, bool repaint) = 0;

  // Gives the window the keyboard focus / makes it the active window.
  virtual void SetFocus() = 0;
  virtual void SetActive() = 0;
  // Whether the window has the keyboard focus of its thread now.
  virtual bool HasFocus() const = 0;

  // Installs the window procedure; replaces the previous one. Until one is
  // installed every message gets the default processing.
  virtual void SetHandler(MessageHandler handler) = 0;
  // The default processing of a message (DefWindowProc): kWmClose destroys
  // the window, anything else answers 0.
  virtual intptr_t DefaultProcessing(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;

  // Sends a message and returns the handler's result (SendMessage). From
  // the owning thread the handler runs at once; from another thread the
  // message waits in the owning thread's queue until that thread dispatches
  // it (Backend::WaitDispatching or a modal loop) and the caller waits for
  // the result. Thread-safe.
  virtual intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  // Puts a message in the owning thread's queue and returns at once
  // (PostMessage); false when it cannot be queued. Thread-safe.
  virtual bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

}  // namespace kq::platform::ui
