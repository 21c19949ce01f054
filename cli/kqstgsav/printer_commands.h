// The commands that talk to a printer: backup, restore and check.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kq::cli {

struct OutputOptions {
  bool json = false;      // one JSON result object on stdout, nothing else there
  bool quiet = false;     // nothing but errors: no progress, no closing line
  bool verbose = false;   // the closing line and what the file holds, one line each
  bool progress = false;  // progress even when stderr is no terminal (plain lines)
  bool terminal = false;  // stderr is a terminal: progress as a bar, redrawn in place
  int columns = 0;        // the terminal's width (0: not known)
  // Progress as JSON lines on stderr for a parent process (fleet), whatever
  // the other options say.
  bool progress_json = false;
  // One line per backup and restore to the system log (platform/system_log.h).
  bool syslog = true;
  // The printer's time-outs, when given: how long one reply may take, and
  // how long a restore waits for the printer to come back from a restart.
  std::optional<uint32_t> timeout_ms;
  std::optional<uint32_t> restart_timeout_s;
};

// What --timeout-ms and --restart-timeout-s are without the options.
inline constexpr uint32_t kDefaultReplyTimeoutMs = 5000;
inline constexpr uint32_t kDefaultRestartTimeoutS = 60;
inline constexpr uint32_t kMaxReplyTimeoutMs = 600000;
inline constexpr uint32_t kMaxRestartTimeoutS = 3600;

// The line a run leaves in the system log: what ran on which printer and
// file, how it ended and why ("restore printer 'tcp:10.0.0.5' file
// 'shop.BAK': failed, exit 6, cause refused: cannot reach ...").
std::string SystemLogLine(const std::string& command, const std::string& port,
                          const std::string& file, int exit_code, const std::string& cause,
                          const std::string& message);

struct BackupOptions {
  std::string port;
  std::string output;
  std::optional<std::string> logo;
  bool no_logo = false;
  bool no_settings = false;
  std::vector<std::string> flags;
  std::optional<std::string> model;
  bool verify = false;  // read the written file back and check it against the printer
};

struct RestoreOptions {
  std::string port;
  std::string file;
  bool verify = false;  // query every setting the file sets once the printer is back
  bool clone = false;   // leave the printer's interface settings (its identity) alone
  // Compare the printer's settings with the file's first and write nothing
  // when it holds them all already (and the file has no logo).
  bool if_different = false;
};

int RunBackup(const BackupOptions& options, const OutputOptions& output, std::ostream& out,
              std::ostream& err);
int RunRestore(const RestoreOptions& options, const OutputOptions& output, std::ostream& out,
               std::ostream& err);
int RunCheck(const RestoreOptions& options, const OutputOptions& output, std::ostream& out,
             std::ostream& err);

}  // namespace kq::cli
