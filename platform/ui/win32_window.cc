#include "platform/ui/win32_window.h"

#include <algorithm>
#include <utility>

namespace kq::platform::ui::win32_internal {
namespace {

// How deep the calling thread is in WrapperProc: released wrappers are
// freed only when it is at 0, so no frame uses a freed wrapper.
thread_local int t_procedure_depth = 0;

std::wstring ClassNameOf(HWND hwnd) {
  wchar_t name[256];
  const int length = GetClassNameW(hwnd, name, 256);
  return length > 0 ? std::wstring(name, static_cast<size_t>(length)) : std::wstring();
}

// Looks the module up by the address of WrapperProc, so code built into a .dll gets the handle of
// that .dll and not of the .exe. The reference count is left unchanged, so there is nothing to
// free.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&WrapperProc), &module);
  return module;
}

// One of the system's cursors (IDC_*, ANSI or wide alike: a number).
HCURSOR SystemCursor(const void* id) { return LoadCursorW(nullptr, static_cast<LPCWSTR>(id)); }

bool IsChildWindow(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) != 0; }

bool IsKeyMessage(UINT message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }

// Whether `hwnd` is an enabled push button of `form` that has the focus.
bool PressesButton(HWND form, HWND hwnd) {
  if (hwnd == nullptr || GetFocus() != hwnd || GetParent(hwnd) != form || !IsWindowEnabled(hwnd)) {
    return false;
  }
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  const LONG kind = GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return std::wstring_view(name) == L"Button" && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
}

// The hook of RouteKeys: a key message that a loop takes off the queue
// (PM_REMOVE) for a routed form that is enabled and shown goes to the
// dialog manager; one that it handled reaches the loop as WM_NULL.
LRESULT CALLBACK KeyRoutingHook(int code, WPARAM removed, LPARAM lparam) {
  if (code == HC_ACTION && removed == PM_REMOVE) {
    MSG* msg = reinterpret_cast<MSG*>(lparam);
    if (msg != nullptr && IsKeyMessage(msg->message)) {
      const HWND form = Table().RoutedFormOf(msg->hwnd);
      if (form == nullptr || !IsWindowEnabled(form) || !IsWindowVisible(form)) {
        return CallNextHookEx(nullptr, code, removed, lparam);
      }
      if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && PressesButton(form, msg->hwnd)) {
        // Enter presses the focused push button, whichever button is the
        // form's default. The click is posted: the command runs from the
        // loop's dispatch, not inside this hook.
        PostMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(msg->hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(msg->hwnd));
        msg->message = WM_NULL;
        msg->wParam = 0;
        msg->lParam = 0;
      } else if (IsDialogMessageW(form, msg)) {
        msg->message = WM_NULL;
        msg->wParam = 0;
        msg->lParam = 0;
      }
    }
  }
  return CallNextHookEx(nullptr, code, removed, lparam);
}

}  // namespace

// ---- Win32Window ------------------------------------------------------------

Win32Window::Win32Window(WindowTable& table, HWND hwnd, WindowKind kind, int32_t id,
                         Win32Window* holder)
    : table_(table),
      hwnd_(hwnd),
      kind_(kind),
      id_(id),
      holder_(holder),
      class_name_(ClassNameOf(hwnd)) {}

// After WM_NCDESTROY original_ is already null and nothing happens here. IsWindow keeps a dead
// handle from being touched.
Win32Window::~Win32Window() {
  if (original_ != nullptr && IsWindow(hwnd_)) Unsubclass();
}

void Win32Window::Subclass() {
  // A non-null original_ also marks the window as subclassed. A second pass would save WrapperProc
  // as its own original, and default processing would then call itself without end.
  if (original_ != nullptr) return;
  SetLastError(0);
  original_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WrapperProc)));
}

WNDPROC Win32Window::Unsubclass() {
  const WNDPROC original = original_;
  original_ = nullptr;
  // The old procedure goes back only while WrapperProc is still the current one. If other code has
  // subclassed the window since, writing here would cut that code out of the chain.
  if (original != nullptr &&
      GetWindowLongPtrW(hwnd_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WrapperProc)) {
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
  }
  // Returned even when it was not put back: WrapperProc still has to pass WM_NCDESTROY on to it.
  return original;
}

// The stored id counts only for dialogs. Controls and adopted windows are asked through the
// system, and only when they are child windows, since a control id means nothing on a top-level
// window.
int32_t Win32Window::Id() const {
  switch (kind_) {
    case WindowKind::kTopLevel:
      return 0;
    case WindowKind::kDialog:
      return id_;
    default:
      return IsChildWindow(hwnd_) ? GetDlgCtrlID(hwnd_) : 0;
  }
}

Window* Win32Window::Parent() const {
  // A child's parent; a top-level window's owner (as GetParent answers).
  HWND parent = IsChildWindow(hwnd_) ? GetAncestor(hwnd_, GA_PARENT) : GetWindow(hwnd_, GW_OWNER);
  // Goes through the table, so a parent that already has a wrapper gives that same object.
  return parent != nullptr ? table_.Adopt(parent) : nullptr;
}

Window* Win32Window::Child(int32_t id) {
  HWND child = GetDlgItem(hwnd_, id);
  return child != nullptr ? table_.ChildOf(this, child) : nullptr;
}

uint32_t Win32Window::Style() const {
  return static_cast<uint32_t>(GetWindowLongW(hwnd_, GWL_STYLE));
}

void Win32Window::SetText(std::wstring_view text) {
  SetWindowTextW(hwnd_, std::wstring(text).c_str());
}

std::wstring Win32Window::GetText() const {
  const int length = GetWindowTextLengthW(hwnd_);
  if (length <= 0) return std::wstring();
  // One extra place for the NUL that GetWindowTextW writes: for "Name" the length is 4, the buffer
  // 5 and the copied count 4, to which the text is then cut. The count is used because the
  // reported length may exceed the real text.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

void Win32Window::Enable(bool enabled) { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }

bool Win32Window::IsEnabled() const { return IsWindowEnabled(hwnd_) != FALSE; }

void Win32Window::Show(bool shown) { ShowWindow(hwnd_, shown ? SW_SHOW : SW_HIDE); }

bool Win32Window::IsVisible() const { return IsWindowVisible(hwnd_) != FALSE; }

void Win32Window::SetCheck(int32_t state) {
  if (IsButton()) Call(BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

int32_t Win32Window::GetCheck() const {
  return IsButton() ? static_cast<int32_t>(Call(BM_GETCHECK, 0, 0)) : kUnchecked;
}

int32_t Win32Window::AddComboItem(std::wstring_view text) {
  if (!IsCombo()) return kComboError;
  // The view need not end in a NUL, which CB_ADDSTRING relies on, hence the copy.
  const std::wstring item(text);
  const LRESULT index = Call(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // The index is where the control put the item; in a sorted combo box that need not be the end.
  return index < 0 ? kComboError : static_cast<int32_t>(index);  // CB_ERR, CB_ERRSPACE
}

bool Win32Window::SetComboItemData(int32_t index, intptr_t data) {
  if (!IsCombo() || index < 0) return false;
  return Call(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)) != CB_ERR;
}

int32_t Win32Window::ComboItemCount() const {
  if (!IsCombo()) return 0;
  const LRESULT count = Call(CB_GETCOUNT, 0, 0);
  return count < 0 ? 0 : static_cast<int32_t>(count);
}

std::wstring Win32Window::ComboItemText(int32_t index) const {
  if (!IsCombo() || index < 0) return std::wstring();
  // CB_GETLBTEXT takes no buffer size, so the length must be asked first and the buffer made large
  // enough for the text and its NUL.
  const LRESULT length = Call(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT copied =
      Call(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

intptr_t Win32Window::ComboItemData(int32_t index) const {
  // CB_GETITEMDATA answers CB_ERR for a missing item, but also for an item
  // whose data is -1: the index is checked first.
  if (!IsCombo() || index < 0 || index >= ComboItemCount()) return kComboError;
  return static_cast<intptr_t>(Call(CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int32_t Win32Window::SetComboSelection(int32_t index) {
  if (!IsCombo()) return kComboError;
  // An index with no item clears the selection, as Windows documents it;
  // not every implementation of the control does so by itself.
  if (index < 0 || index >= ComboItemCount()) {
    // CB_SETCURSEL answers CB_ERR for -1 even when it has cleared the selection, so its result
    // tells nothing and is ignored.
    Call(CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    return kComboError;
  }
  // A selection set this way sends no CBN_SELCHANGE to the parent; a caller that needs the
  // reaction must start it itself.
  const LRESULT selected = Call(CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  return selected < 0 ? kComboError : static_cast<int32_t>(selected);
}

int32_t Win32Window::ComboSelection() const {
  if (!IsCombo()) return kComboError;
  const LRESULT selected = Call(CB_GETCURSEL, 0, 0);
  return selected < 0 ? kComboError : static_cast<int32_t>(selected);
}

Rect Win32Window::ClientRect() const {
  RECT r{};
  if (!GetClientRect(hwnd_, &r)) return Rect{};
  return Rect{r.left, r.top, r.right, r.bottom};
}

// Screen coordinates for a top-level window, the parent's client coordinates for a child: the same
// system Move expects, so a result can be passed back to it. A failed call gives an empty Rect.
Rect Win32Window::WindowRect() const {
  RECT r{};
  if (!GetWindowRect(hwnd_, &r)) return Rect{};
  if (IsChildWindow(hwnd_)) {
    // Maps the two corners in one call, which also keeps left and right in order under a mirrored
    // parent. With the parent's client origin at screen (100, 200), a corner at (110, 220) becomes
    // (10, 20).
    MapWindowPoints(HWND_DESKTOP, GetAncestor(hwnd_, GA_PARENT), reinterpret_cast<POINT*>(&r), 2);
  }
  return Rect{r.left, r.top, r.right, r.bottom};
}

void Win32Window::Move(const Rect& rect, bool repaint) {
  MoveWindow(hwnd_, rect.left, rect.top, rect.Width(), rect.Height(), repaint ? TRUE : FALSE);
}

// The :: is needed: inside the class the plain name finds this method, which takes no handle.
void Win32Window::SetFocus() { ::SetFocus(hwnd_); }

void Win32Window::SetActive() { SetActiveWindow(hwnd_); }

void Win32Window::SetHandler(MessageHandler handler) {
  // Stored before Subclass, so the first message through WrapperProc already finds it. An empty
  // handler becomes null, and Deliver then falls back to default processing while the window stays
  // subclassed.
  handler_ = handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
  Subclass();
}

intptr_t Win32Window::DefaultProcessing(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  WNDPROC proc = original_;
  if (proc == nullptr) {
    // Not subclassed: the window's own procedure is its default.
    proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC));
  }
  if (proc == nullptr) return DefWindowProcW(hwnd_, message, wparam, lparam);
  // The saved value must go through CallWindowProcW and not be called directly: for a window of
  // the other character set the system may hand out a special handle in place of a function
  // address.
  return CallWindowProcW(proc, hwnd_, message, wparam, lparam);
}

LRESULT Win32Window::Deliver(UINT message, WPARAM wparam, LPARAM lparam) {
  // This copy keeps the handler alive for the whole call, even if it replaces itself through
  // SetHandler while it runs.
  const std::shared_ptr<const MessageHandler> handler = handler_;
  if (!handler) return DefaultProcessing(message, wparam, lparam);
  return (*handler)(*this, message, wparam, lparam);
}

intptr_t Win32Window::Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return SendMessageW(hwnd_, message, wparam, lparam);
}

bool Win32Window::Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return PostMessageW(hwnd_, message, wparam, lparam) != FALSE;
}

// ---- WindowTable ------------------------------------------------------------

WindowTable::WindowTable() : instance_(ThisModule()) {}

WindowTable::~WindowTable() {
  std::unordered_map<HWND, std::unique_ptr<Win32Window>> owned;
  std::map<DWORD, std::vector<std::unique_ptr<Win32Window>>> released;
  std::vector<std::unique_ptr<Win32Window>> retired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    by_handle_.clear();
    owned.swap(owned_);
    released.swap(released_);
    retired.swap(retired_);
  }
  // No hook of this program may outlive it.
  for (auto& [thread, routing] : key_routing_) {
    if (routing.hook != nullptr) UnhookWindowsHookEx(routing.hook);
  }
  key_routing_.clear();
  // Each wrapper puts its window's procedure back.
  owned.clear();
  released.clear();
  retired.clear();
  for (const std::wstring& name : classes_) UnregisterClassW(name.c_str(), instance_);
}

Win32Window* WindowTable::Find(HWND hwnd) const {
  if (hwnd == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = by_handle_.find(hwnd);
  return it == by_handle_.end() ? nullptr : it->second;
}

Win32Window* WindowTable::AddOwned(std::unique_ptr<Win32Window> window) {
  Win32Window* raw = window.get();
  const HWND hwnd = raw->hwnd();
  std::lock_guard<std::mutex> lock(mu_);
  // A wrapper left for an earlier window of the same handle (one that was
  // adopted, whose end nobody saw) retires.
  if (const auto it = owned_.find(hwnd); it != owned_.end()) {
    UnmapTree(it->second.get());
    // Kept and not destroyed, since callers may still hold a pointer to it; the table's destructor
    // frees it.
    retired_.push_back(std::move(it->second));
    owned_.erase(it);
  }
  by_handle_[hwnd] = raw;
  owned_[hwnd] = std::move(window);
  return raw;
}

// Lookup and insertion share one lock, so two threads adopting the same handle get the same
// wrapper. The window is not subclassed until SetHandler is called.
Win32Window* WindowTable::Adopt(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  if (const auto it = by_handle_.find(hwnd); it != by_handle_.end()) return it->second;
  if (!IsWindow(hwnd)) return nullptr;
  auto window = std::make_unique<Win32Window>(*this, hwnd, WindowKind::kAdopted, 0, nullptr);
  Win32Window* raw = window.get();
  by_handle_[hwnd] = raw;
  owned_[hwnd] = std::move(window);
  return raw;
}

Win32Window* WindowTable::ChildOf(Win32Window* parent, HWND child) {
  std::lock_guard<std::mutex> lock(mu_);
  // A handle that already has a wrapper, for example an adopted one, keeps it, and the parent does
  // not become its owner.
  if (const auto it = by_handle_.find(child); it != by_handle_.end()) return it->second;
  auto window = std::make_unique<Win32Window>(*this, child, WindowKind::kControl, 0, parent);
  Win32Window* raw = window.get();
  by_handle_[child] = raw;
  // A wrapper cached for an earlier window of the same handle retires.
  std::unique_ptr<Win32Window>& slot = parent->children()[child];
  if (slot) retired_.push_back(std::move(slot));
  slot = std::move(window);
  return raw;
}

// The caller must hold mu_. Children go first, so no handle is left mapped to a wrapper that
// leaves with its parent.
void WindowTable::UnmapTree(Win32Window* window) {
  for (auto& [hwnd, child] : window->children()) UnmapTree(child.get());
  const auto it = by_handle_.find(window->hwnd());
  // The pointer is compared because the system reuses handles: the entry may already belong to a
  // newer wrapper, which must stay.
  if (it != by_handle_.end() && it->second == window) by_handle_.erase(it);
}

// Called from WrapperProc on WM_NCDESTROY, hence on the window's own thread; the wake-up message
// and the released list both rely on that.
void WindowTable::Release(Win32Window* window) {
  std::lock_guard<std::mutex> lock(mu_);
  UnmapTree(window);
  for (ModalEntry* entry : modal_) {
    if (entry->dialog == window->hwnd() && !entry->destroyed) {
      entry->destroyed = true;
      // Posted to the thread and not to the dialog, whose handle is about to become invalid.
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes the loop
    }
  }
  std::unique_ptr<Win32Window> owner;
  if (Win32Window* holder = window->holder()) {
    auto& cache = holder->children();
    // The wrapper is taken only if the cache still holds this very object. One that has been
    // retired is found in neither place, so owner stays null and retired_ keeps it.
    if (const auto it = cache.find(window->hwnd()); it != cache.end() && it->second.get() == window) {
      owner = std::move(it->second);
      cache.erase(it);
    }
  } else if (const auto it = owned_.find(window->hwnd());
             it != owned_.end() && it->second.get() == window) {
    owner = std::move(it->second);
    owned_.erase(it);
  }
  // Parked under this thread's id instead of freed, as calls further up the stack may still be
  // using the wrapper.
  if (owner) released_[GetCurrentThreadId()].push_back(std::move(owner));
}

void WindowTable::FreeReleased() {
  std::vector<std::unique_ptr<Win32Window>> doomed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only this thread's list is taken: the procedure depth is counted per thread, so wrappers
    // released on another thread may still be in use there.
    const auto it = released_.find(GetCurrentThreadId());
    if (it == released_.end()) return;
    doomed.swap(it->second);
    released_.erase(it);
  }
  // The handlers (and what they hold) go outside the lock.
  doomed.clear();
}

void WindowTable::EnterProcedure() { ++t_procedure_depth; }

// True when the outermost call ends. If a handler destroys its own window, the depth is 1 in the
// handler and 2 during WM_NCDESTROY; leaving that gives 1 and frees nothing, and only the
// handler's own return reaches 0.
bool WindowTable::LeaveProcedure() { return --t_procedure_depth == 0; }

bool WindowTable::InProcedure() { return t_procedure_depth > 0; }

// The table keeps only the pointer: the entry must stay alive until PopModal has removed it.
void WindowTable::PushModal(ModalEntry* entry) {
  std::lock_guard<std::mutex> lock(mu_);
  modal_.push_back(entry);
}

void WindowTable::PopModal(ModalEntry* entry) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(modal_, entry);
}

bool WindowTable::EndModal(HWND dialog, intptr_t result) {
  std::lock_guard<std::mutex> lock(mu_);
  // Searches from the newest entry, so the innermost loop of a dialog ends first. Entries already
  // ended are skipped: the first result stands, and a second call with no other open entry for
  // that dialog returns false.
  for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
    ModalEntry* entry = *it;
    if (entry->dialog != dialog || entry->ended || entry->destroyed) continue;
    entry->ended = true;
    entry->result = result;
    // GetMessageW returns only for a posted message: this one wakes the
    // loop when the end came from a sent message or another thread.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return true;
  }
  return false;
}

// Returns a copy made under the lock, since EndModal may be changing the entry from another
// thread.
ModalEntry WindowTable::ReadModal(const ModalEntry* entry) const {
  std::lock_guard<std::mutex> lock(mu_);
  return *entry;
}

void WindowTable::BeginWaitCursor() {
  std::lock_guard<std::mutex> lock(mu_);
  HCURSOR before = SetCursor(SystemCursor(IDC_WAIT));
  // Only the outermost call saves the cursor; a nested one would save the wait cursor itself and
  // EndWaitCursor would later restore that.
  if (cursor_depth_++ == 0) cursor_before_ = before;
}

void WindowTable::EndWaitCursor() {
  std::lock_guard<std::mutex> lock(mu_);
  // An end without a begin is ignored, so the depth cannot go below 0.
  if (cursor_depth_ == 0) return;
  if (--cursor_depth_ == 0) {
    // The saved cursor is null when none was shown before; the arrow stands in for it.
    SetCursor(cursor_before_ != nullptr ? cursor_before_ : SystemCursor(IDC_ARROW));
    cursor_before_ = nullptr;
  }
}

int32_t WindowTable::WaitCursorDepth() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cursor_depth_;
}

bool WindowTable::EnsureClass(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::wstring& known : classes_) {
    if (known == name) return true;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  // The class's own procedure is the system's default: the windows are
  // subclassed once made, and a window that outlives this program's code
  // still has a procedure to run.
  wc.lpfnWndProc = &DefWindowProcW;
  wc.hInstance = instance_;
  wc.hCursor = SystemCursor(IDC_ARROW);
  // The system takes a colour index plus 1 as a class background, so that index 0 is not mistaken
  // for a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = name.c_str();
  // A class that is already registered counts as success.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  classes_.push_back(name);
  return true;
}

WindowTable& Table() {
  // Built on first use, safely even from several threads. Its destructor, run at program end or
  // unload, puts the windows' procedures back.
  static WindowTable table;
  return table;
}

// ---- The window procedure ---------------------------------------------------

void WindowTable::RouteKeys(HWND form, bool on) {
  if (form == nullptr) return;
  const DWORD thread = GetWindowThreadProcessId(form, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  auto found = key_routing_.find(thread);
  if (on) {
    KeyRouting& routing = key_routing_[thread];
    if (std::find(routing.forms.begin(), routing.forms.end(), form) == routing.forms.end()) {
      routing.forms.push_back(form);
    }
    if (routing.hook == nullptr && thread == GetCurrentThreadId()) {
      routing.hook = SetWindowsHookExW(WH_GETMESSAGE, &KeyRoutingHook, nullptr, thread);
    }
    return;
  }
  if (found == key_routing_.end()) return;
  std::vector<HWND>& forms = found->second.forms;
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
  if (forms.empty()) {
    if (found->second.hook != nullptr) UnhookWindowsHookEx(found->second.hook);
    key_routing_.erase(found);
  }
}

HWND WindowTable::RoutedFormOf(HWND hwnd) const {
  std::vector<HWND> forms;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = key_routing_.find(GetCurrentThreadId());
    if (found == key_routing_.end()) return nullptr;
    forms = found->second.forms;
  }
  for (HWND at = hwnd; at != nullptr; at = GetAncestor(at, GA_PARENT)) {
    if (std::find(forms.begin(), forms.end(), at) != forms.end()) return at;
    if (!IsChildWindow(at)) break;  // the walk ends at the top-level window
  }
  return nullptr;
}

LRESULT CALLBACK WrapperProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowTable& table = Table();
  Win32Window* window = table.Find(hwnd);
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);

  WindowTable::EnterProcedure();
  LRESULT result = 0;
  if (message == WM_NCDESTROY) {
    // The window's last message goes to its own procedure, which frees
    // what the system keeps for it; the wrapper goes with the window.
    const WNDPROC original = window->Unsubclass();
    result = original != nullptr ? CallWindowProcW(original, hwnd, message, wparam, lparam)
                                 : DefWindowProcW(hwnd, message, wparam, lparam);
    table.Release(window);
    table.RouteKeys(hwnd, false);
  } else if (message == WM_SETCURSOR && table.WaitCursorDepth() > 0) {
    SetCursor(SystemCursor(IDC_WAIT));
    result = TRUE;
  } else {
    try {
      result = window->Deliver(message, wparam, lparam);
    } catch (...) {
      result = 0;  // no exception leaves a window procedure
    }
  }
  if (WindowTable::LeaveProcedure()) table.FreeReleased();
  return result;
}

}  // namespace kq::platform::ui::win32_internal
