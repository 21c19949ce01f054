#include "platform/ui/headless_window.h"

#include <algorithm>
#include <cwctype>

#include "platform/ui/window_registry.h"

namespace kq::platform::ui::headless_internal {
namespace {

// Item order of a sorted combo box: case-insensitive, as the system's.
bool ItemLess(std::wstring_view a, std::wstring_view b) {
  // Folding both sides keeps this a strict weak order, which the binary search in AddComboItem
  // needs. "b" and "B" are equivalent, and a prefix sorts before the longer text.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
      });
}

}  // namespace

// The creating thread becomes the owner for good. The window is not entered in its parent's lists
// here, so the parent's Child() cannot find it until that is done.
HeadlessWindow::HeadlessWindow(WindowRegistry& registry, HeadlessWindow* parent, int32_t id,
                               std::wstring class_name, std::wstring text, uint32_t style,
                               const Rect& rect)
    : registry_(registry),
      owner_(std::this_thread::get_id()),
      parent_(parent),
      id_(id),
      class_name_(std::move(class_name)),
      text_(std::move(text)),
      style_(style),
      rect_(rect) {}

HeadlessWindow::~HeadlessWindow() = default;

Window* HeadlessWindow::Child(int32_t id) {
  // Only direct children are searched; among equal identifiers the one created first wins.
  for (HeadlessWindow* child : children_) {
    if (child->Id() == id) return child;
  }
  return nullptr;
}

void HeadlessWindow::SetText(std::wstring_view text) { text_ = text; }

std::wstring HeadlessWindow::GetText() const {
  // A drop-down list shows the selected item and nothing else.
  if (IsCombo() && (style_ & 0x3) == kCbsDropDownList) {
    return ValidItem(selection_) ? items_[static_cast<size_t>(selection_)].first : std::wstring();
  }
  return text_;
}

void HeadlessWindow::Enable(bool enabled) {
  style_ = enabled ? style_ & ~kWsDisabled : style_ | kWsDisabled;
}

void HeadlessWindow::Show(bool shown) {
  style_ = shown ? style_ | kWsVisible : style_ & ~kWsVisible;
}

bool HeadlessWindow::IsVisible() const {
  // The walk goes up through child windows and ends at the first one without kWsChild, so a hidden
  // owner does not hide its dialog.
  for (const HeadlessWindow* window = this; window != nullptr;
       window = window->IsChild() ? window->parent_ : nullptr) {
    if ((window->style_ & kWsVisible) == 0) return false;
  }
  return true;
}

void HeadlessWindow::SetCheck(int32_t state) {
  if (IsButton()) check_ = state;
}

int32_t HeadlessWindow::GetCheck() const { return IsButton() ? check_ : kUnchecked; }

int32_t HeadlessWindow::AddComboItem(std::wstring_view text) {
  if (!IsCombo()) return kComboError;
  // Read once, so that both tests below use the same limit.
  const int32_t capacity = registry_.combo_capacity.load();
  if (capacity >= 0 && items_.size() >= static_cast<size_t>(capacity)) return kComboError;
  size_t index = items_.size();
  if ((style_ & kCbsSort) != 0) {
    // The upper bound puts an equal text after those already there: adding "b" to "a", "B", "c"
    // gives index 2.
    const auto at = std::upper_bound(
        items_.begin(), items_.end(), text,
        [](std::wstring_view value, const auto& item) { return ItemLess(value, item.first); });
    index = static_cast<size_t>(at - items_.begin());
  }
  // With item 1 selected, an insertion at 0 or 1 moves the selection to 2, and one at 2 leaves it
  // alone.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), {std::wstring(text), 0});
  // The selected item stays selected when an item goes in before it.
  if (selection_ != kComboError && static_cast<size_t>(selection_) >= index) ++selection_;
  return static_cast<int32_t>(index);
}

bool HeadlessWindow::SetComboItemData(int32_t index, intptr_t data) {
  if (!ValidItem(index)) return false;
  items_[static_cast<size_t>(index)].second = data;
  return true;
}

int32_t HeadlessWindow::ComboItemCount() const {
  return IsCombo() ? static_cast<int32_t>(items_.size()) : 0;
}

std::wstring HeadlessWindow::ComboItemText(int32_t index) const {
  return ValidItem(index) ? items_[static_cast<size_t>(index)].first : std::wstring();
}

intptr_t HeadlessWindow::ComboItemData(int32_t index) const {
  return ValidItem(index) ? items_[static_cast<size_t>(index)].second : kComboError;
}

int32_t HeadlessWindow::SetComboSelection(int32_t index) {
  if (!IsCombo()) return kComboError;
  if (!ValidItem(index)) {
    // An index outside the list clears the selection, but text_ stays as it was.
    selection_ = kComboError;
    return kComboError;
  }
  selection_ = index;
  // Copied so that GetText also answers the chosen item for combo boxes that are not drop-down
  // lists.
  text_ = items_[static_cast<size_t>(index)].first;
  return index;
}

int32_t HeadlessWindow::ComboSelection() const { return IsCombo() ? selection_ : kComboError; }

Rect HeadlessWindow::ClientRect() const { return Rect{0, 0, rect_.Width(), rect_.Height()}; }

void HeadlessWindow::Move(const Rect& rect, bool repaint) {
  (void)repaint;  // nothing is painted without a screen
  // Compared before rect_ is overwritten; a move without a change of size sends nothing.
  const bool resized = rect.Width() != rect_.Width() || rect.Height() != rect_.Height();
  rect_ = rect;
  if (!resized) return;
  const uint32_t width = static_cast<uint32_t>(rect.Width()) & 0xFFFF;
  const uint32_t height = static_cast<uint32_t>(rect.Height()) & 0xFFFF;
  // Sent last, so a handler that asks for ClientRect sees the new size. Height is in the high 16
  // bits: 640 x 480 gives 0x01E00280.
  Send(kWmSize, 0, static_cast<intptr_t>((height << 16) | width));
}

void HeadlessWindow::SetFocus() { registry_.SetFocus(this); }

void HeadlessWindow::SetActive() { registry_.SetActive(this); }

bool HeadlessWindow::HasFocus() const { return registry_.Focus() == this; }

void HeadlessWindow::SetHandler(MessageHandler handler) {
  // A new object replaces the old one instead of changing it, so a call in progress keeps its own.
  // An empty handler brings back the default processing.
  handler_ = handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
}

intptr_t HeadlessWindow::DefaultProcessing(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  (void)wparam, (void)lparam;
  if (message == kWmClose) registry_.Destroy(this);
  return 0;
}

intptr_t HeadlessWindow::Deliver(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // This local copy holds the procedure while it runs, even if handler_ is reset meanwhile.
  const std::shared_ptr<const MessageHandler> handler = handler_;
  if (!handler) return DefaultProcessing(message, wparam, lparam);
  return (*handler)(*this, message, wparam, lparam);
}

intptr_t HeadlessWindow::Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // On the owning thread the handler runs at once, ahead of messages still queued.
  if (std::this_thread::get_id() == owner_) return Deliver(message, wparam, lparam);
  return registry_.SendAcross(this, message, wparam, lparam);
}

bool HeadlessWindow::Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Goes to the registry even from the owning thread, unlike Send.
  return registry_.Post(this, message, wparam, lparam);
}

}  // namespace kq::platform::ui::headless_internal
