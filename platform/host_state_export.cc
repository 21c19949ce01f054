// Publishes this program's clock, file system and window back end to the
// libraries it loads (platform/shared_state.h). Linked into host programs
// and tests only, never into the module.
#include "platform/shared_state.h"

#if defined(_WIN32)
#define KQ_EXPORT_FROM_PROGRAM __declspec(dllexport)
#else
#define KQ_EXPORT_FROM_PROGRAM __attribute__((visibility("default")))
#endif

extern "C" KQ_EXPORT_FROM_PROGRAM kq::platform::SharedState* kq_platform_host_state() {
  return &kq::platform::OwnSharedState();
}
