/*
 * Turns a path, or a search when the path is empty, into a loaded library with its entry points
 * resolved. A given path is tried alone; the search goes through a list of folders and ends with
 * the system's own. Each symbol is then looked up, and the object is handed out only when none is
 * missing. The entry pointers are valid only while library_ is loaded, so Unload drops both.
 */
#include "cli/kqhost/plugin.h"

#include <fmt/format.h>

#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kq::cli::kqhost {
namespace {

// "libNAME.so" back to the Windows way of naming it ("NAME.dll"), which is
// what platform::Library takes; other names are kept.
std::wstring WindowsName(const std::wstring& path) {
  const std::wstring name = platform::NamePart(path);
  // The prefix and suffix take six characters, so a longer name leaves at least one for the base.
  // For "out/libfoo.so" the name has nine characters, substr(3, 3) gives "foo", and "foo.dll" is
  // joined to "out" again.
  if (name.size() > 6 && name.rfind(L"lib", 0) == 0 &&
      name.compare(name.size() - 3, 3, L".so") == 0) {
    const std::wstring base = name.substr(3, name.size() - 6) + L".dll";
    const std::wstring folder = platform::FolderPart(path);
    return folder.empty() ? L"./" + base : platform::JoinPath(folder, base);
  }
  // A bare name is a file of the current folder, not one for the system's
  // library search.
  if (platform::FolderPart(path).empty()) return L"./" + path;
  return path;
}

template <typename F>
bool Find(const platform::Library& library, const char* name, F** out, std::string* missing) {
  *out = library.Function<F>(name);
  if (*out != nullptr) return true;
  // Only the first missing name is kept, so the error names one symbol, in the order of the
  // lookups.
  if (missing->empty()) *missing = name;
  return false;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::wstring& path,
                                                   const std::wstring& fallback_folder,
                                                   std::string* error) {
  std::unique_ptr<PluginLibrary> p(new PluginLibrary());
  const std::wstring file_name = platform::Library::SystemFileName(kPluginLibraryName);
  std::string described;
  if (!path.empty()) {
    const std::wstring name = WindowsName(path);
    p->library_ = platform::Library::Load(name);
    p->folder_ = platform::FolderPart(platform::Library::SystemFileName(name));
    described = fmt::format("'{}'", platform::WideToUtf8(path));
  } else {
    std::vector<std::wstring> folders;
    const std::wstring program_folder =
        platform::FolderPart(platform::Utf8ToWide(platform::CurrentExecutablePath()));
    folders.push_back(program_folder);
    std::wstring env;
    if (platform::GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &env)) folders.push_back(env);
    // Installed: PREFIX/bin/kqhost loads PREFIX/lib/kqstgsav/libKQUSTGSAV_RST.so.
    folders.push_back(platform::JoinPath(
        platform::JoinPath(platform::FolderPart(program_folder), L"lib"), L"kqstgsav"));
    folders.push_back(fallback_folder);
    for (const std::wstring& folder : folders) {
      if (folder.empty()) continue;
      // The check needs the file's real name on this system, while Load takes the Windows name. A
      // file that exists but does not load does not end the search; the next folder is tried.
      if (!platform::Files().Exists(platform::JoinPath(folder, file_name))) continue;
      p->library_ = platform::Library::Load(platform::JoinPath(folder, kPluginLibraryName));
      if (p->library_) {
        p->folder_ = folder;
        break;
      }
    }
    if (!p->library_) {
      p->library_ = platform::Library::Load(kPluginLibraryName);  // the system's search
      p->folder_.clear();
    }
    described = fmt::format(
        "{} (looked next to kqhost, in $KQ_LIBRARY_PATH, in ../lib/kqstgsav{})",
                            platform::WideToUtf8(file_name),
                            fallback_folder.empty()
                                ? std::string()
                                : ", in " + platform::WideToUtf8(fallback_folder));
  }
  if (!p->library_) {
    *error = "cannot load the plug-in library " + described;
    return nullptr;
  }
  // After a successful search, the message about a missing entry point should name the file found,
  // not the places looked in.
  if (path.empty()) {
    described = fmt::format("'{}'", platform::WideToUtf8(p->folder_.empty()
                                                            ? file_name
                                                            : platform::JoinPath(p->folder_, file_name)));
  }
  PluginEntries& e = p->entries_;
  const platform::Library& lib = *p->library_;
  std::string missing;
  Find(lib, "FORMVIEWDLL_Initialize", &e.Initialize, &missing);
  Find(lib, "FORMVIEWDLL_InitializeEngine", &e.InitializeEngine, &missing);
  Find(lib, "FORMVIEWDLL_Finalize", &e.Finalize, &missing);
  Find(lib, "FORMVIEWDLL_GetActiveView", &e.GetActiveView, &missing);
  Find(lib, "FORMVIEWDLL_ChangeMenuState", &e.ChangeMenuState, &missing);
  Find(lib, "FORMVIEWDLL_GetPluginInfo", &e.GetPluginInfo, &missing);
  Find(lib, "FORMVIEWDLL_ReadPrinterSettings", &e.ReadPrinterSettings, &missing);
  Find(lib, "FORMVIEWDLL_SetDefaltDataToPluginDataMgr", &e.SetDefaltDataToPluginDataMgr,
       &missing);
  Find(lib, "FORMVIEWDLL_GetDependPluginData", &e.GetDependPluginData, &missing);
  if (!missing.empty()) {
    *error = fmt::format("the plug-in library {} has no entry point {}", described, missing);
    return nullptr;
  }
  return p;
}

PluginLibrary::~PluginLibrary() { Unload(); }

void PluginLibrary::Unload() {
  // The pointers lead into the library's code, so they are cleared before it goes. A second call
  // finds library_ null and does nothing more, which lets the destructor follow an explicit
  // Unload.
  entries_ = PluginEntries{};
  library_.reset();
}

}  // namespace kq::cli::kqhost
