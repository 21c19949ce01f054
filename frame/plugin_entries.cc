/*
 * Each function tests its pointers, calls the matching controller method and passes the result
 * back unchanged. Calls into the controller sit in a try block that turns an exception into a
 * return value, so the caller sees only codes and pointers. The functions keep no state of their
 * own; what persists between calls lives in the controller.
 */
#include "frame/plugin_entries.h"

#include "platform/ui/backend.h"

namespace kq::frame {
namespace {

// The host hands over its windows as native handles.
platform::ui::Window* AsWindow(void* handle) {
  return platform::ui::GetBackend().AdoptNativeWindow(handle);
}

}  // namespace

int32_t EntryInitialize(CFormViewCtrl* ctrl, void* host_window, void* parent_window,
                        hostapi::HostRecord* record) {
  if (ctrl == nullptr) return kFrameNoController;
  try {
    // Both handles are adopted inside the try, so an exception from the back end is also turned
    // into a code.
    return ctrl->Initialize(AsWindow(host_window), AsWindow(parent_window), record);
  } catch (...) {
    // This is the same -1 as for a missing controller, so the caller cannot tell the two apart.
    return kFrameNoController;
  }
}

int32_t EntryInitializeEngine(CFormViewCtrl* ctrl, hostapi::HostRecord* record) {
  if (ctrl == nullptr) return kFrameNoController;
  try {
    return ctrl->InitializeEngine(record);
  } catch (...) {
    return kFrameNoController;
  }
}

int32_t EntryFinalize(CFormViewCtrl* ctrl) {
  // With no controller there is nothing to finalize, which counts as success; an exception below
  // still gives -1.
  if (ctrl == nullptr) return 0;
  try {
    return ctrl->Finalize();
  } catch (...) {
    return kFrameNoController;
  }
}

CCommonFormView* EntryGetActiveView(CFormViewCtrl* ctrl) {
  if (ctrl == nullptr) return nullptr;
  try {
    return ctrl->GetActiveView();
  } catch (...) {
    return nullptr;
  }
}

int32_t EntryChangeMenuState(CFormViewCtrl* ctrl, int32_t kind) {
  if (ctrl == nullptr) return kFrameNoController;
  try {
    return ctrl->ChangeMenuState(kind);
  } catch (...) {
    return kFrameNoController;
  }
}

int32_t EntryGetPluginInfo(CFormViewCtrl* ctrl, PluginInfo* info) {
  if (info == nullptr) return kFrameNullArgument;
  if (ctrl == nullptr) return kFrameNoController;
  // Plain integer copies cannot throw, so there is no try here, and `info` stays untouched on
  // either error return.
  info->nId = ctrl->m_nPluginId;
  info->nVersion = ctrl->m_nPluginVersion;
  info->nDataSize = ctrl->m_nPluginDataSize;
  return 0;
}

int32_t EntryReadPrinterSettings(CFormViewCtrl* ctrl) {
  if (ctrl == nullptr) return kFrameNoController;
  try {
    return ctrl->ReadPrinterSettings();
  } catch (...) {
    return kFrameNoController;
  }
}

int32_t EntrySetDefaultData(CFormViewCtrl* ctrl, int32_t data) {
  if (ctrl == nullptr) return kFrameNoController;
  try {
    return ctrl->SetDefaultData(data);
  } catch (...) {
    return kFrameNoController;
  }
}

int32_t EntryGetDependData(CFormViewCtrl* ctrl, int32_t key, int32_t* out) {
  // With both pointers null the result is therefore -6, not -1.
  if (out == nullptr) return kFrameNullArgument;
  if (ctrl == nullptr) return kFrameNoController;
  try {
    return ctrl->GetDependData(key, out);
  } catch (...) {
    return kFrameNoController;
  }
}

}  // namespace kq::frame
