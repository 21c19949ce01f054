// What the plug-in entry points do, for a given controller: each forwards to
// the controller and answers as without one when it is null. The exported
// entry points (frame/entry_points.h) pass the application's controller.
// No exception leaves these functions: one that reaches them becomes the
// operation's failure code (-1, or null for GetActiveView).
#pragma once

#include <cstdint>

#include "frame/form_view_ctrl.h"
#include "hostapi/host_record.h"

namespace kq::frame {

// Window handles are native handles of the installed back end
// (platform::ui::Window::NativeHandle).
int32_t EntryInitialize(CFormViewCtrl* ctrl, void* host_window, void* parent_window,
                        hostapi::HostRecord* record);
int32_t EntryInitializeEngine(CFormViewCtrl* ctrl, hostapi::HostRecord* record);
// 0 without a controller.
int32_t EntryFinalize(CFormViewCtrl* ctrl);
CCommonFormView* EntryGetActiveView(CFormViewCtrl* ctrl);
int32_t EntryChangeMenuState(CFormViewCtrl* ctrl, int32_t kind);
// kFrameNullArgument for a null `info`, tested before the controller.
int32_t EntryGetPluginInfo(CFormViewCtrl* ctrl, PluginInfo* info);
int32_t EntryReadPrinterSettings(CFormViewCtrl* ctrl);
int32_t EntrySetDefaultData(CFormViewCtrl* ctrl, int32_t data);
// kFrameNullArgument for a null `out` (never written through), tested
// before the controller.
int32_t EntryGetDependData(CFormViewCtrl* ctrl, int32_t key, int32_t* out);

}  // namespace kq::frame
