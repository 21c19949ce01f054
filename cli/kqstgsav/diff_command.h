// `kqstgsav diff X Y`: the settings in which two backup files, a backup file
// and a printer, or two printers differ.
//
//   kqstgsav diff A.BAK B.BAK
//   kqstgsav diff A.BAK --port PORT
//   kqstgsav diff --port P --port Q [--json] [--clone]
#pragma once

#include "cli/common/exit_codes.h"

#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kq::cli {

// Exit code of `diff` when the two sides differ in at least one setting.

// One side of a comparison: a backup file or a printer port.
struct DiffSide {
  bool is_port = false;
  std::string name;  // the file path or the port name, as given
};

class DiffCommand {
 public:
  // Adds the "diff" subcommand to `app`.
  explicit DiffCommand(CLI::App& app);
  DiffCommand(const DiffCommand&) = delete;
  DiffCommand& operator=(const DiffCommand&) = delete;

  bool Parsed() const;
  // Compares the two sides; returns the exit code.
  int Run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* diff_ = nullptr;
  CLI::Option* port_option_ = nullptr;
  CLI::Option* file_option_ = nullptr;
  std::vector<std::string> ports_;
  std::vector<std::string> files_;
  bool json_ = false;
  bool clone_ = false;
};

// Compares two sides. Exit codes: 0 equal, kExitDiffer, 2 a port name that
// cannot be used, 3 a file that cannot be read, 4 not a usable backup file,
// 5 a file that fails its checksum, 6 a printer that cannot be reached, 7 a
// printer whose settings cannot be collected. With `clone` the interface
// settings are left out on both sides.
int RunDiff(const DiffSide& left, const DiffSide& right, bool json, std::ostream& out,
            std::ostream& err, bool clone = false);

}  // namespace kq::cli
