/*
 * Runs the command line tool on the standard streams, with RunKqstgsav's result as exit code.
 */
#include <iostream>

#include "cli/app.h"

int main(int argc, char** argv) { return kq::cli::RunKqstgsav(argc, argv, std::cout, std::cerr); }
