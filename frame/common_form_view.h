// The base of every form view that the module shows inside the host window:
// it knows its controller, carries the worker-runner record and two language
// managers, and offers the hooks that the controller calls. Also what the
// views share: the message boxes, the printer reconnection and the access to
// the host's plug-in data store.
#pragma once

#include <cstdint>
#include <string>

#include "frame/engine_comm_ctrl.h"
#include "hostapi/host_record.h"
#include "lang/lang_res_mgr.h"
#include "platform/ui/backend.h"
#include "platform/ui/window.h"

namespace kq::frame {

class CFormViewCtrl;

// The caption of every message box of the module.
inline constexpr wchar_t kBoxCaption[] = L"KQ-v42 Utility";

// Filled by GetReconnectTiming.
struct ReconnectTiming {
  int32_t nInitialWaitMs;
  int32_t nTries;
  int32_t nIntervalMs;
};

// Results of ReconnectPort.
inline constexpr int32_t kReconnectNoController = -24;
inline constexpr int32_t kReconnectUnreachable = -60;  // the user was told
inline constexpr int32_t kReconnectRefused = -68;

class CCommonFormView {
 public:
  // A form view on dialog template `template_id` (9 for the module's views).
  explicit CCommonFormView(int32_t template_id = 9);
  virtual ~CCommonFormView();
  CCommonFormView(const CCommonFormView&) = delete;
  CCommonFormView& operator=(const CCommonFormView&) = delete;

  // The form's dialog template (controls, positions in dialog units). The
  // base form has no controls.
  virtual platform::ui::DialogTemplate FormTemplate() const;

  // Creates the view's window from FormTemplate() as a child of `parent`
  // with `style`, `rect` and child id `id`, and installs the message
  // handler (which routes kWmCommand to OnCommand, handles kWmSize and
  // kWmEraseBkgnd, and destroys the view object on kWmDestroy when it owns
  // itself). False when the window could not be created.
  bool Create(uint32_t style, const platform::ui::Rect& rect, platform::ui::Window* parent,
              int32_t id);
  // The view's window; null before Create and after it was destroyed.
  platform::ui::Window* GetWindow() const { return m_pWnd; }
  // The host plug-in record (the controller's), or null.
  hostapi::HostRecord* HostRecord() const;
  // The host main window (the controller's), or null.
  platform::ui::Window* HostWindow() const;

  // The framework's initial update, run by the controller on the first
  // showing. The base loads "KQ_UTILITY_APP" into m_langApp and runs
  // LoadPluginLanguage; overrides call the base first.
  virtual void OnInitialUpdate();
  // A command from a control (kWmCommand): `id` the control, `code` the
  // notification. The base does nothing.
  virtual void OnCommand(int32_t id, uint32_t code);

  // Hooks, in slot order.
  virtual int32_t HasUnsavedChanges();   // 0
  virtual int32_t SaveChanges();         // 1
  virtual int32_t SaveChangesAlt();      // 1
  virtual void OnViewShown();            // nothing
  virtual int32_t ReadPrinterSettings(); // 1
  // 15000/30/1000 for a network interface described as "RZ-N" or "Wi-Fi",
  // else 1000/30/1000; result 1, or 0 for a null `out`.
  virtual int32_t GetReconnectTiming(ReconnectTiming* out);
  virtual int32_t WritePluginDataOf(int32_t key, void* data, int32_t size);
  virtual int32_t WriteOwnPluginData(void* data, int32_t size);
  virtual int32_t ReadPluginDataOf(int32_t key, void* buffer, uint32_t capacity);
  virtual int32_t ReadOwnPluginData(void* buffer, uint32_t capacity);
  // Posts kWmClose to the host main window; nothing without one.
  virtual void RequestHostClose();

  // Message boxes with the caption kBoxCaption, owned by `owner` (may be
  // null); a null text selects the box's default text. Each returns the
  // box's answer.
  int32_t ShowInfoBox(platform::ui::Window* owner, const wchar_t* text);
  int32_t ShowWarningBox(platform::ui::Window* owner, const wchar_t* text);
  int32_t AskSaveYesNoCancel(platform::ui::Window* owner, const wchar_t* text);
  int32_t AskSaveYesNo(platform::ui::Window* owner, const wchar_t* text);
  // Shows nothing and returns kIdCancel for a null text.
  int32_t ShowWarningIfText(platform::ui::Window* owner, const wchar_t* text);

  // Reconnects the host to the printer after a worker used it: 0,
  // kReconnectNoController, kReconnectUnreachable (after telling the user
  // with message 5 of m_langApp) or kReconnectRefused. Safe to call from the
  // worker thread while the user-interface thread waits in the runner.
  int32_t ReconnectPort();

  // Loads "KQUSTGSAV_RST_DLL" into m_langView with the missing-file notices
  // (English fallback switches the host record to English). Returns the
  // look-up result (2, 1 or -1).
  int32_t LoadPluginLanguage();

  CEngineCommCtrl m_comm;
  lang::CLangResMgr m_langView;
  CFormViewCtrl* m_pCtrl = nullptr;
  lang::CLangResMgr m_langApp;
  int32_t m_nTemplateId;
  int32_t m_bEnglishNoticeShown = 0;
  // Set by the controller for the views it creates: the view object is
  // deleted when its window is destroyed, and it leaves the controller's
  // array (its entry becomes null) when it is deleted.
  int32_t m_bAutoDelete = 0;
  // Set when the controller has run the initial update, which then never
  // runs again for this view.
  int32_t m_bInitialUpdateDone = 0;

  // A command of the view runs from BeginCommand to EndCommand (they nest).
  // Meanwhile the view object stays alive: a view whose window is destroyed
  // during a command (the host closing its window while a box or the run
  // is up) is deleted by the EndCommand that ends the last command.
  void BeginCommand() { ++m_nCommandDepth; }
  // True when it deleted the view: the caller then touches nothing of it.
  bool EndCommand();
  bool InCommand() const { return m_nCommandDepth > 0; }
  // Deletes the view now, or at the end of its running command.
  void Dispose();
  // Waits, dispatching messages, until the worker thread of a run that
  // this view started has ended; returns at once when none runs.
  void WaitForRunEnd();

 protected:
  // The window procedure that Create installs. kWmCommand goes to
  // OnCommand (low word of wParam the control, high word the code); kWmSize
  // gets the default processing, then the view is fitted to its parent (see
  // Create); kWmEraseBkgnd, kWmPaint and everything else get the default
  // processing; kWmDestroy forgets the window and, with m_bAutoDelete,
  // deletes the view, leaving the window the default processing for the
  // messages that still come (its controls go after it). Views may extend
  // it and call it for the rest.
  virtual intptr_t WindowProc(platform::ui::Window& window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

  platform::ui::Window* m_pWnd = nullptr;

 private:
  int32_t m_nCommandDepth = 0;
  bool m_bDeletePending = false;
};

// Adds nothing but its own class identity.
class CSingleFormView : public CCommonFormView {
 public:
  using CCommonFormView::CCommonFormView;
};

// Loads each manager of the null-terminated array `managers` with the
// section of the same index in `names`, from the language file of `view`'s
// host record. 0 when every manager found a file; -1 (after the closing
// notice, without the close request) when one found none, or for a null or
// empty array (no notice).
int32_t LoadLanguageSections(CCommonFormView* view, lang::CLangResMgr* const* managers,
                             const wchar_t* const* names);

}  // namespace kq::frame
