// The view controller: owns the views, the host plug-in record pointer, the
// plug-in identity and the image-engine handle; every entry point forwards
// to it.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/common_form_view.h"
#include "hostapi/host_record.h"
#include "lang/lang_res_mgr.h"
#include "platform/library.h"
#include "platform/ui/window.h"

namespace kq::frame {

// The plug-in data header built by GetDataHeader / MakeDataHeader.
struct PluginDataHeader {
  uint8_t tag[4];  // 'P' 'N' 'D' 0
  int32_t nId;
  int32_t nVersion;
  int32_t nSize;
  uint8_t reserved[16];
};
static_assert(sizeof(PluginDataHeader) == 32);

// Filled by FORMVIEWDLL_GetPluginInfo.
struct PluginInfo {
  int32_t nId;
  int32_t nVersion;
  int32_t nDataSize;
};

// Entry-point results.
inline constexpr int32_t kFrameNoController = -1;
inline constexpr int32_t kFrameNotInitialised = -2;
inline constexpr int32_t kFrameAlreadyInitialised = -3;
inline constexpr int32_t kFrameNoEngine = -4;
inline constexpr int32_t kFrameCancelled = -5;
inline constexpr int32_t kFrameNullArgument = -6;

// Kinds of FORMVIEWDLL_ChangeMenuState.
inline constexpr int32_t kMenuLeave = 1;
inline constexpr int32_t kMenuShow = 2;
inline constexpr int32_t kMenuFocus = 3;

class CFormViewCtrl {
 public:
  CFormViewCtrl();
  virtual ~CFormViewCtrl();
  CFormViewCtrl(const CFormViewCtrl&) = delete;
  CFormViewCtrl& operator=(const CFormViewCtrl&) = delete;

  // Virtual operations in slot order (after the destructor).
  virtual int32_t SetDefaultData(int32_t data);              // 1
  virtual int32_t GetDependData(int32_t key, int32_t* out);  // *out = 0, 1
  virtual int32_t LoadEngine();                              // 0
  virtual void NotifyViewShown();                            // nothing
  virtual void PrepareViews();                               // m_bPrepared = 0
  virtual void CreateViewObjects();                          // nothing
  virtual PluginDataHeader* GetDataHeader(PluginDataHeader* out);
  virtual PluginDataHeader* MakeDataHeader(PluginDataHeader* out, int32_t id, int32_t version,
                                           int32_t size);

  // What the entry points forward to (same results).
  int32_t Initialize(platform::ui::Window* host_window, platform::ui::Window* parent_window,
                     hostapi::HostRecord* record);
  int32_t InitializeEngine(hostapi::HostRecord* record);
  int32_t Finalize();
  CCommonFormView* GetActiveView() const;
  int32_t ChangeMenuState(int32_t kind);
  int32_t ReadPrinterSettings();
  int32_t ShowView();
  int32_t FocusView();
  int32_t LeaveView();

  int32_t m_bPrepared = 0;
  platform::ui::Window* m_pParentWnd = nullptr;
  platform::ui::Window* m_pHostWnd = nullptr;
  std::vector<CCommonFormView*> m_arrViews;  // deleted with their windows
  hostapi::HostRecord* m_pHostRecord = nullptr;
  int32_t m_nPluginId = 0x00010009;
  int32_t m_nPluginVersion = 0x00010000;
  int32_t m_nPluginDataSize = 0;
  void* m_hEngine = nullptr;
  int32_t m_nActiveView = -1;
  int32_t m_bInitialized = 0;
  int32_t m_bShown = 0;
  lang::CLangResMgr m_langCommon;

 protected:
  // Creates the windows of the views (Initialize): style = the parent's
  // style | kWsChild | 0x400, rectangle = the parent's client rectangle,
  // child id = the view's m_nTemplateId; each is hidden after creation.
  void CreateViewWindows();
  // Destroys the views' windows (deleting the views with them) in array
  // order and empties the array; no view is left active. A view in the
  // middle of a command is deleted when the command ends.
  void DestroyViews();
  // Waits, dispatching messages, until no worker thread of a view runs.
  void WaitForRuns();
};

// Makes the module's view; set once by the module (the Backup/Restore
// view). Without one the controller makes a plain CSingleFormView.
using ViewFactory = CCommonFormView* (*)();
void SetViewFactory(ViewFactory factory);

class CSTGSAV_RSTViewCtrl : public CFormViewCtrl {
 public:
  CSTGSAV_RSTViewCtrl();
  ~CSTGSAV_RSTViewCtrl() override;

  // Loads "IMGENGINE.dll" and its "Initialize", "Finalize" and
  // "GetUsedKeyCodes"; 0 when Initialize gave a session, else -1.
  int32_t LoadEngine() override;
  // Tells the active view it was shown (OnViewShown).
  void NotifyViewShown() override;
  void PrepareViews() override;       // m_bPrepared = 1
  void CreateViewObjects() override;  // one view from the view factory

  platform::Library* m_hEngineLib = nullptr;  // owned
  void* m_hEngineSession = nullptr;
  void* m_pfnInitialize = nullptr;
  void* m_pfnFinalize = nullptr;
  void* m_pfnGetUsedKeyCodes = nullptr;

 private:
  // "Finalize" on an open session; the session is cleared.
  void EndEngineSession();
  // Forgets the entries and releases the library.
  void ReleaseEngineLibrary();
};

// The module's one application object.
class CKQUSTGSAV_RSTApp {
 public:
  // Constructs the object and runs InitInstance, as loading the module does.
  CKQUSTGSAV_RSTApp();
  ~CKQUSTGSAV_RSTApp();  // runs ExitInstance
  int32_t InitInstance();  // creates the controller; success also without one
  int32_t ExitInstance();  // deletes the controller; 0

  CFormViewCtrl* m_pCtrl = nullptr;
};

// The module's application object (constructed when the module is loaded).
CKQUSTGSAV_RSTApp& TheApp();

}  // namespace kq::frame
