// The back end a process gets when its program installs none: the headless
// one here, the desktop (Win32) one on Windows. One file per system.
#pragma once

#include "platform/ui/backend.h"

namespace kq::platform::ui {

Backend& DefaultBackend();

}  // namespace kq::platform::ui
