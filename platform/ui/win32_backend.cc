#include "platform/ui/win32_backend.h"

#include "platform/ui/win32_window.h"
// After <windows.h>: the common dialogs are outside WIN32_LEAN_AND_MEAN.
#include <commdlg.h>

#include "platform/ui/default_backend.h"

namespace kq::platform::ui {

using win32_internal::ModalEntry;
using win32_internal::Table;
using win32_internal::Win32Window;
using win32_internal::WindowKind;
using win32_internal::WindowTable;

namespace {

// How long a wait sleeps at most before it asks `done` again.
constexpr DWORD kPollMs = 5;
// The size of a plain top-level window, in pixels.
constexpr int kTopLevelWidth = 640;
constexpr int kTopLevelHeight = 480;
// The class of a top-level window made without a class name.
constexpr wchar_t kDefaultClass[] = L"KqWindow";
// Room for the path a file dialog answers.
constexpr size_t kFileBufferChars = 32768;

HWND HandleOf(const Window* window) {
  return window != nullptr ? static_cast<HWND>(window->NativeHandle()) : nullptr;
}

// The wrapper of `window` when it is one of this program's.
Win32Window* Ours(const Window* window) {
  Win32Window* ours = Table().Find(HandleOf(window));
  return ours == window ? ours : nullptr;
}

// The dialog procedure of every dialog made here: the dialog's messages go
// to its wrapper's handler through the subclassed window procedure; this
// one lets the system set the focus and do the rest.
INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The dialog base units of the template font, measured once on a hidden
// dialog that uses it (MapDialogRect of 4 x 8 units); the system's base
// units when no dialog can be made.
struct BaseUnits {
  int x;
  int y;
};

BaseUnits MeasureBaseUnits() {
  DialogTemplate probe;
  probe.cx = 4;
  probe.cy = 8;
  const std::vector<WORD> memory = win32_internal::BuildDialogTemplate(probe, WS_POPUP);
  HWND hwnd = CreateDialogIndirectParamW(
      Table().instance(), reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()), nullptr, &DialogProc, 0);
  if (hwnd != nullptr) {
    RECT units{0, 0, 4, 8};
    const BOOL mapped = MapDialogRect(hwnd, &units);
    ::DestroyWindow(hwnd);
    if (mapped && units.right > 0 && units.bottom > 0) return BaseUnits{units.right, units.bottom};
  }
  const LONG system = GetDialogBaseUnits();
  return BaseUnits{LOWORD(system), HIWORD(system)};
}

const BaseUnits& DialogBaseUnits() {
  static const BaseUnits units = MeasureBaseUnits();
  return units;
}

// The framework's filter text ("Backup File(*.BAK)|*.BAK||") in the form
// the common dialogs take: every "|" a NUL, ending in two NULs.
std::wstring FilterForDialog(std::wstring_view filter) {
  std::wstring out(filter);
  for (wchar_t& c : out) {
    if (c == L'|') c = L'\0';
  }
  while (out.size() < 2 || out[out.size() - 1] != L'\0' || out[out.size() - 2] != L'\0') {
    out.push_back(L'\0');
  }
  return out;
}

// The default extension without "*." or "." in front ("*.BAK" -> "BAK"):
// the dialogs append it after a dot of their own.
std::wstring DefaultExtension(std::wstring_view text) {
  if (text.starts_with(L"*.")) text.remove_prefix(2);
  if (text.starts_with(L".")) text.remove_prefix(1);
  return std::wstring(text);
}

// The folder a dialog starts in: the initial location when it is a folder,
// else the folder part of it (the location names a file).
std::wstring InitialFolder(const std::wstring& location) {
  if (location.empty()) return location;
  const DWORD attributes = GetFileAttributesW(location.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return location;
  }
  const size_t cut = location.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : location.substr(0, cut);
}

// Whether `hwnd` can take the focus: it exists, is shown, and it and every
// window it lies in are enabled.
bool CanTakeFocus(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd) || !IsWindowVisible(hwnd)) return false;
  for (HWND at = hwnd; at != nullptr; at = GetAncestor(at, GA_PARENT)) {
    if (!IsWindowEnabled(at)) return false;
    if ((GetWindowLongW(at, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return true;
}

// The focus of the calling thread before a box or dialog, given back once
// it closed. The system gives the activation back to the owner, but a
// top-level window that is no dialog then takes the focus itself, and the
// control that had it would be left without.
class KeepFocus {
 public:
  KeepFocus() : focus_(GetFocus()) {}
  ~KeepFocus() {
    if (focus_ != nullptr && GetFocus() != focus_ && CanTakeFocus(focus_)) SetFocus(focus_);
  }
  KeepFocus(const KeepFocus&) = delete;
  KeepFocus& operator=(const KeepFocus&) = delete;

 private:
  const HWND focus_;
};

}  // namespace

Backend& DefaultBackend() {
  static Win32Backend backend;
  return backend;
}

Win32Backend::Win32Backend() = default;

Win32Backend::~Win32Backend() = default;

Window* Win32Backend::CreateFromTemplate(const DialogTemplate& tmpl, Window* parent,
                                         uint32_t style, const Rect& rect, int32_t id) {
  WindowTable& table = Table();
  HWND parent_hwnd = HandleOf(parent);
  if (parent_hwnd != nullptr && !IsWindow(parent_hwnd)) return nullptr;
  const bool child = (style & WS_CHILD) != 0;
  if (child && parent_hwnd == nullptr) return nullptr;
  const bool placed = rect.Width() > 0 && rect.Height() > 0;

  // Made hidden, placed, then shown when asked. A child is a control
  // parent inside its parent (never a popup); a top-level dialog without a
  // place is centred.
  DWORD dialog_style = style & ~static_cast<DWORD>(WS_VISIBLE);
  if (child) {
    dialog_style = (dialog_style & ~static_cast<DWORD>(WS_POPUP)) | DS_CONTROL;
  } else if (!placed) {
    dialog_style |= DS_CENTER;
  }
  const std::vector<WORD> memory = win32_internal::BuildDialogTemplate(tmpl, dialog_style);
  HWND hwnd = CreateDialogIndirectParamW(table.instance(),
                                         reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()),
                                         parent_hwnd, &DialogProc, 0);
  if (hwnd == nullptr) return nullptr;
  if (child) SetWindowLongPtrW(hwnd, GWLP_ID, static_cast<LONG_PTR>(id));
  Win32Window* window = table.AddOwned(
      std::make_unique<Win32Window>(table, hwnd, WindowKind::kDialog, id, nullptr));
  window->Subclass();
  if (placed) MoveWindow(hwnd, rect.left, rect.top, rect.Width(), rect.Height(), FALSE);
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return window;
}

Window* Win32Backend::CreateTopLevel(std::wstring_view class_name, std::wstring_view title) {
  WindowTable& table = Table();
  const std::wstring name = class_name.empty() ? std::wstring(kDefaultClass) : std::wstring(class_name);
  if (!table.EnsureClass(name)) return nullptr;
  HWND hwnd = CreateWindowExW(0, name.c_str(), std::wstring(title).c_str(), WS_OVERLAPPEDWINDOW, 0,
                              0, kTopLevelWidth, kTopLevelHeight, nullptr, nullptr,
                              table.instance(), nullptr);
  if (hwnd == nullptr) return nullptr;
  Win32Window* window = table.AddOwned(
      std::make_unique<Win32Window>(table, hwnd, WindowKind::kTopLevel, 0, nullptr));
  window->Subclass();
  ShowWindow(hwnd, SW_SHOW);
  return window;
}

Window* Win32Backend::AdoptNativeWindow(void* native) {
  return Table().Adopt(static_cast<HWND>(native));
}

void Win32Backend::DestroyWindow(Window* window) {
  WindowTable& table = Table();
  Win32Window* ours = Ours(window);
  if (ours == nullptr) return;
  HWND hwnd = ours->hwnd();
  ::DestroyWindow(hwnd);
  // A window of ours is released on its last message; a control without a
  // procedure of ours is released here.
  if (!IsWindow(hwnd) && table.Find(hwnd) == ours) table.Release(ours);
  if (!WindowTable::InProcedure()) table.FreeReleased();
}

int32_t Win32Backend::MessageBox(Window* owner, std::wstring_view text, std::wstring_view caption,
                                 uint32_t type) {
  KeepFocus focus;
  return MessageBoxW(HandleOf(owner), std::wstring(text).c_str(), std::wstring(caption).c_str(),
                     type);
}

std::optional<std::wstring> Win32Backend::FileDialog(Window* owner, const FileDialogSpec& spec) {
  const std::wstring filter = FilterForDialog(spec.filter);
  const std::wstring extension = DefaultExtension(spec.default_ext);
  const std::wstring folder = InitialFolder(spec.initial_folder);
  std::wstring file(kFileBufferChars, L'\0');
  file.replace(0, std::min(spec.file_name.size(), kFileBufferChars - 1), spec.file_name);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = HandleOf(owner);
  ofn.lpstrFilter = spec.filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(kFileBufferChars);
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  // The module works with full paths: the process keeps its current folder.
  ofn.Flags = spec.options | OFN_EXPLORER | OFN_NOCHANGEDIR;
  KeepFocus focus;
  const BOOL chosen = spec.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  if (!chosen) return std::nullopt;
  return std::wstring(file.c_str());
}

intptr_t Win32Backend::RunModal(Window* dialog) {
  WindowTable& table = Table();
  Win32Window* box = Ours(dialog);
  if (box == nullptr) return -1;  // as DoModal when the dialog cannot be made
  HWND hwnd = box->hwnd();
  KeepFocus focus;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  const bool disable_owner = owner != nullptr && IsWindowEnabled(owner);
  if (disable_owner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);
  SetActiveWindow(hwnd);

  ModalEntry entry;
  entry.dialog = hwnd;
  table.PushModal(&entry);
  for (;;) {
    const ModalEntry state = table.ReadModal(&entry);
    if (state.ended || state.destroyed || !IsWindow(hwnd)) break;
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      break;
    }
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  const ModalEntry state = table.ReadModal(&entry);
  table.PopModal(&entry);
  const intptr_t result = state.ended ? state.result : kIdCancel;

  // The owner is enabled before the dialog hides, so that the activation
  // goes back to it.
  if (disable_owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (!state.destroyed && IsWindow(hwnd)) {
    const bool was_active = GetActiveWindow() == hwnd;
    ShowWindow(hwnd, SW_HIDE);
    if (was_active && owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  }
  return result;
}

void Win32Backend::EndModal(Window* dialog, intptr_t result) {
  Table().EndModal(HandleOf(dialog), result);
}

void Win32Backend::BeginWaitCursor() { Table().BeginWaitCursor(); }

void Win32Backend::EndWaitCursor() { Table().EndWaitCursor(); }

void Win32Backend::WaitDispatching(const std::function<bool()>& done) {
  bool quit = false;
  WPARAM quit_code = 0;
  while (!done()) {
    MSG msg;
    // PeekMessageW also runs the messages that other threads sent.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;  // put back once the wait is over
        quit_code = msg.wParam;
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    if (done()) break;  // a sent message that PeekMessageW ran may have ended it
    MsgWaitForMultipleObjectsEx(0, nullptr, kPollMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

void Win32Backend::DispatchPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Backend::RouteDialogKeys(Window* form, bool on) {
  if (Win32Window* ours = Ours(form)) Table().RouteKeys(ours->hwnd(), on);
}

Rect Win32Backend::DialogUnitsToPixels(int32_t x, int32_t y, int32_t cx, int32_t cy) const {
  const BaseUnits& units = DialogBaseUnits();
  const int32_t left = MulDiv(x, units.x, 4);
  const int32_t top = MulDiv(y, units.y, 8);
  return Rect{left, top, left + MulDiv(cx, units.x, 4), top + MulDiv(cy, units.y, 8)};
}

void* Win32Backend::FindTopLevel(std::wstring_view class_name, std::wstring_view title) const {
  const std::wstring name(class_name);
  const std::wstring text(title);
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, name.c_str(),
                                title.empty() ? nullptr : text.c_str())) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(after, &process);
    if (process == GetCurrentProcessId()) return after;
  }
  return nullptr;
}

void* Win32Backend::FindVisibleTopLevelOfAnyProcess(std::wstring_view title) {
  const std::wstring text(title);
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, nullptr, text.c_str())) != nullptr) {
    if (IsWindowVisible(after)) return after;
  }
  return nullptr;
}

bool Win32Backend::HasQueuedMessages() const {
  return HIWORD(GetQueueStatus(QS_SENDMESSAGE | QS_POSTMESSAGE)) != 0;
}

int32_t Win32Backend::WaitCursorDepth() const { return Table().WaitCursorDepth(); }

}  // namespace kq::platform::ui
