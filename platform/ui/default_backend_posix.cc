// Without a desktop back end of its own here, a process runs headless.
#include "platform/ui/default_backend.h"
#include "platform/ui/headless.h"

namespace kq::platform::ui {

Backend& DefaultBackend() {
  static HeadlessBackend backend;
  return backend;
}

}  // namespace kq::platform::ui
