// The headless back end: windows kept in memory, with no screen. It records
// every message box, file dialog and modal dialog it shows and answers them
// from queues that a test or a script fills, and it lets a test act as the
// user (click, select, check, type).
//
// Threads: each window belongs to the thread that created it. A message sent
// from another thread waits in the owning thread's queue until that thread
// dispatches (WaitDispatching, DispatchPending, a modal loop); posted
// messages wait there too. A thread dispatches its queue in arrival order,
// sent and posted alike. While a thread waits for the answer to a message it
// sent across, it dispatches the messages sent (not posted) to its own
// windows, so two threads that send to each other do not deadlock. A
// window destroyed with messages still queued drops them; their senders get
// 0. MessageBox, FileDialog, the wait cursor, the queues of answers and the
// records may be used from any thread.
//
// Native handles: a window's native handle is the Window itself, so a host
// and a module that share this back end hand each other Window pointers;
// AdoptNativeWindow answers the handle as it is (a Window*), without
// looking it up.
//
// Geometry: dialog units map to pixels as left = x*3/2, top = y*2, width =
// cx*3/2, height = cy*2 (integer division). A window's client rectangle is
// its whole size (no frame, no caption). A top-level window from
// CreateTopLevel is shown, captioned, at {0, 0, 640, 480}.
//
// Windows from a template: the window has class kDialogClass, the title as
// its text and exactly `style` as its style; each control gets its template
// style | kWsChild | kWsVisible. A dialog (no kWsChild) made with a parent
// is owned by it: Parent() answers the owner, Child() of the owner does not
// find it, it is visible on its own, and it is destroyed (first) with its
// owner or with the child window that owns it.
//
// Controls: check states belong to windows of class kButtonClass; a combo
// box with kCbsSort keeps its items in case-insensitive order (the selected
// item stays selected when an item goes in before it); a drop-down list
// (kCbsDropDownList) answers GetText with its selected item. SetText sends
// no notification.
//
// Dump format: the window's own line first, then each child (indented two
// spaces deeper, in ascending identifier order, creation order among equal
// identifiers), each followed by its own children the same way:
//   <id> <class> "<text>" enabled|disabled visible|hidden [checked|unchecked]
// `enabled` is the window's own state, `visible` includes its parents. The
// check state is shown for buttons other than push buttons and group boxes
// (for those only when set; a state other than 0 and 1 shows as check=N).
// A combo box is followed, one level deeper, by a line per item and by its
// selection (-1 for none):
//   [<index>] "<text>" data=<item data>
//   selected=<index>
// Texts are quoted with escapes: CR LF and a lone LF as \n, a lone CR as \r,
// tab as \t, `"` as \", `\` as \\, other control characters as \xHH. Every
// line ends with LF.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/backend.h"

namespace kq::platform::ui {

// One message box as it was shown and answered.
struct BoxRecord {
  std::wstring caption;
  std::wstring text;
  uint32_t type = 0;      // kMb* bits
  int32_t answer = 0;     // kId*
  bool defaulted = false; // nothing suitable was queued: the default button answered
  Window* owner = nullptr;
};

// One file dialog as it was shown and answered.
struct FileDialogRecord {
  FileDialogSpec spec;
  std::optional<std::wstring> answer;  // nullopt: cancelled
  bool defaulted = false;              // nothing was queued: cancelled
};

// Told of every event as it happens, on the thread where it happens.
class HeadlessObserver {
 public:
  virtual ~HeadlessObserver() = default;
  virtual void OnMessageBox(const BoxRecord& box) { (void)box; }
  virtual void OnFileDialog(const FileDialogRecord& dialog) { (void)dialog; }
  // A modal dialog begins (before its driver runs) and ends.
  virtual void OnModalBegin(Window& dialog) { (void)dialog; }
  virtual void OnModalEnd(Window& dialog, intptr_t result) { (void)dialog, (void)result; }
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  // Frees the windows still there without sending them any message (their
  // procedures are released), and releases any thread still waiting for a
  // sent message with 0. No thread may use the back end afterwards.
  ~HeadlessBackend() override;

  // Backend.
  Window* CreateFromTemplate(const DialogTemplate& tmpl, Window* parent, uint32_t style,
                             const Rect& rect, int32_t id) override;
  Window* CreateTopLevel(std::wstring_view class_name, std::wstring_view title) override;
  Window* AdoptNativeWindow(void* native) override;
  void DestroyWindow(Window* window) override;
  int32_t MessageBox(Window* owner, std::wstring_view text, std::wstring_view caption,
                     uint32_t type) override;
  std::optional<std::wstring> FileDialog(Window* owner, const FileDialogSpec& spec) override;
  intptr_t RunModal(Window* dialog) override;
  void EndModal(Window* dialog, intptr_t result) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void WaitDispatching(const std::function<bool()>& done) override;
  void DispatchPending() override;
  // Nothing: the headless user acts through Click, Select and the others.
  void RouteDialogKeys(Window* form, bool on) override;
  Rect DialogUnitsToPixels(int32_t x, int32_t y, int32_t cx, int32_t cy) const override;

  // Answers for the next message boxes, in order (kIdOk, kIdCancel, kIdYes,
  // kIdNo). A box takes the first queued answer; an answer that is not one
  // of its buttons, or an empty queue, gives the box's default button (OK
  // for kMbOk and kMbOkCancel, No for kMbYesNo and kMbYesNoCancel) and marks
  // the record defaulted (a mismatching answer is consumed). A box with
  // any other set of buttons is taken as a lone OK button.
  void QueueBoxAnswer(int32_t answer);
  // Answers for the next file dialogs, in order: a path, or nullopt to
  // cancel. An empty queue cancels (and marks the record defaulted).
  void QueueFileAnswer(std::optional<std::wstring> path);
  size_t QueuedBoxAnswers() const;
  size_t QueuedFileAnswers() const;

  // What runs while a modal dialog is up, on the thread of RunModal: it acts
  // as the user (clicks, types) until the dialog is ended or it has nothing
  // more to do. A dialog still running when the driver returns (or with no
  // driver) is ended with kIdCancel.
  //
  // RunModal in full: shows the dialog and makes it active, disables the
  // top-level window above its owner (when that was enabled), tells the
  // observer OnModalBegin, runs the driver (also for nested dialogs: the
  // driver sees which dialog it gets), dispatches the calling thread's
  // queue, takes the result of the first EndModal (kIdCancel without one),
  // hides the dialog, enables the owner again, gives the activation back to
  // the owner and tells the observer OnModalEnd. A dialog destroyed while
  // it runs ends the loop: RunModal returns its result so far (kIdCancel)
  // and OnModalEnd is not told (the window is gone). RunModal of a window
  // that is not one of this back end's answers -1. EndModal of a dialog
  // that does not run does nothing.
  void SetModalDriver(std::function<void(Window& dialog)> driver);
  // Told of every event; not owned; null for none.
  void SetObserver(HeadlessObserver* observer);

  // Everything shown so far.
  std::vector<BoxRecord> Boxes() const;
  std::vector<FileDialogRecord> FileDialogs() const;
  // The depth of the wait cursor (0: not shown) and how often it was begun.
  int32_t WaitCursorDepth() const;
  int32_t WaitCursorBegins() const;
  // The modal dialogs currently running, innermost last.
  std::vector<Window*> ModalStack() const;
  // The number of windows that exist (controls included), so a test can
  // see that everything it made was destroyed.
  size_t WindowCount() const;
  // The number of messages (sent or posted) waiting in the calling thread's
  // queue for it to dispatch.
  size_t QueuedMessages() const;
  // The windows that have the focus / are active, null when none.
  Window* Focus() const;
  Window* Active() const;

  // Faults on purpose, for the error paths of the callers. The next `count`
  // window creations fail (CreateFromTemplate and CreateTopLevel answer
  // null, nothing is made).
  void FailNextCreations(int32_t count);
  // Combo boxes take at most `limit` items; AddComboItem answers
  // kComboError beyond it. Negative: no limit (the default).
  void SetComboCapacity(int32_t limit);

  // Acting as the user, on the owning thread. Each returns false (and does
  // nothing) when the control is missing (not a window of this back end),
  // hidden (itself or a parent), disabled (itself or a parent up to its
  // top-level window, as a running modal dialog leaves its owner), or of the
  // wrong kind. The notification goes to the parent as kWmCommand with
  // wParam (code << 16) | (id & 0xFFFF) and lParam the control; its
  // procedure may destroy the control.
  // Clicks a button (not a group box): an automatic check box toggles
  // first; the parent then gets kWmCommand with kBnClicked.
  bool Click(Window& control);
  // Selects item `index` (an existing item) of a combo box and sends
  // kCbnSelChange, also when the item was selected already.
  bool Select(Window& combo, int32_t index);
  // Sets an automatic check box to `state` (kChecked or kUnchecked) by
  // clicking it when its state differs; true without a click when it is
  // already in that state.
  bool SetCheckByUser(Window& check_box, int32_t state);
  // Replaces the text of an edit that is not read-only and sends kEnChange.
  bool Type(Window& edit, std::wstring_view text);

  // A text dump of `window` and its controls, one control a line in
  // identifier order: id, class, text, state (enabled, visible, check),
  // combo items with item data and the selection (format above). Empty for
  // a window that is not one of this back end's.
  std::wstring Dump(Window& window) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kq::platform::ui
