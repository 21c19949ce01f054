/*
 * Fills the record a plug-in reads, creates a main window with a child window for the views, and
 * answers the messages that both receive through one handler. Create fills the record first and
 * makes windows last, so unusable settings fail before a window exists. A wait message dispatches
 * further messages while it runs, so the handlers can be entered again before it returns. The
 * window pointers and the awaited worker are used without a lock, on the user-interface thread;
 * the message log, the observer and the close mark are guarded by mu_.
 */
#include "host/plugin_host.h"

#include <fmt/format.h>

#include <cstring>

#include "host/port_name.h"
#include "host/record_setup.h"
#include "hostapi/host_messages.h"
#include "platform/text.h"
#include "platform/ui/backend.h"

namespace kq::host {
namespace ui = platform::ui;

namespace {

// The size of the views' parent window, in dialog units: the module's form.
constexpr int32_t kParentWidthDu = 380;
constexpr int32_t kParentHeightDu = 263;
// The child-window identifier of the views' parent window.
constexpr int32_t kParentWindowId = 0xE900;

// Tells which messages the host answers itself. WM_CLOSE has to be among them: default processing
// would destroy the window, while its pointer here stayed set.
bool IsHostMessage(uint32_t message) {
  switch (message) {
    case hostapi::kMsgHostState:
    case hostapi::kMsgOpenProgress:
    case hostapi::kMsgWaitWorker:
    case hostapi::kMsgProgress:
    case hostapi::kMsgRestoreDone:
    case hostapi::kMsgExitNotice:
    case ui::kWmClose:
      return true;
    default:
      return false;
  }
}

// Copies a text into a fixed-size record field, or words the error. The limit reported is one less
// than the field's size, as the terminating NUL takes a place.
bool SetText(char16_t* field, const std::wstring& text, const char* what, std::string* error) {
  if (SetRecordText(field, text)) return true;
  *error = fmt::format("the {} is longer than {} characters", what, hostapi::kTextChars - 1);
  return false;
}

}  // namespace

PluginHost::PluginHost()
    : record_(std::make_unique<hostapi::HostRecord>()),
      port_object_(std::make_unique<PortObject>()) {
  // Fields that nothing fills later thus read as zero or null.
  std::memset(record_.get(), 0, sizeof *record_);
}

std::unique_ptr<PluginHost> PluginHost::Create(const PluginHostSettings& settings,
                                               std::string* error) {
  std::unique_ptr<PluginHost> h(new PluginHost());
  hostapi::HostRecord& r = *h->record_;
  h->settings_ = settings;
  // ApplyFlags appends what it applies to this list, so flags left in from the copy would be
  // listed twice.
  h->settings_.flags.clear();
  SetRecordLanguage(r, settings.language_id);
  if (!h->SetLanguageFolder(settings.language_folder, error) ||
      !h->SetSettingsFolder(settings.settings_folder, error) ||
      !h->SetPortName(settings.port_name, error) ||
      !h->SetInterfaceDescription(settings.interface_description, error) ||
      !h->SetModel(settings.model, error)) {
    return nullptr;
  }
  // The settings copied above already hold this kind, which kept SetPortName from deriving one;
  // here it reaches the record.
  if (settings.interface_kind) h->SetInterfaceKind(*settings.interface_kind);
  r.pPort = h->port_object_->port();
  r.pDataStore = h->data_store_.store();
  r.pLock = h->lock_.Native();
  // The defaults go in before the flags, so that the overrides are applied on top of them and are
  // not wiped out.
  EnableAllFilters(r);
  h->filter_item_ = DefaultFilterItem();
  h->data_store_.Put(kFilterItemKey, h->filter_item_);
  if (!h->ApplyFlags(settings.flags, error)) return nullptr;

  ui::Backend& backend = ui::GetBackend();
  h->host_window_ = backend.CreateTopLevel(L"KqHostMainWindow", L"kqhost");
  if (h->host_window_ == nullptr) {
    *error = "the host main window cannot be created";
    return nullptr;
  }
  // The handlers keep a plain pointer. It stays valid when the unique_ptr is moved to the caller,
  // since the object itself does not move, and the destructor destroys the windows.
  PluginHost* self = h.get();
  h->host_window_->SetHandler(
      [self](ui::Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        return self->HandleHostMessage(HostWindowKind::kMain, w, message, wparam, lparam);
      });
  const ui::Rect parent_rect = backend.DialogUnitsToPixels(0, 0, kParentWidthDu, kParentHeightDu);
  // The client area holds the parent window whole: a frame and caption
  // (a real window has them, a headless one not) come on top of it.
  h->host_window_->Move(ui::Rect{0, 0, parent_rect.Width(), parent_rect.Height()}, false);
  // The frame is what the window has beyond its client area. If 600 x 400 is needed and the client
  // area comes out as 584 x 361, the frame is 16 x 39, and the second Move asks for 616 x 439.
  const ui::Rect outer = h->host_window_->WindowRect();
  const ui::Rect inner = h->host_window_->ClientRect();
  const int32_t frame_width = outer.Width() - inner.Width();
  const int32_t frame_height = outer.Height() - inner.Height();
  if (frame_width > 0 || frame_height > 0) {
    h->host_window_->Move(ui::Rect{0, 0, parent_rect.Width() + frame_width,
                                   parent_rect.Height() + frame_height},
                          false);
  }
  h->host_window_->Show(true);

  ui::DialogTemplate pane;
  pane.id = kParentWindowId;
  pane.style = ui::kWsChild | ui::kWsVisible;
  pane.cx = kParentWidthDu;
  pane.cy = kParentHeightDu;
  h->parent_window_ = backend.CreateFromTemplate(pane, h->host_window_,
                                                 ui::kWsChild | ui::kWsVisible, parent_rect,
                                                 kParentWindowId);
  if (h->parent_window_ == nullptr) {
    *error = "the parent window of the views cannot be created";
    return nullptr;  // the destructor destroys the host main window
  }
  h->parent_window_->SetHandler(
      [self](ui::Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        return self->HandleHostMessage(HostWindowKind::kParent, w, message, wparam, lparam);
      });
  h->parent_window_->Show(true);
  return h;
}

// The progress window is top-level and not a child of the main window, so it is closed separately.
// All this happens before the members are destroyed, so a message handled during the teardown
// still finds them.
PluginHost::~PluginHost() {
  ui::Backend& backend = ui::GetBackend();
  CloseProgressWindow();
  // The host main window takes its child, the parent window, with it.
  if (host_window_ != nullptr) backend.DestroyWindow(host_window_);
  host_window_ = nullptr;
  parent_window_ = nullptr;
}

void PluginHost::SetLanguageId(int32_t id) {
  SetRecordLanguage(*record_, id);
  settings_.language_id = id;
}

bool PluginHost::SetLanguageFolder(const std::wstring& folder, std::string* error) {
  if (!SetText(record_->szLanguageFolder, folder, "language folder", error)) return false;
  settings_.language_folder = folder;
  return true;
}

bool PluginHost::SetSettingsFolder(const std::wstring& folder, std::string* error) {
  if (!SetText(record_->szSettingsFolder, folder, "settings folder", error)) return false;
  settings_.settings_folder = folder;
  return true;
}

bool PluginHost::SetPortName(const std::wstring& port_name, std::string* error) {
  // An empty name means no port and is stored without parsing.
  if (!port_name.empty()) {
    std::string why;
    if (!ParsePortName(port_name, &why)) {
      *error = fmt::format("cannot use port '{}': {}", platform::WideToUtf8(port_name), why);
      return false;
    }
  }
  if (!SetText(record_->port.szPortName, port_name, "port name", error)) return false;
  settings_.port_name = port_name;
  // A kind given explicitly wins: after SetInterfaceKind(1), a later tcp: port leaves the record
  // at 1 instead of changing it to 4.
  if (!settings_.interface_kind) record_->nInterfaceKind = InterfaceKindOfPort(port_name);
  return true;
}

// From this call on, SetPortName no longer derives the kind from the port name.
void PluginHost::SetInterfaceKind(int32_t kind) {
  settings_.interface_kind = kind;
  record_->nInterfaceKind = kind;
}

bool PluginHost::SetInterfaceDescription(const std::wstring& text, std::string* error) {
  if (!SetText(record_->szInterfaceDescription, text, "interface description", error)) {
    return false;
  }
  settings_.interface_description = text;
  return true;
}

bool PluginHost::SetModel(const std::wstring& model, std::string* error) {
  if (!SetText(record_->szModelName, model, "model name", error)) return false;
  settings_.model = model;
  return true;
}

bool PluginHost::ApplyFlags(const std::vector<std::string>& assignments, std::string* error) {
  // Apply to copies, so that a bad assignment leaves the record as it was.
  hostapi::HostRecord scratch = *record_;
  std::vector<uint8_t> item = filter_item_;
  if (!ApplyFilterFlags(assignments, "flags", scratch, &item, error)) return false;
  // The trial run started from the same record and item and succeeded, so the result is not looked
  // at again.
  ApplyFilterFlags(assignments, "flags", *record_, &filter_item_, error);
  // The filters live both in the record and in this data item, so the store is given the changed
  // bytes as well.
  data_store_.Put(kFilterItemKey, filter_item_);
  settings_.flags.insert(settings_.flags.end(), assignments.begin(), assignments.end());
  return true;
}

void PluginHost::SetHostState(int32_t state) { settings_.host_state = state; }

void PluginHost::SetRefuseProgress(bool refuse) { settings_.refuse_progress = refuse; }

// Filter bytes put in directly also become the base for later ApplyFlags calls. The store gets
// them as given, while the working copy is cut or padded with zeros to kFilterItemSize; the next
// ApplyFlags stores that resized copy. The filters in the record are not touched here.
void PluginHost::PutDataItem(int32_t key, const std::vector<uint8_t>& bytes) {
  data_store_.Put(key, bytes);
  if (key == kFilterItemKey) {
    filter_item_ = bytes;
    filter_item_.resize(kFilterItemSize, 0);
  }
}

// Without a port name the port object is not touched at all, and a failed selection is returned
// without trying to open.
int32_t PluginHost::ConnectPrinter() {
  if (settings_.port_name.empty()) return kPortNotOpen;
  const int32_t rc = port_object_->SelectPort(&record_->port);
  if (rc != kPortOk) return rc;
  return port_object_->Open(0);
}

void PluginHost::WaitIdle() {
  ui::Backend& backend = ui::GetBackend();
  // A worker is set only while WaitForWorker is running, so this branch is for calls made from
  // inside that wait, such as from an observer or a dispatched message. The member is read afresh
  // on each check because nested waits change it.
  if (waited_worker_ != nullptr) {
    backend.WaitDispatching([this] {
      return waited_worker_ == nullptr ||
             platform::WaitForNativeHandle(waited_worker_, 0) != platform::WaitResult::kTimedOut;
    });
  }
  backend.DispatchPending();
}

void PluginHost::SetObserver(PluginHostObserver* observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = observer;
}

// Returns a copy made under the lock, so messages recorded later do not alter what the caller
// holds.
std::vector<HostMessage> PluginHost::Messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

bool PluginHost::CloseRequested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return close_requested_;
}

// Logs a message and then tells the observer. The log and the close mark are updated first, so the
// observer already finds the message in Messages().
void PluginHost::Record(const HostMessage& message) {
  PluginHostObserver* observer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
    if (message.message == ui::kWmClose) close_requested_ = true;
    observer = observer_;
  }
  // Called with the lock released: an observer that calls Messages(), CloseRequested() or
  // SetObserver() would otherwise lock the same non-recursive mutex twice.
  if (observer != nullptr) observer->OnHostMessage(message);
}

intptr_t PluginHost::HandleHostMessage(HostWindowKind kind, ui::Window& window, uint32_t message,
                                       uintptr_t wparam, intptr_t lparam) {
  if (!IsHostMessage(message)) return window.DefaultProcessing(message, wparam, lparam);
  HostMessage m{kind, message, wparam, lparam, 0};
  switch (message) {
    case hostapi::kMsgHostState:
      // A non-zero wparam is written through as a pointer, so it must be the address of an int32_t
      // in this process. With zero, the sender gets the state from the answer alone.
      if (wparam != 0) *reinterpret_cast<int32_t*>(wparam) = settings_.host_state;
      m.answer = settings_.host_state;
      Record(m);
      return m.answer;
    case hostapi::kMsgOpenProgress:
      m.answer = OpenProgressWindow();
      Record(m);
      return m.answer;
    case hostapi::kMsgWaitWorker:
      // Recorded before the wait, unlike the messages above, whose answer has to be worked out
      // first.
      Record(m);
      WaitForWorker(reinterpret_cast<const void*>(wparam));
      // This runs even if there was no worker to wait for, so a wait message always ends the
      // progress display.
      CloseProgressWindow();
      return 0;
    case hostapi::kMsgProgress:
    case hostapi::kMsgRestoreDone:
    case hostapi::kMsgExitNotice:
    case ui::kWmClose:
    default:
      // WM_CLOSE is recorded, never acted on: the program decides.
      Record(m);
      return 0;
  }
}

// The progress window answers only the progress message; the others, WM_CLOSE included, get
// default processing and leave no record.
intptr_t PluginHost::HandleProgressMessage(ui::Window& window, uint32_t message,
                                           uintptr_t wparam, intptr_t lparam) {
  if (message != hostapi::kMsgProgress) return window.DefaultProcessing(message, wparam, lparam);
  Record(HostMessage{HostWindowKind::kProgress, message, wparam, lparam, 0});
  return 0;
}

// Returns the new window's native handle, or 0 if progress is refused or the window cannot be
// created. At most one progress window is tracked, so an earlier one is closed before its pointer
// is overwritten.
intptr_t PluginHost::OpenProgressWindow() {
  if (settings_.refuse_progress) return 0;
  CloseProgressWindow();  // one left by a run that never waited
  progress_window_ = ui::GetBackend().CreateTopLevel(L"KqHostProgress", L"Progress");
  if (progress_window_ == nullptr) return 0;
  progress_window_->SetHandler(
      [this](ui::Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        return HandleProgressMessage(w, message, wparam, lparam);
      });
  progress_window_->Show(true);
  return reinterpret_cast<intptr_t>(progress_window_->NativeHandle());
}

void PluginHost::WaitForWorker(const void* start_record) {
  const auto* start = static_cast<const hostapi::WorkerStartRecord*>(start_record);
  // The record holds the address of the thread handle, not the handle, so it takes two steps to
  // reach. A null at any step means there is nothing to wait for.
  void* worker = start != nullptr && start->thread != nullptr ? *start->thread : nullptr;
  if (worker == nullptr) return;
  // Messages dispatched during the wait can start another one. With A awaited and then B from
  // inside it, waited_worker_ goes A, B, A and finally null, so WaitIdle sees the innermost
  // worker.
  void* outer = waited_worker_;
  waited_worker_ = worker;
  // A handle that cannot be waited on ends the wait rather than hanging it.
  ui::GetBackend().WaitDispatching([worker] {
    // A zero timeout makes this a poll, which leaves the thread free to dispatch the worker's
    // messages between checks.
    return platform::WaitForNativeHandle(worker, 0) != platform::WaitResult::kTimedOut;
  });
  waited_worker_ = outer;
}

void PluginHost::CloseProgressWindow() {
  if (progress_window_ == nullptr) return;
  ui::Window* w = progress_window_;
  // Cleared before the window is destroyed, so that a call arriving during the destruction returns
  // at once and does not destroy it again.
  progress_window_ = nullptr;
  ui::GetBackend().DestroyWindow(w);
}

}  // namespace kq::host
