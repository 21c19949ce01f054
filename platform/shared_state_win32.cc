// A DLL's platform takes the state its program publishes under the exported
// name kq_platform_host_state (platform/host_state_export.cc).
#include "platform/shared_state.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kq::platform {

using PublishedStateFn = SharedState*();

SharedState* FindPublishedSharedState() {
  HMODULE program = ::GetModuleHandleW(nullptr);
  if (program == nullptr) return nullptr;
  FARPROC entry = ::GetProcAddress(program, "kq_platform_host_state");
  if (entry == nullptr) return nullptr;
  SharedState* published = reinterpret_cast<PublishedStateFn*>(reinterpret_cast<void*>(entry))();
  // The program's own platform finds itself: nothing to adopt.
  return published == &OwnSharedState() ? nullptr : published;
}

}  // namespace kq::platform
