/*
 * Passes the arguments through unchanged, since POSIX arguments and streams need no conversion.
 */
#include "platform/program.h"

namespace kq::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsWindows() { return false; }

void UseBinaryStandardStreams() {}

}  // namespace kq::platform
