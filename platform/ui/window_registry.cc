/*
 * Keeps the headless windows alive, routes messages between threads and takes window trees apart
 * without freeing anything still in use. Add puts a window in live_, the map that decides whether
 * a pointer is still usable. SendAcross and Post append to the owning thread's queue, and
 * DispatchOne, run on that thread, takes entries off and delivers them. Destroy marks a tree as
 * dying, tells its windows, then moves them from live_ to a per-thread graveyard that the
 * outermost DestroyScope empties. mu_ is not recursive, so methods that lock it must be called
 * with it released.
 */
#include "platform/ui/window_registry.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kq::platform::ui::headless_internal {
namespace {

// How long a waiting thread sleeps at most before it looks again: short, so
// that a `done` that turns true on another thread is seen promptly.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Does nothing when the window is not in the list, so Destroy can call it on both lists of a
// parent without asking which one holds the window.
void Unlink(std::vector<HeadlessWindow*>& list, const HeadlessWindow* window) {
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

}  // namespace

WindowRegistry::~WindowRegistry() {
  std::vector<std::unique_ptr<HeadlessWindow>> doomed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [thread, queue] : queues_) {
      for (Queued& queued : queue) {
        if (queued.completion) queued.completion->done = true;
      }
    }
    queues_.clear();
    for (auto& [key, window] : live_) doomed.push_back(std::move(window));
    live_.clear();
    for (auto& [thread, graveyard] : doomed_) {
      for (auto& window : graveyard.windows) doomed.push_back(std::move(window));
    }
    doomed_.clear();
    focus_ = active_ = nullptr;
    changed_.notify_all();
  }
  // The windows' procedures (and what they hold) go outside the lock.
  doomed.clear();
}

// The parent's lists hold plain pointers; ownership lies in live_ alone. A window without a parent
// is reachable only through live_.
HeadlessWindow* WindowRegistry::Add(std::unique_ptr<HeadlessWindow> window) {
  HeadlessWindow* raw = window.get();
  if (HeadlessWindow* parent = raw->parent_window()) {
    (raw->IsChild() ? parent->children() : parent->owned()).push_back(raw);
  }
  std::lock_guard<std::mutex> lock(mu_);
  live_.emplace(raw, std::move(window));
  return raw;
}

// The pointer serves only as a key and is not dereferenced, so a stale one may be passed in.
HeadlessWindow* WindowRegistry::Find(const Window* window) const {
  if (window == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = live_.find(window);
  return it == live_.end() ? nullptr : it->second.get();
}

// Depth first: for A with children B and C, where B has child D, the order is A, B, D, C. Owned
// windows are not followed; DestroyOwned handles those.
void WindowRegistry::CollectTree(HeadlessWindow* window, std::vector<HeadlessWindow*>* out) {
  out->push_back(window);
  for (HeadlessWindow* child : window->children()) CollectTree(child, out);
}

// Works in rounds, because procedures run by Destroy may create or destroy windows: each round
// collects the tree and its owned windows afresh until none is left that is not dying. A pointer
// in `owned` may be destroyed by an earlier Destroy of the same round; the caller's DestroyScope
// keeps its memory, and Destroy then returns at once.
void WindowRegistry::DestroyOwned(HeadlessWindow* window) {
  for (;;) {
    std::vector<HeadlessWindow*> tree;
    CollectTree(window, &tree);
    std::vector<HeadlessWindow*> owned;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (HeadlessWindow* member : tree) {
        for (HeadlessWindow* candidate : member->owned()) {
          // One that is dying already belongs to a destruction under way.
          if (!candidate->dying) owned.push_back(candidate);
        }
      }
    }
    if (owned.empty()) return;
    // Each destroyed window unlinks itself from its owner.
    for (HeadlessWindow* owned_window : owned) Destroy(owned_window);
  }
}

void WindowRegistry::Destroy(HeadlessWindow* window) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = live_.find(window);
    // Test and mark happen under one lock, so a procedure that destroys its own window again from
    // kWmDestroy ends here. live_ is checked first, so `dying` is read only from a window that
    // still exists.
    if (it == live_.end() || window->dying) return;
    window->dying = true;
  }
  // Nothing is freed before the outermost destruction on this thread ends:
  // a procedure may destroy other windows (even the parent of its own)
  // while the destruction that called it still walks its tree.
  const DestroyScope scope(this);

  // The windows owned by the window or by its children go first, each as a
  // whole.
  DestroyOwned(window);

  std::vector<HeadlessWindow*> tree;
  CollectTree(window, &tree);
  std::vector<HeadlessWindow*> told;  // those that get kWmDestroy from here
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (HeadlessWindow* member : tree) {
      // The root is exempt because this call has already marked it above; without the exception it
      // would never get its kWmDestroy.
      if (member != window && member->dying) continue;  // told by another destruction
      member->dying = true;
      told.push_back(member);
    }
  }
  // kWmDestroy, parents before children. A procedure may delete the object
  // that owns it, and may destroy windows of the tree (they are dying, so
  // that does nothing) or other windows.
  for (HeadlessWindow* member : told) member->Deliver(kWmDestroy, 0, 0);

  // Windows made inside the tree meanwhile go with it.
  DestroyOwned(window);
  tree.clear();
  CollectTree(window, &tree);
  std::lock_guard<std::mutex> lock(mu_);
  // Only the root is unlinked: the links below it lead to windows that leave together with it.
  if (HeadlessWindow* parent = window->parent_window()) {
    Unlink(parent->children(), window);
    Unlink(parent->owned(), window);
  }
  std::vector<std::unique_ptr<HeadlessWindow>>& doomed =
      doomed_[std::this_thread::get_id()].windows;
  for (HeadlessWindow* member : tree) {
    const auto it = live_.find(member);
    // A member can be gone already. If a child's kWmDestroy procedure destroys the parent, the
    // inner call moves both to the graveyard, and the child's own destruction then finds nothing
    // left to move.
    if (it != live_.end()) {
      doomed.push_back(std::move(it->second));
      live_.erase(it);
    }
    if (focus_ == member) focus_ = nullptr;
    if (active_ == member) active_ = nullptr;
    for (ModalEntry* entry : modal_) {
      if (entry->dialog == member) entry->destroyed = true;
    }
  }
  // Queue entries hold plain window pointers, so every thread's queue is purged in the same locked
  // step that takes the tree out of live_. Post and SendAcross check live_ under this lock, so no
  // new entry for these windows can follow.
  for (auto& [thread, items] : queues_) {
    for (auto item = items.begin(); item != items.end();) {
      if (std::find(tree.begin(), tree.end(), item->window) == tree.end()) {
        ++item;
        continue;
      }
      if (item->completion) item->completion->done = true;  // its result stays 0
      item = items.erase(item);
    }
  }
  changed_.notify_all();
}

// Declared in Destroy before the final lock_guard, so it is destructed after that lock is released
// and can take mu_ itself.
WindowRegistry::DestroyScope::DestroyScope(WindowRegistry* registry) : registry_(registry) {
  std::lock_guard<std::mutex> lock(registry_->mu_);
  ++registry_->doomed_[std::this_thread::get_id()].depth;
}

WindowRegistry::DestroyScope::~DestroyScope() {
  std::vector<std::unique_ptr<HeadlessWindow>> doomed;
  {
    std::lock_guard<std::mutex> lock(registry_->mu_);
    const auto it = registry_->doomed_.find(std::this_thread::get_id());
    // With two nested destructions the inner one lowers the depth from 2 to 1 and leaves the
    // windows; the outer one reaches 0 and takes them all.
    if (--it->second.depth > 0) return;
    doomed = std::move(it->second.windows);
    registry_->doomed_.erase(it);
  }
  // The procedures (and what they hold) are freed outside the lock.
  doomed.clear();
}

intptr_t WindowRegistry::SendAcross(HeadlessWindow* window, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mu_);
  if (live_.find(window) == live_.end() || window->dying) return 0;
  // Shared between the queue entry and this frame, so the result stays readable after the entry
  // has been erased.
  auto completion = std::make_shared<Completion>();
  queues_[window->owner()].push_back({window, message, wparam, lparam, completion});
  changed_.notify_all();
  while (!completion->done) {
    // Serving sent messages here lets two threads that send to each other both finish. Posted ones
    // stay queued for the thread's normal dispatching.
    if (HasSentLocked(self)) {
      lock.unlock();
      DispatchOne(/*sent_only=*/true);
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, kPollInterval);
  }
  return completion->result;
}

bool WindowRegistry::Post(HeadlessWindow* window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam) {
  std::lock_guard<std::mutex> lock(mu_);
  if (live_.find(window) == live_.end() || window->dying) return false;
  // The null completion is what marks a message as posted; HasSentLocked and DispatchOne tell the
  // two kinds apart by it.
  queues_[window->owner()].push_back({window, message, wparam, lparam, nullptr});
  changed_.notify_all();
  return true;
}

// The caller must hold mu_.
bool WindowRegistry::HasSentLocked(std::thread::id thread) const {
  const auto it = queues_.find(thread);
  if (it == queues_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const Queued& queued) { return queued.completion != nullptr; });
}

bool WindowRegistry::DispatchOne(bool sent_only) {
  Queued queued;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = queues_.find(std::this_thread::get_id());
    if (it == queues_.end()) return false;
    auto& items = it->second;
    auto pick = items.begin();
    if (sent_only) {
      // Skips posted messages without reordering them: from posted, posted, sent it takes the
      // third and leaves the first two as they were.
      pick = std::find_if(items.begin(), items.end(),
                          [](const Queued& item) { return item.completion != nullptr; });
    }
    if (pick == items.end()) return false;
    queued = std::move(*pick);
    items.erase(pick);
  }
  // Only this thread destroys the window, so it is still there.
  const intptr_t result = queued.window->Deliver(queued.message, queued.wparam, queued.lparam);
  // The window is not touched after Deliver, since its procedure may have destroyed it. The entry
  // had already left the queue, so the sender still gets the real result.
  if (queued.completion) {
    std::lock_guard<std::mutex> lock(mu_);
    queued.completion->result = result;
    queued.completion->done = true;
    changed_.notify_all();
  }
  return true;
}

// Messages that procedures queue for this thread during the loop are dispatched too.
void WindowRegistry::DispatchPending() {
  while (DispatchOne(/*sent_only=*/false)) {
  }
}

void WindowRegistry::WaitDispatching(const std::function<bool()>& done) {
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    if (done()) return;
    if (DispatchOne(/*sent_only=*/false)) continue;
    std::unique_lock<std::mutex> lock(mu_);
    const auto it = queues_.find(self);
    // Looks again under the lock, as a message may have arrived since DispatchOne found none and
    // its notification would be missed. The time limit is needed because `done` may turn true
    // without anyone notifying changed_.
    if (it == queues_.end() || it->second.empty()) changed_.wait_for(lock, kPollInterval);
  }
}

size_t WindowRegistry::QueuedForThisThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = queues_.find(std::this_thread::get_id());
  // A drained queue stays in the map, so a thread may have an empty queue or none; both count as
  // 0.
  return it == queues_.end() ? 0 : it->second.size();
}

size_t WindowRegistry::WindowCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_.size();
}

bool WindowRegistry::TakeFailingCreation() {
  int32_t left = failing_creations.load();
  while (left > 0) {
    // A failed exchange reloads `left`. When two threads compete for a count of 1, one takes it
    // and returns true; the other reads 0 and returns false, so the count is not lowered below 0.
    if (failing_creations.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// Only records the window; no message is sent. Destroy resets the record when the window goes.
void WindowRegistry::SetFocus(HeadlessWindow* window) {
  std::lock_guard<std::mutex> lock(mu_);
  focus_ = window;
}

void WindowRegistry::SetActive(HeadlessWindow* window) {
  std::lock_guard<std::mutex> lock(mu_);
  active_ = window;
}

Window* WindowRegistry::Focus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return focus_;
}

Window* WindowRegistry::Active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

void WindowRegistry::PushModal(ModalEntry* entry) {
  std::lock_guard<std::mutex> lock(mu_);
  modal_.push_back(entry);
}

void WindowRegistry::PopModal(ModalEntry* entry) {
  std::lock_guard<std::mutex> lock(mu_);
  modal_.erase(std::remove(modal_.begin(), modal_.end(), entry), modal_.end());
}

bool WindowRegistry::EndModal(const Window* dialog, intptr_t result) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
    ModalEntry* entry = *it;
    // Ended entries stay on the stack until PopModal, so they are skipped. With loops for A, B, A,
    // the first call for A ends the last entry and a second call ends the first.
    if (entry->dialog != dialog || entry->ended) continue;
    entry->ended = true;
    entry->result = result;
    return true;
  }
  return false;
}

ModalEntry WindowRegistry::ReadModal(const ModalEntry* entry) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copies the whole entry under the lock, so the flags and the result belong together.
  return *entry;
}

std::vector<Window*> WindowRegistry::ModalStack() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Window*> stack;
  for (const ModalEntry* entry : modal_) {
    // The dialog pointer of a destroyed entry may refer to freed memory, so it is not handed out.
    // The others are listed outermost first.
    if (!entry->destroyed) stack.push_back(entry->dialog);
  }
  return stack;
}

}  // namespace kq::platform::ui::headless_internal
