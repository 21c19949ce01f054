// Dynamic libraries, named the Windows way.
//
// A name such as "IMGENGINE.dll" means the system's own file name for that
// library (libIMGENGINE.so on POSIX, the name as it is on Windows). Without a
// folder in the name, the library is searched in this order: the folder of
// the module that holds this code (the program, or the shared library that
// links platform), the folder named by $KQ_LIBRARY_PATH, then the system's
// own search. An ordinal N is the library's export with that ordinal on
// Windows, and the exported symbol `ordinal_N` on POSIX.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kq::platform {

class Library {
 public:
  // Loads the library; null (last error 126) when it cannot be found or
  // loaded.
  static std::unique_ptr<Library> Load(const std::wstring& name);

  // Releases the library unless Release did already.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of the exported symbol `name`; null (last error 127) when
  // there is none.
  void* Symbol(const char* name) const;
  // The address of the entry with ordinal `ordinal`; null (last error 127).
  void* Ordinal(uint32_t ordinal) const;
  // Releases the library; its addresses become invalid. False (last error
  // set) when the system refused or it was released already.
  bool Release();

  // Typed shorthands: Symbol and Ordinal as pointers to function type F.
  template <typename F>
  F* Function(const char* name) const {
    return reinterpret_cast<F*>(Symbol(name));
  }
  template <typename F>
  F* OrdinalFunction(uint32_t ordinal) const {
    return reinterpret_cast<F*>(Ordinal(ordinal));
  }

  // The system's file name for a library named the Windows way: on POSIX
  // "IMGENGINE.dll" -> "libIMGENGINE.so", a folder in front kept; on Windows
  // the name unchanged.
  static std::wstring SystemFileName(const std::wstring& name);

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace kq::platform
