#include "cli/common/version.h"

#ifndef KQ_PROJECT_VERSION
#error "KQ_PROJECT_VERSION is set by the build"
#endif

namespace kq::cli {

// Defined in the file the build writes from `git rev-parse` (build_commit.cc).
extern const char kBuildCommit[];

std::string_view ProjectVersion() { return KQ_PROJECT_VERSION; }

std::string_view BuildCommit() { return kBuildCommit; }

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += ProjectVersion();
  if (!BuildCommit().empty()) {
    line += " (commit ";
    line += BuildCommit();
    line += ')';
  }
  return line;
}

}  // namespace kq::cli
