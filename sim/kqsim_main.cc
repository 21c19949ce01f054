/*
 * Passes the arguments and standard streams to RunKqsim, whose result becomes the exit code.
 */
#include <iostream>

#include "sim/app.h"

int main(int argc, char** argv) { return kq::sim::RunKqsim(argc, argv, std::cout, std::cerr); }
