/*
 * Builds the command line of the whole program and sends each run to its command. RunKqstgsav
 * registers the subcommands, whose options are bound to plain structs, lets ParseCommandLine fill
 * those structs, and then calls the Run function of the subcommand that was parsed. A refused
 * command line goes to ParseFailure, which looks at the raw words again to name the fault and ends
 * in UsageError. The structs live in RunKqstgsav because the parser writes through pointers to
 * them; they have to outlast the parse and the command's run.
 */
#include "cli/kqstgsav/kqstgsav_app.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/causes.h"
#include "cli/common/command_tree.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_format.h"
#include "cli/common/parse_command_line.h"
#include "cli/common/version.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/diff_command.h"
#include "cli/kqstgsav/discover_command.h"
#include "cli/kqstgsav/facts_command.h"
#include "cli/kqstgsav/fleet_command.h"
#include "cli/kqstgsav/info_command.h"
#include "cli/kqstgsav/json_result.h"
#include "cli/kqstgsav/lang_command.h"
#include "cli/kqstgsav/logo_command.h"
#include "cli/kqstgsav/printer_commands.h"
#include "platform/program.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

// One line: CLI11's messages may hold line breaks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The command that the words of the command line name ("backup", "logo
// make"), as far as `app` knows them; empty when the first word names none.
std::string CommandOf(const CLI::App& app, int argc, const char* const* argv) {
  if (argc < 2) return {};
  const std::string first = argv[1];
  if (first.empty() || first[0] == '-') return {};
  // The empty filter asks CLI11 for all subcommands; without an argument get_subcommands would
  // return just those that were parsed.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() != first) continue;
    if (argc >= 3) {
      const std::string second = argv[2];
      for (const CLI::App* inner : sub->get_subcommands({})) {
        if (inner->get_name() == second) return first + " " + second;
      }
    }
    return first;
  }
  return {};
}

// The first word that looks like an option but that none of the commands on
// the way to `command` knows ("--bogus"); empty when there is none.
std::string UnknownOption(CLI::App& app, const std::string& command, int argc,
                          const char* const* argv) {
  std::vector<CLI::App*> chain = {&app};
  // The number of command words: 0 for none, 1 for "backup", 2 for "logo make".
  size_t start = command.empty() ? 0 : command.find(' ') == std::string::npos ? 1 : 2;
  if (start >= 1) chain.push_back(app.get_subcommand(argv[1]));
  if (start >= 2) chain.push_back(chain.back()->get_subcommand(argv[2]));
  for (int i = 1 + static_cast<int>(start); i < argc; ++i) {
    std::string word = argv[i];
    // By convention everything after "--" is a plain argument, even when it begins with a dash.
    if (word == "--") break;
    // A lone "-" and negative numbers such as "-5" are values, not options.
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
    // "--port=tcp:x" is looked up as "--port".
    word = word.substr(0, word.find('='));
    if (word.size() > 2 && word[1] != '-') word = word.substr(0, 2);  // -qx: -q
    bool known = false;
    // An option counts as known when any level has it, the program itself, the command or the
    // inner command.
    for (CLI::App* a : chain) known = known || a->get_option_no_throw(word) != nullptr;
    if (!known) return word;
  }
  return {};
}

// Serves ParseFailure, where the parse stopped early and the options' own `json` flags may not
// have been set. The program name at index 0 is left out.
bool HasWord(int argc, const char* const* argv, const char* word) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == word) return true;
  }
  return false;
}

// A bad command line: one line naming the fault and the help to read, and
// with --json the command's object.
int UsageError(const std::string& command, const std::string& message, bool json,
               std::ostream& out, std::ostream& err) {
  const std::string help = command.empty() ? "kqstgsav --help"
                                           : "kqstgsav " + command + " --help";
  const std::string line = fmt::format("{} (see {})", OneLine(message), help);
  if (json) PrintJson(out, command, ErrorJson(command, kExitUsage, line, kCauseUsage));
  err << "kqstgsav: " << line << "\n";
  return kExitUsage;
}

// The words of the JSON key `cause`, for the help and the man page.
constexpr const char* kCausesHelp = R"(With --json every command prints one object with exit_code, message and
cause. cause is null on success, else one word: refused, timeout, offline,
host_not_found, unreachable, no_device, permission, lost, bad_reply (the
printer or its port; not_a_terminal, bad_speed, busy, vanished for serial
ports), usage, file, bad_file, checksum, other_model, differs, interrupted,
internal.)";

constexpr const char* kMoreHelp =
    "Run 'kqstgsav help COMMAND' for a command's options and exit codes, and\n"
    "'kqstgsav --help' for the exit codes, causes and examples of all.";

// `kqstgsav help [COMMAND...]`: the help of the command the words name, or
// the command list.
int RunHelp(const CLI::App& app, const std::vector<std::string>& words, std::ostream& out,
            std::ostream& err) {
  if (words.empty()) {
    out << CommandList(app) << "\n" << kMoreHelp << "\n";
    return kExitOk;
  }
  const CLI::App* command = &app;
  std::string path = app.get_name();
  for (const std::string& word : words) {
    const CLI::App* found = nullptr;
    for (const CLI::App* sub : command->get_subcommands({})) {
      if (sub->get_name() == word) found = sub;
    }
    if (found == nullptr) {
      // At the top level the word is an unknown command; deeper down the message names the parent,
      // as in "kqstgsav logo has no command 'x'". JSON is off because `help` has no --json option.
      return UsageError("help",
                        command == &app
                            ? fmt::format("unknown command '{}'", Escaped(word))
                            : fmt::format("{} {} has no command '{}'", path, command->get_name(),
                                          Escaped(word)),
                        false, out, err);
    }
    // Runs one word late on purpose: the name is added only when a further word goes below that
    // command. For the first word `path` already holds the program name.
    if (command != &app) path += " " + command->get_name();
    command = found;
  }
  out << command->help(path);
  return kExitOk;
}

// Printed as it stands in the footer of the program's help, so line breaks and indentation are
// part of the text.
constexpr const char* kExamples = R"(Examples:
  kqstgsav discover 192.0.2.0/24 -o shops.csv
      Find the KQ-v42 printers of a network and write them as an inventory
      (name,port,...) for fleet.
  kqstgsav backup --port tcp:192.0.2.10 -o shop1.BAK
      Back up the settings of the printer at 192.0.2.10 (port 9100) into
      shop1.BAK.
  kqstgsav restore --port tcp:192.0.2.11 --verify shop1.BAK
      Restore them onto another printer, wait until it is back and check
      that every setting took.
  kqstgsav restore --port tcp:192.0.2.11 --if-different shop1.BAK
      Restore only when the printer does not hold the file's settings
      already; a run from cron changes nothing on a printer that is right.
  kqstgsav restore --port tcp:192.0.2.12 --clone shop1.BAK
      Give a new printer the settings of shop 1 but keep its own network
      identity (names and addresses).
  kqstgsav info shop1.BAK
      Show what the backup file holds.
  kqstgsav facts --port tcp:192.0.2.10 --json
      Show the printer's model, firmware, serial number and a digest of its
      settings as JSON; nothing is written.
  kqstgsav fleet backup --inventory shops.csv --out backups
      Back up every printer of an inventory, several at once, into
      backups/NAME.BAK.
  kqstgsav fleet restore --inventory shops.csv --out backups --if-different
      Restore each printer from its own backups/NAME.BAK where it differs.
  kqstgsav fleet restore --inventory shops.csv --file standard.BAK --clone
      Give every printer the same settings, each keeping its identity.
  kqstgsav fleet diff --inventory shops.csv --out backups
      A drift report: for each printer, equal to its backup or the settings
      that differ; exit 1 when some differ.
  kqstgsav logo make shop-logo.png -o shop.klg --width 384
      Make a logo file from a picture, 384 dots wide.
  kqstgsav backup --port tcp:192.0.2.10 --logo shop.klg -o shop1.BAK
      Back up the printer's settings with that logo, to restore both.)";

// What the programs read from the environment, and the files they use.
constexpr const char* kEnvironment = R"(ENVIRONMENT
  KQ_LANG_DIR          the folder of the language files (default: the
                       installed ../share/kqstgsav/lang from the program's
                       folder, else data/lang of the source tree)
  KQ_COMMON_DATA       the common application data folder, which holds the
                       restore log (default: /var/lib; on Windows the
                       ProgramData folder)
  KQ_SIM_RESTART_MS    the restart time of simulated printers on sim: ports,
                       in milliseconds (default 3000; see kqsim(1))

FILES
  PREFIX/share/kqstgsav/lang/*.DAT
                       the language files: 0409.DAT English, 0407.DAT German
  $KQ_COMMON_DATA/VELNA/KQV42Utl/KQRESTOREAPP.LOG
                       the restore log: each restore appends its steps with
                       their time when this folder exists)";

// The options of a command that talks to a printer: --json, -q, -v,
// --progress, the time-outs and --no-syslog where the command has them
// (`logs`: backup and restore), and the hidden --progress-json of fleet's
// children.
void AddOutputOptions(CLI::App* cmd, OutputOptions* output, bool logs = true) {
  cmd->add_flag("--json", output->json,
                "print only one JSON result object on stdout; its `cause` says why a run "
                "failed");
  // Kept in a variable so that --verbose and --progress can exclude it; CLI11 makes the exclusion
  // work both ways, whichever comes first on the command line.
  CLI::Option* quiet = cmd->add_flag("-q,--quiet", output->quiet,
                                     "print nothing but errors (no progress, no closing line)");
  cmd->add_flag("-v,--verbose", output->verbose,
                "after the closing line, what the file holds and how long the run took")
      ->excludes(quiet);
  cmd->add_flag("--progress", output->progress,
                "show progress also when standard error is no terminal (one line per step); "
                "on a terminal it is shown anyway")
      ->excludes(quiet);
  // default_str only sets what the help shows and does not touch the bound variable. The range
  // check refuses 0, so a wait without any time cannot be asked for.
  cmd->add_option("--timeout-ms", output->timeout_ms,
                  "how long the printer may take for one reply before the run fails with "
                  "cause timeout")
      ->type_name("MS")
      ->default_str(std::to_string(kDefaultReplyTimeoutMs))
      ->check(CLI::Range(1u, kMaxReplyTimeoutMs));
  cmd->add_option("--restart-timeout-s", output->restart_timeout_s,
                  "how long a restore waits for the printer to come back from a restart "
                  "before it gives up")
      ->type_name("S")
      ->default_str(std::to_string(kDefaultRestartTimeoutS))
      ->check(CLI::Range(1u, kMaxRestartTimeoutS));
  if (logs) {
    // A flag that turns something off: `syslog` keeps its start value unless the flag is given,
    // and only then does the callback set it to false. The lambda holds a copy of the pointer, not
    // a reference to this function's parameter.
    cmd->add_flag("--no-syslog", [output](int64_t) { output->syslog = false; },
                  "write no line to the system log (by default each run leaves one: what, "
                  "which printer and file, the outcome and cause)");
  }
  // For fleet's children: progress as JSON lines on stderr (not shown in
  // the help).
  cmd->add_flag("--progress-json", output->progress_json)->group("");
}

constexpr const char* kPortHelp =
    "the printer: tcp:HOST[:PORT], file:PATH, serial:PATH[?baud=N&...] or "
    "sim:STATE.json";

// What a printer command can end with: these, and 8 for --verify.
std::string PrinterExitCodes(bool verify) {
  std::vector<ExitCodeText> codes = {kExitOk,          kExitUsage,   kExitFileError,
                                     kExitNotUsable,   kExitChecksum, kExitUnreachable,
                                     kExitPrinter};
  if (verify) codes.push_back(kExitVerifyFailed);
  codes.insert(codes.end(), {kExitHangUp, kExitInterrupted, kExitTerminated});
  return ExitCodesHelp(codes);
}

// The commands that talk to one printer, their options filled in by the parse.
struct PrinterCommands {
  OutputOptions output;
  BackupOptions backup_options;
  RestoreOptions restore_options;
  RestoreOptions check_options;
  CLI::App* backup = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* check = nullptr;
};

// Registers `backup` and binds its options to `c->backup_options` and the shared `c->output`. That
// --no-settings needs a logo is not told to the parser here; RunPrinterCommand tests it after the
// parse.
void AddBackupCommand(CLI::App& app, PrinterCommands* c) {
  BackupOptions& o = c->backup_options;
  CLI::App* backup = app.add_subcommand(
      "backup", "Back up a printer's settings and logo into a backup file.");
  backup->footer(PrinterExitCodes(true));
  backup->add_option("--port", o.port, kPortHelp)->required();
  backup->add_option("-o,--output", o.output, "the backup file to write")
      ->required()
      ->type_name("FILE");
  CLI::Option* logo = backup->add_option("--logo", o.logo, "a logo file to store in the backup");
  logo->type_name("FILE");
  CLI::Option* no_logo = backup->add_flag("--no-logo", o.no_logo, "store no logo (the default)");
  // A logo to store and the wish for none contradict each other, so the parser refuses the pair.
  logo->excludes(no_logo);
  backup->add_flag("--no-settings", o.no_settings, "store no settings");
  // The delimiter splits one argument into several values: "0x2fa0=0,0x2f74=0" arrives as two
  // items. An inventory's flags column uses the same OFFSET=V form.
  backup->add_option("--flags", o.flags,
                     "host filter fields OFFSET=V (0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, "
                     "0x2fa4, 10012); all are 1 by default")
      ->delimiter(',')
      ->type_name("OFFSET=V,...");
  backup->add_option("--model", o.model,
                     "the model name for the header (default: the printer's)");
  backup->add_flag("--verify", o.verify,
                   "read the file back and check it against the printer (exit 8 if it differs)");
  AddOutputOptions(backup, &c->output);
  c->backup = backup;
}

// Registers `restore`. The options only record what was asked for; comparing, writing, waiting and
// verifying are left to RunRestore.
void AddRestoreCommand(CLI::App& app, PrinterCommands* c) {
  RestoreOptions& o = c->restore_options;
  CLI::App* restore = app.add_subcommand(
      "restore",
      std::string("Check a backup file, restore it onto a printer and wait until the printer\n"
                  "is back. A file that is not usable, not for this model or fails its\n"
                  "checksum is refused and the printer is not touched."));
  restore->footer(PrinterExitCodes(true));
  restore->add_option("--port", o.port, kPortHelp)->required();
  restore->add_option("FILE", o.file, "the backup file (.BAK)")->required();
  restore->add_flag("--verify", o.verify,
                    "query every setting sent once the printer is back (exit 8 if one did not take)");
  restore->add_flag("--clone", o.clone,
                    "leave out the interface settings (0D), so the printer keeps its identity");
  restore->add_flag(
      "--if-different", o.if_different,
      "read the printer's settings first; when it holds every setting of the file\n"
      "(with --clone: but the interface settings) nothing is written and the result\n"
      "says \"unchanged\". The printer cannot report the logo it stores, so a file\n"
      "with a logo has its logo restored (only the logo when the settings are held)");
  AddOutputOptions(restore, &c->output);
  c->restore = restore;
}

// Registers `check`, which fills a RestoreOptions too but offers only the port and the file, so
// the other fields keep their start values.
void AddCheckCommand(CLI::App& app, PrinterCommands* c) {
  RestoreOptions& o = c->check_options;
  CLI::App* check = app.add_subcommand(
      "check", "Check that a backup file is sound and belongs to the printer.");
  check->footer(PrinterExitCodes(false));
  check->add_option("--port", o.port, kPortHelp)->required();
  check->add_option("FILE", o.file, "the backup file (.BAK)")->required();
  AddOutputOptions(check, &c->output, false);
  c->check = check;
}

// A command line the parser refused, as a usage error that names what was
// wrong: the unknown command, the missing command, the unknown option.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, int argc,
                 const char* const* argv, std::ostream& out, std::ostream& err) {
  // Read from the raw words, because a script that asked for JSON expects it also when the parse
  // failed.
  const bool json = HasWord(argc, argv, "--json");
  const std::string command = CommandOf(app, argc, argv);
  // CommandOf is empty for an unknown first word and for a leading option alike; the dash tells
  // the two apart. An empty first word counts as an unknown command.
  if (command.empty() && argc >= 2 && argv[1][0] != '-') {
    return UsageError("", fmt::format("unknown command '{}'", Escaped(argv[1])), json, out, err);
  }
  if (const std::string unknown = UnknownOption(app, command, argc, argv); !unknown.empty()) {
    return UsageError(command, fmt::format("unknown option '{}'", Escaped(unknown)), json, out,
                      err);
  }
  return UsageError(command, ParseErrorText(e), json, out, err);
}

// Runs the printer command that was parsed; unset when none was.
std::optional<int> RunPrinterCommand(const PrinterCommands& c, std::ostream& out,
                                     std::ostream& err) {
  if (c.backup->parsed()) {
    // Both halves of the backup would be missing: the settings were declined and no logo file was
    // named.
    if (c.backup_options.no_settings && !c.backup_options.logo) {
      return UsageError("backup", "--no-settings without --logo would write an empty backup",
                        c.output.json, out, err);
    }
    return RunBackup(c.backup_options, c.output, out, err);
  }
  if (c.restore->parsed()) return RunRestore(c.restore_options, c.output, out, err);
  if (c.check->parsed()) return RunCheck(c.check_options, c.output, out, err);
  return std::nullopt;
}

}  // namespace

// The command lines of the commands that live in files of their own: all of
// the program's option code is in this one file.
CLI::App* AddDiscoverCommand(CLI::App& app, DiscoverOptions* o) {
  CLI::App* discover = app.add_subcommand(
      "discover",
      "Find printers: connect to every address of the targets at once (up to --jobs),\n"
      "ask those that accept for their model, firmware version and serial number, and\n"
      "print an inventory of the KQ-v42 printers for `kqstgsav fleet`, a CSV file\n"
      "with the columns name,port,model,firmware,serial (printers of another model are\n"
      "named on standard error). A TARGET is an IPv4 range\n"
      "(10.0.0.0/24, /16 to /32), an address or a host name; --local looks at this\n"
      "machine's printer devices instead or as well. An address that does not answer is\n"
      "left out.");
  // Each entry pairs a code with a text for this command, because what a code such as
  // kExitUnreachable means depends on it: here also that the scan found nothing.
  discover->footer(ExitCodesHelp(
      {{kExitOk, "the scan found at least one KQ-v42 printer"},
       {kExitUsage, "bad command line or target"},
       {kExitFileError, "the inventory cannot be written (checked before the scan)"},
       {kExitUnreachable,
        "a host name does not resolve, or no KQ-v42 printer was found (with -o the file "
        "is then left as it was)"}}));
  // May be given several times or left out. The parser does not require it, since --local alone is
  // a full request.
  discover->add_option("TARGET", o->targets, "address, host name or CIDR range");
  // The help is built at run time, so it names the device paths of the system the program runs on.
  discover->add_flag("--local", o->local,
                     platform::IsWindows()
                         ? "this machine's printer devices: the serial ports COM1 to COM32 "
                           "that open"
                         : "this machine's printer devices: /dev/usb/lp*, /dev/ttyUSB*, "
                           "/dev/ttyACM*, /dev/ttyS*");
  discover->add_option("--baud", o->baud,
                       "with --local: the speed to ask serial devices at, or auto for the "
                       "common speeds in turn (default 9600)")
      ->type_name("N|auto");
  // Port 0 cannot be connected to, so the range starts at 1.
  discover->add_option("--port", o->port, "the printers' TCP port")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  discover->add_option("--timeout-ms", o->timeout_ms,
                       "wait at most this long for a connection, and again for a reply")
      ->check(CLI::Range(1, 60000))
      ->capture_default_str();
  // The upper bound limits how many connections are open at the same time.
  discover->add_option("-j,--jobs", o->jobs, "addresses probed at once")
      ->check(CLI::Range(1u, kMaxDiscoverJobs))
      ->capture_default_str();
  discover->add_flag("--json", o->json, "print only one JSON result object on stdout");
  discover->add_option("-o,--output", o->output,
                       "write the inventory to this file instead of standard output "
                       "(replaced only when a KQ-v42 printer was found)")
      ->type_name("FILE");
  // Where --local looks instead of the system's device folder (tests).
  discover->add_option_function<std::string>(
               "--device-root",
               [o](const std::string& root) { o->device_root = platform::Utf8ToWide(root); },
               "")
      ->group("");
  return discover;
}

// facts takes no shared output options: it has its own --json and neither --quiet nor time-outs.
// `o` has to stay alive until RunFacts has read it.
CLI::App* AddFactsCommand(CLI::App& app, FactsOptions* o) {
  CLI::App* facts = app.add_subcommand(
      "facts",
      "Show one printer's model, firmware version, serial number, printer information\n"
      "and a digest of its settings, read as a backup reads them; nothing is written.\n"
      "The digest is the SHA-256 (hex) of the settings in table order, each as its\n"
      "name, a 00 byte, its value and a 0A byte: printers with equal settings have\n"
      "equal digests. --clone leaves the interface settings out of digest and count.");
  // A plain constant takes the standard text for its code, a pair replaces it.
  facts->footer(ExitCodesHelp({kExitOk,
                               {kExitUsage, "bad command line or port name"},
                               kExitUnreachable,
                               {kExitPrinter, "the printer failed while it was read"}}));
  facts->add_option("--port", o->port,
                    "the printer: tcp:HOST[:PORT], file:PATH, serial:PATH[?baud=N...] or "
                    "sim:STATE.json")
      ->required();
  facts->add_flag("--clone", o->clone, "leave the interface settings out of digest and count");
  facts->add_flag("--json", o->json, "print one JSON object");
  return facts;
}

// Registers `fleet` and fills `o`. Several options are only collected here to be passed on to each
// printer's own process, so their names and limits have to match those of the single commands, as
// with --timeout-ms, --restart-timeout-s, --clone and --if-different.
CLI::App* AddFleetCommand(CLI::App& app, FleetOptions* o) {
  CLI::App* fleet = app.add_subcommand(
      "fleet",
      "Run backup, restore, verify (restore --verify), check or diff on every printer of\n"
      "an inventory (CSV with a header row: name,port[,file][,flags]; or a JSON list of\n"
      "objects with those keys), several at once, each in a kqstgsav process of its own.\n"
      "diff is a drift report and writes nothing: for each printer, equal to its backup\n"
      "file or the settings that differ (kqstgsav diff --port PORT FILE).");
  fleet->footer(ExitCodesHelp(
      {{kExitOk, "every printer succeeded (diff: and every one is equal)"},
       {kExitDiffer, "diff: some printers differ"},
       kExitUsage,
       {kExitFileError, "the inventory cannot be read or the --out folder cannot be made"},
       {kExitBadInventory, "the inventory is not valid"},
       {kExitFleetFailed, "one or more printers failed (the table and report say which and why)"},
       kExitHangUp,
       kExitInterrupted,
       kExitTerminated}));
  // IsMember refuses any other word during the parse, so a misspelt action is a usage error before
  // the inventory is opened.
  fleet->add_option("ACTION", o->action, "backup, restore, verify, check or diff")
      ->required()
      ->check(CLI::IsMember({"backup", "restore", "verify", "check", "diff"}));
  fleet->add_option("--inventory", o->inventory, "the inventory file (CSV or JSON)")
      ->required()
      ->type_name("FILE");
  // No default is captured: the help text describes it as a rule that depends on the number of
  // processors.
  fleet->add_option("-j,--jobs", o->jobs,
                    "printers at once (default: 4 per processor, at most 64)")
      ->check(CLI::Range(1u, kMaxJobs));
  fleet->add_option("--out", o->out_dir,
                    "folder of the NAME.BAK files (backup writes them, the others read them)")
      ->type_name("DIR");
  fleet->add_option("--file", o->file,
                    "restore, verify, check, diff: this backup file for every printer");
  fleet->add_flag("--clone", o->clone,
                  "restore, verify: pass --clone to restore; diff: leave the interface "
                  "settings out");
  fleet->add_flag("--if-different", o->if_different,
                  "restore, verify: write only to printers whose settings differ from the "
                  "file's (restore --if-different)");
  fleet->add_flag("--json", o->json, "print a JSON report on stdout");
  // Here --quiet still names the printers that failed; as for the single commands it excludes
  // --verbose and --progress.
  CLI::Option* quiet = fleet->add_flag(
      "-q,--quiet", o->quiet,
      "print nothing but the printers that failed (no progress, no table)");
  fleet->add_flag("-v,--verbose", o->verbose,
                  "after the table, each printer's file, last step and time waited")
      ->excludes(quiet);
  fleet->add_flag("--progress", o->progress,
                  "a line per printer as it ends also when standard error is no terminal (on "
                  "a terminal a live display is shown anyway)")
      ->excludes(quiet);
  // Uses the same constants for the default text and the limit as AddOutputOptions, so a value
  // accepted here is not refused later by a printer's own run.
  fleet->add_option("--timeout-ms", o->reply_timeout_ms,
                    "passed to each printer's run: how long one reply may take")
      ->type_name("MS")
      ->default_str(std::to_string(kDefaultReplyTimeoutMs))
      ->check(CLI::Range(1u, kMaxReplyTimeoutMs));
  fleet->add_option("--restart-timeout-s", o->restart_timeout_s,
                    "passed to each printer's restore: how long it waits for the printer to "
                    "come back from a restart")
      ->type_name("S")
      ->default_str(std::to_string(kDefaultRestartTimeoutS))
      ->check(CLI::Range(1u, kMaxRestartTimeoutS));
  fleet->add_flag("--no-syslog", [o](int64_t) { o->syslog = false; },
                  "write no line to the system log, for the run nor for its printers");
  // Bounds the whole process of one printer, unlike the two time-outs above, which bound single
  // waits within it. The most is 86400 seconds, 24 hours.
  fleet->add_option("--timeout-s", o->timeout_s,
                    "stop a printer's process after this many seconds")
      ->check(CLI::Range(1u, 86400u))
      ->capture_default_str();
  return fleet;
}

// The steps depend on their order: parser settings, then the commands, then the footer, then the
// early exits, then the parse, and last the choice of the command. An exception that gets out of
// any of them ends in one of the handlers at the bottom and becomes kExitInternal.
int RunKqstgsav(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    CLI::App app{"Back up and restore the settings and logo of KQ-v42 receipt printers.\n"
                 "Run 'kqstgsav help COMMAND' for a command's options and exit codes.",
                 "kqstgsav"};
    // CLI11 copies the help formatter and the setting for "/" options into a subcommand when it is
    // added, so these lines have to stay ahead of the first add_subcommand.
    UseHelpFormat(app);
    // Exactly one command for each run. The choice at the end counts on this, and its order does
    // not matter for that reason.
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionLine("kqstgsav"), "print the version and exit");
    // Options are "--name" on every system: "/tmp/x.BAK" is a path, not an
    // option, also on Windows (where the parser would take "/" for options).
    app.allow_windows_style_options(false);

    std::vector<std::string> help_path;
    CLI::App* help = app.add_subcommand(
        "help", "Show the help of a command (kqstgsav help logo make), or the command list.");
    help->add_option("COMMAND", help_path, "the command, one word or two");
    help->footer(ExitCodesHelp({kExitOk, {kExitUsage, "no such command"}}));

    std::string info_path;
    bool info_json = false;
    CLI::App* info = app.add_subcommand(
        "info",
        "Show what a backup file holds: header, checksum and setting commands.");
    info->footer(ExitCodesHelp({{kExitOk, "a sound file"},
                                kExitUsage,
                                {kExitFileError, "the file is missing or unreadable"},
                                {kExitNotUsable, "not a usable backup file"},
                                kExitChecksum}));
    info->add_option("FILE", info_path, "the backup file (.BAK)")->required();
    info->add_flag("--json", info_json, "print one JSON object");

    PrinterCommands printer;
    // Standard error is asked, not standard output, because progress is shown there; the result
    // can go into a pipe while the terminal still shows progress. Both values are facts about the
    // run, not options, so they are set before the parse.
    printer.output.terminal = platform::IsTerminal(platform::StdStream::kErr);
    printer.output.columns = platform::TerminalColumns(platform::StdStream::kErr);
    AddBackupCommand(app, &printer);
    AddRestoreCommand(app, &printer);
    AddCheckCommand(app, &printer);
    // These two register themselves in their constructors and keep their options inside, so the
    // objects must exist before the parse and live until their Run is called.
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

    // Added to the help of the program itself; each command has a shorter footer with its own exit
    // codes.
    app.footer(ExitCodesHelp(KqstgsavExitCodes()) + "\n\n" + kCausesHelp + "\n\n" + kExamples +
               "\n\n" + kEnvironment);
    // Placed after the last command is registered, so that the tree it is given is complete, and
    // before the parse, so that a run it answers is not judged as a command line.
    if (OfferCommandTree(app)) return kExitOk;

    // Takes everything by reference, which holds because ParseCommandLine uses it while this
    // function is still running.
    const auto on_error = [&](const CLI::ParseError& e) {
      return ParseFailure(app, e, argc, argv, out, err);
    };
    // A bare `kqstgsav` shows what it can do.
    if (argc < 2) {
      out << CommandList(app) << "\n" << kMoreHelp << "\n";
      return kExitOk;
    }
    // A set value means the run is over, be it with an error or with nothing left to do; unset
    // means that the structs are filled and a command was chosen.
    if (const std::optional<int> done = ParseCommandLine(app, argc, argv, out, on_error)) {
      return *done;
    }

    if (help->parsed()) return RunHelp(app, help_path, out, err);
    if (info->parsed()) return RunInfo(info_path, info_json, out, err);
    // Covers backup, restore and check in one step; it is unset when the parsed command is none of
    // these.
    if (std::optional<int> done = RunPrinterCommand(printer, out, err)) return *done;
    if (lang.Parsed()) return lang.Run(out, err);
    if (diff.Parsed()) return diff.Run(out, err);
    if (facts->parsed()) return RunFacts(facts_options, out, err);
    if (logo_command->parsed()) return RunLogo(logo_options, out, err);
    if (fleet_command->parsed()) return RunFleet(fleet_options, out, err);
    if (discover_command->parsed()) return RunDiscover(discover_options, out, err);
    // Reached only when a command was parsed that none of the lines above handles; a newly
    // registered command needs its line here.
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
