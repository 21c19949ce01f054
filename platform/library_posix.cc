// Dynamic libraries on POSIX: dlopen, with the search order of library.h.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// The folder of the module (program or shared library) that holds this code.
std::string ModuleFolder() {
  Dl_info info;
  link_map* map = nullptr;
  // The function's own address tells the dynamic linker which loaded module to describe, so inside
  // a shared library this finds that library and not the program.
  if (dladdr1(reinterpret_cast<void*>(&ModuleFolder), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  std::string file;
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    file = map->l_name;
  } else {
    // The main program, whose name the dynamic linker does not record.
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without an error, so a full buffer counts as failure. It adds no
    // terminator either, hence the explicit length below.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    file.assign(buffer, static_cast<size_t>(n));
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
// RTLD_LOCAL keeps its symbols from resolving references in libraries loaded afterwards.
void* Open(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

std::wstring Library::SystemFileName(const std::wstring& name) {
  std::wstring folder = FolderPart(name);
  std::wstring base = NamePart(name);
  // For "IMGENGINE.dll", 13 characters, the dot is expected at index 9. The extension matches in
  // either case; a name without it still gets "lib" and ".so".
  const size_t dot = base.size() >= 4 ? base.size() - 4 : std::wstring::npos;
  if (dot != std::wstring::npos && base[dot] == L'.' && std::towlower(base[dot + 1]) == L'd' &&
      std::towlower(base[dot + 2]) == L'l' && std::towlower(base[dot + 3]) == L'l') {
    base.resize(dot);
  }
  base = L"lib" + base + L".so";
  return folder.empty() ? base : JoinPath(folder, base);
}

std::unique_ptr<Library> Library::Load(const std::wstring& name) {
  const std::string file = WideToUtf8(SystemFileName(name));
  void* handle = nullptr;
  if (file.find('/') != std::string::npos) {
    handle = Open(file);
  } else {
    // An empty entry means the folder is unknown or unset, and the loop skips it.
    std::string candidates[2] = {ModuleFolder(), {}};
    if (const char* dir = ::getenv("KQ_LIBRARY_PATH"); dir != nullptr && *dir != '\0') {
      candidates[1] = dir;
    }
    for (const std::string& dir : candidates) {
      if (dir.empty()) continue;
      const std::string path = dir + "/" + file;
      // A file that exists but does not load leaves handle null, so the search goes on to the next
      // folder.
      if (IsFile(path) && (handle = Open(path)) != nullptr) break;
    }
    if (handle == nullptr) handle = Open(file);  // the system's search
  }
  if (handle == nullptr) {
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* Library::Symbol(const char* name) const {
  // A symbol whose address really is null is reported as not found too.
  void* address = handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
  if (address == nullptr) SetLastError(kErrorProcNotFound);
  return address;
}

void* Library::Ordinal(uint32_t ordinal) const {
  return Symbol(("ordinal_" + std::to_string(ordinal)).c_str());
}

bool Library::Release() {
  if (handle_ == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const int rc = ::dlclose(handle_);
  // Cleared even when dlclose fails, so the destructor cannot close the handle a second time and
  // another Release reports an invalid handle.
  handle_ = nullptr;
  if (rc != 0) {
    SetLastError(kErrorGenFailure);
    return false;
  }
  return true;
}

}  // namespace kq::platform
