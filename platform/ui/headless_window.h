// One window of the headless back end: its state in memory and the Window
// interface over it. Not for use outside platform/ui.
//
// Every member runs on the owning thread except Send and Post (which go
// through the registry) and the immutable accessors (owner, registry).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace kq::platform::ui::headless_internal {

class WindowRegistry;

class HeadlessWindow final : public Window {
 public:
  // A window owned by the calling thread. `parent` is the parent of a child
  // window (`style` holds kWsChild) or the owner of an owned window; null
  // for a top-level window.
  HeadlessWindow(WindowRegistry& registry, HeadlessWindow* parent, int32_t id,
                 std::wstring class_name, std::wstring text, uint32_t style, const Rect& rect);
  ~HeadlessWindow() override;

  // Window.
  int32_t Id() const override { return id_; }
  void* NativeHandle() const override {
    return static_cast<Window*>(const_cast<HeadlessWindow*>(this));
  }
  Window* Parent() const override { return parent_; }
  Window* Child(int32_t id) override;
  std::wstring ClassName() const override { return class_name_; }
  uint32_t Style() const override { return style_; }
  void SetText(std::wstring_view text) override;
  std::wstring GetText() const override;
  void Enable(bool enabled) override;
  bool IsEnabled() const override { return (style_ & kWsDisabled) == 0; }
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
  Rect WindowRect() const override { return rect_; }
  void Move(const Rect& rect, bool repaint) override;
  void SetFocus() override;
  void SetActive() override;
  bool HasFocus() const override;
  void SetHandler(MessageHandler handler) override;
  intptr_t DefaultProcessing(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  // Runs the window procedure (or the default processing) on the owning
  // thread. The procedure stays alive for the call even when it replaces
  // itself or the window is destroyed meanwhile; nothing of the window is
  // touched after it returned.
  intptr_t Deliver(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Kinds.
  bool IsChild() const { return (style_ & kWsChild) != 0; }
  bool IsButton() const { return class_name_ == kButtonClass; }
  bool IsCombo() const { return class_name_ == kComboBoxClass; }
  bool IsEdit() const { return class_name_ == kEditClass; }
  // The low style bits that select the kind of button, combo box, edit.
  uint32_t KindBits() const { return style_ & kBsTypeMask; }

  std::thread::id owner() const { return owner_; }
  HeadlessWindow* parent_window() const { return parent_; }
  // Child windows in creation order, and the windows this one owns.
  std::vector<HeadlessWindow*>& children() { return children_; }
  std::vector<HeadlessWindow*>& owned() { return owned_; }
  const std::vector<HeadlessWindow*>& children() const { return children_; }

  // Set once DestroyWindow has begun on this window; guarded by the
  // registry's lock.
  bool dying = false;

 private:
  bool ValidItem(int32_t index) const {
    return IsCombo() && index >= 0 && static_cast<size_t>(index) < items_.size();
  }

  WindowRegistry& registry_;
  const std::thread::id owner_;
  HeadlessWindow* const parent_;
  const int32_t id_;
  const std::wstring class_name_;
  std::wstring text_;
  uint32_t style_;
  Rect rect_;
  int32_t check_ = kUnchecked;
  std::vector<std::pair<std::wstring, intptr_t>> items_;
  int32_t selection_ = kComboError;
  std::shared_ptr<const MessageHandler> handler_;
  std::vector<HeadlessWindow*> children_;
  std::vector<HeadlessWindow*> owned_;
};

}  // namespace kq::platform::ui::headless_internal
