#include "cli/kqstgsav/fleet_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "cli/common/causes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/inventory.h"
#include "cli/kqstgsav/printer_commands.h"
#include "cli/kqstgsav/progress.h"
#include "cli/kqstgsav/json_result.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_log.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

// How often the live display is redrawn, and how many running printers it
// lists at most.
constexpr uint32_t kRedrawMs = 250;
// A child's new step is drawn this soon.
constexpr uint32_t kStepRedrawMs = 50;
constexpr size_t kShownRunning = 12;
// How many failed printers stay listed below the running ones.
constexpr size_t kShownFailed = 8;
// The width assumed for a terminal that does not tell its own.
constexpr int kDefaultColumns = 80;
// How long a non-terminal run waits between looks at the children.
constexpr uint32_t kLookMs = 1000;

// One printer of the run.
struct Printer {
  const InventoryEntry* entry = nullptr;
  std::string file;  // the backup file written or read
  std::vector<std::string> arguments;

  // The outcome.
  bool ok = false;
  std::optional<int64_t> result;  // the engine's code, from the child's result object
  std::optional<int> exit_code;   // the child's exit code; unset when it did not exit
  std::string message;
  std::string cause;  // the child's `cause` word; empty when unknown
  std::string step;
  uint32_t elapsed_ms = 0;
  std::optional<uint64_t> waited_ms;
  int64_t peak_rss_kb = -1;
  bool interrupted = false;  // its child stopped at an interrupt, or it was never started

  // Its child's progress so far (the JSON lines of --progress-json).
  int32_t permille = 0;
  std::string live_step;
  std::optional<uint32_t> gives_up_s;  // set while the child waits for the printer
  uint32_t wait_started = 0;           // this process's tick when that wait began
  // restore, verify: what the child's result says it did (null where it
  // does not say); diff: whether the printer holds the file's settings.
  ordered_json changed;
  ordered_json outcome;
  ordered_json equal;
  ordered_json differences;  // [{"name", "printer", "file"}...]
};

// A child at work.
struct Running {
  size_t index = 0;
  std::unique_ptr<platform::Process> process;
  uint32_t started = 0;
  bool stopped = false;  // killed for running too long
  size_t parsed = 0;     // how much of the child's error output was read for progress
};

constexpr const char kProgressPrefix[] = "{\"progress\":";

bool IsProgressLine(const std::string& line) { return line.rfind(kProgressPrefix, 0) == 0; }

// Takes the progress lines the child wrote since the last look; true when
// there were any.
bool TakeProgress(Running& run, uint32_t now, Printer* p) {
  const std::string& errors = run.process->Errors();
  bool changed = false;
  for (;;) {
    const size_t end = errors.find('\n', run.parsed);
    if (end == std::string::npos) return changed;
    std::string line = errors.substr(run.parsed, end - run.parsed);
    run.parsed = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!IsProgressLine(line)) continue;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    changed = true;
    if (auto it = j.find("progress"); it != j.end() && it->is_number_integer()) {
      p->permille = std::clamp(it->get<int32_t>(), 0, 1000);
    }
    if (auto it = j.find("step"); it != j.end() && it->is_string()) {
      p->live_step = it->get<std::string>();
    }
    const auto limit = j.find("gives_up_s");
    if (limit != j.end() && limit->is_number_unsigned()) {
      if (!p->gives_up_s) p->wait_started = now;
      p->gives_up_s = limit->get<uint32_t>();
    } else {
      p->gives_up_s.reset();
    }
  }
}

// `message` without the printer's port, which the table shows beside it.
std::string WithoutPort(std::string message, const std::string& port) {
  if (port.empty()) return message;
  for (const std::string& form :
       {" on '" + port + "'", " onto '" + port + "'", " onto " + port, " on " + port}) {
    for (size_t at = message.find(form); at != std::string::npos; at = message.find(form, at)) {
      message.erase(at, form.size());
    }
  }
  return message;
}

// At most `n` columns of `s` (UTF-8 continuation bytes take none), "..." at
// the end of a cut text.
std::string FitColumns(const std::string& s, size_t n) {
  size_t columns = 0;
  for (const char c : s) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (columns <= n) return s;
  const size_t keep = n > 3 ? n - 3 : n;
  columns = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (columns == keep) return s.substr(0, i) + (n > 3 ? "..." : "");
    ++columns;
  }
  return s;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A name or port for display: control characters escaped.
std::string Shown(const std::string& text) { return Escaped(text); }

std::string Seconds(uint32_t ms) { return fmt::format("{}.{} s", ms / 1000, ms % 1000 / 100); }

// A path given to the child as an argument: one that begins with "-" would
// read as an option.
std::string AsArgument(const std::string& path) {
  return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string s;
  for (const std::string& item : items) {
    if (!s.empty()) s += separator;
    s += item;
  }
  return s;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return platform::WideToUtf8(
      platform::JoinPath(platform::Utf8ToWide(folder), platform::Utf8ToWide(name)));
}

// The child's arguments for one printer.
// The options every printer's process takes from the fleet's command line.
std::vector<std::string> PassedOn(const FleetOptions& o, bool logs) {
  std::vector<std::string> a;
  if (o.reply_timeout_ms) a.insert(a.end(), {"--timeout-ms", std::to_string(*o.reply_timeout_ms)});
  if (o.restart_timeout_s) {
    a.insert(a.end(), {"--restart-timeout-s", std::to_string(*o.restart_timeout_s)});
  }
  if (logs && !o.syslog) a.push_back("--no-syslog");
  return a;
}

std::vector<std::string> ChildArguments(const FleetOptions& o, const InventoryEntry& e,
                                        const std::string& file) {
  std::vector<std::string> a;
  if (o.action == "backup") {
    a = {"backup", "--port", e.port, "-o", AsArgument(file)};
    if (!e.flags.empty()) {
      a.push_back("--flags");
      a.push_back(Join(e.flags, ","));
    }
    a.insert(a.end(), {"--json", "--quiet", "--progress-json"});
    const std::vector<std::string> passed = PassedOn(o, true);
    a.insert(a.end(), passed.begin(), passed.end());
    return a;
  }
  if (o.action == "diff") {
    // The printer is the left side, the file the right.
    a = {"diff", "--port", e.port};
    if (o.clone) a.push_back("--clone");
    a.insert(a.end(), {"--json", AsArgument(file)});
    return a;
  }
  a.push_back(o.action == "check" ? "check" : "restore");
  if (o.action == "verify") a.push_back("--verify");
  if (o.if_different) a.push_back("--if-different");
  a.insert(a.end(), {"--port", e.port});
  if (o.clone) a.push_back("--clone");
  a.insert(a.end(), {"--json", "--quiet", "--progress-json"});
  const std::vector<std::string> passed = PassedOn(o, o.action != "check");
  a.insert(a.end(), passed.begin(), passed.end());
  a.push_back(AsArgument(file));
  return a;
}

// The last line of a child's error output without the program's prefix.
std::string LastErrorLine(const std::string& errors) {
  std::string line;
  size_t end = errors.size();
  while (end > 0 && line.empty()) {
    const size_t start = errors.rfind('\n', end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    line = OneLine(errors.substr(from, end - from));
    if (IsProgressLine(line)) line.clear();
    end = start == std::string::npos ? 0 : start;
  }
  if (line.rfind("kqstgsav: ", 0) == 0) line = line.substr(10);
  return line;
}

// A diff's differences (diff --port PORT FILE names them "printer" and
// "file", as restore does) with exactly those keys.
ordered_json PrinterAndFile(const ordered_json& differences) {
  if (!differences.is_array()) return nullptr;
  ordered_json list = ordered_json::array();
  for (const ordered_json& d : differences) {
    if (!d.is_object()) return nullptr;
    list.push_back({{"name", d.value("name", ordered_json())},
                    {"printer", d.value("printer", ordered_json())},
                    {"file", d.value("file", ordered_json())}});
  }
  return list;
}

// Fills the outcome of a printer from its ended child.
void TakeOutcome(const FleetOptions& o, const Running& run, uint32_t now, Printer* p) {
  const uint32_t timeout_s = o.timeout_s;
  const platform::Process& child = *run.process;
  const platform::ProcessExit& exit = child.Exit();
  p->elapsed_ms = now - run.started;
  p->peak_rss_kb = exit.peak_rss_kb;
  if (exit.exited) p->exit_code = exit.exit_code;

  // The child's result object; anything else on stdout is no result.
  const ordered_json object = ordered_json::parse(child.Output(), nullptr, false);
  auto field = [&object](const char* key) -> const ordered_json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  const ordered_json* message = field("message");
  const bool has_result = message != nullptr && message->is_string();
  if (has_result) {
    p->message = OneLine(message->get<std::string>());
    if (const ordered_json* r = field("result"); r && r->is_number_integer()) {
      p->result = r->get<int64_t>();
    }
    if (const ordered_json* s = field("step"); s && s->is_string()) p->step = s->get<std::string>();
    if (const ordered_json* c = field("cause"); c && c->is_string()) {
      p->cause = c->get<std::string>();
    }
    if (const ordered_json* w = field("waited_ms"); w && w->is_number_unsigned()) {
      p->waited_ms = w->get<uint64_t>();
    }
    auto take = [&](const char* key, auto accepts) {
      const ordered_json* v = field(key);
      return v && accepts(*v) ? *v : ordered_json(nullptr);
    };
    auto is_bool = [](const ordered_json& v) { return v.is_boolean(); };
    if (o.action == "diff") {
      p->equal = take("equal", is_bool);
      if (const ordered_json* d = field("differences")) p->differences = PrinterAndFile(*d);
    } else if (o.action == "restore" || o.action == "verify") {
      p->changed = take("changed", is_bool);
      p->outcome = take("outcome", [](const ordered_json& v) { return v.is_string(); });
      p->differences = take("differences", [](const ordered_json& v) { return v.is_array(); });
    }
  }
  // A diff that finds differences did its work: the printer has drifted.
  const bool done_code =
      exit.exit_code == kExitOk ||
      (o.action == "diff" && exit.exit_code == kExitDiffer && p->equal == false);
  p->ok = exit.exited && done_code && has_result;
  p->interrupted = exit.exited && IsInterruptExit(exit.exit_code);
  // A restore that had finished when the interrupt came (the printer holds
  // the new settings and answers) is no failure.
  if (p->interrupted && has_result && p->outcome == "restored") p->ok = true;

  if (run.stopped) {
    p->message = fmt::format("no result within {} s: stopped", timeout_s);
    p->cause = "timeout";
  } else if (!exit.exited) {
    p->message = fmt::format("kqstgsav ended by signal {}", exit.signal);
  } else if (!has_result) {
    const std::string why = LastErrorLine(child.Errors());
    p->message = why.empty() ? fmt::format("kqstgsav ended with exit code {} and no result",
                                           exit.exit_code)
                             : why;
  } else if (exit.exit_code == kExitOk && p->message.empty()) {
    p->message = "done";
  }
}

// A child as it was started.
struct Started {
  std::unique_ptr<platform::Process> process;  // null when it could not be started
  uint32_t at = 0;                             // the tick it was started at
  std::string error;
};

// Starting a child waits until the system has loaded its program, a
// millisecond or more on a busy machine: a thousand started one after the
// other would begin their restores more than a second apart. Large batches
// are therefore started from a few threads at once.
constexpr size_t kStartThreads = 8;
constexpr size_t kParallelStartFrom = 16;

// Starts `program` once per argument list, in parallel for a large batch.
std::vector<Started> StartChildren(const std::string& program,
                                   const std::vector<const std::vector<std::string>*>& arguments) {
  std::vector<Started> started(arguments.size());
  std::atomic<size_t> next{0};
  auto work = [&]() -> uint32_t {
    for (size_t i = next++; i < started.size(); i = next++) {
      platform::ProcessSpec spec;
      spec.program = program;
      spec.arguments = *arguments[i];
      // Each in a process group of its own: an interrupt reaches it only
      // as the fleet passes it on (RunFleet).
      spec.own_process_group = true;
      started[i].at = platform::SystemClock().TickCount();
      started[i].process = platform::Process::Start(spec, &started[i].error);
    }
    return 0;
  };
  std::vector<std::unique_ptr<platform::Thread>> helpers;
  if (started.size() >= kParallelStartFrom) {
    for (size_t i = 1; i < kStartThreads; ++i) {
      std::unique_ptr<platform::Thread> thread = platform::Thread::Create(work);
      if (!thread) break;  // the others start them
      thread->Resume();
      helpers.push_back(std::move(thread));
    }
  }
  work();
  for (auto& thread : helpers) thread->Wait(platform::kWaitForever);
  return started;
}

// The live display on a terminal: a line per running printer with its
// current step, the failed printers below them, and a bar that counts the
// finished printers and shows the mean progress of all. Every line fits the
// terminal's width.
class LiveDisplay {
 public:
  LiveDisplay(std::ostream& err, size_t total, int columns)
      : err_(err), total_(total), columns_(columns > 0 ? columns : kDefaultColumns) {}

  void Draw(const std::vector<Printer>& printers, const std::deque<Running>& running,
            const std::vector<size_t>& failed_list, size_t done, size_t failed, uint32_t now,
            uint32_t run_start, bool interrupted) {
    std::string text = Clear();
    size_t lines = 0;
    const size_t width = static_cast<size_t>(std::max(columns_ - 1, 20));
    auto line = [&](const std::string& s) {
      text += FitColumns(s, width) + "\n";
      ++lines;
    };
    for (size_t i = 0; i < running.size() && i < kShownRunning; ++i) {
      const Printer& p = printers[running[i].index];
      std::string step = p.live_step.empty() ? "running" : p.live_step;
      if (p.gives_up_s) {
        step += fmt::format("  {} s (gives up after {} s)", (now - p.wait_started) / 1000,
                            *p.gives_up_s);
      }
      line(fmt::format("  {:<20} {:3}% {}  {}", Cut(Shown(p.entry->name), 20), p.permille / 10,
                       step, FormatElapsed(now - running[i].started)));
    }
    if (running.size() > kShownRunning) {
      line(fmt::format("  ... and {} more running", running.size() - kShownRunning));
    }
    const size_t first_failed = failed_list.size() > kShownFailed ? failed_list.size() - kShownFailed : 0;
    if (first_failed > 0) line(fmt::format("  ... and {} more failed", first_failed));
    for (size_t i = first_failed; i < failed_list.size(); ++i) {
      const Printer& p = printers[failed_list[i]];
      line(fmt::format("  {:<20} {}: {}", Cut(Shown(p.entry->name), 20),
                       p.interrupted ? "interrupted" : "failed",
                       WithoutPort(p.message, p.entry->port)));
    }
    // Finished printers count whole; running ones with their own progress.
    uint64_t sum = uint64_t{done} * 1000;
    for (const Running& r : running) sum += static_cast<uint64_t>(printers[r.index].permille);
    const uint64_t mean = total_ == 0 ? 1000 : sum / total_;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
    line(fmt::format("[{}{}] {}/{} done, {} failed, {} running, mean {}%, {}{}",
                     std::string(filled, '#'), std::string(kWidth - filled, '.'), done, total_,
                     failed, running.size(), mean / 10, FormatElapsed(now - run_start),
                     interrupted ? " (interrupt: waiting for the printers to stop)" : ""));
    err_ << text << std::flush;
    drawn_ = lines;
  }

  // Removes the display, so that the summary follows on a clean screen.
  void Finish() {
    if (drawn_ > 0) err_ << Clear() << std::flush;
    drawn_ = 0;
  }

 private:
  // Back to the first line drawn, clearing to the end of the screen.
  std::string Clear() const {
    return drawn_ == 0 ? std::string() : fmt::format("\x1b[{}F\x1b[J", drawn_);
  }
  static std::string Cut(const std::string& s, size_t n) {
    return s.size() <= n ? s : s.substr(0, n - 3) + "...";
  }

  std::ostream& err_;
  size_t total_;
  int columns_;
  size_t drawn_ = 0;
};

// The table's RESULT column: diff tells equal from drifted printers.
const char* ResultWord(const FleetOptions& o, const Printer& p) {
  if (!p.ok) return p.interrupted ? "interrupted" : "failed";
  if (o.action == "diff") return p.equal == true ? "equal" : "differs";
  return p.interrupted ? "restored" : "ok";
}

size_t Differing(const std::vector<Printer>& printers) {
  return static_cast<size_t>(std::count_if(printers.begin(), printers.end(), [](const Printer& p) {
    return p.ok && p.equal == false;
  }));
}

size_t FinishedBeforeInterrupt(const std::vector<Printer>& printers) {
  return static_cast<size_t>(std::count_if(printers.begin(), printers.end(), [](const Printer& p) {
    return p.ok && p.interrupted;
  }));
}

// "18 of 20 printers succeeded (3 restored before the interrupt), 2 failed
// (2 interrupted)": the printers that failed because of the interrupt apart
// from those whose restore had finished.
std::string SummaryLine(const FleetOptions& o, const std::vector<Printer>& printers,
                        size_t failed, size_t interrupted) {
  const size_t finished = FinishedBeforeInterrupt(printers);
  return fmt::format(
      "{} of {} printers succeeded{}, {} failed{}{}", printers.size() - failed, printers.size(),
      finished > 0 ? fmt::format(" ({} restored before the interrupt)", finished) : "", failed,
      o.action == "diff" ? fmt::format(", {} differ", Differing(printers)) : "",
      interrupted > 0 ? fmt::format(" ({} interrupted)", interrupted) : "");
}

// The summary table; with `columns` (a terminal's width) each line fits it.
void PrintTable(const FleetOptions& o, const std::vector<Printer>& printers, size_t failed,
                size_t interrupted, uint32_t elapsed_ms, int columns, std::ostream& to) {
  size_t name_w = 4;
  size_t port_w = 4;
  for (const Printer& p : printers) {
    name_w = std::max(name_w, Shown(p.entry->name).size());
    port_w = std::max(port_w, Shown(p.entry->port).size());
  }
  name_w = std::min<size_t>(name_w, 40);
  port_w = std::min<size_t>(port_w, 40);
  const bool any_interrupted = interrupted > 0;
  const size_t result_w = any_interrupted                      ? 11
                          : FinishedBeforeInterrupt(printers) > 0 ? 8
                                                                  : 6;
  auto fit = [columns](const std::string& line) {
    return columns > 0 ? FitColumns(line, static_cast<size_t>(columns - 1)) : line;
  };
  to << fit(fmt::format("{:<{}}  {:<{}}  {:<{}}  {:>4}  {:>8}  {}", "NAME", name_w, "PORT",
                        port_w, "RESULT", result_w, "EXIT", "TIME", "MESSAGE"))
     << "\n";
  for (const Printer& p : printers) {
    to << fit(fmt::format("{:<{}}  {:<{}}  {:<{}}  {:>4}  {:>8}  {}",
                          FitColumns(Shown(p.entry->name), name_w), name_w,
                          FitColumns(Shown(p.entry->port), port_w), port_w, ResultWord(o, p),
                          result_w, p.exit_code ? std::to_string(*p.exit_code) : "-",
                          Seconds(p.elapsed_ms), WithoutPort(p.message, p.entry->port)))
       << "\n";
  }
  to << fit(SummaryLine(o, printers, failed, interrupted) +
            fmt::format(" ({}, {})", o.action, Seconds(elapsed_ms)))
     << "\n";
}

ordered_json Report(const FleetOptions& o, uint32_t jobs, const std::vector<Printer>& printers,
                    size_t failed, size_t interrupted_printers, bool interrupted,
                    uint32_t elapsed_ms, int exit_code) {
  ordered_json list = ordered_json::array();
  for (const Printer& p : printers) {
    ordered_json j;
    j["name"] = p.entry->name;
    j["port"] = p.entry->port;
    j["file"] = p.file;
    j["ok"] = p.ok;
    j["result"] = p.result ? ordered_json(*p.result) : ordered_json(nullptr);
    j["exit_code"] = p.exit_code ? ordered_json(*p.exit_code) : ordered_json(nullptr);
    j["message"] = p.message;
    j["cause"] = CauseJson(p.cause);
    j["step"] = p.step;
    j["elapsed_ms"] = p.elapsed_ms;
    j["waited_ms"] = p.waited_ms ? ordered_json(*p.waited_ms) : ordered_json(nullptr);
    j["peak_rss_kb"] = p.peak_rss_kb >= 0 ? ordered_json(p.peak_rss_kb) : ordered_json(nullptr);
    j["interrupted"] = p.interrupted;
    if (o.action == "restore" || o.action == "verify") {
      j["changed"] = p.changed;
      j["outcome"] = p.outcome;
      j["differences"] = p.differences;
    } else if (o.action == "diff") {
      j["equal"] = p.ok ? p.equal : ordered_json(nullptr);
      j["differences"] = p.ok ? p.differences : ordered_json(nullptr);
    }
    list.push_back(std::move(j));
  }
  ordered_json report{{"action", o.action},
                      {"inventory", o.inventory},
                      {"jobs", jobs},
                      {"printers", std::move(list)},
                      {"succeeded", printers.size() - failed},
                      {"failed", failed},
                      {"interrupted", interrupted},
                      {"elapsed_ms", elapsed_ms},
                      {"peak_rss_kb", platform::PeakRssKb()},
                      {"exit_code", exit_code},
                      {"finished_before_interrupt", FinishedBeforeInterrupt(printers)},
                      {"message", SummaryLine(o, printers, failed, interrupted_printers)},
                      {"cause", interrupted ? ordered_json("interrupted") : ordered_json(nullptr)}};
  if (o.action == "restore" || o.action == "verify") {
    report["changed"] = std::count_if(printers.begin(), printers.end(),
                                      [](const Printer& p) { return p.changed == true; });
  } else if (o.action == "diff") {
    report["differing"] = Differing(printers);
  }
  return report;
}

// A fleet that does not start: one line, and with --json the report's keys
// with nothing run.
int FleetError(const FleetOptions& o, int code, const std::string& message, const char* cause,
               std::ostream& out, std::ostream& err) {
  const std::string line =
      code == kExitUsage ? message + " (see kqstgsav fleet --help)" : message;
  if (o.json) {
    ordered_json j = ErrorJson("fleet", code, line, cause);
    j["action"] = o.action;
    j["inventory"] = o.inventory;
    // The keys of the action's own report.
    if (o.action == "restore" || o.action == "verify") j["changed"] = nullptr;
    if (o.action == "diff") j["differing"] = nullptr;
    PrintJson(out, "fleet", std::move(j));
  }
  err << "kqstgsav: fleet: " << line << "\n";
  return code;
}

// Plan: the options that go together; a usage message when they do not.
std::optional<std::string> OptionsProblem(const FleetOptions& o) {
  const bool backup = o.action == "backup";
  if (o.action != "backup" && o.action != "restore" && o.action != "verify" &&
      o.action != "check" && o.action != "diff") {
    return "the action is backup, restore, verify, check or diff, not '" + Shown(o.action) + "'";
  }
  if (o.clone && o.action != "restore" && o.action != "verify" && o.action != "diff") {
    return "--clone goes with restore, verify or diff";
  }
  if (o.if_different && o.action != "restore" && o.action != "verify") {
    return "--if-different goes with restore or verify";
  }
  if (o.file && (backup || o.file->empty())) {
    return "--file names the one backup file of restore, verify, check or diff";
  }
  if (o.jobs && (*o.jobs < 1 || *o.jobs > kMaxJobs)) {
    return fmt::format("--jobs is 1..{}", kMaxJobs);
  }
  if (o.timeout_s < 1 || o.timeout_s > 86400) return "--timeout-s is 1..86400";
  return std::nullopt;
}

// Why a fleet does not start.
struct FleetRefusal {
  int code = kExitUsage;
  std::string message;
  const char* cause = kCauseUsage;
};

// Plan: each printer of `inventory` with the file it writes or reads and
// its child's arguments. Two backups written to one file would overwrite
// each other, so a backup fleet whose printers share a file is refused.
std::optional<FleetRefusal> PlanPrinters(const FleetOptions& o, const Inventory& inventory,
                                         std::vector<Printer>* printers) {
  const bool backup = o.action == "backup";
  const std::string folder = o.out_dir ? *o.out_dir : ".";
  if (backup && o.out_dir && !platform::Files().CreateDirectory(platform::Utf8ToWide(folder))) {
    return FleetRefusal{kExitFileError,
                        fmt::format("cannot make the folder '{}': {}", Shown(folder),
                                    platform::LastErrorText()),
                        kCauseFile};
  }
  printers->assign(inventory.entries.size(), Printer{});
  std::map<std::string, const InventoryEntry*> targets;
  for (size_t i = 0; i < printers->size(); ++i) {
    const InventoryEntry& e = inventory.entries[i];
    Printer& p = (*printers)[i];
    p.entry = &e;
    const std::string own = InFolder(folder, SafeFileName(e.name) + ".BAK");
    if (backup) {
      p.file = o.out_dir || e.file.empty() ? own : e.file;
      const auto [other, fresh] = targets.emplace(p.file, &e);
      if (!fresh) {
        return FleetRefusal{kExitBadInventory,
                            fmt::format("{} line {}: '{}' would write the same backup file as "
                                        "'{}' on line {}",
                                        o.inventory, e.line, Shown(e.name),
                                        Shown(other->second->name), other->second->line),
                            kCauseBadFile};
      }
    } else {
      // --out on the command line wins over the inventory's `file`, as for
      // backup: the two pair up (fleet backup --out d, fleet restore --out d).
      p.file = o.file ? *o.file : o.out_dir || e.file.empty() ? own : e.file;
    }
    p.arguments = ChildArguments(o, e, p.file);
  }
  return std::nullopt;
}

// Plan: how many children run at once. Two pipes per child, and room for
// what this process has open: where the system allows fewer open files,
// fewer children run at once, rather than the others failing to start.
uint32_t ChooseJobs(const FleetOptions& o, std::ostream& err) {
  uint32_t jobs = o.jobs ? *o.jobs : std::min(kMaxDefaultJobs, 4 * platform::ProcessorCount());
  const uint64_t limit = platform::RaiseOpenFileLimit(uint64_t{jobs} * 2 + 64);
  if (limit < uint64_t{jobs} * 2 + 64) {
    const uint32_t fit = static_cast<uint32_t>(
        std::max<uint64_t>(1, (limit - std::min<uint64_t>(limit, 64)) / 2));
    err << "kqstgsav: fleet: the system allows " << limit << " open files: " << fit
        << " printers at once instead of " << jobs << "\n";
    jobs = fit;
  }
  return jobs;
}

// The run of a planned fleet: children started while there is room,
// watched until each has ended, the finished printers counted and, without
// a terminal, a line each. The run's times are real time, as the children's
// time-outs are (platform/process.h), whatever clock is installed for
// mandated waits.
class FleetRun {
 public:
  FleetRun(const FleetOptions& o, std::vector<Printer>& printers, std::string program,
           uint32_t jobs, std::ostream& err)
      : o_(o),
        printers_(printers),
        program_(std::move(program)),
        jobs_(jobs),
        err_(err),
        terminal_(o.terminal ? *o.terminal : platform::IsTerminal(platform::StdStream::kErr)),
        live_(terminal_ && !o.quiet),
        lines_(!terminal_ && o.progress && !o.quiet && !o.json),
        display_(err, printers.size(),
                 o.columns ? *o.columns : platform::TerminalColumns(platform::StdStream::kErr)),
        timeout_ms_(o.timeout_s * 1000),
        run_start_(real_.TickCount()),
        last_draw_(run_start_ - kRedrawMs) {}

  // Each round starts children while there is room, waits for output or an
  // end, takes the ended ones and stops those past their time-out; every
  // child ends by its time-out at the latest, so the loop ends.
  void Run() {
    // An interrupt goes to every running child as this process got it (each
    // child runs in a process group of its own, so one typed at the terminal
    // reaches it only this way, once); no child starts after it, and the run
    // ends when the children have stopped, with the table and the report.
    platform::InstallTerminationHandlers();
    while (next_ < printers_.size() || !running_.empty()) {
      PassOnInterrupts();
      Start();
      if (running_.empty()) break;
      Watch();
    }
    if (live_) display_.Finish();
    elapsed_ms_ = real_.TickCount() - run_start_;
  }

  bool interrupted() const { return interrupts_ > 0; }
  // 128 + the signal of the first interrupt.
  int interrupt_exit_code() const { return interrupt_exit_code_; }
  size_t failed() const { return failed_; }
  size_t interrupted_printers() const { return interrupted_; }
  uint32_t elapsed_ms() const { return elapsed_ms_; }

 private:
  // Interrupts reach the running children; the printers not started yet
  // are not started at all.
  void PassOnInterrupts() {
    int signal = 0;
    while (platform::WaitForTerminationSignal(0, &signal)) {
      if (interrupts_ == 0) interrupt_exit_code_ = ExitCodeOfSignal(signal);
      ++interrupts_;
      for (Running& r : running_) r.process->RequestStop(platform::StopRequest::kInterrupt);
    }
    if (interrupts_ == 0) return;
    while (next_ < printers_.size()) {
      Printer& p = printers_[next_++];
      p.interrupted = true;
      p.message = "not started: interrupted";
      Finish(p);
    }
  }

  // Start: children for the next printers while fewer than `jobs` run.
  void Start() {
    while (running_.size() < jobs_ && next_ < printers_.size()) {
      const size_t count = std::min<size_t>(jobs_ - running_.size(), printers_.size() - next_);
      std::vector<const std::vector<std::string>*> arguments;
      for (size_t i = 0; i < count; ++i) arguments.push_back(&printers_[next_ + i].arguments);
      std::vector<Started> started = StartChildren(program_, arguments);
      for (size_t i = 0; i < count; ++i) {
        Printer& p = printers_[next_ + i];
        if (!started[i].process) {
          p.message = OneLine(started[i].error);
          Finish(p);
          continue;
        }
        Running r;
        r.index = next_ + i;
        r.started = started[i].at;
        r.process = std::move(started[i].process);
        running_.push_back(std::move(r));
      }
      next_ += count;
    }
  }

  // Watch: one wait for output or an end, then the children's progress
  // taken, the ended ones finished and those past their time-out killed.
  void Watch() {
    uint32_t now = real_.TickCount();
    uint32_t wait_ms = live_ ? kStepRedrawMs : kLookMs;
    for (const Running& r : running_) {
      const uint32_t age = now - r.started;
      if (!r.stopped) wait_ms = std::min(wait_ms, age >= timeout_ms_ ? 0 : timeout_ms_ - age);
    }
    std::vector<platform::Process*> children;
    for (const Running& r : running_) children.push_back(r.process.get());
    const int ended = platform::WaitForProcesses(children, static_cast<int32_t>(wait_ms));

    now = real_.TickCount();
    bool progressed = false;
    for (auto it = running_.begin(); it != running_.end();) {
      progressed |= TakeProgress(*it, now, &printers_[it->index]);
      if (it->process->Running()) {
        if (!it->stopped && now - it->started >= timeout_ms_) {
          it->process->Kill();
          it->stopped = true;
        }
        ++it;
        continue;
      }
      Printer& p = printers_[it->index];
      TakeOutcome(o_, *it, now, &p);
      Finish(p);
      it = running_.erase(it);
    }
    if (live_ && (ended > 0 || now - last_draw_ >= kRedrawMs ||
                  (progressed && now - last_draw_ >= kStepRedrawMs))) {
      display_.Draw(printers_, running_, failed_list_, done_, failed_, now, run_start_,
                    interrupts_ > 0);
      last_draw_ = now;
    }
  }

  // A printer whose child ended, or that was never started.
  void Finish(Printer& p) {
    ++done_;
    if (!p.ok) {
      ++failed_;
      failed_list_.push_back(static_cast<size_t>(&p - printers_.data()));
    }
    if (p.interrupted && !p.ok) ++interrupted_;
    if (lines_) {
      err_ << fmt::format("[{}/{}] {}: {} ({}{}): {}\n", done_, printers_.size(),
                          Shown(p.entry->name),
                          p.ok ? (p.interrupted ? "restored" : "ok")
                          : p.interrupted ? "interrupted"
                                          : "failed",
                          p.exit_code ? fmt::format("exit {}, ", *p.exit_code) : "",
                          Seconds(p.elapsed_ms), p.message)
           << std::flush;
    }
  }

  const FleetOptions& o_;
  std::vector<Printer>& printers_;
  const std::string program_;
  const uint32_t jobs_;
  std::ostream& err_;
  const bool terminal_;
  const bool live_;
  const bool lines_;
  LiveDisplay display_;
  platform::Clock& real_ = platform::SystemClock();
  const uint32_t timeout_ms_;
  const uint32_t run_start_;
  uint32_t last_draw_;
  uint32_t elapsed_ms_ = 0;
  int interrupts_ = 0;
  int interrupt_exit_code_ = kExitInterrupted;
  std::deque<Running> running_;
  std::vector<size_t> failed_list_;  // in the order they ended
  size_t next_ = 0;
  size_t done_ = 0;
  size_t failed_ = 0;
  size_t interrupted_ = 0;
};

// Report: the table (on stderr with --json) and the JSON report; returns
// the fleet's exit code.
int ReportFleet(const FleetOptions& o, uint32_t jobs, const std::vector<Printer>& printers,
                const FleetRun& run, std::ostream& out, std::ostream& err) {
  const int code = run.interrupted()                           ? run.interrupt_exit_code()
                   : run.failed() != 0                         ? kExitFleetFailed
                   : o.action == "diff" && Differing(printers) ? kExitDiffer
                                                               : kExitOk;
  const platform::StdStream table = o.json ? platform::StdStream::kErr : platform::StdStream::kOut;
  const int table_columns = o.columns                     ? *o.columns
                            : platform::IsTerminal(table) ? platform::TerminalColumns(table)
                                                          : 0;
  const std::string summary =
      SummaryLine(o, printers, run.failed(), run.interrupted_printers());
  if (o.quiet) {
    // Only what went wrong, one line a printer, and the count.
    for (const Printer& p : printers) {
      if (p.ok) continue;
      err << fmt::format("kqstgsav: fleet: {} ({}): {}: {}\n", Shown(p.entry->name),
                         Shown(p.entry->port), ResultWord(o, p), p.message);
    }
    if (code != kExitOk && code != kExitDiffer) err << "kqstgsav: fleet: " << summary << "\n";
  } else {
    PrintTable(o, printers, run.failed(), run.interrupted_printers(), run.elapsed_ms(),
               table_columns, o.json ? err : out);
    if (o.verbose) {
      for (const Printer& p : printers) {
        (o.json ? err : out) << fmt::format(
            "  {}: file {}, last step {}, waited {}\n", Shown(p.entry->name), Shown(p.file),
            p.step.empty() ? "-" : p.step, p.waited_ms ? Seconds(static_cast<uint32_t>(*p.waited_ms)) : "-");
      }
    }
  }
  if (o.syslog) {
    platform::WriteSystemLog(
        "kqstgsav",
        code == kExitOk || code == kExitDiffer ? platform::LogSeverity::kInfo
                                               : platform::LogSeverity::kError,
        fmt::format("fleet {} inventory '{}': {}, exit {}", o.action, Escaped(o.inventory),
                    summary, code));
  }
  if (o.json) {
    PrintJson(out, "fleet",
              Report(o, jobs, printers, run.failed(), run.interrupted_printers(), run.interrupted(),
                     run.elapsed_ms(), code));
  }
  return code;
}

}  // namespace

int RunFleet(const FleetOptions& o, std::ostream& out, std::ostream& err) {
  if (std::optional<std::string> problem = OptionsProblem(o)) {
    return FleetError(o, kExitUsage, *problem, kCauseUsage, out, err);
  }
  const Inventory inventory = ReadInventory(o.inventory);
  if (inventory.status != InventoryStatus::kOk) {
    const bool unreadable = inventory.status == InventoryStatus::kUnreadable;
    return FleetError(o, unreadable ? kExitFileError : kExitBadInventory, inventory.error,
                      unreadable ? kCauseFile : kCauseBadFile, out, err);
  }
  std::vector<Printer> printers;
  if (std::optional<FleetRefusal> refused = PlanPrinters(o, inventory, &printers)) {
    return FleetError(o, refused->code, refused->message, refused->cause, out, err);
  }
  const std::string program = o.program.empty() ? platform::CurrentExecutablePath() : o.program;
  if (program.empty()) {
    return FleetError(o, kExitInternal, "cannot tell the path of this program", kCauseInternal,
                      out, err);
  }
  const uint32_t jobs = ChooseJobs(o, err);
  FleetRun run(o, printers, program, jobs, err);
  run.Run();
  return ReportFleet(o, jobs, printers, run, out, err);
}

}  // namespace kq::cli
