// The plug-in library as kqhost loads it: the module's shared library with
// its nine plug-in entry points, found by name at load time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/entry_points.h"
#include "frame/form_view_ctrl.h"
#include "hostapi/host_record.h"
#include "platform/library.h"

namespace kq::cli::kqhost {

struct PluginEntries {
  frame::FormViewInitializeFn* Initialize = nullptr;
  frame::FormViewInitializeEngineFn* InitializeEngine = nullptr;
  frame::FormViewFinalizeFn* Finalize = nullptr;
  frame::FormViewGetActiveViewFn* GetActiveView = nullptr;
  frame::FormViewChangeMenuStateFn* ChangeMenuState = nullptr;
  frame::FormViewGetPluginInfoFn* GetPluginInfo = nullptr;
  frame::FormViewReadPrinterSettingsFn* ReadPrinterSettings = nullptr;
  frame::FormViewSetDefaultDataFn* SetDefaltDataToPluginDataMgr = nullptr;
  frame::FormViewGetDependPluginDataFn* GetDependPluginData = nullptr;
};

// The module's name, the Windows way ("KQUSTGSAV_RST.dll" is
// libKQUSTGSAV_RST.so here).
inline constexpr wchar_t kPluginLibraryName[] = L"KQUSTGSAV_RST.dll";

class PluginLibrary {
 public:
  // Loads the library and finds every entry point. `path` names the file
  // (libNAME.so, or NAME.dll the Windows way); empty: the module is looked
  // for next to the running program, in the folder $KQ_LIBRARY_PATH names,
  // in ../lib/kqstgsav from the program's folder (where it is installed), in
  // `fallback_folder` (may be empty), then by the system's search. Null
  // with a one-line `*error` when it cannot be loaded or lacks an entry
  // point.
  static std::unique_ptr<PluginLibrary> Load(const std::wstring& path,
                                             const std::wstring& fallback_folder,
                                             std::string* error);
  // Unloads the library unless Unload did.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const PluginEntries& entries() const { return entries_; }
  // The folder the library was loaded from; empty when the system's search
  // found it.
  const std::wstring& folder() const { return folder_; }
  // Unloads the library (its module object ends, destroying what it still
  // holds); the entry points are invalid afterwards.
  void Unload();

 private:
  PluginLibrary() = default;
  std::unique_ptr<platform::Library> library_;
  PluginEntries entries_;
  std::wstring folder_;
};

}  // namespace kq::cli::kqhost
