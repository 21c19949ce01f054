// An in-memory window with child controls, standing in for the window layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace kq::lang::testing {

class FakeWindow : public platform::ui::Window {
 public:
  explicit FakeWindow(std::wstring class_name = L"#32770", std::wstring text = {})
      : class_name_(std::move(class_name)), text_(std::move(text)) {}

  // Adds a child control; returns it.
  FakeWindow& Add(int32_t id, std::wstring_view class_name, std::wstring text = {}) {
    auto child = std::make_unique<FakeWindow>(std::wstring(class_name), std::move(text));
    FakeWindow& ref = *child;
    // Moving the unique_ptr leaves the child where it is, so ref stays valid. Adding an id a
    // second time destroys the earlier child.
    children_[id] = std::move(child);
    return ref;
  }
  // Throws std::out_of_range for an unknown id, whereas Child returns null.
  FakeWindow& At(int32_t id) { return *children_.at(id); }

  Window* Child(int32_t id) override {
    const auto it = children_.find(id);
    return it == children_.end() ? nullptr : it->second.get();
  }
  std::wstring ClassName() const override { return class_name_; }
  void SetText(std::wstring_view text) override {
    text_ = text;
    // Counts every call, even one that sets the same text again, which GetText alone could not
    // reveal.
    ++set_text_calls;
  }
  std::wstring GetText() const override { return text_; }

  int32_t AddComboItem(std::wstring_view text) override {
    if (!IsCombo() || refuse_items) return platform::ui::kComboError;
    // The data stays 0 until SetComboItemData is called with the index returned here; the third
    // item, for example, gets index 2.
    items_.push_back({std::wstring(text), 0});
    return static_cast<int32_t>(items_.size() - 1);
  }
  bool SetComboItemData(int32_t index, intptr_t data) override {
    if (!IsCombo() || index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
    items_[static_cast<size_t>(index)].second = data;
    return true;
  }
  int32_t ComboItemCount() const override {
    return IsCombo() ? static_cast<int32_t>(items_.size()) : 0;
  }
  std::wstring ComboItemText(int32_t index) const override {
    return Valid(index) ? items_[static_cast<size_t>(index)].first : std::wstring();
  }
  intptr_t ComboItemData(int32_t index) const override {
    return Valid(index) ? items_[static_cast<size_t>(index)].second : platform::ui::kComboError;
  }

  // The rest of the window interface, as a plain stand-in: enough state for
  // the language code, nothing that sends or dispatches messages.
  int32_t Id() const override { return 0; }
  void* NativeHandle() const override {
    return static_cast<Window*>(const_cast<FakeWindow*>(this));
  }
  Window* Parent() const override { return nullptr; }
  uint32_t Style() const override { return 0; }
  void Enable(bool enabled) override { enabled_ = enabled; }
  bool IsEnabled() const override { return enabled_; }
  void Show(bool shown) override { shown_ = shown; }
  bool IsVisible() const override { return shown_; }
  void SetCheck(int32_t state) override { check_ = state; }
  int32_t GetCheck() const override { return check_; }
  int32_t SetComboSelection(int32_t index) override {
    selection_ = Valid(index) ? index : platform::ui::kComboError;
    return selection_;
  }
  int32_t ComboSelection() const override { return selection_; }
  platform::ui::Rect ClientRect() const override {
    return {0, 0, rect_.Width(), rect_.Height()};
  }
  platform::ui::Rect WindowRect() const override { return rect_; }
  void Move(const platform::ui::Rect& rect, bool) override { rect_ = rect; }
  void SetFocus() override {}
  void SetActive() override {}
  bool HasFocus() const override { return false; }
  void SetHandler(platform::ui::MessageHandler) override {}
  intptr_t DefaultProcessing(uint32_t, uintptr_t, intptr_t) override { return 0; }
  intptr_t Send(uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool Post(uint32_t, uintptr_t, intptr_t) override { return false; }

  // The items as (text, data) pairs, for comparisons.
  const std::vector<std::pair<std::wstring, intptr_t>>& items() const { return items_; }

  // Set directly by a test; items added earlier stay in place and readable.
  bool refuse_items = false;  // AddComboItem fails, as a full box does
  int set_text_calls = 0;

 private:
  bool IsCombo() const { return class_name_ == platform::ui::kComboBoxClass; }
  bool Valid(int32_t index) const {
    // The class check makes even index 0 invalid on a window that is not a combo box.
    return IsCombo() && index >= 0 && static_cast<size_t>(index) < items_.size();
  }

  std::wstring class_name_;
  std::wstring text_;
  std::map<int32_t, std::unique_ptr<FakeWindow>> children_;
  std::vector<std::pair<std::wstring, intptr_t>> items_;
  bool enabled_ = true;
  bool shown_ = true;
  int32_t check_ = platform::ui::kUnchecked;
  int32_t selection_ = platform::ui::kComboError;
  platform::ui::Rect rect_;
};

}  // namespace kq::lang::testing
