// The module's plug-in entry points, exported with C linkage and these exact
// names from KQUSTGSAV_RST ("SetDefaltData" is spelled so). Each forwards to
// the application's controller (frame/plugin_entries.h tells the results);
// no exception leaves them. Window handles are native handles (an HWND on
// Windows; a platform::ui::Window pointer of the headless back end that the
// host installed before the first call); the host calls
// FORMVIEWDLL_Finalize (which destroys the views' windows) before it
// destroys its windows or removes its back end.
#pragma once

#include <cstdint>

#include "frame/form_view_ctrl.h"
#include "hostapi/host_record.h"

#if defined(_WIN32) && !defined(_WIN64)
#define FORMVIEWDLL_CALL __stdcall
#else
#define FORMVIEWDLL_CALL
#endif

// On Windows the module's .def file (backup/KQUSTGSAV_RST.def) names the
// exports, undecorated; a dllexport here would add the decorated names too.
#if defined(_WIN32)
#define FORMVIEWDLL_EXPORT
#else
#define FORMVIEWDLL_EXPORT __attribute__((visibility("default")))
#endif

namespace kq::frame {

// The entry points' types, for a host that looks them up by name.
using FormViewInitializeFn = int32_t FORMVIEWDLL_CALL(void* host_window, void* parent_window,
                                                      hostapi::HostRecord* record);
using FormViewInitializeEngineFn = int32_t FORMVIEWDLL_CALL(hostapi::HostRecord* record);
using FormViewFinalizeFn = int32_t FORMVIEWDLL_CALL();
using FormViewGetActiveViewFn = CCommonFormView* FORMVIEWDLL_CALL();
using FormViewChangeMenuStateFn = int32_t FORMVIEWDLL_CALL(int32_t kind);
using FormViewGetPluginInfoFn = int32_t FORMVIEWDLL_CALL(PluginInfo* info);
using FormViewReadPrinterSettingsFn = int32_t FORMVIEWDLL_CALL();
using FormViewSetDefaultDataFn = int32_t FORMVIEWDLL_CALL(int32_t data);
using FormViewGetDependPluginDataFn = int32_t FORMVIEWDLL_CALL(int32_t key, int32_t* out);

}  // namespace kq::frame

extern "C" {
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_Initialize(
    void* host_window, void* parent_window, kq::hostapi::HostRecord* record);
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL
FORMVIEWDLL_InitializeEngine(kq::hostapi::HostRecord* record);
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_Finalize();
FORMVIEWDLL_EXPORT kq::frame::CCommonFormView* FORMVIEWDLL_CALL FORMVIEWDLL_GetActiveView();
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_ChangeMenuState(int32_t kind);
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_GetPluginInfo(kq::frame::PluginInfo* info);
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_ReadPrinterSettings();
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_SetDefaltDataToPluginDataMgr(int32_t data);
FORMVIEWDLL_EXPORT int32_t FORMVIEWDLL_CALL FORMVIEWDLL_GetDependPluginData(int32_t key,
                                                                           int32_t* out);
}
