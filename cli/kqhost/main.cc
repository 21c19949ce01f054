/*
 * Prepares the process's standard streams, converts the arguments and returns the exit code of
 * RunKqhost as its own.
 */
#include <iostream>

#include "cli/kqhost/kqhost_app.h"
#include "platform/program.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  kq::platform::UseConsoleStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  return kq::cli::kqhost::RunKqhost(args.count(), args.values(), std::cin, std::cout, std::cerr);
}
