/*
 * Builds an argv-style pointer array over strings that the object owns.
 */
#include "platform/program.h"

namespace kq::platform {

Arguments::Arguments(int argc, char** argv) : strings_(ProgramArguments(argc, argv)) {
  for (const std::string& s : strings_) pointers_.push_back(s.c_str());
}

}  // namespace kq::platform
