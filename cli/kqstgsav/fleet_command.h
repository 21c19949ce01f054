// `kqstgsav fleet backup|restore|verify|check|diff --inventory FILE`: one command
// on every printer of an inventory (cli/inventory.h), up to --jobs printers
// at once, each in a kqstgsav child process of its own running
//
//   backup  --port PORT -o FILE [--flags F] --json --quiet
//   restore [--if-different] --port PORT [--clone] --json --quiet FILE
//   restore --verify [--if-different] --port PORT [--clone] --json --quiet FILE   (verify)
//   check   --port PORT --json --quiet FILE
//   diff    --port PORT [--clone] --json FILE   (diff: a drift report, nothing written)
//
// A printer that fails never stops the others. Backups are written as
// NAME.BAK (the name made safe, cli/inventory.h) into --out, or to the
// entry's `file` without --out; restore, verify and check take --file, else
// NAME.BAK in --out when it is given, else the entry's `file`, else NAME.BAK
// in the current folder.
#pragma once

#include "cli/common/exit_codes.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::cli {

// Exit codes of `fleet` beyond cli/exit_codes.h (0 every printer succeeded,
// 2 bad command line, 3 the inventory cannot be read or the --out folder
// cannot be made, 70 internal error, 130 interrupted: every running child
// was asked to stop as this process was, the others not started).
// A printer's own exit code (those of backup, restore and check) is in the
// table and the report.

struct FleetOptions {
  std::string action;  // backup, restore, verify, check or diff
  std::string inventory;
  std::optional<uint32_t> jobs;  // default: 4 per processor, at most kMaxDefaultJobs
  std::optional<std::string> out_dir;
  std::optional<std::string> file;  // one backup file for every printer
  bool clone = false;
  bool if_different = false;  // restore, verify: pass --if-different to restore
  bool json = false;
  bool quiet = false;     // nothing but the printers that failed (and the report with --json)
  bool verbose = false;   // after the table, each printer's file, last step and waits
  bool progress = false;  // a line per printer as it ends also when stderr is no terminal
  bool syslog = true;     // one line for the run in the system log; passed to the children
  // Passed to each printer's process: the time-out of one reply and of the
  // wait for a restart.
  std::optional<uint32_t> reply_timeout_ms;
  std::optional<uint32_t> restart_timeout_s;
  uint32_t timeout_s = 3600;  // a printer whose child runs longer is stopped
  // The kqstgsav program the children run; empty: this very program.
  std::string program;
  // Whether stderr is a terminal (live display); unset: asks the system.
  std::optional<bool> terminal;
  // The terminal's width for the display and the table; unset: asks the
  // system (the table is cut to it only on a terminal).
  std::optional<int> columns;
};

inline constexpr uint32_t kMaxDefaultJobs = 64;
inline constexpr uint32_t kMaxJobs = 4096;

// Adds the "fleet" subcommand with its options, bound to `options`.
CLI::App* AddFleetCommand(CLI::App& app, FleetOptions* options);

// Runs the command: a live display on a terminal (stderr), one line per
// printer as it ends with --progress otherwise (not with --quiet or --json);
// then a summary table (stdout; stderr with --json; with --quiet only the
// printers that failed, on stderr) and with --json the report on stdout.
// Returns the exit code: for diff 0 when every printer holds the file's
// settings, 1 (kExitDiffer) when some differ and none failed.
int RunFleet(const FleetOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
