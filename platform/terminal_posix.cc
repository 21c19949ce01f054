/*
 * Passes the StdStream value straight to isatty and the window-size ioctl, since its numbers equal
 * the POSIX descriptors 0, 1 and 2.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kq::platform {

bool IsTerminal(StdStream stream) { return isatty(static_cast<int>(stream)) == 1; }

int TerminalColumns(StdStream stream) {
  winsize size{};
  if (::ioctl(static_cast<int>(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void UseConsoleStandardStreams() {}

}  // namespace kq::platform
