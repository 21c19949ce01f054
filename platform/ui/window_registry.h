// The headless back end's windows and message queues: which windows exist,
// which thread owns each, the per-thread queues of sent and posted
// messages, the focus, the active window and the running modal dialogs.
// Not for use outside platform/ui.
//
// One lock guards everything here; it is never held while a window
// procedure, a driver or an observer runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ui/headless_window.h"
#include "platform/ui/window.h"

namespace kq::platform::ui::headless_internal {

// A modal dialog while RunModal runs it.
struct ModalEntry {
  HeadlessWindow* dialog = nullptr;
  bool ended = false;
  intptr_t result = 0;
  bool destroyed = false;  // the dialog was destroyed while running
};

class WindowRegistry {
 public:
  WindowRegistry() = default;
  // Frees the windows left, without messages, and releases every thread
  // still waiting for a sent message (with result 0). No thread may use
  // the registry afterwards.
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Takes a new window and links it to its parent (as a child or as an
  // owned window). Returns it.
  HeadlessWindow* Add(std::unique_ptr<HeadlessWindow> window);
  // The live window at `window`, null when it is none of ours (never made
  // here, or destroyed).
  HeadlessWindow* Find(const Window* window) const;

  // Destroys `window` (on its owning thread): its owned windows first, then
  // kWmDestroy to the window and to its children (parents before their
  // children), then frees them all. Queued messages for them are dropped
  // and their senders get 0. A window already being destroyed is left
  // alone.
  void Destroy(HeadlessWindow* window);

  // Send from a thread that does not own `window`: queues the message and
  // waits until the owning thread has dispatched it; meanwhile the calling
  // thread dispatches messages sent (not posted) to its own windows, so two
  // threads sending to each other do not deadlock. 0 when the window is
  // gone or goes before the message is dispatched.
  intptr_t SendAcross(HeadlessWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  // Queues a message for the owning thread; false when the window is gone
  // or being destroyed.
  bool Post(HeadlessWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Dispatches the first message of the calling thread's queue (with
  // `sent_only`: the first sent one); false when there was none.
  bool DispatchOne(bool sent_only);
  // Dispatches until the calling thread's queue is empty.
  void DispatchPending();
  // Dispatches until `done` answers true: `done` is asked first, after every
  // message and at least every millisecond or two.
  void WaitDispatching(const std::function<bool()>& done);
  // The number of messages waiting for the calling thread.
  size_t QueuedForThisThread() const;

  void SetFocus(HeadlessWindow* window);
  void SetActive(HeadlessWindow* window);
  Window* Focus() const;
  Window* Active() const;

  size_t WindowCount() const;

  // Faults on purpose: creations to refuse, the most items a combo box takes
  // (negative: no limit).
  std::atomic<int32_t> failing_creations{0};
  std::atomic<int32_t> combo_capacity{-1};
  // Takes one refused creation; true when this one is to fail.
  bool TakeFailingCreation();

  // The modal stack; entries live on RunModal's frame.
  void PushModal(ModalEntry* entry);
  void PopModal(ModalEntry* entry);
  // Ends the innermost running modal loop of `dialog`; false when none runs.
  bool EndModal(const Window* dialog, intptr_t result);
  // Reads an entry under the lock.
  ModalEntry ReadModal(const ModalEntry* entry) const;
  std::vector<Window*> ModalStack() const;

 private:
  // A message waiting in a thread's queue.
  struct Completion {
    bool done = false;
    intptr_t result = 0;
  };
  struct Queued {
    HeadlessWindow* window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    std::shared_ptr<Completion> completion;  // null for a posted message
  };

  // Appends `window` and its children (parents first) to `out`.
  static void CollectTree(HeadlessWindow* window, std::vector<HeadlessWindow*>* out);
  // Destroys every window owned by `window` or by one of its children.
  void DestroyOwned(HeadlessWindow* window);
  // Held by every Destroy: the outermost one on a thread frees what the
  // destructions on that thread took out.
  class DestroyScope {
   public:
    explicit DestroyScope(WindowRegistry* registry);
    ~DestroyScope();
    DestroyScope(const DestroyScope&) = delete;
    DestroyScope& operator=(const DestroyScope&) = delete;

   private:
    WindowRegistry* registry_;
  };
  bool HasSentLocked(std::thread::id thread) const;

  mutable std::mutex mu_;
  // Notified when a message is queued and when a sent message completes.
  std::condition_variable changed_;
  std::unordered_map<const Window*, std::unique_ptr<HeadlessWindow>> live_;
  std::map<std::thread::id, std::deque<Queued>> queues_;
  HeadlessWindow* focus_ = nullptr;
  HeadlessWindow* active_ = nullptr;
  std::vector<ModalEntry*> modal_;
  // Per thread: how deep it is in Destroy calls, and the destroyed windows
  // waiting for the outermost one to end.
  struct Graveyard {
    int depth = 0;
    std::vector<std::unique_ptr<HeadlessWindow>> windows;
  };
  std::map<std::thread::id, Graveyard> doomed_;
};

}  // namespace kq::platform::ui::headless_internal
