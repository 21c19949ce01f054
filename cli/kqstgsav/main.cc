#include <iostream>

#include "cli/kqstgsav/app.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  return kq::cli::RunKqstgsav(args.count(), args.values(), std::cout, std::cerr);
}
