/*
 * Prepares the standard streams and the arguments before RunKqsim uses them, and returns its exit
 * code.
 */
#include <iostream>

#include "cli/kqsim/kqsim_app.h"
#include "platform/program.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  kq::platform::UseConsoleStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  return kq::sim::RunKqsim(args.count(), args.values(), std::cout, std::cerr);
}
