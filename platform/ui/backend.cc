#include "platform/ui/backend.h"

#include <atomic>

#include "platform/shared_state.h"
#include "platform/ui/default_backend.h"

namespace kq::platform::ui {
namespace {

// The back end installed by the host program; null for the default.
std::atomic<Backend*>& Installed() { return GetSharedState().backend; }

}  // namespace

Backend& GetBackend() {
  Backend* installed = Installed().load(std::memory_order_acquire);
  return installed != nullptr ? *installed : DefaultBackend();
}

Backend* InstallBackend(Backend* backend) {
  Backend* previous = Installed().exchange(backend, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &DefaultBackend();
}

}  // namespace kq::platform::ui
