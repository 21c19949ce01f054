// The window layer as the module sees it: a window (a form, a dialog or one
// of their controls) with child controls found by identifier, each of a kind
// named by the framework's window class name.
//
// Back ends (headless, desktop) implement Window; the module never creates
// one itself. Every call runs on the thread that owns the window. A Window
// pointer handed out by Child stays valid while its parent exists.
#pragma once

#include <cstdint>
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

// The answer of the combo-box operations that fail (CB_ERR).
inline constexpr int32_t kComboError = -1;

class Window {
 public:
  virtual ~Window() = default;

  // The child control with identifier `id`, or null when the window has
  // none (get-dialog-item). Owned by this window.
  virtual Window* Child(int32_t id) = 0;

  // The window class name; empty when it cannot be read.
  virtual std::wstring ClassName() const = 0;

  // The window text: a caption, a title, an edit's contents.
  virtual void SetText(std::wstring_view text) = 0;
  virtual std::wstring GetText() const = 0;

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
};

}  // namespace kq::platform::ui
