#include "platform/terminal.h"

#include <unistd.h>

namespace kq::platform {

bool IsTerminal(StdStream stream) { return isatty(static_cast<int>(stream)) == 1; }

}  // namespace kq::platform
