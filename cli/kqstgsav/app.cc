/*
 * Builds the kqstgsav command line and passes the chosen command to its Run function. Each command
 * fills its own options object; backup, restore and check also share one OutputOptions for how
 * results and progress are shown. The inner try block turns help, version and bad arguments into
 * output and an exit code, while the outer one catches what the commands throw. Everything has to
 * be registered before OfferCommandTree and the parse, and the objects live in the function's
 * scope because the parser writes into them.
 */
#include "cli/kqstgsav/app.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/command_tree.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_format.h"
#include "cli/common/version.h"
#include "cli/kqstgsav/diff_command.h"
#include "cli/kqstgsav/discover_command.h"
#include "cli/kqstgsav/facts_command.h"
#include "cli/kqstgsav/fleet_command.h"
#include "cli/kqstgsav/info_command.h"
#include "cli/kqstgsav/lang_command.h"
#include "cli/kqstgsav/logo_command.h"
#include "cli/kqstgsav/printer_commands.h"
#include "platform/terminal.h"

namespace kq::cli {
namespace {

// A raw string, so its line breaks and indentation appear in the help exactly as they stand here.
constexpr const char* kExamples = R"(Examples:
  kqstgsav backup --port tcp:192.0.2.10 -o shop1.BAK
      Back up the settings of the printer at 192.0.2.10 (port 9100) into
      shop1.BAK.
  kqstgsav restore --port tcp:192.0.2.11 --verify shop1.BAK
      Restore them onto another printer, wait until it is back and check
      that every setting took.
  kqstgsav info shop1.BAK
      Show what the backup file holds.
  kqstgsav fleet backup --inventory shops.csv --out backups
      Back up every printer of an inventory, several at once.)";

}  // namespace

int RunKqstgsav(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Covers the building of the command line as well as the commands, so a standard exception from
  // either ends with an exit code and does not leave the function.
  try {
    CLI::App app{"Back up and restore the settings and logo of KQ-v42 receipt printers.\n"
                 "Run 'kqstgsav COMMAND --help' for a command's options and exit codes.",
                 "kqstgsav"};
    UseHelpFormat(app);
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionLine("kqstgsav"));
    // Options are "--name" on every system: "/tmp/x.BAK" is a path, not an
    // option, also on Windows (where the parser would take "/" for options).
    app.allow_windows_style_options(false);

    std::string info_path;
    bool info_json = false;
    CLI::App* info = app.add_subcommand(
        "info",
        "Show what a backup file holds: header, checksum and setting commands.");
    // An entry can be a bare code or a code paired with text; the paired ones carry wording
    // specific to this command.
    info->footer(ExitCodesHelp({{kExitOk, "a sound file"},
                                kExitUsage,
                                {kExitFileError, "the file is missing or unreadable"},
                                {kExitNotUsable, "not a usable backup file"},
                                kExitChecksum}));
    info->add_option("FILE", info_path, "the backup file (.BAK)")->required();
    info->add_flag("--json", info_json, "print one JSON object");

    // Shared by the three commands that call add_output. Each binds its flags to the same fields,
    // which works because only one command can be given per run. Both values are taken from
    // stderr, the stream that carries the progress.
    OutputOptions output;
    output.terminal = platform::IsTerminal(platform::StdStream::kErr);
    output.columns = platform::TerminalColumns(platform::StdStream::kErr);
    // Captures `output` by reference, and the flags keep pointing at its fields, so it has to stay
    // in scope until the command has run. The empty group name hides --progress-json from the
    // help.
    auto add_output = [&output](CLI::App* cmd) {
      cmd->add_flag("--json", output.json, "print only one JSON result object on stdout");
      cmd->add_flag("-q,--quiet", output.quiet, "show no progress");
      // For fleet's children: progress as JSON lines on stderr (not shown in
      // the help).
      cmd->add_flag("--progress-json", output.progress_json)->group("");
    };
    const char* port_help = "the printer: tcp:HOST[:PORT], file:PATH or sim:STATE.json";
    // What a printer command can end with: these, and 8 for --verify.
    const auto printer_exit_codes = [](bool verify) {
      std::vector<ExitCodeText> codes = {kExitOk,          kExitUsage,   kExitFileError,
                                         kExitNotUsable,   kExitChecksum, kExitUnreachable,
                                         kExitPrinter};
      if (verify) codes.push_back(kExitVerifyFailed);
      codes.push_back(kExitInterrupted);
      return ExitCodesHelp(codes);
    };

    BackupOptions backup_options;
    CLI::App* backup = app.add_subcommand(
        "backup", "Back up a printer's settings and logo into a backup file.");
    backup->footer(printer_exit_codes(true));
    backup->add_option("--port", backup_options.port, port_help)->required();
    backup->add_option("-o,--output", backup_options.output, "the backup file to write")
        ->required();
    // Because of the `excludes` below, --logo together with --no-logo is refused by the parser,
    // with exit code kExitUsage.
    CLI::Option* logo = backup->add_option("--logo", backup_options.logo,
                                           "a logo file to store in the backup");
    CLI::Option* no_logo =
        backup->add_flag("--no-logo", backup_options.no_logo, "store no logo (the default)");
    logo->excludes(no_logo);
    backup->add_flag("--no-settings", backup_options.no_settings, "store no settings");
    // The delimiter lets one argument carry several fields: "0x2f74=0,10012=1" arrives as two
    // entries.
    backup->add_option("--flags", backup_options.flags,
                       "host filter fields OFFSET=V (0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, "
                       "0x2fa4, 10012); all are 1 by default")
        ->delimiter(',');
    backup->add_option("--model", backup_options.model,
                       "the model name for the header (default: the printer's)");
    backup->add_flag("--verify", backup_options.verify,
                     "read the file back and check it against the printer (exit 8 if it differs)");
    add_output(backup);

    RestoreOptions restore_options;
    CLI::App* restore = app.add_subcommand(
        "restore",
        std::string("Check a backup file, restore it onto a printer and wait until the printer\n"
                    "is back. A file that is not usable, not for this model or fails its\n"
                    "checksum is refused and the printer is not touched."));
    restore->footer(printer_exit_codes(true));
    restore->add_option("--port", restore_options.port, port_help)->required();
    restore->add_option("FILE", restore_options.file, "the backup file (.BAK)")->required();
    restore->add_flag("--verify", restore_options.verify,
                      "query every setting sent once the printer is back (exit 8 if one did not take)");
    restore->add_flag("--clone", restore_options.clone,
                      "leave out the interface settings (0D), so the printer keeps its identity");
    restore->add_flag(
        "--if-different", restore_options.if_different,
        "read the printer's settings first; when it holds every setting of the file\n"
        "(with --clone: but the interface settings) nothing is written and the result\n"
        "says \"unchanged\". The printer cannot report the logo it stores, so a file\n"
        "with a logo has its logo restored (only the logo when the settings are held)");
    add_output(restore);

    // Uses the same options type as restore, but binds only the port and the file; the other
    // fields keep their defaults.
    RestoreOptions check_options;
    CLI::App* check = app.add_subcommand(
        "check", "Check that a backup file is sound and belongs to the printer.");
    check->footer(printer_exit_codes(false));
    check->add_option("--port", check_options.port, port_help)->required();
    check->add_option("FILE", check_options.file, "the backup file (.BAK)")->required();
    add_output(check);
    // These two are objects rather than a function with an options struct. They receive `app` here
    // and are asked through Parsed() and Run() below, so they must exist before the parse and
    // outlive it.
    LangCommand lang(app);
    DiffCommand diff(app);
    FactsOptions facts_options;
    CLI::App* facts = AddFactsCommand(app, &facts_options);

    LogoOptions logo_options;
    CLI::App* logo_command = AddLogoCommand(app, &logo_options);
    FleetOptions fleet_options;
    CLI::App* fleet_command = AddFleetCommand(app, &fleet_options);
    DiscoverOptions discover_options;
    CLI::App* discover_command = AddDiscoverCommand(app, &discover_options);

    app.footer(ExitCodesHelp(KqstgsavExitCodes()) + "\n\n" + kExamples);
    // Placed after the last command and the footer, so the tree it is given is complete. When it
    // returns true, argv is not parsed.
    if (OfferCommandTree(app)) return kExitOk;

    // CLI11 reports help and version requests as exceptions derived from ParseError. Their
    // handlers must stand before the ParseError one, or --help would end as a usage error; without
    // this inner block the outer handler would call it an internal error.
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // CLI11 passes this call on to a subcommand that was already parsed, so "kqstgsav backup
      // --help" prints the help of backup, not the general one.
      out << app.help();
      return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
      out << app.help("", CLI::AppFormatMode::All);
      return kExitOk;
    } catch (const CLI::CallForVersion& e) {
      out << e.what() << "\n";
      return kExitOk;
    } catch (const CLI::ParseError& e) {
      // Covers every other parse failure, such as a missing --port or an unknown option, and ends
      // before any command has run.
      err << "kqstgsav: " << e.what() << "\n";
      err << "Run 'kqstgsav --help' for the commands.\n";
      return kExitUsage;
    }

    // At most one of these tests holds, because require_subcommand(1) lets a single command
    // through; their order does not matter.
    if (info->parsed()) return RunInfo(info_path, info_json, out, err);
    if (backup->parsed()) {
      // The parser cannot express this rule, as --no-settings is fine together with --logo.
      // Checking it here refuses the empty backup before RunBackup is called.
      if (backup_options.no_settings && !backup_options.logo) {
        err << "kqstgsav: backup: --no-settings without --logo would write an empty backup\n";
        return kExitUsage;
      }
      return RunBackup(backup_options, output, out, err);
    }
    if (restore->parsed()) return RunRestore(restore_options, output, out, err);
    if (check->parsed()) return RunCheck(check_options, output, out, err);
    if (lang.Parsed()) return lang.Run(out, err);
    if (diff.Parsed()) return diff.Run(out, err);
    if (facts->parsed()) return RunFacts(facts_options, out, err);
    if (logo_command->parsed()) return RunLogo(logo_options, out, err);
    if (fleet_command->parsed()) return RunFleet(fleet_options, out, err);
    if (discover_command->parsed()) return RunDiscover(discover_options, out, err);
    // Reached only if no command was marked as parsed, which require_subcommand(1) already turns
    // into a parse error.
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "kqstgsav: internal error: " << e.what() << "\n";
    return kExitInternal;
  } catch (...) {
    // Catches thrown values that do not derive from std::exception; they carry no text to print,
    // so the message is fixed.
    err << "kqstgsav: internal error\n";
    return kExitInternal;
  }
}

}  // namespace kq::cli
