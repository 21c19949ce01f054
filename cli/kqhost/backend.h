// kqhost's window back end: the headless one, which also notes the windows a
// plug-in creates in the host's parent window (its views) and the modal
// dialogs that were ended, so that script commands find what to act on.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/headless.h"

namespace kq::cli::kqhost {

class KqhostBackend : public platform::ui::HeadlessBackend {
 public:
  // The window whose child windows are the plug-in's views; null for none.
  void SetViewParent(platform::ui::Window* parent);

  platform::ui::Window* CreateFromTemplate(const platform::ui::DialogTemplate& tmpl,
                                           platform::ui::Window* parent, uint32_t style,
                                           const platform::ui::Rect& rect, int32_t id) override;
  void EndModal(platform::ui::Window* dialog, intptr_t result) override;

  // The window of the active view: among the child windows created in the
  // view parent that still exist, the last visible one, else the last one;
  // null when there is none. Looked up by identifier in the parent, so a
  // destroyed view is never handed out.
  platform::ui::Window* ViewWindow() const;
  // The innermost modal dialog that runs and was not ended; null when none.
  platform::ui::Window* CurrentModal() const;
  // Whether EndModal was called for `dialog` since its modal loop began.
  bool Ended(const platform::ui::Window* dialog) const;
  // Forgets that `dialog` was ended (its loop is over; the address may be
  // reused).
  void ForgetEnded(const platform::ui::Window* dialog);

 private:
  mutable std::mutex mu_;
  platform::ui::Window* view_parent_ = nullptr;
  std::vector<int32_t> view_ids_;  // in creation order, each once
  std::set<const platform::ui::Window*> ended_;
};

}  // namespace kq::cli::kqhost
