// Windows has no pseudo-terminal pair that a program opens as a serial port:
// the simulated serial printer is a POSIX service.
#include "platform/error.h"
#include "platform/file.h"
#include "platform/pseudo_terminal.h"

namespace kq::platform {

std::unique_ptr<PseudoTerminal> OpenPseudoTerminal() {
  SetLastError(kErrorNotSupported);
  return nullptr;
}

}  // namespace kq::platform
