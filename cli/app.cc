/*
 * Turns a command line into one subcommand run and an exit code. Parsing fills the local option
 * variables, and RunInfo then gets them with the caller's two streams. Help and version text go to
 * out, errors to err, and no exception leaves the function.
 */
#include "cli/app.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <sstream>
#include <string>

#include "cli/exit_codes.h"
#include "cli/info_command.h"

namespace kq::cli {

int RunKqstgsav(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    CLI::App app{"Back up and restore the settings and logo of KQ-v42 receipt printers.",
                 "kqstgsav"};
    // Makes parse throw when no subcommand is given, which ends as kExitUsage.
    app.require_subcommand(1);
    app.set_version_flag("--version", "kqstgsav 0.1.0");

    std::string info_path;
    bool info_json = false;
    CLI::App* info = app.add_subcommand(
        "info",
        "Show what a backup file holds: header, checksum and setting commands.\n"
        "Exit codes: 0 sound file, 3 missing or unreadable file, 4 not a usable\n"
        "backup file, 5 checksum mismatch, 2 bad command line.");
    info->add_option("FILE", info_path, "the backup file (.BAK)")->required();
    info->add_flag("--json", info_json, "print one JSON object");

    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // The help and version requests arrive as exceptions derived from ParseError, so their
      // handlers must stand before that one or they would be reported as usage errors.
      out << app.help();
      return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
      out << app.help("", CLI::AppFormatMode::All);
      return kExitOk;
    } catch (const CLI::CallForVersion& e) {
      out << e.what() << "\n";
      return kExitOk;
    } catch (const CLI::ParseError& e) {
      err << "kqstgsav: " << e.what() << "\n";
      err << "Run 'kqstgsav --help' for the commands.\n";
      return kExitUsage;
    }

    if (info->parsed()) return RunInfo(info_path, info_json, out, err);
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "kqstgsav: internal error: " << e.what() << "\n";
    return kExitInternal;
  } catch (...) {
    err << "kqstgsav: internal error\n";
    return kExitInternal;
  }
}

}  // namespace kq::cli
