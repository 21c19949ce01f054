#include "platform/ui/backend.h"

#include <atomic>

#include "platform/ui/headless.h"

namespace kq::platform::ui {
namespace {

// The back end installed by the host; null for the headless default.
std::atomic<Backend*> g_installed{nullptr};

Backend& DefaultBackend() {
  static HeadlessBackend backend;
  return backend;
}

}  // namespace

Backend& GetBackend() {
  Backend* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : DefaultBackend();
}

Backend* InstallBackend(Backend* backend) {
  Backend* previous = g_installed.exchange(backend, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &DefaultBackend();
}

}  // namespace kq::platform::ui
