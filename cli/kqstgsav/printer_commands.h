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
};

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
