/*
 * Reads the settings of two sides, each a backup file or a printer, and reports where they differ
 * as text lines or one JSON object. Run turns the parsed options back into a left and a right side
 * and hands them to RunDiff, which reads left, then right, and compares them. Both kinds of side
 * end up in the same structure, holding either settings or an exit code with its message and
 * cause, so the comparison does not know where the values came from. A side that cannot be read
 * ends the command through Fail, and a failure on the left leaves the right side unopened.
 */
#include "cli/kqstgsav/diff_command.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "backup/printer_facts.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/settings_compare.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/cli_host.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/json_result.h"
#include "cli/kqstgsav/printer_failure.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

// Stands for a missing value in the text output; the JSON output has null there instead.
constexpr char kNotSet[] = "(not set)";

// One side's settings, by the row's place in the table, so both sides line
// up and come out in table order.
struct SideSettings {
  // While this is kExitOk, message and cause stay empty; RunDiff checks it before it compares the
  // settings.
  int exit_code = kExitOk;
  std::string message;  // one line, for a non-zero exit code
  std::string cause;    // the JSON `cause` of a non-zero exit code
  backup::SettingValues settings;
};

// Any verdict other than sound refuses the comparison. That includes a file that fails its
// checksum, even if InspectBackup could still decode commands from it.
SideSettings ReadFile(const std::string& path) {
  SideSettings side;
  const BackupFacts facts = InspectBackup(path);
  if (facts.exit_code != kExitOk) {
    side.exit_code = facts.exit_code;
    side.message = facts.message;
    side.cause = FactsCauseWord(facts);
    return side;
  }
  side.settings = backup::ValuesOf(facts.commands);
  return side;
}

// A printer's settings, collected through the host as a backup collects them
// and decoded the same way as a file's settings block.
SideSettings ReadPrinter(const std::string& port_name) {
  // The host is a local object, so it is gone when this function returns; only the collected
  // values and the texts of a failure leave it.
  SideSettings side;
  std::string error;
  // A port name that Create refuses counts as a usage error, so Fail will add the pointer to the
  // help text.
  std::unique_ptr<CliHost> host = CliHost::Create(port_name, &error);
  if (!host) {
    side.exit_code = kExitUsage;
    side.message = error;
    side.cause = kCauseUsage;
    return side;
  }
  const int32_t rc = backup::ReadPrinterSettings(*host->record(), &side.settings);
  if (rc != backup::kOk) {
    // The return code says at which stage the read failed, the port object says why, so it has to
    // be asked while the host still exists.
    const PrinterFailure f = PortFailureOf(host->port_object());
    side.cause = f.cause;
    // Failing to open the port and failing later have different exit codes, so that a script can
    // tell an unreachable printer from one that broke off during the read.
    if (rc == backup::kErrPortOpen) {
      side.exit_code = kExitUnreachable;
      side.message =
          fmt::format("cannot reach the printer on '{}': {}", Escaped(port_name), f.text);
    } else {
      side.exit_code = kExitPrinter;
      side.message = fmt::format(
          "the printer on '{}' failed while its settings were collected: {}",
          Escaped(port_name), f.text);
    }
  }
  return side;
}

// The interface settings have to go from both sides before the comparison; dropped from one side
// alone, they would show up as differences. The filter also runs after a failed read, where
// RunDiff then ignores the settings.
SideSettings Read(const DiffSide& side, bool clone) {
  SideSettings s = side.is_port ? ReadPrinter(side.name) : ReadFile(side.name);
  if (clone) s.settings = backup::WithoutInterfaceSettings(std::move(s.settings));
  return s;
}

// The double braces make nlohmann build an object with one member, such as {"file": "A.BAK"}; a
// single pair would give a two-element array.
ordered_json SideJson(const DiffSide& side) {
  return {{side.is_port ? "port" : "file", side.name}};
}

// The help hint is added first, so the JSON message and the error line carry the same words. The
// error line is written with --json too, on the other stream, which leaves the JSON object alone
// on `out`.
int Fail(int code, std::string message, const std::string& cause, bool json, std::ostream& out,
         std::ostream& err) {
  if (code == kExitUsage) message += " (see kqstgsav diff --help)";
  if (json) PrintJson(out, "diff", ErrorJson("diff", code, message, cause));
  err << "kqstgsav: diff: " << message << "\n";
  return code;
}

}  // namespace

int RunDiff(const DiffSide& left, const DiffSide& right, bool json, std::ostream& out,
            std::ostream& err, bool clone) {
  const SideSettings a = Read(left, clone);
  if (a.exit_code != kExitOk) return Fail(a.exit_code, a.message, a.cause, json, out, err);
  const SideSettings b = Read(right, clone);
  if (b.exit_code != kExitOk) return Fail(b.exit_code, b.message, b.cause, json, out, err);

  const std::vector<backup::SettingDifference> differences =
      backup::CompareSettings(a.settings, b.settings);
  // Differing sides give a non-zero exit code although nothing failed, which is why the JSON below
  // keeps `cause` null in both cases.
  const int code = differences.empty() ? kExitOk : kExitDiffer;
  if (json) {
    // A printer against a file: the sides by what they are, as restore
    // and fleet name them; two files or two printers: left and right.
    const bool printer_and_file = left.is_port != right.is_port;
    // The values do not change places, only their keys: with a printer on the left and a file on
    // the right, an entry reads name, printer, file. Two sides of the same kind need left and
    // right, since otherwise both values would have the same key.
    const char* left_key = !printer_and_file ? "left" : left.is_port ? "printer" : "file";
    const char* right_key = !printer_and_file ? "right" : right.is_port ? "printer" : "file";
    ordered_json list = ordered_json::array();
    for (const backup::SettingDifference& d : differences) {
      list.push_back({{"name", d.name},
                      {left_key, MaybeSettingValueJson(d.left)},
                      {right_key, MaybeSettingValueJson(d.right)}});
    }
    ordered_json j = {{"exit_code", code},
                            {"message", differences.empty()
                                            ? std::string("equal")
                                            : differences.size() == 1
                                                  ? std::string("1 setting differs")
                                                  : fmt::format("{} settings differ",
                                                                differences.size())},
                            {"cause", nullptr},
                            {"equal", differences.empty()},
                            {"left", SideJson(left)},
                            {"right", SideJson(right)},
                            {"differences", list}};
    PrintJson(out, "diff", std::move(j));
  } else {
    for (const backup::SettingDifference& d : differences) {
      // The values are already in display form; Escaped keeps a control character in them from
      // breaking the one line per setting.
      out << d.name << ": " << Escaped(d.left.value_or(kNotSet)) << " -> "
          << Escaped(d.right.value_or(kNotSet)) << "\n";
    }
  }
  return code;
}

// CLI11 keeps references to the member variables bound here and fills them while parsing, so this
// object must stay where it is until Run is done; the deleted copy operations help to ensure that.
DiffCommand::DiffCommand(CLI::App& app) {
  diff_ = app.add_subcommand(
      "diff",
      "Show the settings in which two sides differ, one line each: NAME: LEFT -> RIGHT.\n"
      "Each side is a backup file or --port PORT (a printer, read as a backup reads it).");
  diff_->footer(ExitCodesHelp({{kExitOk, "the two sides are equal"},
                               {kExitDiffer, "the two sides differ"},
                               {kExitUsage, "bad command line or port name"},
                               {kExitFileError, "a file is missing or unreadable"},
                               {kExitNotUsable, "not a usable backup file"},
                               kExitChecksum,
                               kExitUnreachable,
                               {kExitPrinter, "the printer failed while its settings were collected"},
                               kExitHangUp, kExitInterrupted, kExitTerminated}));
  file_option_ = diff_->add_option("FILE", files_, "a backup file (.BAK)");
  // One value per --port and no extra ones: in `--port P A.BAK` the second word stays a FILE.
  // TakeAll keeps both values of `--port P --port Q`.
  port_option_ = diff_->add_option("--port", ports_,
                                   "a printer: tcp:HOST[:PORT], file:PATH, "
                                   "serial:PATH[?baud=N...] or sim:STATE.json")
                     ->type_name("PORT")
                     ->expected(1)
                     ->allow_extra_args(false)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  diff_->add_flag("--clone", clone_,
                  "leave the interface settings (0D) out of the comparison, as restore --clone "
                  "leaves them out");
  diff_->add_flag("--json", json_, "print one JSON object");
}

bool DiffCommand::Parsed() const { return diff_->parsed(); }

// CLI11 collects ports and files in separate vectors, which loses their order, yet that order
// decides which side is left. For `--port P A.BAK` the parse order names the port option, then the
// file option, giving P as left and A.BAK as right.
int DiffCommand::Run(std::ostream& out, std::ostream& err) const {
  // The sides in the order they were given: each parsed value of either
  // option is one side.
  std::vector<DiffSide> sides;
  size_t next_port = 0;
  size_t next_file = 0;
  for (const CLI::Option* option : diff_->parse_order()) {
    if (option == port_option_ && next_port < ports_.size()) {
      sides.push_back({true, ports_[next_port++]});
    } else if (option == file_option_ && next_file < files_.size()) {
      sides.push_back({false, files_[next_file++]});
    }
  }
  // Besides the number of sides, this makes sure that every parsed value became a side. The
  // message counts the vectors, so three files are reported as "3 given".
  if (sides.size() != 2 || next_port != ports_.size() || next_file != files_.size()) {
    return Fail(kExitUsage,
                fmt::format("diff takes two sides, each a backup file or --port PORT; {} given",
                            ports_.size() + files_.size()),
                kCauseUsage, json_, out, err);
  }
  return RunDiff(sides[0], sides[1], json_, out, err, clone_);
}

}  // namespace kq::cli
