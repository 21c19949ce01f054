#include "frame/form_view_ctrl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "frame/image_engine.h"
#include "platform/text.h"
#include "platform/ui/backend.h"

namespace kq::frame {
namespace {

using platform::ui::Window;

// Read only when the controller creates its views; constant-initialised, so
// a module's static initialiser may set it in any order.
ViewFactory g_view_factory = nullptr;

constexpr wchar_t kDefaultSaveQuestion[] =
    L"Do you want to save your changes to the settings to the printer?";

// Style bits that the views' windows get beyond their parent's.
constexpr uint32_t kViewExtraStyle = 0x00000400;

// Without a record the engine calls receive a null port instead of reading through a null pointer.
hostapi::PrinterPort* PortOf(const hostapi::HostRecord* record) {
  return record != nullptr ? record->pPort : nullptr;
}

}  // namespace

// Takes effect at the next CreateViewObjects; null brings back the plain CSingleFormView.
void SetViewFactory(ViewFactory factory) { g_view_factory = factory; }

// ---- CFormViewCtrl ---------------------------------------------------------

CFormViewCtrl::CFormViewCtrl() = default;

// A derived controller's destructor has already run here, so its session and library are gone
// before this handle and the views are.
CFormViewCtrl::~CFormViewCtrl() {
  CloseImageEngine(&m_hEngine);
  DestroyViews();
}

int32_t CFormViewCtrl::SetDefaultData(int32_t /*data*/) { return 1; }

int32_t CFormViewCtrl::GetDependData(int32_t /*key*/, int32_t* out) {
  if (out == nullptr) return kFrameNullArgument;
  *out = 0;
  return 1;
}

// Zero means success to Initialize, so a controller without a library of its own carries on.
int32_t CFormViewCtrl::LoadEngine() { return 0; }
void CFormViewCtrl::NotifyViewShown() {}
void CFormViewCtrl::PrepareViews() { m_bPrepared = 0; }
void CFormViewCtrl::CreateViewObjects() {}

PluginDataHeader* CFormViewCtrl::GetDataHeader(PluginDataHeader* out) {
  return MakeDataHeader(out, m_nPluginId, m_nPluginVersion, m_nPluginDataSize);
}

// The whole record is cleared first, so bytes not set below are zero. The tag becomes "PND" with
// its terminator.
PluginDataHeader* CFormViewCtrl::MakeDataHeader(PluginDataHeader* out, int32_t id,
                                                int32_t version, int32_t size) {
  if (out == nullptr) return nullptr;
  std::memset(out, 0, sizeof *out);
  out->tag[0] = 'P';
  out->tag[1] = 'N';
  out->tag[2] = 'D';
  out->tag[3] = 0;
  out->nId = id;
  out->nVersion = version;
  out->nSize = size;
  return out;
}

// The record is stored before the repeat check, so even a refused second call replaces it, and
// LoadEngine can read its port. A nonzero LoadEngine result is returned as it is; m_bInitialized
// is still 0 then, so the host may try again.
int32_t CFormViewCtrl::Initialize(Window* host_window, Window* parent_window,
                                  hostapi::HostRecord* record) {
  m_pHostRecord = record;
  if (m_bInitialized != 0) return kFrameAlreadyInitialised;
  if (const int32_t r = LoadEngine(); r != 0) return r;
  m_pParentWnd = parent_window;
  m_pHostWnd = host_window;
  // A handle that InitializeEngine opened earlier is kept, not opened twice.
  if (m_hEngine == nullptr) {
    m_hEngine = OpenImageEngine(PortOf(record));
    if (m_hEngine == nullptr) return kFrameNoEngine;
  }
  PrepareViews();
  CreateViewObjects();
  CreateViewWindows();
  // The first view starts as the active one; -1 makes GetActiveView return null.
  m_nActiveView = m_arrViews.empty() ? -1 : 0;
  m_bInitialized = 1;

  std::wstring folder;
  int32_t lang_id = lang::kEnglishLangId;
  if (record != nullptr) {
    folder = platform::FromField(record->szLanguageFolder, hostapi::kTextChars);
    lang_id = record->nLanguageId;
  }
  // Neither look-up's result is checked, so a missing language file does not fail the
  // initialisation.
  m_langCommon.FindLanguageFile(folder, lang_id, lang::kEnglishLangId);
  m_langCommon.LoadSection(L"PLUGIN_COMMON");
  return 0;
}

void CFormViewCtrl::CreateViewWindows() {
  // The parent's style with the child bits set (or-ed: a parent that is
  // itself a child window keeps a valid style).
  uint32_t style = platform::ui::kWsChild | kViewExtraStyle;
  platform::ui::Rect rect;
  if (m_pParentWnd != nullptr) {
    style |= m_pParentWnd->Style();
    rect = m_pParentWnd->ClientRect();
  }
  // The controller, engine handle and ownership flag are set before Create, because messages can
  // reach the view while its window is being made. A view whose window fails stays in the array,
  // and DestroyViews deletes it directly.
  for (CCommonFormView* view : m_arrViews) {
    if (view == nullptr) continue;
    view->m_pCtrl = this;
    view->m_comm.m_hEngine = m_hEngine;
    view->m_bAutoDelete = 1;
    if (view->Create(style, rect, m_pParentWnd, view->m_nTemplateId)) {
      view->GetWindow()->Show(false);
    }
  }
}

void CFormViewCtrl::DestroyViews() {
  while (!m_arrViews.empty()) {
    CCommonFormView* view = m_arrViews.front();
    if (view != nullptr && view->GetWindow() != nullptr) {
      // The view deletes itself with its window and clears its entry.
      platform::ui::GetBackend().DestroyWindow(view->GetWindow());
      if (!m_arrViews.empty() && m_arrViews.front() == view) view->Dispose();
    } else {
      delete view;  // a view whose window was never made
    }
    if (!m_arrViews.empty()) m_arrViews.erase(m_arrViews.begin());
  }
  m_nActiveView = -1;
}

// Opens the handle alone, from the port of the record passed in, which is not stored. No view is
// created.
int32_t CFormViewCtrl::InitializeEngine(hostapi::HostRecord* record) {
  if (m_hEngine != nullptr) return 0;
  m_hEngine = OpenImageEngine(PortOf(record));
  return m_hEngine != nullptr ? 0 : kFrameNoEngine;
}

void CFormViewCtrl::WaitForRuns() {
  // A copy: a view may leave the array while messages are dispatched.
  const std::vector<CCommonFormView*> views = m_arrViews;
  for (CCommonFormView* view : views) {
    if (view != nullptr && std::find(m_arrViews.begin(), m_arrViews.end(), view) !=
                               m_arrViews.end()) {
      view->WaitForRunEnd();
    }
  }
}

int32_t CFormViewCtrl::Finalize() {
  if (m_bInitialized == 0) return kFrameNotInitialised;
  // A host that finalises while a run is on (its window closed meanwhile)
  // gets the answer once the worker has ended, never while it still uses
  // the host's printer and record.
  WaitForRuns();
  CloseImageEngine(&m_hEngine);
  DestroyViews();
  return 0;
}

// The result can be null even for a valid index, because a deleted view leaves a null entry. The
// sign is tested first, as -1 cast to size_t would be a huge index.
CCommonFormView* CFormViewCtrl::GetActiveView() const {
  if (m_nActiveView < 0 || static_cast<size_t>(m_nActiveView) >= m_arrViews.size()) {
    return nullptr;
  }
  return m_arrViews[static_cast<size_t>(m_nActiveView)];
}

int32_t CFormViewCtrl::ChangeMenuState(int32_t kind) {
  if (GetActiveView() == nullptr) return kFrameNoController;
  switch (kind) {
    case kMenuLeave:
      return LeaveView();
    case kMenuShow:
      return ShowView();
    case kMenuFocus:
      return FocusView();
    default:
      return kFrameNoController;
  }
}

// Every view is asked, but the last one's answer is returned: 0 followed by 1 gives 1. With no
// views the result is 1.
int32_t CFormViewCtrl::ReadPrinterSettings() {
  int32_t result = 1;
  for (CCommonFormView* view : m_arrViews) {
    if (view != nullptr) result = view->ReadPrinterSettings();
  }
  return result;
}

int32_t CFormViewCtrl::ShowView() {
  CCommonFormView* view = GetActiveView();
  if (view == nullptr) return 0;
  if (m_bShown == 0 && view->m_bInitialUpdateDone == 0) {
    // Marked before the call, so a nested ShowView during the update cannot start it again.
    view->m_bInitialUpdateDone = 1;
    view->OnInitialUpdate();
  }
  Window* window = view->GetWindow();
  Window* parent = window != nullptr ? window->Parent() : nullptr;
  if (parent == nullptr) return 0;
  // The parent may have been resized while the view was hidden, so the view is fitted to it again
  // before it appears.
  window->Move(parent->ClientRect(), true);
  window->Enable(true);
  window->Show(true);
  window->SetActive();
  window->SetFocus();
  NotifyViewShown();
  m_bShown = 1;
  return 1;
}

int32_t CFormViewCtrl::FocusView() {
  CCommonFormView* view = GetActiveView();
  if (view == nullptr || m_bShown == 0) return 0;
  Window* window = view->GetWindow();
  if (window == nullptr || window->Parent() == nullptr) return 0;
  window->SetFocus();
  return 1;
}

int32_t CFormViewCtrl::LeaveView() {
  WaitForRuns();
  CCommonFormView* active = GetActiveView();
  CCommonFormView* changed = nullptr;
  for (CCommonFormView* view : m_arrViews) {
    if (view != nullptr && view->HasUnsavedChanges() == 1) {
      changed = view;
      break;
    }
  }

  int32_t result = 0;
  if (changed != nullptr) {
    const bool alternative = m_pHostRecord != nullptr && m_pHostRecord->nSaveMode == 4;
    int32_t number = 0;
    if (alternative) {
      number = 2;
    } else if (active != nullptr && active->m_nTemplateId == 12) {
      number = 1;
    }
    // The English text is the starting value; the look-up empties it first,
    // so a language file without the message gives an empty prompt.
    std::wstring prompt = kDefaultSaveQuestion;
    m_langCommon.GetText(m_langCommon.m_mapMessage, number, &prompt);
    const int32_t answer = changed->AskSaveYesNoCancel(
        active != nullptr ? active->GetWindow() : nullptr, prompt.c_str());
    if (answer == platform::ui::kIdCancel) {
      result = kFrameCancelled;
    } else if (answer == platform::ui::kIdYes) {
      const int32_t saved = alternative ? changed->SaveChangesAlt() : changed->SaveChanges();
      result = saved == 1 ? 0 : kFrameCancelled;
    } else if (answer == platform::ui::kIdNo) {
      result = 0;
    } else {
      result = answer;
    }
  }

  if (result == 0 && active != nullptr) {
    if (Window* window = active->GetWindow(); window != nullptr) {
      window->Enable(false);
      window->Show(false);
    }
  }
  return result;
}

// ---- CSTGSAV_RSTViewCtrl ---------------------------------------------------

CSTGSAV_RSTViewCtrl::CSTGSAV_RSTViewCtrl() = default;

CSTGSAV_RSTViewCtrl::~CSTGSAV_RSTViewCtrl() {
  // The session must end first, because its finalising function lies in the library released next.
  EndEngineSession();
  ReleaseEngineLibrary();
}

void CSTGSAV_RSTViewCtrl::EndEngineSession() {
  if (m_hEngineSession != nullptr && m_pfnFinalize != nullptr) {
    reinterpret_cast<ImageEngineFinalizeFn*>(m_pfnFinalize)(&m_hEngineSession);
  }
  m_hEngineSession = nullptr;
}

// The entry pointers are cleared with the library, since they would point into unloaded code.
void CSTGSAV_RSTViewCtrl::ReleaseEngineLibrary() {
  m_pfnInitialize = nullptr;
  m_pfnFinalize = nullptr;
  m_pfnGetUsedKeyCodes = nullptr;
  delete m_hEngineLib;
  m_hEngineLib = nullptr;
}

int32_t CSTGSAV_RSTViewCtrl::LoadEngine() {
  // A session opened by an earlier Initialize that was refused later on is
  // kept; a library whose session failed is loaded afresh rather than a
  // second time over the first.
  if (m_hEngineSession != nullptr) return 0;
  ReleaseEngineLibrary();

  std::unique_ptr<platform::Library> library = platform::Library::Load(kImageEngineLibrary);
  if (library == nullptr) return -1;
  m_hEngineLib = library.release();
  m_pfnInitialize = m_hEngineLib->Symbol(kImageEngineInitialize);
  m_pfnFinalize = m_hEngineLib->Symbol(kImageEngineFinalize);
  m_pfnGetUsedKeyCodes = m_hEngineLib->Symbol(kImageEngineGetUsedKeyCodes);
  // All three entries are required. On failure the library stays held until the next LoadEngine or
  // the destructor releases it.
  if (m_pfnInitialize == nullptr || m_pfnFinalize == nullptr || m_pfnGetUsedKeyCodes == nullptr) {
    return -1;
  }
  m_hEngineSession =
      reinterpret_cast<ImageEngineInitializeFn*>(m_pfnInitialize)(PortOf(m_pHostRecord));
  return m_hEngineSession != nullptr ? 0 : -1;
}

// ShowView calls this after the window is visible and focused, on each showing and not just the
// first.
void CSTGSAV_RSTViewCtrl::NotifyViewShown() {
  if (CCommonFormView* view = GetActiveView(); view != nullptr) view->OnViewShown();
}

void CSTGSAV_RSTViewCtrl::PrepareViews() { m_bPrepared = 1; }

void CSTGSAV_RSTViewCtrl::CreateViewObjects() {
  CCommonFormView* view =
      g_view_factory != nullptr ? g_view_factory() : new (std::nothrow) CSingleFormView();
  if (view != nullptr) m_arrViews.push_back(view);
}

// ---- CKQUSTGSAV_RSTApp -----------------------------------------------------

CKQUSTGSAV_RSTApp::CKQUSTGSAV_RSTApp() {
  // The controller may release its engine handle when the application
  // object goes: the bound entries must outlive it.
  KeepImageEngineImports();
  // Creates the controller at once, so it exists as soon as the application object does.
  InitInstance();
}

CKQUSTGSAV_RSTApp::~CKQUSTGSAV_RSTApp() { ExitInstance(); }

int32_t CKQUSTGSAV_RSTApp::InitInstance() {
  if (m_pCtrl == nullptr) m_pCtrl = new (std::nothrow) CSTGSAV_RSTViewCtrl();
  return 1;
}

// Exceptions are swallowed because the destructor calls this, and one escaping from there would
// end the process. Clearing the pointer makes a second call harmless.
int32_t CKQUSTGSAV_RSTApp::ExitInstance() {
  try {
    delete m_pCtrl;
  } catch (...) {
  }
  m_pCtrl = nullptr;
  return 0;
}

}  // namespace kq::frame
