/*
 * Opening and closing both go through Bound(), which takes the lock, loads the library if none is
 * kept yet, and hands back one shared record. An entry that was not found stays null there, and
 * both callers test for it before calling.
 */
#include "frame/image_engine.h"

#include <mutex>

#include "platform/library.h"

namespace kq::frame {
namespace {

struct Imports {
  ~Imports() { delete library; }
  std::mutex mu;
  platform::Library* library = nullptr;
  ImageEngineOpenFn* open = nullptr;
  ImageEngineCloseFn* close = nullptr;
};

Imports& TheImports() {
  static Imports imports;
  return imports;
}

// Binds the ordinals on first success; later calls reuse them.
Imports& Bound() {
  Imports& imports = TheImports();
  std::lock_guard<std::mutex> lock(imports.mu);
  if (imports.library == nullptr) {
    std::unique_ptr<platform::Library> library = platform::Library::Load(kImageEngineLibrary);
    if (library != nullptr) {
      imports.open = library->OrdinalFunction<ImageEngineOpenFn>(kImageEngineOpenOrdinal);
      imports.close = library->OrdinalFunction<ImageEngineCloseFn>(kImageEngineCloseOrdinal);
      // A non-null library is what stops later calls from binding again, even when one of the two
      // ordinals was missing.
      imports.library = library.release();
    }
  }
  return imports;
}

}  // namespace

void KeepImageEngineImports() { TheImports(); }

void* OpenImageEngine(hostapi::PrinterPort* port) {
  Imports& imports = Bound();
  return imports.open != nullptr ? imports.open(port) : nullptr;
}

void CloseImageEngine(void** handle) {
  // A second close of the same handle ends here, since the first left it null.
  if (handle == nullptr || *handle == nullptr) return;
  Imports& imports = Bound();
  if (imports.close != nullptr) imports.close(handle);
  *handle = nullptr;
}

}  // namespace kq::frame
