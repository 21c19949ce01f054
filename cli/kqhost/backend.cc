/*
 * Adds bookkeeping to the headless back end. Window creation and EndModal leave records under mu_,
 * and the two lookups walk from the newest entry back. Views are kept by identifier and ended
 * dialogs by address, and mu_ is released around calls into the base class or a window.
 */
#include "cli/kqhost/backend.h"

#include <algorithm>

namespace kq::cli::kqhost {
namespace ui = platform::ui;

void KqhostBackend::SetViewParent(ui::Window* parent) {
  std::lock_guard<std::mutex> lock(mu_);
  view_parent_ = parent;
  view_ids_.clear();
}

ui::Window* KqhostBackend::CreateFromTemplate(const ui::DialogTemplate& tmpl, ui::Window* parent,
                                              uint32_t style, const ui::Rect& rect, int32_t id) {
  ui::Window* w = HeadlessBackend::CreateFromTemplate(tmpl, parent, style, rect, id);
  std::lock_guard<std::mutex> lock(mu_);
  if (w != nullptr && parent != nullptr && parent == view_parent_ &&
      (style & ui::kWsChild) != 0) {
    // Removing the identifier first moves a reused one to the end: with 5, 7 recorded, creating 5
    // again gives 7, 5.
    view_ids_.erase(std::remove(view_ids_.begin(), view_ids_.end(), id), view_ids_.end());
    view_ids_.push_back(id);
  }
  return w;
}

void KqhostBackend::EndModal(ui::Window* dialog, intptr_t result) {
  {
    // Marked before the base call, so whatever that call sets off already finds the dialog ended.
    std::lock_guard<std::mutex> lock(mu_);
    ended_.insert(dialog);
  }
  HeadlessBackend::EndModal(dialog, result);
}

ui::Window* KqhostBackend::ViewWindow() const {
  ui::Window* parent = nullptr;
  std::vector<int32_t> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    parent = view_parent_;
    ids = view_ids_;
  }
  if (parent == nullptr) return nullptr;
  ui::Window* last = nullptr;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    ui::Window* w = parent->Child(*it);
    if (w == nullptr) continue;
    if (w->IsVisible()) return w;
    // The walk starts at the newest, so this keeps the newest hidden view.
    if (last == nullptr) last = w;
  }
  return last;
}

ui::Window* KqhostBackend::CurrentModal() const {
  const std::vector<ui::Window*> stack = ModalStack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (!Ended(*it)) return *it;
  }
  return nullptr;
}

bool KqhostBackend::Ended(const ui::Window* dialog) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_.count(dialog) != 0;
}

void KqhostBackend::ForgetEnded(const ui::Window* dialog) {
  std::lock_guard<std::mutex> lock(mu_);
  ended_.erase(dialog);
}

}  // namespace kq::cli::kqhost
