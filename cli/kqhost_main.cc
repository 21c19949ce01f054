/*
 * Passes the arguments and standard streams to RunKqhost and returns its result.
 */
#include <iostream>

#include "cli/kqhost_app.h"

int main(int argc, char** argv) {
  return kq::cli::kqhost::RunKqhost(argc, argv, std::cin, std::cout, std::cerr);
}
