#include <iostream>

#include "cli/kqhost/kqhost_app.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  return kq::cli::kqhost::RunKqhost(args.count(), args.values(), std::cin, std::cout, std::cerr);
}
