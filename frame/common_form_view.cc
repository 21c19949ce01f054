/*
 * Runs a form as a child window and ties the life of the view object to that window. Create
 * installs a handler that feeds WindowProc, which passes control commands to OnCommand and can
 * delete the view when its window is destroyed. Deletion goes through Dispose, which waits for
 * EndCommand while a command is still running, so code on the stack keeps a live object. Language
 * look-ups, plug-in data access, closing the host and reconnecting the printer all reach the host
 * through the controller in m_pCtrl, and handle its absence with an error code, a default or no
 * action.
 */
#include "frame/common_form_view.h"

#include <algorithm>
#include <string>

#include "frame/form_view_ctrl.h"
#include "hostapi/data_store.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kq::frame {
namespace {

using platform::ui::GetBackend;
using platform::ui::Window;

constexpr wchar_t kDefaultInfoText[] = L"Settings were changed successfully.";
constexpr wchar_t kDefaultWarningText[] = L"Failed to change settings.";
constexpr wchar_t kDefaultSaveQuestion[] =
    L"Do you want to save your changes to the settings to the printer?";
constexpr wchar_t kClosingNotice[] = L"Could not find the required files.\nClosing application.";
constexpr wchar_t kEnglishNotice[] =
    L"Could not find the required files.\nDisplaying the screen in English.";
constexpr wchar_t kCommunicationError[] = L"Communication error.";

// Leaves `window` with the default processing alone, for a view that is
// deleted while its window still gets messages.
void ForgetView(Window& window) {
  // The handler captures nothing, so it stays valid after the view object is gone.
  window.SetHandler([](Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return w.DefaultProcessing(message, wparam, lparam);
  });
}

// Ten tries with 500 ms after each failure make up to 5000 ms of sleeping, besides the time spent
// in Open itself.
constexpr int32_t kReconnectOpenTries = 10;
constexpr uint32_t kReconnectOpenWaitMs = 500;
// The key of the translated text in the message map of m_langApp.
constexpr int32_t kCommunicationErrorMessage = 5;

int32_t Box(Window* owner, const wchar_t* text, uint32_t type) {
  return GetBackend().MessageBox(owner, text, kBoxCaption, type);
}

// The language folder and identifier that every look-up passes; an empty
// folder (nothing is found) without a record.
struct LanguageSource {
  std::wstring folder;
  int32_t lang_id = lang::kEnglishLangId;
};

// Copies the text and identifier out of the record, so a later change to the record does not alter
// a source already taken.
LanguageSource SourceOf(const hostapi::HostRecord* record) {
  LanguageSource source;
  if (record != nullptr) {
    source.folder = platform::FromField(record->szLanguageFolder, hostapi::kTextChars);
    source.lang_id = record->nLanguageId;
  }
  return source;
}

// Guards each use of the port's function pointers; a null port counts as not ready.
bool PortReady(const hostapi::PrinterPort* port) { return port != nullptr && port->nReady != 0; }

}  // namespace

CCommonFormView::CCommonFormView(int32_t template_id) : m_nTemplateId(template_id) {}

CCommonFormView::~CCommonFormView() {
  // The entry is set to null rather than erased, so the other views keep their indexes in the
  // controller's array.
  if (m_pCtrl != nullptr) {
    std::replace(m_pCtrl->m_arrViews.begin(), m_pCtrl->m_arrViews.end(),
                 static_cast<CCommonFormView*>(this), static_cast<CCommonFormView*>(nullptr));
  }
  // A view deleted while its window exists takes the window with it; the
  // window must not call into the deleted view.
  if (Window* window = m_pWnd; window != nullptr) {
    // The window is forgotten before it is destroyed. When the deletion comes from kWmDestroy,
    // m_pWnd is already null and this block is skipped, so the window is not destroyed twice.
    m_pWnd = nullptr;
    m_bAutoDelete = 0;
    ForgetView(*window);
    // An exception leaving a destructor would end the program, so a failure to destroy the window
    // is swallowed.
    try {
      GetBackend().DestroyWindow(window);
    } catch (...) {
    }
  }
}

platform::ui::DialogTemplate CCommonFormView::FormTemplate() const {
  platform::ui::DialogTemplate tmpl;
  tmpl.id = m_nTemplateId;
  tmpl.style = platform::ui::kWsChild;
  return tmpl;
}

bool CCommonFormView::Create(uint32_t style, const platform::ui::Rect& rect, Window* parent,
                             int32_t id) {
  // A view has one window at a time; a second call leaves the existing one untouched and reports
  // failure.
  if (m_pWnd != nullptr) return false;
  Window* window = GetBackend().CreateFromTemplate(FormTemplate(), parent, style, rect, id);
  if (window == nullptr) return false;
  m_pWnd = window;
  // The handler holds a plain pointer to the view, which is why each path that deletes the view
  // must first replace the handler through ForgetView or have no window left.
  window->SetHandler([this](Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return WindowProc(w, message, wparam, lparam);
  });
  // The host's message loop is not a dialog's: the form routes its own
  // keyboard (Tab, Enter, Space, arrows) for as long as its window exists.
  GetBackend().RouteDialogKeys(window, true);
  return true;
}

// Only the end of the outermost command may delete. With two nested commands and a Dispose in the
// inner one, the first call takes the depth from 2 to 1 and returns false; the second reaches 0,
// deletes the view and returns true.
bool CCommonFormView::EndCommand() {
  if (m_nCommandDepth > 0) --m_nCommandDepth;
  if (m_nCommandDepth > 0 || !m_bDeletePending) return false;
  delete this;
  return true;
}

// Needs a view allocated with new. During a command it only records the wish, and EndCommand
// carries it out.
void CCommonFormView::Dispose() {
  if (m_nCommandDepth > 0) {
    m_bDeletePending = true;
    return;
  }
  delete this;
}

void CCommonFormView::WaitForRunEnd() {
  // The thread is looked up again on every check because messages dispatched during the wait may
  // change m_comm. Wait(0) only polls, and no thread at all counts as ended.
  auto ended = [this] {
    platform::Thread* thread = m_comm.m_thread.get();
    return thread == nullptr || thread->Wait(0) == platform::WaitResult::kSignalled;
  };
  if (!ended()) GetBackend().WaitDispatching(ended);
}

intptr_t CCommonFormView::WindowProc(Window& window, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam) {
  switch (message) {
    case platform::ui::kWmCommand:
      // The low 16 bits are the control and the next 16 the notification: 0x00010005 gives id 5
      // and code 1.
      OnCommand(static_cast<int32_t>(wparam & 0xFFFF), static_cast<uint32_t>((wparam >> 16) & 0xFFFF));
      return 0;
    case platform::ui::kWmSize: {
      const intptr_t result = window.DefaultProcessing(message, wparam, lparam);
      Window* parent = window.Parent();
      if (window.IsVisible() && parent != nullptr) {
        const platform::ui::Rect own = window.ClientRect();
        const platform::ui::Rect area = parent->ClientRect();
        // One larger dimension is enough to take over the parent's whole area. A 300 by 200 view
        // in a 400 by 150 parent becomes 400 by 150, so its height shrinks.
        if (area.Width() > own.Width() || area.Height() > own.Height()) {
          window.Move(area, false);
        } else {
          window.Move(own, false);
        }
      }
      return result;
    }
    case platform::ui::kWmDestroy: {
      const intptr_t result = window.DefaultProcessing(message, wparam, lparam);
      if (&window == m_pWnd) {
        m_pWnd = nullptr;
        if (m_bAutoDelete != 0) {
          // A window gets messages after its kWmDestroy: its controls are
          // destroyed after it and tell it so (a combo box or edit losing
          // the focus sends a command). They must not reach the deleted view.
          ForgetView(window);
          // This may delete the view, so nothing after it may touch a member; the result returned
          // below is a local.
          Dispose();
        }
      }
      return result;
    }
    default:
      return window.DefaultProcessing(message, wparam, lparam);
  }
}

hostapi::HostRecord* CCommonFormView::HostRecord() const {
  return m_pCtrl != nullptr ? m_pCtrl->m_pHostRecord : nullptr;
}

Window* CCommonFormView::HostWindow() const {
  return m_pCtrl != nullptr ? m_pCtrl->m_pHostWnd : nullptr;
}

void CCommonFormView::OnInitialUpdate() {
  const LanguageSource source = SourceOf(HostRecord());
  // A negative result means that no language file was found, so there is no section to load.
  if (m_langApp.FindLanguageFile(source.folder, source.lang_id, lang::kEnglishLangId) >= 0) {
    m_langApp.LoadSection(L"KQ_UTILITY_APP");
  }
  LoadPluginLanguage();
}

void CCommonFormView::OnCommand(int32_t /*id*/, uint32_t /*code*/) {}

int32_t CCommonFormView::HasUnsavedChanges() { return 0; }
int32_t CCommonFormView::SaveChanges() { return 1; }
int32_t CCommonFormView::SaveChangesAlt() { return 1; }
void CCommonFormView::OnViewShown() {}
int32_t CCommonFormView::ReadPrinterSettings() { return 1; }

int32_t CCommonFormView::GetReconnectTiming(ReconnectTiming* out) {
  if (out == nullptr) return 0;
  int32_t initial_wait = 1000;
  // Both conditions must hold: interface kind 4 and a description containing one of the two names,
  // matched with case. Kind 4 with "Wi-Fi adapter" gives 15000, while the same text with another
  // kind stays at 1000.
  if (const hostapi::HostRecord* record = HostRecord();
      record != nullptr && record->nInterfaceKind == 4) {
    const std::wstring description =
        platform::FromField(record->szInterfaceDescription, hostapi::kTextChars);
    if (description.find(L"RZ-N") != std::wstring::npos ||
        description.find(L"Wi-Fi") != std::wstring::npos) {
      initial_wait = 15000;
    }
  }
  out->nInitialWaitMs = initial_wait;
  out->nTries = 30;
  out->nIntervalMs = 1000;
  return 1;
}

// The plug-in data header's size field lies at byte 12, so a write needs
// at least 16 bytes of data.
int32_t CCommonFormView::WritePluginDataOf(int32_t key, void* data, int32_t size) {
  hostapi::HostRecord* record = HostRecord();
  if (record == nullptr || data == nullptr || size < 16) return -1;
  return hostapi::WritePluginData(record->pDataStore, key, data, size);
}

int32_t CCommonFormView::WriteOwnPluginData(void* data, int32_t size) {
  // The controller is checked first because the key is read from it. The call then goes through
  // the virtual WritePluginDataOf, so an override of that covers both ways of writing.
  if (m_pCtrl == nullptr) return -1;
  return WritePluginDataOf(m_pCtrl->m_nPluginId, data, size);
}

int32_t CCommonFormView::ReadPluginDataOf(int32_t key, void* buffer, uint32_t capacity) {
  const hostapi::HostRecord* record = HostRecord();
  // A null buffer is accepted only with a capacity of 0.
  if (record == nullptr || (buffer == nullptr && capacity != 0)) return -1;
  return hostapi::ReadPluginData(record->pDataStore, key, buffer, capacity);
}

int32_t CCommonFormView::ReadOwnPluginData(void* buffer, uint32_t capacity) {
  if (m_pCtrl == nullptr) return -1;
  return ReadPluginDataOf(m_pCtrl->m_nPluginId, buffer, capacity);
}

void CCommonFormView::RequestHostClose() {
  // The message is posted, not sent, so the caller finishes its own work before the host handles
  // the close.
  if (Window* host = HostWindow(); host != nullptr) host->Post(platform::ui::kWmClose, 0, 0);
}

int32_t CCommonFormView::ShowInfoBox(Window* owner, const wchar_t* text) {
  return Box(owner, text != nullptr ? text : kDefaultInfoText,
             platform::ui::kMbOk | platform::ui::kMbIconInformation);
}

int32_t CCommonFormView::ShowWarningBox(Window* owner, const wchar_t* text) {
  return Box(owner, text != nullptr ? text : kDefaultWarningText,
             platform::ui::kMbOk | platform::ui::kMbIconWarning);
}

int32_t CCommonFormView::AskSaveYesNoCancel(Window* owner, const wchar_t* text) {
  return Box(owner, text != nullptr ? text : kDefaultSaveQuestion,
             platform::ui::kMbYesNoCancel | platform::ui::kMbIconQuestion);
}

int32_t CCommonFormView::AskSaveYesNo(Window* owner, const wchar_t* text) {
  return Box(owner, text != nullptr ? text : kDefaultSaveQuestion,
             platform::ui::kMbYesNo | platform::ui::kMbIconQuestion);
}

int32_t CCommonFormView::ShowWarningIfText(Window* owner, const wchar_t* text) {
  if (text == nullptr) return platform::ui::kIdCancel;
  return Box(owner, text, platform::ui::kMbOk | platform::ui::kMbIconWarning);
}

int32_t CCommonFormView::ReconnectPort() {
  hostapi::HostRecord* record = HostRecord();
  if (m_pCtrl == nullptr || record == nullptr) return kReconnectNoController;
  hostapi::PrinterPort* port = record->pPort;
  if (port == nullptr || port->ops == nullptr) return kReconnectRefused;

  // The port is closed before it is selected and checked again, then reopened. Readiness is tested
  // anew before SelectPort, CheckPort and CheckStatus, because an earlier call may have changed
  // it.
  if (port->ops->Close != nullptr) port->ops->Close(port);
  if (!PortReady(port) || port->SelectPort == nullptr || port->SelectPort(&record->port) != 0) {
    return kReconnectRefused;
  }
  if (!PortReady(port) || port->CheckPort == nullptr || port->CheckPort(&record->port) != 0) {
    return kReconnectRefused;
  }

  bool opened = false;
  for (int32_t i = 0; i < kReconnectOpenTries && !opened; ++i) {
    // A missing Open function counts as a failed try, so it ends in kReconnectUnreachable after
    // all the waits.
    opened = port->ops->Open != nullptr && port->ops->Open(port, 0) == 0;
    if (!opened) platform::Sleep(kReconnectOpenWaitMs);
  }
  if (!opened) {
    // The English text is the starting value; the look-up empties it first,
    // so a language file without the message shows an empty box, as every
    // other box of the module does.
    std::wstring text = kCommunicationError;
    m_langApp.GetText(m_langApp.m_mapMessage, kCommunicationErrorMessage, &text);
    ShowWarningBox(m_pWnd != nullptr ? m_pWnd->Parent() : nullptr, text.c_str());
    return kReconnectUnreachable;
  }

  if (!PortReady(port) || port->CheckStatus == nullptr || port->CheckStatus() != 0) {
    return kReconnectRefused;
  }
  return 0;
}

int32_t CCommonFormView::LoadPluginLanguage() {
  hostapi::HostRecord* record = HostRecord();
  const LanguageSource source = SourceOf(record);
  const int32_t r =
      m_langView.FindLanguageFile(source.folder, source.lang_id, lang::kEnglishLangId);

  std::wstring message;
  bool close = false;
  // The look-up result picks the path: -1 shows the closing notice, asks the host to close and
  // loads nothing; 1 switches the record to English; any other result shows no notice.
  if (r == -1) {
    message = kClosingNotice;
    close = true;
  }
  if (r == 1) {
    // The flag belongs to this view and limits the notice to one showing, while the record is
    // switched to English each time the result is 1.
    if (m_bEnglishNoticeShown == 0) {
      message = kEnglishNotice;
      m_bEnglishNoticeShown = 1;
    }
    if (record != nullptr) {
      record->nLanguageId = lang::kEnglishLangId;
      platform::CopyToField(record->szLanguageCode, hostapi::kTextChars, L"0409");
    }
  }
  if (!message.empty()) {
    ShowWarningBox(nullptr, message.c_str());
    if (close) {
      RequestHostClose();
      return r;
    }
  }
  if (r >= 0) m_langView.LoadSection(L"KQUSTGSAV_RST_DLL");
  return r;
}

int32_t LoadLanguageSections(CCommonFormView* view, lang::CLangResMgr* const* managers,
                             const wchar_t* const* names) {
  if (managers == nullptr || managers[0] == nullptr) return -1;
  const LanguageSource source = SourceOf(view != nullptr ? view->HostRecord() : nullptr);
  // Stops at the first manager without a file: if the second of three fails, the first stays
  // loaded and the third is not touched. A non-null `names` needs an entry for each manager,
  // though an entry may be null.
  for (size_t i = 0; managers[i] != nullptr; ++i) {
    const int32_t r =
        managers[i]->FindLanguageFile(source.folder, source.lang_id, lang::kEnglishLangId);
    if (r == -1) {
      Box(nullptr, kClosingNotice, platform::ui::kMbOk | platform::ui::kMbIconWarning);
      return -1;
    }
    const wchar_t* name = names != nullptr ? names[i] : nullptr;
    managers[i]->LoadSection(name != nullptr ? name : L"");
  }
  return 0;
}

}  // namespace kq::frame
