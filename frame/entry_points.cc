/*
 * Gives the host a set of plain C functions over the C++ controller. Each entry point fetches the
 * application's current controller and hands it, with the host's arguments unchanged, to the
 * matching function in kq::frame, whose result goes straight back. No state is kept here, so what
 * a call does depends on how far the controller has been initialised.
 */
#include "frame/entry_points.h"

#include "frame/plugin_entries.h"

namespace {

// Read anew on each call and possibly null: InitInstance allocates the controller with nothrow,
// and ExitInstance clears the pointer.
kq::frame::CFormViewCtrl* Controller() { return kq::frame::TheApp().m_pCtrl; }

}  // namespace

extern "C" {

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_Initialize(void* host_window, void* parent_window,
                                                kq::hostapi::HostRecord* record) {
  return kq::frame::EntryInitialize(Controller(), host_window, parent_window, record);
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_InitializeEngine(kq::hostapi::HostRecord* record) {
  return kq::frame::EntryInitializeEngine(Controller(), record);
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_Finalize() {
  return kq::frame::EntryFinalize(Controller());
}

kq::frame::CCommonFormView* FORMVIEWDLL_CALL FORMVIEWDLL_GetActiveView() {
  return kq::frame::EntryGetActiveView(Controller());
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_ChangeMenuState(int32_t kind) {
  return kq::frame::EntryChangeMenuState(Controller(), kind);
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_GetPluginInfo(kq::frame::PluginInfo* info) {
  return kq::frame::EntryGetPluginInfo(Controller(), info);
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_ReadPrinterSettings() {
  return kq::frame::EntryReadPrinterSettings(Controller());
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_SetDefaltDataToPluginDataMgr(int32_t data) {
  return kq::frame::EntrySetDefaultData(Controller(), data);
}

int32_t FORMVIEWDLL_CALL FORMVIEWDLL_GetDependPluginData(int32_t key, int32_t* out) {
  return kq::frame::EntryGetDependData(Controller(), key, out);
}

}  // extern "C"
