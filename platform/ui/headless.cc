/*
 * Plays the part of a screen and a user in memory. Window calls go through a WindowRegistry, which
 * owns the windows and their message queues; boxes and file dialogs take their answers from queues
 * kept in Impl, and a modal dialog is run by a driver function instead of a person. Click, Select,
 * SetCheckByUser and Type change a control and then notify its parent as a user's action would.
 * The answers, records and callbacks share one mutex, which is released before outside code is
 * called. Answers and the driver must be set before the call that shows the box or dialog.
 */
#include "platform/ui/headless.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/ui/headless_window.h"
#include "platform/ui/window_registry.h"

namespace kq::platform::ui {

using headless_internal::HeadlessWindow;
using headless_internal::ModalEntry;
using headless_internal::WindowRegistry;

namespace {

// The size of a plain top-level window, in pixels.
constexpr Rect kTopLevelRect{0, 0, 640, 480};

// Whether `answer` is one of the buttons of a box of `type`, and the button
// that answers when nothing suitable was queued. Button sets other than
// the four known ones are treated as a lone OK button.
bool IsButtonOf(uint32_t type, int32_t answer) {
  switch (type & kMbButtonsMask) {
    case kMbOkCancel:
      return answer == kIdOk || answer == kIdCancel;
    case kMbYesNoCancel:
      return answer == kIdYes || answer == kIdNo || answer == kIdCancel;
    case kMbYesNo:
      return answer == kIdYes || answer == kIdNo;
    default:
      return answer == kIdOk;
  }
}

// The result is a button that IsButtonOf accepts for the same type: No for the two sets that have
// one, OK for kMbOkCancel and for sets it does not know.
int32_t DefaultButton(uint32_t type) {
  switch (type & kMbButtonsMask) {
    case kMbYesNoCancel:
    case kMbYesNo:
      return kIdNo;
    default:
      return kIdOk;
  }
}

// The window a modal dialog disables: the top-level window above its
// owner (a dialog owned by a child window is owned by that child's
// top-level window).
HeadlessWindow* TopLevelOf(HeadlessWindow* window) {
  // For a dialog owned by a control in a form view, this climbs from the control to the form to
  // the main window and stops there, since that one is no child. A null window gives null.
  while (window != nullptr && window->IsChild() && window->parent_window() != nullptr) {
    window = window->parent_window();
  }
  return window;
}

// Whether a user could reach `control`: shown (with every parent) and
// enabled (with every parent up to its top-level window).
bool Reachable(const HeadlessWindow* control) {
  // IsVisible already takes the parents into account, while IsEnabled tells only the window's own
  // state, hence the walk below.
  if (!control->IsVisible()) return false;
  // The walk ends after the first window that is not a child, so a dialog does not inherit the
  // disabled state of its owner. Without that, the controls of a modal dialog could not be
  // clicked, because RunModal disables the owner.
  for (const HeadlessWindow* window = control; window != nullptr;
       window = window->IsChild() ? window->parent_window() : nullptr) {
    if (!window->IsEnabled()) return false;
  }
  return true;
}

// Tells the parent of `control` of a user action (kWmCommand).
void Notify(HeadlessWindow* control, uint32_t code) {
  HeadlessWindow* parent = control->parent_window();
  if (parent == nullptr) return;
  // The code fills bits 16 to 31 and the identifier the low 16: code 1 from control 1001 (0x3E9)
  // gives 0x000103E9. A negative identifier is cut the same way, so -1 arrives as 0xFFFF.
  const uintptr_t wparam = (static_cast<uintptr_t>(code & 0xFFFF) << 16) |
                           (static_cast<uint32_t>(control->Id()) & 0xFFFF);
  parent->Send(kWmCommand, wparam, reinterpret_cast<intptr_t>(control->NativeHandle()));
}

// Keeps each text on one line of the dump, so that line breaks within a text cannot be taken for
// the end of a window's line.
void AppendEscaped(std::wstring_view text, std::wstring* out) {
  out->push_back(L'"');
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'\r':
        if (i + 1 < text.size() && text[i + 1] == L'\n') {
          *out += L"\\n";
          // Skips the LF of the pair, which would otherwise be written as a second \n.
          ++i;
        } else {
          *out += L"\\r";
        }
        break;
      case L'\n':
        *out += L"\\n";
        break;
      case L'\t':
        *out += L"\\t";
        break;
      case L'"':
        *out += L"\\\"";
        break;
      case L'\\':
        *out += L"\\\\";
        break;
      default:
        // For example, the escape character 27 is written as \x1B.
        if (c < 0x20 || c == 0x7F) {
          wchar_t code[8];
          std::swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
          *out += code;
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back(L'"');
}

// Push buttons and group boxes normally have no check state, so one is shown only when somebody
// set it; for the other button kinds unchecked is worth showing too.
bool ShowsCheck(const HeadlessWindow& window) {
  if (!window.IsButton()) return false;
  const uint32_t kind = window.KindBits();
  return window.GetCheck() != kUnchecked ||
         (kind != kBsPushButton && kind != kBsDefPushButton && kind != kBsGroupBox);
}

void DumpWindow(const HeadlessWindow& window, size_t depth, std::wstring* out) {
  const std::wstring indent(depth * 2, L' ');
  *out += indent + std::to_wstring(window.Id()) + L' ' + window.ClassName() + L' ';
  AppendEscaped(window.GetText(), out);
  *out += window.IsEnabled() ? L" enabled" : L" disabled";
  *out += window.IsVisible() ? L" visible" : L" hidden";
  if (ShowsCheck(window)) {
    const int32_t check = window.GetCheck();
    *out += check == kChecked     ? L" checked"
            : check == kUnchecked ? L" unchecked"
                                  : L" check=" + std::to_wstring(check);
  }
  *out += L'\n';
  if (window.IsCombo()) {
    for (int32_t i = 0; i < window.ComboItemCount(); ++i) {
      *out += indent + L"  [" + std::to_wstring(i) + L"] ";
      AppendEscaped(window.ComboItemText(i), out);
      *out += L" data=" + std::to_wstring(window.ComboItemData(i)) + L'\n';
    }
    *out += indent + L"  selected=" + std::to_wstring(window.ComboSelection()) + L'\n';
  }
  // Sorts a copy of the pointers, so the window's own child order stays as it is. The sort must be
  // stable: children created with identifiers 3, 1, 3 come out as 1, 3, 3 with the older 3 first.
  std::vector<const HeadlessWindow*> children(window.children().begin(), window.children().end());
  std::stable_sort(
      children.begin(), children.end(),
      [](const HeadlessWindow* a, const HeadlessWindow* b) { return a->Id() < b->Id(); });
  for (const HeadlessWindow* child : children) DumpWindow(*child, depth + 1, out);
}

}  // namespace

struct HeadlessBackend::Impl {
  // Used without holding `mu`, since its calls can run window procedures, and those may call back
  // into this back end.
  WindowRegistry windows;

  // Guards everything below; never held while a procedure, a driver or an
  // observer runs.
  mutable std::mutex mu;
  std::deque<int32_t> box_answers;
  std::deque<std::optional<std::wstring>> file_answers;
  std::vector<BoxRecord> boxes;
  std::vector<FileDialogRecord> file_dialogs;
  std::function<void(Window&)> driver;
  HeadlessObserver* observer = nullptr;
  int32_t cursor_depth = 0;
  // Unlike the depth, this only counts up, so a test can tell that a cursor was shown even after
  // it has ended.
  int32_t cursor_begins = 0;

  // Copies the pointer out under the lock so that the caller notifies without it. An observer that
  // asks for Boxes(), say, would otherwise lock the same non-recursive mutex twice.
  HeadlessObserver* Observer() const {
    std::lock_guard<std::mutex> lock(mu);
    return observer;
  }
};

HeadlessBackend::HeadlessBackend() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete; in the header the unique_ptr could not delete it.
HeadlessBackend::~HeadlessBackend() = default;

Window* HeadlessBackend::CreateFromTemplate(const DialogTemplate& tmpl, Window* parent,
                                            uint32_t style, const Rect& rect, int32_t id) {
  HeadlessWindow* parent_window = impl_->windows.Find(parent);
  if (parent != nullptr && parent_window == nullptr) return nullptr;  // not one of ours
  if ((style & kWsChild) != 0 && parent_window == nullptr) return nullptr;
  // Comes after the argument checks, so a call refused for its parent does not use up one of the
  // failures ordered by FailNextCreations.
  if (impl_->windows.TakeFailingCreation()) return nullptr;
  Rect place = rect;
  // An empty rect still gives the position. With a template of 200 by 100 units, {10, 20, 10, 20}
  // becomes {10, 20, 310, 220}.
  if (place.Width() <= 0 || place.Height() <= 0) {
    const Rect size = DialogUnitsToPixels(0, 0, tmpl.cx, tmpl.cy);
    place.right = place.left + size.Width();
    place.bottom = place.top + size.Height();
  }
  // The dialog is registered before its controls, because each of them takes it as parent.
  HeadlessWindow* window = impl_->windows.Add(std::make_unique<HeadlessWindow>(
      impl_->windows, parent_window, id, std::wstring(kDialogClass), tmpl.title, style, place));
  // Controls do not ask TakeFailingCreation, so a template counts as one creation however many
  // controls it has.
  for (const ControlTemplate& control : tmpl.controls) {
    impl_->windows.Add(std::make_unique<HeadlessWindow>(
        impl_->windows, window, control.id, control.class_name, control.text,
        control.style | kWsChild | kWsVisible,
        DialogUnitsToPixels(control.x, control.y, control.cx, control.cy)));
  }
  return window;
}

Window* HeadlessBackend::CreateTopLevel(std::wstring_view class_name, std::wstring_view title) {
  if (impl_->windows.TakeFailingCreation()) return nullptr;
  return impl_->windows.Add(std::make_unique<HeadlessWindow>(
      impl_->windows, nullptr, 0, std::wstring(class_name), std::wstring(title),
      kWsVisible | kWsCaption | kWsSysMenu, kTopLevelRect));
}

Window* HeadlessBackend::AdoptNativeWindow(void* native) { return static_cast<Window*>(native); }

void HeadlessBackend::DestroyWindow(Window* window) {
  // A null result from Find, as for a window that is not in the registry, makes the call do
  // nothing.
  if (HeadlessWindow* ours = impl_->windows.Find(window)) impl_->windows.Destroy(ours);
}

int32_t HeadlessBackend::MessageBox(Window* owner, std::wstring_view text,
                                    std::wstring_view caption, uint32_t type) {
  BoxRecord record;
  record.caption = caption;
  record.text = text;
  record.type = type;
  record.owner = owner;
  // Starts out as the defaulted case; only a suitable queued answer below overrides it.
  record.answer = DefaultButton(type);
  record.defaulted = true;
  HeadlessObserver* observer;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->box_answers.empty()) {
      const int32_t queued = impl_->box_answers.front();
      // Removed before it is checked. With Yes and No queued, a kMbOk box uses up the Yes and
      // answers OK as defaulted, and a kMbYesNo box after it gets the No.
      impl_->box_answers.pop_front();
      if (IsButtonOf(type, queued)) {
        record.answer = queued;
        record.defaulted = false;
      }
    }
    // Recorded under the same lock that took the answer, so boxes from several threads are listed
    // in the order in which they used the queue.
    impl_->boxes.push_back(record);
    observer = impl_->observer;
  }
  if (observer != nullptr) observer->OnMessageBox(record);
  return record.answer;
}

std::optional<std::wstring> HeadlessBackend::FileDialog(Window* owner, const FileDialogSpec& spec) {
  (void)owner;
  FileDialogRecord record;
  record.spec = spec;
  record.defaulted = true;
  HeadlessObserver* observer;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->file_answers.empty()) {
      record.answer = std::move(impl_->file_answers.front());
      impl_->file_answers.pop_front();
      // A queued nullopt counts as an answer too: the dialog is cancelled but not marked
      // defaulted, unlike with an empty queue.
      record.defaulted = false;
    }
    impl_->file_dialogs.push_back(record);
    observer = impl_->observer;
  }
  if (observer != nullptr) observer->OnFileDialog(record);
  return record.answer;
}

intptr_t HeadlessBackend::RunModal(Window* dialog) {
  WindowRegistry& windows = impl_->windows;
  HeadlessWindow* box = windows.Find(dialog);
  if (box == nullptr) return -1;  // as DoModal when the dialog cannot be made
  HeadlessWindow* owner = TopLevelOf(box->parent_window());
  // Remembers whether this call does the disabling. An owner that was disabled before, for
  // instance by an outer modal dialog, must stay so when this one ends.
  const bool disable_owner = owner != nullptr && owner->IsEnabled();
  if (disable_owner) owner->Enable(false);
  // Read before the dialog becomes active. The window may be gone by the end, so the pointer goes
  // through Find before it is used again.
  Window* const previous_active = windows.Active();
  box->Show(true);
  box->SetActive();

  ModalEntry entry;
  entry.dialog = box;
  // The registry is given the address of a local, so PopModal must run before this function
  // returns. The push comes before the observer and the driver so that an EndModal from either
  // finds the dialog running.
  windows.PushModal(&entry);
  if (HeadlessObserver* observer = impl_->Observer()) observer->OnModalBegin(*box);
  std::function<void(Window&)> driver;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Works on a copy, so the driver can open a nested dialog or call SetModalDriver without
    // meeting the lock or replacing itself while it runs.
    driver = impl_->driver;
  }
  if (driver) driver(*box);
  // Messages the driver left in the queue may still end the dialog, so they are handled before the
  // result is read.
  windows.DispatchPending();
  const ModalEntry state = windows.ReadModal(&entry);
  windows.PopModal(&entry);
  const intptr_t result = state.ended ? state.result : kIdCancel;

  // The driver or a procedure may have destroyed the owner, so it is looked up again before it is
  // touched.
  const bool owner_alive = owner != nullptr && windows.Find(owner) == owner;
  if (!state.destroyed) box->Show(false);
  if (disable_owner && owner_alive) owner->Enable(true);
  // Activation goes back to the owner (or to what was active before).
  if (state.destroyed || windows.Active() == box) {
    // If another window was made active meanwhile and the dialog still exists, this block is not
    // entered and that window keeps the activation.
    if (owner_alive) {
      owner->SetActive();
    } else if (HeadlessWindow* before = windows.Find(previous_active)) {
      before->SetActive();
    } else {
      windows.SetActive(nullptr);
    }
  }
  if (!state.destroyed) {
    // Asks for the observer anew, since the driver may have changed it. `box` is valid here only
    // because the dialog was not destroyed.
    if (HeadlessObserver* observer = impl_->Observer()) observer->OnModalEnd(*box, result);
  }
  return result;
}

void HeadlessBackend::EndModal(Window* dialog, intptr_t result) {
  impl_->windows.EndModal(dialog, result);
}

void HeadlessBackend::BeginWaitCursor() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  ++impl_->cursor_depth;
  ++impl_->cursor_begins;
}

void HeadlessBackend::EndWaitCursor() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Stops at 0, so an End without a Begin does not swallow the next Begin.
  if (impl_->cursor_depth > 0) --impl_->cursor_depth;
}

void HeadlessBackend::WaitDispatching(const std::function<bool()>& done) {
  // Runs without `mu`, because `done` is the caller's code and may use this back end.
  impl_->windows.WaitDispatching(done);
}

void HeadlessBackend::DispatchPending() { impl_->windows.DispatchPending(); }

void HeadlessBackend::RouteDialogKeys(Window* /*form*/, bool /*on*/) {}

Rect HeadlessBackend::DialogUnitsToPixels(int32_t x, int32_t y, int32_t cx, int32_t cy) const {
  // Multiplies before dividing, and rounds position and size separately. (7, 5, 50, 14) gives left
  // 21 / 2 = 10, top 10, width 75 and height 28, so {10, 10, 85, 38}.
  const int32_t left = x * 3 / 2;
  const int32_t top = y * 2;
  return Rect{left, top, left + cx * 3 / 2, top + cy * 2};
}

void HeadlessBackend::QueueBoxAnswer(int32_t answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->box_answers.push_back(answer);
}

void HeadlessBackend::QueueFileAnswer(std::optional<std::wstring> path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->file_answers.push_back(std::move(path));
}

size_t HeadlessBackend::QueuedBoxAnswers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->box_answers.size();
}

size_t HeadlessBackend::QueuedFileAnswers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->file_answers.size();
}

void HeadlessBackend::SetModalDriver(std::function<void(Window& dialog)> driver) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Takes effect with the next dialog to start; one already running keeps its copy. An empty
  // function means no driver.
  impl_->driver = std::move(driver);
}

void HeadlessBackend::SetObserver(HeadlessObserver* observer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A call on another thread may have fetched the old pointer just before, so the old observer
  // must outlive such calls.
  impl_->observer = observer;
}

std::vector<BoxRecord> HeadlessBackend::Boxes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boxes;
}

std::vector<FileDialogRecord> HeadlessBackend::FileDialogs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->file_dialogs;
}

int32_t HeadlessBackend::WaitCursorDepth() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cursor_depth;
}

int32_t HeadlessBackend::WaitCursorBegins() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cursor_begins;
}

std::vector<Window*> HeadlessBackend::ModalStack() const { return impl_->windows.ModalStack(); }

size_t HeadlessBackend::WindowCount() const { return impl_->windows.WindowCount(); }

void HeadlessBackend::FailNextCreations(int32_t count) {
  // Sets the count rather than adding to it; zero or less cancels failures still outstanding.
  impl_->windows.failing_creations.store(count > 0 ? count : 0);
}

void HeadlessBackend::SetComboCapacity(int32_t limit) {
  impl_->windows.combo_capacity.store(limit);
}

size_t HeadlessBackend::QueuedMessages() const { return impl_->windows.QueuedForThisThread(); }

Window* HeadlessBackend::Focus() const { return impl_->windows.Focus(); }

Window* HeadlessBackend::Active() const { return impl_->windows.Active(); }

bool HeadlessBackend::Click(Window& control) {
  HeadlessWindow* button = impl_->windows.Find(&control);
  if (button == nullptr || !button->IsButton() || button->KindBits() == kBsGroupBox ||
      !Reachable(button)) {
    return false;
  }
  // Toggled before the parent is told, so its procedure reads the new state. Any state other than
  // kChecked becomes kChecked.
  if (button->KindBits() == kBsAutoCheckBox) {
    button->SetCheck(button->GetCheck() == kChecked ? kUnchecked : kChecked);
  }
  Notify(button, kBnClicked);  // the procedure may destroy the button
  return true;
}

bool HeadlessBackend::Select(Window& combo, int32_t index) {
  HeadlessWindow* box = impl_->windows.Find(&combo);
  // An index of -1 is refused as well: a user can change the selection but not clear it.
  if (box == nullptr || !box->IsCombo() || !Reachable(box) || index < 0 ||
      index >= box->ComboItemCount()) {
    return false;
  }
  box->SetComboSelection(index);
  Notify(box, kCbnSelChange);
  return true;
}

bool HeadlessBackend::SetCheckByUser(Window& check_box, int32_t state) {
  HeadlessWindow* button = impl_->windows.Find(&check_box);
  if (button == nullptr || !button->IsButton() || button->KindBits() != kBsAutoCheckBox ||
      !Reachable(button) || (state != kChecked && state != kUnchecked)) {
    return false;
  }
  // Comes after the checks above, so a hidden or disabled box answers false even when its state
  // already matches.
  if (button->GetCheck() == state) return true;
  return Click(*button);
}

bool HeadlessBackend::Type(Window& edit, std::wstring_view text) {
  HeadlessWindow* field = impl_->windows.Find(&edit);
  if (field == nullptr || !field->IsEdit() || (field->Style() & kEsReadOnly) != 0 ||
      !Reachable(field)) {
    return false;
  }
  field->SetText(text);
  // SetText itself notifies nobody, so the change is announced here, after the new text is in
  // place for the parent to read.
  Notify(field, kEnChange);
  return true;
}

std::wstring HeadlessBackend::Dump(Window& window) const {
  std::wstring out;
  if (const HeadlessWindow* ours = impl_->windows.Find(&window)) DumpWindow(*ours, 0, &out);
  return out;
}

}  // namespace kq::platform::ui
