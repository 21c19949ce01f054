#include "cli/kqstgsav/printer_commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "backup/backup_copy.h"
#include "backup/backup_file.h"
#include "backup/backup_writer.h"
#include "backup/module_state.h"
#include "backup/port_ops.h"
#include "backup/printer_facts.h"
#include "backup/restore_plan.h"
#include "backup/result_codes.h"
#include "backup/rst_bakfile.h"
#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "backup/settings_compare.h"
#include "backup/settings_verify.h"
#include "backup/stop_request.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/cli_host.h"
#include "cli/kqstgsav/interrupts.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/json_result.h"
#include "cli/kqstgsav/output_checks.h"
#include "cli/kqstgsav/printer_failure.h"
#include "cli/kqstgsav/progress.h"
#include "cli/kqstgsav/verify.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/system_log.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

// What one command did, for the closing message and the JSON object.
struct Outcome {
  int exit_code = kExitOk;
  int32_t result = 0;      // the engine's result code
  std::string step;        // the step that ran last (the failing one on failure)
  std::string message;     // one line
  std::string cause;       // the stable word of the JSON key `cause`; empty: unknown
  std::optional<BackupFacts> facts;
  std::optional<nlohmann::ordered_json> verify;  // what --verify compared
  // restore: whether the printer was written to (unset when not known), what
  // the restore did ("restored", "unchanged"), and with --if-different the
  // settings that differed.
  bool restore_keys = false;
  std::optional<bool> changed;
  std::optional<std::string> outcome;
  std::optional<std::vector<backup::SettingDifference>> differences;
};

std::string EngineMeaning(int32_t code) {
  switch (code) {
    case backup::kOk: return "success";
    case backup::kErrFileNotFound: return "file not found";
    case backup::kErrCreate: return "the backup file could not be created";
    case backup::kErrOpen: return "a file could not be opened";
    case backup::kErrRead: return "a file could not be read, or the settings could not be collected";
    case backup::kErrWrite: return "the backup file could not be written";
    case backup::kErrDeleteTemp: return "the previous backup file could not be replaced";
    case backup::kErrNotUsable: return "not a usable backup or logo file";
    case backup::kErrNoMemory: return "out of memory";
    case backup::kErrOutOfPaper: return "the device reports out of paper";
    case backup::kErrPortOpen: return "the printer port could not be opened";
    case backup::kErrQuery: return "the printer did not answer a query, or did not come back";
    case backup::kErrSend: return "sending to the printer failed, or a wait timed out";
    case backup::kErrConvert: return "a text argument could not be converted";
    default: return "unexpected result";
  }
}

int ExitCodeFor(int32_t code, const std::string& step) {
  switch (code) {
    case backup::kOk: return kExitOk;
    case backup::kErrNotUsable: return kExitNotUsable;
    case backup::kErrPortOpen:
      return step == "waiting for restart" ? kExitPrinter : kExitUnreachable;
    case backup::kErrQuery:
    case backup::kErrSend: return kExitPrinter;
    case backup::kErrRead: return step == "collecting settings" ? kExitPrinter : kExitFileError;
    case backup::kErrConvert: return kExitUsage;
    default: return kExitFileError;
  }
}

// Writer progress (percent) -> the step that runs after it.
std::string BackupStep(int32_t percent) {
  if (percent < 1) return "opening the port";
  if (percent < 40) return "reading the logo file";
  if (percent < 60) return "collecting settings";
  if (percent < 80) return "reading the printer identity";
  if (percent < 100) return "writing the backup file";
  return "done";
}

// Restore progress (thousandths) -> the step it belongs to.
std::string RestoreStep(int32_t permille) {
  if (permille < 50) return "opening the port";
  if (permille < 200) return "initialising";
  if (permille < 700) return "logo";  // includes the restart after storing bit images
  if (permille < 900) return "settings";
  if (permille < 1000) return "waiting for restart";
  return "done";
}

// How long the restore's waits for the printer last at most, as shown.
uint32_t GivesUpAfterS() { return static_cast<uint32_t>(backup::Module().restart_wait_limit_s); }

// --timeout-ms and --restart-timeout-s for the length of one command: the
// port objects made meanwhile and the restore take them; afterwards what
// was set before is back.
class ScopedTimeouts {
 public:
  explicit ScopedTimeouts(const OutputOptions& o)
      : port_(DefaultPortOptions()), restart_s_(backup::Module().restart_wait_limit_s) {
    host::PortOptions port = port_;
    if (o.timeout_ms) port.first_byte_ms = static_cast<int32_t>(*o.timeout_ms);
    SetDefaultPortOptions(port);
    if (o.restart_timeout_s) backup::Module().restart_wait_limit_s = *o.restart_timeout_s;
  }
  ~ScopedTimeouts() {
    SetDefaultPortOptions(port_);
    backup::Module().restart_wait_limit_s = restart_s_;
  }
  ScopedTimeouts(const ScopedTimeouts&) = delete;
  ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;

 private:
  host::PortOptions port_;
  int64_t restart_s_;
};

// Where a restore is, for what the printer holds when it stops at once.
enum class RestorePhase {
  kBeforeBlocks,     // nothing stored has been sent
  kLogoBlock,        // the logo block is being sent
  kLogoRestart,      // the bit images were sent; the printer restarts
  kBetweenBlocks,    // the logo is in place; the settings block has not started
  kSettingsBlock,    // the settings block is being sent
  kSettingsRestart,  // the settings block was sent; the printer restarts
};

struct ProgressSink {
  ProgressReporter* reporter = nullptr;
  int32_t last = -1;
  int32_t before_last = -1;  // the restore's report before `last`
  std::string step;
  // What the backup or the restored file holds: steps that do not apply
  // are not shown.
  bool has_logo = false;
  bool bit_image_logo = false;
  bool has_settings = false;
  std::atomic<RestorePhase> phase{RestorePhase::kBeforeBlocks};
};

// Writer progress (percent) -> the step shown for it: without a logo there
// is no logo step, without settings no settings step.
std::string BackupShownStep(int32_t percent, const ProgressSink& sink) {
  if (percent < 1) return "opening the port";
  if (percent < 40) return sink.has_logo ? "reading the logo file" : "opening the port";
  if (percent < 60) return sink.has_settings ? "collecting settings" : "reading the printer identity";
  if (percent < 80) return "reading the printer identity";
  return "writing the backup file";
}

int32_t WriterProgressFn(int32_t percent, void* record) {
  auto* sink = static_cast<ProgressSink*>(record);
  // The writer reports 100 when it ends, after a failure too: the step that
  // failed is the one reported before, and the bar stays there; success is
  // drawn by the command once it knows.
  if (percent < 100) {
    sink->reporter->Update(percent * 10, BackupShownStep(percent, *sink));
    sink->last = percent;
    sink->step = BackupStep(percent);
  }
  return 0;
}

void KQ_HOST_API RestoreProgressFn(int32_t value, void* context) {
  auto* sink = static_cast<ProgressSink*>(context);
  // The restore reports 1000 when it ends, after a failure too; the command
  // draws the end once it knows how the run went. The wait for the restart
  // after storing bit images reports 600 (again, after the logo block's own
  // 600) and then 700, also when it fails; without that wait the 700 right
  // after the logo block's 600 is the start of the settings block. The
  // settings block ends with 900; the restart wait reports 900 again once
  // the printer accepts connections.
  if (value >= 1000) return;
  const bool wait_ends = value == 700 && sink->last == 600 && sink->before_last == 600;
  sink->step = wait_ends ? RestoreStep(600) : RestoreStep(value);
  ProgressReporter& r = *sink->reporter;
  if (value == 600 && sink->last == 600) {
    sink->phase = RestorePhase::kLogoRestart;
    r.BeginWait(value, "waiting for the printer to restart", GivesUpAfterS());
  } else if (value == 900 && sink->last == 900) {
    sink->phase = RestorePhase::kSettingsRestart;
    r.BeginWait(value, "waiting for the printer to answer", GivesUpAfterS());
  } else if (value >= 900) {
    sink->phase = RestorePhase::kSettingsRestart;
    r.BeginWait(value, "waiting for the printer to restart", GivesUpAfterS());
  } else if (wait_ends) {
    // The printer is back from the restart after the bit images; the
    // settings block starts with a report of its own.
    sink->phase = RestorePhase::kBetweenBlocks;
    r.Update(value, "logo restored");
  } else if (value >= 700) {
    sink->phase = sink->has_settings ? RestorePhase::kSettingsBlock : RestorePhase::kBetweenBlocks;
    r.Update(value, sink->has_settings ? "restoring the settings" : "finishing");
  } else if (value >= 200 && sink->has_logo) {
    sink->phase = value < 600 || sink->bit_image_logo ? RestorePhase::kLogoBlock
                                                      : RestorePhase::kBetweenBlocks;
    if (value == 600 && sink->bit_image_logo) sink->phase = RestorePhase::kLogoRestart;
    r.Update(value, "restoring the logo");
  } else if (value >= 50) {
    r.Update(value, "initialising the printer");
  } else {
    r.Update(value, "opening the port");
  }
  sink->before_last = sink->last;
  sink->last = value;
}

// What the printer of a restore holds when it was stopped at once in `phase`.
std::string HeldAfterStopAtOnce(RestorePhase phase, const std::string& port) {
  switch (phase) {
    case RestorePhase::kBeforeBlocks:
      return fmt::format("the printer on '{}' is untouched", port);
    case RestorePhase::kLogoBlock:
      return fmt::format("the printer on '{}' may hold part of the logo block; its settings "
                         "are not restored",
                         port);
    case RestorePhase::kLogoRestart:
      return fmt::format("the printer on '{}' holds the logo but may still be restarting; its "
                         "settings are not restored",
                         port);
    case RestorePhase::kBetweenBlocks:
      return fmt::format("the printer on '{}' holds the restored logo; its settings are not "
                         "restored",
                         port);
    case RestorePhase::kSettingsBlock:
      return fmt::format("the printer on '{}' may hold part of the settings block", port);
    case RestorePhase::kSettingsRestart:
      return fmt::format("the printer on '{}' holds the new settings but may still be "
                         "restarting",
                         port);
  }
  return {};
}

// What the printer holds after a restore that stopped at a safe point.
std::string HeldAfterSafeStop(backup::StopPoint point, const ProgressSink& sink,
                              const std::string& port) {
  switch (point) {
    case backup::StopPoint::kNone:
    case backup::StopPoint::kAfterRestart:
      return fmt::format("the printer on '{}' holds the new settings{}, restarted and answers",
                         port, sink.has_logo ? " and logo" : "");
    case backup::StopPoint::kBeforeLogo:
      return fmt::format("the printer on '{}' is untouched (stopped before the {})", port,
                         sink.has_logo ? "logo" : "settings");
    case backup::StopPoint::kBeforeSettings:
      if (!sink.has_logo) {
        return fmt::format("the printer on '{}' is untouched (stopped before the settings)",
                           port);
      }
      return fmt::format("the printer on '{}' holds the restored logo; its settings are not "
                         "restored",
                         port);
  }
  return {};
}

// The settings of `wanted` that the printer of `host` (its port open) holds
// with another value now, one line each. A setting the printer does not
// report (an optional function it lacks) is not compared. False when the
// printer's settings cannot be collected.
bool SettingsNotHeld(CliHost& host, const backup::SettingValues& wanted,
                     std::vector<std::string>* differences) {
  if (wanted.empty()) return true;  // a logo-only file
  std::vector<uint8_t> block;
  if (backup::CollectSettings(*host.record(), &block) != 0) return false;
  for (const backup::SettingDifference& d :
       backup::SettingsToChange(backup::ValuesOf(block), wanted)) {
    differences->push_back(fmt::format("{} is {}, the file sets {}", d.name, *d.left, *d.right));
  }
  return true;
}

ordered_json DifferencesJson(const std::vector<backup::SettingDifference>& differences) {
  ordered_json list = ordered_json::array();
  for (const backup::SettingDifference& d : differences) {
    list.push_back({{"name", d.name},
                    {"printer", MaybeSettingValueJson(d.left)},
                    {"file", MaybeSettingValueJson(d.right)}});
  }
  return list;
}

ProgressStyle StyleOf(const OutputOptions& output) {
  if (output.progress_json) return ProgressStyle::kJson;
  if (output.quiet || output.json) return ProgressStyle::kNone;
  // As other tools that run from cron: progress only where a person watches
  // it, unless asked for.
  if (output.terminal) return ProgressStyle::kBar;
  return output.progress ? ProgressStyle::kLines : ProgressStyle::kNone;
}

// The closing output of a command: printed once, by the command's thread or
// by an interrupt that ends the process at once, whichever comes first.
struct Closing {
  std::mutex mu;
  bool printed = false;
};

Closing& TheClosing() {
  static Closing closing;
  return closing;
}

void PrintOutcome(const char* command, Outcome o, const OutputOptions& output,
                  uint32_t elapsed_ms, uint64_t waited_ms, std::ostream& out,
                  std::ostream& err) {
  // A bad command line found by the command itself points to its help too.
  if (o.exit_code == kExitUsage && o.message.find("(see kqstgsav") == std::string::npos) {
    o.message += fmt::format(" (see kqstgsav {} --help)", command);
  }
  if (output.json) {
    ordered_json j = {{"result", o.result},
                      {"exit_code", o.exit_code},
                      {"message", o.message},
                      {"cause", CauseJson(o.cause)},
                      {"step", o.step},
                      {"elapsed_ms", elapsed_ms},
                      {"waited_ms", waited_ms}};
    if (o.facts) j["file"] = FactsToJson(*o.facts);
    if (o.verify) j["verify"] = *o.verify;
    if (o.restore_keys) {
      j["changed"] = o.changed ? ordered_json(*o.changed) : ordered_json(nullptr);
      j["outcome"] = o.outcome ? ordered_json(*o.outcome) : ordered_json(nullptr);
      j["differences"] = o.differences ? DifferencesJson(*o.differences) : ordered_json(nullptr);
    }
    PrintJson(out, command, std::move(j));
  } else if (o.exit_code == kExitOk && !output.quiet) {
    out << o.message << "\n";
    if (output.verbose && o.facts) {
      for (const std::string& line : FactsDetail(*o.facts)) out << "  " << line << "\n";
    }
    if (output.verbose) {
      out << fmt::format("  took {} ms, of them {} ms waiting for the printer\n", elapsed_ms,
                         waited_ms);
    }
  }
  if (o.exit_code != kExitOk) err << "kqstgsav: " << o.message << "\n";
  out.flush();
  err.flush();
}

// What a running command shares with its interrupt handling.
struct RunContext {
  const char* command;
  ProgressReporter& reporter;
  CountingClock& clock;
  uint32_t start = 0;  // the clock's tick at the start
  std::string port;    // the printer and the file, for the system log
  std::string file;
};

// The run's line in the system log, unless --no-syslog.
void LogOutcome(const RunContext& run, const Outcome& o, const OutputOptions& output) {
  if (!output.syslog) return;
  platform::WriteSystemLog(
      "kqstgsav", o.exit_code == kExitOk ? platform::LogSeverity::kInfo
                  : IsInterruptExit(o.exit_code) ? platform::LogSeverity::kWarning
                                                 : platform::LogSeverity::kError,
      SystemLogLine(run.command, run.port, run.file, o.exit_code, o.cause, o.message));
}

// Runs `body` with a counting clock installed, then prints the outcome of
// `command` in the chosen form. Returns the exit code.
template <typename Body>
int RunReported(const char* command, const std::string& port, const std::string& file,
                const OutputOptions& output, std::ostream& out, std::ostream& err, Body body) {
  platform::Clock& system = platform::GetClock();
  CountingClock clock(system);
  const uint32_t start = system.TickCount();
  ScopedTimeouts timeouts(output);
  Outcome o;
  {
    platform::ScopedClock scoped(&clock);
    ProgressReporter reporter(err, StyleOf(output), output.columns);
    clock.set_reporter(&reporter);
    RunContext run{command, reporter, clock, start, port, file};
    {
      ProgressTicker ticker(reporter, StyleOf(output));
      o = body(run);
    }
    if (std::string(command) != "check") LogOutcome(run, o, output);
    clock.set_reporter(nullptr);
    reporter.Finish(o.exit_code == kExitOk            ? ProgressEnd::kDone
                    : IsInterruptExit(o.exit_code) ? ProgressEnd::kInterrupted
                                                      : ProgressEnd::kFailed);
  }
  const uint32_t elapsed = system.TickCount() - start;
  Closing& closing = TheClosing();
  std::lock_guard<std::mutex> lock(closing.mu);
  closing.printed = true;
  const int code = o.exit_code;
  PrintOutcome(command, std::move(o), output, elapsed, clock.slept_ms(), out, err);
  return code;
}

// Ends the process at once with `o` as its outcome (a second interrupt),
// unless the command has printed its own outcome already.
void EndAtOnce(const Outcome& o, const OutputOptions& output, RunContext& run,
               std::ostream& out, std::ostream& err) {
  Closing& closing = TheClosing();
  std::lock_guard<std::mutex> lock(closing.mu);
  if (closing.printed) return;
  closing.printed = true;
  run.reporter.Finish(ProgressEnd::kInterrupted);
  LogOutcome(run, o, output);
  PrintOutcome(run.command, o, output, run.clock.TickCount() - run.start, run.clock.slept_ms(),
               out, err);
  // The engine is in the middle of a block on the command's thread: nothing
  // of it may run on, and its clean-up would finish the block.
  std::_Exit(o.exit_code);
}

Outcome Interrupted(std::string step, std::string message) {
  Outcome o;
  o.exit_code = InterruptWatch::ExitCode();
  o.result = backup::kInterrupted;
  o.cause = kCauseInterrupted;
  o.step = std::move(step);
  o.message = "interrupted: " + std::move(message);
  return o;
}

// The note shown after the first interrupt.
constexpr const char* kStoppingNote = "interrupt: stopping at the next safe point";
constexpr const char* kStoppingNoteRestore =
    "interrupt: stopping at the next safe point; interrupt again to stop at once";

// The cause word of a failure that is no printer's.
const char* FileCauseOf(int32_t code) {
  switch (code) {
    case backup::kErrNotUsable: return kCauseBadFile;
    case backup::kErrConvert: return kCauseUsage;
    case backup::kErrNoMemory: return kCauseInternal;
    default: return kCauseFile;
  }
}

// The outcome of an engine call. A printer's failure says its cause, read
// from the port object of `host`; a file's failure names `path` (the file the
// step works on) with the system's words for the error, when the engine left
// one.
Outcome EngineOutcome(int32_t code, const std::string& step, const std::string& success,
                      CliHost* host = nullptr, const std::string& path = {}) {
  Outcome o;
  o.result = code;
  o.step = step;
  o.exit_code = ExitCodeFor(code, step);
  if (code == backup::kOk) {
    o.message = success;
    return o;
  }
  if ((o.exit_code == kExitUnreachable || o.exit_code == kExitPrinter) && host != nullptr) {
    const PrinterFailure f = PortFailureOf(host->port_object());
    o.cause = f.cause;
    o.message = fmt::format("{} failed: {}", step, f.text);
    return o;
  }
  o.cause = FileCauseOf(code);
  const std::string why = platform::LastErrorText();
  if (o.cause == kCauseFile && !path.empty() && !why.empty()) {
    o.message = fmt::format("{} failed: {}: '{}': {}", step, EngineMeaning(code),
                            Escaped(path), why);
  } else {
    o.message = fmt::format("{} failed: {}", step, EngineMeaning(code));
  }
  return o;
}

// A printer that cannot be reached on `port`, with the cause.
Outcome Unreachable(CliHost& host, const std::string& port, const std::string& what,
                    const std::string& step) {
  const PrinterFailure f = PortFailureOf(host.port_object());
  Outcome o;
  o.exit_code = kExitUnreachable;
  o.result = backup::kErrPortOpen;
  o.step = step;
  o.cause = f.cause;
  o.message = fmt::format("cannot reach the printer on '{}': {}{}", Escaped(port), f.text, what);
  return o;
}



// The file's own verdict, before any printer is touched.
std::optional<Outcome> RefuseBadFile(const std::string& path) {
  BackupFacts facts = InspectBackup(path);
  bool other_model = false;
  if (facts.exit_code == kExitOk && facts.header &&
      facts.header->model_name != std::string(backup::kModelName) + "\r\n") {
    facts.exit_code = kExitNotUsable;
    facts.message = fmt::format("'{}' was made for another printer model ({}), not {}",
                                Escaped(path), DisplayText(facts.header->model_name),
                                backup::kModelName);
    other_model = true;
  }
  if (facts.exit_code == kExitOk) return std::nullopt;
  Outcome o;
  o.cause = other_model ? std::string(kCauseOtherModel) : std::string(FactsCauseWord(facts));
  o.exit_code = facts.exit_code;
  o.result = facts.exit_code == kExitFileError ? facts.result : backup::kErrNotUsable;
  o.step = "checking the backup file";
  o.message = facts.message + "; the printer was not touched";
  o.facts = std::move(facts);
  return o;
}

Outcome HostError(const std::string& message) {
  Outcome o;
  o.cause = kCauseUsage;
  o.exit_code = kExitUsage;
  o.result = backup::kErrPortOpen;
  o.step = "opening the port";
  o.message = message;
  return o;
}

// `backup --verify`: the written file, read back, must be sound, hold the
// logo file as given and set every setting as the printer holds it now.
Outcome VerifyWrittenBackup(CliHost& host, const BackupOptions& options, Outcome o) {
  o.step = "verifying the backup file";
  const BackupFacts& facts = *o.facts;
  if (facts.exit_code != kExitOk) {
    o.exit_code = kExitVerifyFailed;
    o.cause = kCauseDiffers;
    o.message = "the written file does not read back: " + facts.message;
    return o;
  }
  const std::wstring path = platform::Utf8ToWide(options.output);
  if (options.logo) {
    backup::LoadedBackup loaded;
    std::string logo;
    const bool read = backup::ReadBlocks(path, &loaded) == backup::kOk &&
                      platform::ReadWholeFile(platform::Utf8ToWide(*options.logo), &logo);
    std::vector<uint8_t> expected(backup::kDeleteGraphics.begin(), backup::kDeleteGraphics.end());
    expected.insert(expected.end(), logo.begin(), logo.end());
    if (!read || loaded.logo != expected) {
      o.exit_code = kExitVerifyFailed;
      o.cause = kCauseDiffers;
      o.message = fmt::format("the logo block of {} does not hold the logo file {}",
                              options.output, *options.logo);
      return o;
    }
  }
  if (options.no_settings) return o;
  int32_t opened = 0;
  if (backup::OpenPrinterPort(host.port(), host.port_record(), &opened) != backup::kOk) {
    return Unreachable(host, options.port, " to verify " + Escaped(options.output), o.step);
  }
  const backup::Verification v =
      backup::VerifySettings(*host.record(), backup::ReadSettingsBlock(path));
  backup::ClosePrinterPort(host.port());
  o.verify = VerificationToJson(v);
  if (!v.answered) {
    const PrinterFailure f = PortFailureOf(host.port_object());
    o.exit_code = kExitPrinter;
    o.result = backup::kErrQuery;
    o.cause = f.cause;
    o.message = fmt::format("the printer on '{}' did not answer the query of {} while {} was "
                            "verified: {}",
                            Escaped(options.port), v.failed_query, Escaped(options.output),
                            f.text);
  } else if (!v.mismatches.empty()) {
    o.exit_code = kExitVerifyFailed;
    o.cause = kCauseDiffers;
    o.message = fmt::format("{} does not hold {} of the {} settings as the printer on '{}' "
                            "does: {}",
                            options.output, v.mismatches.size(), v.checked, options.port,
                            DescribeMismatches(v));
  } else {
    o.message = fmt::format("wrote {} (verified: {} settings)", options.output, v.checked);
  }
  return o;
}

// A restore as its steps hand it on: the file, the printer, the plan and the
// copy restored in place of the file.
struct RestoreRun {
  const RestoreOptions& options;
  ProgressSink& sink;
  std::unique_ptr<CliHost> host;
  std::wstring path;  // the backup file as given
  BackupFacts facts;
  backup::RestorePlan plan;
  backup::BackupCopy copy;
  // The file the sequencer reads: the copy when the plan has one.
  const std::wstring& restored() const { return plan.copy ? copy.path() : path; }
};

// The restore's outcome of a step that ends it, with the file's facts.
Outcome WithFacts(Outcome o, RestoreRun& run) {
  o.facts = std::move(run.facts);
  return o;
}

// Check: the printer is reachable and the file belongs to it.
std::optional<Outcome> CheckPrinter(RestoreRun& run) {
  std::string error;
  run.host = CliHost::Create(run.options.port, &error);
  if (!run.host) return HostError(error);
  run.path = platform::Utf8ToWide(run.options.file);
  std::wstring checksum;
  const int32_t check = backup::CheckBackupFile(run.host->port(), run.host->port_record(),
                                                nullptr, run.path, &checksum);
  if (check == 4) {
    return Unreachable(*run.host, run.options.port, "; the printer was not touched",
                       "checking the printer");
  }
  if (check != 0) {
    Outcome o = EngineOutcome(backup::kErrNotUsable, "checking the printer", "");
    o.cause = kCauseOtherModel;
    o.message = fmt::format("'{}' does not belong to the printer on '{}'; the printer was not "
                            "touched",
                            Escaped(run.options.file), Escaped(run.options.port));
    return o;
  }
  return std::nullopt;
}

// Compare (--if-different): one settings read; ends the restore when the
// printer holds everything the file would send.
std::optional<Outcome> CompareSettings(RestoreRun& run) {
  const RestoreOptions& options = run.options;
  backup::SettingValues held;
  const int32_t read = backup::ReadPrinterSettings(*run.host->record(), &held);
  if (read != backup::kOk) {
    const PrinterFailure f = PortFailureOf(run.host->port_object());
    Outcome o = EngineOutcome(read, "comparing the settings", "");
    o.exit_code = read == backup::kErrPortOpen ? kExitUnreachable : kExitPrinter;
    o.cause = f.cause;
    o.message = read == backup::kErrPortOpen
                    ? fmt::format("cannot reach the printer on '{}' to compare its settings: "
                                  "{}; the printer was not touched",
                                  Escaped(options.port), f.text)
                    : fmt::format("the printer on '{}' failed while its settings were read "
                                  "for the comparison: {}; the printer was not touched",
                                  Escaped(options.port), f.text);
    return WithFacts(std::move(o), run);
  }
  backup::NarrowToDifferences(held, run.facts.header, &run.plan);
  if (!run.plan.unchanged) return std::nullopt;
  Outcome o;
  o.step = "done";
  o.outcome = "unchanged";
  o.differences = run.plan.to_change;
  o.message = fmt::format("unchanged: the printer on '{}' already holds the {} settings of "
                          "{}{}; nothing was written",
                          Escaped(options.port), run.plan.sent.size(), Escaped(options.file),
                          options.clone ? " (interface settings left out)" : "");
  return WithFacts(std::move(o), run);
}

// Copy: the clone or logo-only copy the plan restores in place of the file.
std::optional<Outcome> CopyFile(RestoreRun& run) {
  if (!run.plan.copy) return std::nullopt;
  std::string error;
  if (run.copy.Create(run.path, *run.plan.copy, &error)) return std::nullopt;
  Outcome o = EngineOutcome(backup::kErrCreate,
                            *run.plan.copy == backup::CopyOf::kLogoOnly
                                ? "making the logo-only copy"
                                : "making the clone copy",
                            "");
  o.exit_code = kExitFileError;
  o.cause = kCauseFile;
  o.message = error + "; the printer was not touched";
  return WithFacts(std::move(o), run);
}

// How the sequencer ended.
struct SequencerEnd {
  int32_t rc = 0;
  backup::StopPoint stopped_at = backup::StopPoint::kNone;
  std::string step;  // the step that ran last
};

// Restore: the sequencer sends the planned blocks.
SequencerEnd RunSequencer(RestoreRun& run) {
  backup::RestoreContext context;
  context.nUnattended = 1;
  context.bProgress = 1;
  context.pfnProgress = &RestoreProgressFn;
  context.pProgressContext = &run.sink;
  context.pszBakPath = run.restored().c_str();
  context.pPort = run.host->port();
  context.pPortRecord = run.host->port_record();
  SequencerEnd end;
  {
    backup::CRstBakfile restore(context);
    end.rc = restore.Restore();
    end.stopped_at = restore.StoppedAt();
  }
  end.step = end.rc == backup::kOk   ? RestoreStep(1000)
             : run.sink.step.empty() ? RestoreStep(0)
                                     : run.sink.step;
  return end;
}

// What the confirmation after a successful sequencer run found.
struct Confirmation {
  std::vector<std::string> differences;  // settings the printer does not hold
  std::optional<backup::Verification> verification;  // with --verify
};

// Verify: success means the printer answers with the restored settings in
// place; a connection lost after the last byte was handed over, or a
// printer that dropped the settings, shows only here. Turns `*end` into a
// failure when the printer does not answer or does not hold them.
Confirmation ConfirmRestored(RestoreRun& run, SequencerEnd* end) {
  Confirmation c;
  CliHost& host = *run.host;
  run.sink.reporter->Update(990, run.options.verify ? "verifying the settings"
                                                    : "confirming the settings");
  int32_t opened = 0;
  std::string name;
  bool answered =
      backup::OpenPrinterPort(host.port(), host.port_record(), &opened) == backup::kOk &&
      backup::QueryModelName(host.port(), &name) == 0;
  if (answered && run.options.verify) {
    // Every setting that was sent, queried one by one.
    c.verification = backup::VerifySettings(
        *host.record(), run.plan.copy ? run.copy.settings() : backup::ReadSettingsBlock(run.path));
    answered = c.verification->answered;
  } else if (answered) {
    answered = SettingsNotHeld(host, run.plan.sent, &c.differences);
  }
  backup::ClosePrinterPort(host.port());
  if (!answered) {
    end->rc = backup::kErrQuery;
    end->step = c.verification ? "verifying the settings" : "confirming the printer is back";
  } else if (!c.differences.empty()) {
    end->rc = backup::kErrQuery;
    end->step = "confirming the settings";
  }
  return c;
}

// The closing outcome of a restore whose sequencer ran to its end.
Outcome RestoredOutcome(RestoreRun& run, const SequencerEnd& end, const Confirmation& c) {
  const RestoreOptions& options = run.options;
  const std::string file = Escaped(options.file);
  const std::string port = Escaped(options.port);
  const std::string restored_text =
      run.plan.logo_only
          ? fmt::format("restored the logo of {} onto {} (its settings were held already)", file,
                        port)
      : run.plan.to_change
          ? fmt::format("restored {} onto {} ({} settings differed)", file, port,
                        run.plan.to_change->size())
          : fmt::format("restored {} onto {}", file, port);
  Outcome o = EngineOutcome(end.rc, end.step, restored_text, run.host.get(), options.file);
  o.differences = std::move(run.plan.to_change);
  if (!c.differences.empty()) {
    o.cause = kCauseDiffers;
    o.message = fmt::format("the printer on '{}' does not hold the restored settings: {}{}",
                            port, c.differences.front(),
                            c.differences.size() > 1
                                ? fmt::format(" (and {} more)", c.differences.size() - 1)
                                : "");
  } else if (c.verification) {
    const backup::Verification& v = *c.verification;
    o.verify = VerificationToJson(v);
    if (!v.answered) {
      o.message = fmt::format("the printer on '{}' did not answer the query of {} while the "
                              "restore was verified: {}",
                              port, v.failed_query, PortFailureOf(run.host->port_object()).text);
    } else if (!v.mismatches.empty()) {
      o.exit_code = kExitVerifyFailed;
      o.cause = kCauseDiffers;
      o.step = "verifying the settings";
      o.message = fmt::format("the printer on '{}' did not take {} of the {} settings "
                              "verified: {}",
                              port, v.mismatches.size(), v.checked, DescribeMismatches(v));
    } else {
      o.message = fmt::format("restored {} onto {}{} (verified: {} settings)", file, port,
                              options.clone ? " as a clone" : "", v.checked);
    }
  } else if (end.rc == backup::kErrPortOpen && end.step == "waiting for restart") {
    o.message = fmt::format("the printer on '{}' did not come back after its restart: {}",
                            port, PortFailureOf(run.host->port_object()).text);
  } else if (end.rc == backup::kErrPortOpen) {
    o.message = Unreachable(*run.host, options.port, "", end.step).message;
  }
  return WithFacts(std::move(o), run);
}

// The restore itself, its progress through `sink`, in its steps: inspect
// the file, check the printer, compare the settings (--if-different), copy
// the file (clone, logo only), restore, verify. `*sequencer_started` tells
// whether the restore sequencer ran (and so may have written to the
// printer).
Outcome RestoreOutcome(const RestoreOptions& options, ProgressSink& sink,
                       bool* sequencer_started) {
  if (std::optional<Outcome> refused = RefuseBadFile(options.file)) return *refused;
  RestoreRun run{options, sink, nullptr, {}, {}, {}, {}};
  if (std::optional<Outcome> o = CheckPrinter(run)) return *o;
  run.facts = InspectBackup(options.file);
  run.plan = backup::PlanRestore(run.facts.header, run.facts.commands, options.clone);
  if (options.if_different) {
    if (std::optional<Outcome> o = CompareSettings(run)) return *o;
  }
  if (std::optional<Outcome> o = CopyFile(run)) return *o;

  // What the restored file holds: the steps shown and the lines after an
  // interrupt name only what applies.
  sink.has_logo = run.plan.sends_logo;
  sink.bit_image_logo = run.plan.sends_bit_image_logo;
  sink.has_settings = run.plan.sends_settings;
  const std::string port = Escaped(options.port);
  if (backup::StopRequested()) {
    // Nothing was sent yet: as if the sequencer had stopped at its first point.
    Outcome o = Interrupted("checking the printer",
                            HeldAfterSafeStop(backup::StopPoint::kBeforeLogo, sink, port));
    o.changed = false;
    return WithFacts(std::move(o), run);
  }
  *sequencer_started = true;
  SequencerEnd end = RunSequencer(run);
  // Stopped at a safe point, or asked to stop once the restore was done:
  // the printer's state is known, nothing more is asked of it.
  if (end.rc == backup::kInterrupted || (end.rc == backup::kOk && backup::StopRequested())) {
    Outcome o = Interrupted(end.step, HeldAfterSafeStop(end.stopped_at, sink, port));
    o.changed = backup::PrinterChangedAt(end.stopped_at, run.plan);
    // The restore was done when the stop came: the printer holds the new
    // settings and answers, and a fleet counts it so.
    if (end.stopped_at == backup::StopPoint::kNone ||
        end.stopped_at == backup::StopPoint::kAfterRestart) {
      o.outcome = "restored";
    }
    o.differences = std::move(run.plan.to_change);
    return WithFacts(std::move(o), run);
  }
  Confirmation confirmation;
  if (end.rc == backup::kOk) confirmation = ConfirmRestored(run, &end);
  return RestoredOutcome(run, end, confirmation);
}

}  // namespace

std::string SystemLogLine(const std::string& command, const std::string& port,
                          const std::string& file, int exit_code, const std::string& cause,
                          const std::string& message) {
  const std::string what = fmt::format("{} printer '{}' file '{}'", command, Escaped(port),
                                       Escaped(file));
  if (exit_code == kExitOk) return fmt::format("{}: ok: {}", what, message);
  return fmt::format("{}: {}, exit {}, cause {}: {}", what,
                     IsInterruptExit(exit_code) ? "interrupted" : "failed", exit_code,
                     cause.empty() ? "unknown" : cause, message);
}

int RunBackup(const BackupOptions& options, const OutputOptions& output, std::ostream& out,
              std::ostream& err) {
  return RunReported("backup", options.port, options.output, output, out, err,
                     [&](RunContext& run) {
    ProgressReporter& reporter = run.reporter;
    const std::wstring target = platform::Utf8ToWide(options.output);
    const bool had_target = platform::Files().Exists(target);
    // The writer stops at its next safe point; its temporary file goes and
    // the target stays as it was. A second interrupt changes nothing: the
    // next safe point is at most one printer query away.
    backup::ClearStopRequest();
    InterruptWatch watch([&reporter](int count) {
      if (count == 1) {
        backup::RequestStop();
        reporter.SetNote(kStoppingNote);
      }
    });
    auto interrupted = [&](const std::string& step) {
      return Interrupted(step, had_target ? fmt::format("no backup written; {} is as it was",
                                                        Escaped(options.output))
                                          : fmt::format("no backup written; {} was not created",
                                                        Escaped(options.output)));
    };
    std::string error;
    std::unique_ptr<CliHost> host = CliHost::Create(options.port, &error);
    if (!host || !host->ApplyFlags(options.flags, &error)) return HostError(error);

    // Nothing is read from the printer for a backup that could not be kept.
    std::optional<CheckFailure> unfit = CheckOutputPath(options.output);
    if (!unfit && options.logo) unfit = CheckLogoFile(*options.logo);
    if (unfit) {
      Outcome o;
      o.exit_code = unfit->exit_code;
      o.result = unfit->result;
      o.step = "checking the files";
      o.cause = unfit->cause;
      o.message = unfit->message + "; the printer was not touched";
      return o;
    }

    std::wstring model;
    if (options.model) {
      model = platform::Utf8ToWide(*options.model);
    } else {
      int32_t opened = 0;
      std::string name;
      if (backup::OpenPrinterPort(host->port(), host->port_record(), &opened) != backup::kOk) {
        return Unreachable(*host, options.port, "", "opening the port");
      }
      const uint32_t rc = backup::QueryModelName(host->port(), &name);
      backup::ClosePrinterPort(host->port());
      if (rc != 0) return EngineOutcome(backup::kErrQuery, "reading the model name", "", host.get());
      model = platform::Cp1252ToWide(name);
    }

    if (backup::StopRequested()) return interrupted("reading the model name");

    ProgressSink sink;
    sink.reporter = &reporter;
    sink.has_logo = options.logo.has_value();
    sink.has_settings = !options.no_settings;
    backup::WriterProgress progress{&WriterProgressFn, &sink};
    const std::wstring logo = options.logo ? platform::Utf8ToWide(*options.logo) : L"";
    const int32_t rc = backup::WriteBackup(target, host->record(), model, logo,
                                           options.logo ? 0 : 1, options.no_settings ? 0 : 1,
                                           &progress);
    std::string step = rc == backup::kOk   ? BackupStep(100)
                       : sink.step.empty() ? BackupStep(0)
                                           : sink.step;
    if (rc == backup::kErrQuery && sink.last == 40) step = "reading the printer identity";
    if (rc == backup::kErrRead && sink.last == 40) step = "collecting settings";
    if (rc == backup::kInterrupted) return interrupted(step);
    const bool logo_step = step == BackupStep(1) && options.logo;
    Outcome o = EngineOutcome(rc, step, fmt::format("wrote {}", Escaped(options.output)),
                              host.get(), logo_step ? *options.logo : options.output);
    if (rc == backup::kErrPortOpen) o = Unreachable(*host, options.port, "", step);
    if (rc == backup::kOk) o.facts = InspectBackup(options.output);
    if (rc == backup::kOk && options.verify && backup::StopRequested()) {
      // The new file is in place; the interrupt came before its check.
      return Interrupted("verifying the backup file",
                         fmt::format("{} was written but not verified", Escaped(options.output)));
    }
    if (rc == backup::kOk && options.verify) {
      reporter.Update(990, "verifying the backup file");
      o = VerifyWrittenBackup(*host, options, std::move(o));
    }
    return o;
  });
}

int RunRestore(const RestoreOptions& options, const OutputOptions& output, std::ostream& out,
               std::ostream& err) {
  return RunReported("restore", options.port, options.file, output, out, err,
                     [&](RunContext& run) {
    ProgressReporter& reporter = run.reporter;
    ProgressSink sink;
    sink.reporter = &reporter;
    // A first interrupt stops the sequencer at its next safe point; a second
    // stops at once, saying what the printer may hold.
    backup::ClearStopRequest();
    InterruptWatch watch([&](int count) {
      if (count == 1) {
        backup::RequestStop();
        reporter.SetNote(kStoppingNoteRestore);
        return;
      }
      Outcome o = Interrupted(reporter.step(), "stopped at once: " +
                                                   HeldAfterStopAtOnce(sink.phase, Escaped(options.port)));
      o.restore_keys = true;
      EndAtOnce(o, output, run, out, err);
    });
    // Until the sequencer starts, nothing has been written to the printer.
    bool sequencer_started = false;
    Outcome o = RestoreOutcome(options, sink, &sequencer_started);
    o.restore_keys = true;
    if (!sequencer_started) {
      o.changed = false;
    } else if (IsInterruptExit(o.exit_code)) {
      // The interrupted outcome says itself whether the printer was written to.
    } else if (o.exit_code == kExitOk) {
      o.changed = true;
      o.outcome = "restored";
    }
    return o;
  });
}

int RunCheck(const RestoreOptions& options, const OutputOptions& output, std::ostream& out,
             std::ostream& err) {
  return RunReported("check", options.port, options.file, output, out, err,
                     [&](RunContext&) {
    if (std::optional<Outcome> refused = RefuseBadFile(options.file)) return *refused;
    std::string error;
    std::unique_ptr<CliHost> host = CliHost::Create(options.port, &error);
    if (!host) return HostError(error);
    std::wstring identity, checksum;
    const int32_t check = backup::CheckBackupFile(host->port(), host->port_record(), &identity,
                                                  platform::Utf8ToWide(options.file), &checksum);
    Outcome o;
    o.step = "checking the printer";
    o.facts = InspectBackup(options.file);
    if (check == 0) {
      const std::string sum = o.facts->header
                                  ? fmt::format("0x{:08X}", o.facts->header->checksum)
                                  : platform::WideToUtf8(checksum);
      o.message = fmt::format("{} fits the printer on {} (serial number {}, checksum {})",
                              Escaped(options.file), Escaped(options.port),
                              Escaped(platform::WideToUtf8(identity)), sum);
    } else if (check == 4) {
      Outcome u = Unreachable(*host, options.port, "", o.step);
      u.facts = std::move(o.facts);
      return u;
    } else {
      o.exit_code = kExitNotUsable;
      o.result = backup::kErrNotUsable;
      o.cause = kCauseOtherModel;
      o.message = fmt::format("'{}' does not belong to the printer on '{}'",
                              Escaped(options.file), Escaped(options.port));
    }
    return o;
  });
}

}  // namespace kq::cli
