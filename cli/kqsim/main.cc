#include <iostream>

#include "cli/kqsim/kqsim_app.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  return kq::sim::RunKqsim(args.count(), args.values(), std::cout, std::cerr);
}
