/*
 * Scans network addresses, local devices or both for printers and turns the supported ones into a
 * CSV inventory. RunDiscover checks the options before it touches the network, expands the targets
 * into candidates, probes them in parallel, names the printers found and writes the inventory to a
 * file or to standard output. The result builds up in one Outcome, and each return passes it
 * through Finish, which prints the error line and the JSON object. The list of names runs parallel
 * to the list of printers, so the two must not be filtered or reordered separately.
 */
#include "cli/kqstgsav/discover_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "cli/common/csv_field.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/inventory.h"
#include "cli/kqstgsav/output_checks.h"
#include "host/port_name.h"
#include "host/serial_probe.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A printer's text for a comment line: controls as "?" (identity texts are
// printable ASCII, but a device that is not quite a printer may say
// anything).
std::string Shown(const std::string& text) {
  // Replacing byte for byte keeps a line break in a device's answer from splitting a CSV row or a
  // message line. Bytes from 0x80 up pass unchanged.
  std::string s = text;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return s;
}

// Tenths are cut off, not rounded: 2370 ms gives 2370 / 1000 = 2 and 370 / 100 = 3, so "2.3 s".
std::string Seconds(uint32_t ms) { return fmt::format("{}.{} s", ms / 1000, ms % 1000 / 100); }

// A missing text becomes null, while an empty one stays an empty string.
ordered_json Nullable(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// What the run has to report so far; a run that stops early leaves the later fields at their
// defaults.
struct Outcome {
  int code = kExitOk;
  std::string message;
  std::optional<std::string> cause;
  // Empty until a scan has run, which Finish shows as null.
  std::optional<host::ScanReport> report;
  // One name for each entry of report->printers, in the same order.
  std::vector<std::string> names;
  // The path of the inventory, set once the file has been written.
  std::optional<std::string> inventory;
  uint32_t elapsed_ms = 0;
};

// Text mode gets only the error line of a failure from here; the closing line of a successful run
// is printed by RunDiscover. With --json the object is printed for failures as well, so a caller
// can parse the output in either case.
int Finish(const DiscoverOptions& o, const Outcome& r, std::ostream& out, std::ostream& err) {
  if (r.code != kExitOk) err << "kqstgsav: discover: " << r.message << "\n";
  if (!o.json) return r.code;
  // Null and an empty list mean different things: null says that no scan took place, an empty list
  // that a scan found nothing.
  ordered_json printers = nullptr;
  ordered_json unanswered = nullptr;
  if (r.report) {
    printers = ordered_json::array();
    for (size_t i = 0; i < r.report->printers.size(); ++i) {
      const host::FoundPrinter& p = r.report->printers[i];
      printers.push_back({{"name", r.names[i]},
                          {"port", p.where.port},
                          {"address", p.where.address.empty() ? ordered_json(nullptr)
                                                              : ordered_json(p.where.address)},
                          {"model", p.identity.model},
                          {"firmware", Nullable(p.identity.firmware)},
                          {"serial", Nullable(p.identity.serial)},
                          {"supported", p.supported}});
    }
    unanswered = ordered_json::array();
    for (const host::Candidate& c : r.report->unanswered) unanswered.push_back(c.port);
  }
  const ordered_json j = {
      {"exit_code", r.code},
      {"message", r.message},
      {"cause", r.cause ? ordered_json(*r.cause) : ordered_json(nullptr)},
      {"printers", printers},
      {"probed", r.report ? ordered_json(r.report->probed) : ordered_json(nullptr)},
      {"unanswered", unanswered},
      {"inventory", Nullable(r.inventory)},
      {"elapsed_ms", r.elapsed_ms},
  };
  // A device may answer with bytes that are not UTF-8. The default handler of dump would throw on
  // them; with `replace` they become the replacement character and the rest of the report
  // survives.
  out << platform::EscapeInvisibleInJson(
             j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
      << "\n";
  return r.code;
}

}  // namespace

// The base of a name is the first of these that is there: serial number, host name, address,
// device name. Printers of other models get names too, so that the result lines up with the list
// passed in; such a printer can therefore use up a name and push a supported one to "-2".
std::vector<std::string> InventoryNames(const std::vector<host::FoundPrinter>& printers) {
  std::vector<std::string> names;
  std::set<std::string> taken;  // lower case: file names must differ on every system
  for (const host::FoundPrinter& p : printers) {
    std::string base;
    if (p.identity.serial && !p.identity.serial->empty()) {
      base = *p.identity.serial;
    } else if (!p.where.host.empty()) {
      base = p.where.host;
    } else if (!p.where.address.empty()) {
      base = p.where.address;
    } else {
      // A local device: its file's name ("lp0", "ttyUSB0").
      const std::string port = p.where.port;
      // The colon counts as a separator so that a port without a slash loses its scheme:
      // "file:lp0" gives "lp0".
      const size_t cut = port.find_last_of("/\\:");
      base = cut == std::string::npos ? port : port.substr(cut + 1);
    }
    // Uniqueness is tested on the converted name, since two different bases may come out of
    // SafeFileName alike.
    const std::string safe = SafeFileName(base);
    std::string name = safe;
    // The insert both tests and reserves the name. If the names are AB1, ab1 and AB1, the first
    // stays AB1, the second becomes ab1-2, and the third finds "ab1" and "ab1-2" taken and becomes
    // AB1-3.
    for (int n = 2; !taken.insert(Lower(name)).second; ++n) {
      name = safe + "-" + std::to_string(n);
    }
    names.push_back(name);
  }
  return names;
}

std::string InventoryText(const std::vector<host::FoundPrinter>& printers,
                          const std::vector<std::string>& names) {
  // Plain CSV, header first, so that any CSV reader takes it as it is; fleet
  // reads name and port and passes over the other columns.
  std::string text = "name,port,model,firmware,serial\n";
  // The index runs over all printers, with the unsupported ones skipped inside the loop, because
  // names[i] belongs to printers[i] of the full list.
  for (size_t i = 0; i < printers.size(); ++i) {
    const host::FoundPrinter& p = printers[i];
    if (!p.supported) continue;
    // Shown works on the device's texts before CsvField quotes them. A missing firmware or serial
    // number leaves its column empty, so each row keeps five fields.
    text += fmt::format("{},{},{},{},{}\n", CsvField(names[i]), CsvField(p.where.port),
                        CsvField(Shown(p.identity.model)),
                        CsvField(Shown(p.identity.firmware.value_or(""))),
                        CsvField(Shown(p.identity.serial.value_or(""))));
  }
  return text;
}

// The counterpart of InventoryText: it covers exactly the printers left out there, so that a found
// device does not vanish without a word.
std::vector<std::string> OtherModelLines(const std::vector<host::FoundPrinter>& printers) {
  std::vector<std::string> lines;
  for (const host::FoundPrinter& p : printers) {
    if (p.supported) continue;
    lines.push_back(fmt::format("{}: another model ({}, firmware {}, serial number {}), not in "
                                "the inventory",
                                Shown(p.where.port), Shown(p.identity.model),
                                Shown(p.identity.firmware.value_or("-")),
                                Shown(p.identity.serial.value_or("-"))));
  }
  return lines;
}

int RunDiscover(const DiscoverOptions& o, std::ostream& out, std::ostream& err) {
  Outcome r;
  if (o.targets.empty() && !o.local) {
    r.code = kExitUsage;
    r.cause = "usage";
    r.message = "give a TARGET (an address, a host name or a range such as 10.0.0.0/24) or --local";
    return Finish(o, r, out, err);
  }
  if (o.jobs < 1 || o.jobs > kMaxDiscoverJobs || o.timeout_ms < 1 || o.port == 0) {
    r.code = kExitUsage;
    r.cause = "usage";
    r.message = fmt::format("--jobs is 1..{}, --timeout-ms at least 1, --port 1..65535",
                            kMaxDiscoverJobs);
    return Finish(o, r, out, err);
  }
  // Stays empty without --baud, and that later decides whether the serial probe is set up.
  std::optional<std::vector<uint32_t>> speeds;
  if (o.baud) {
    std::string why;
    speeds = host::ParseProbeSpeeds(*o.baud, &why);
    // A missing --local is reported ahead of a malformed speed list, whichever of the two the user
    // would have to mend first.
    if (!o.local || !speeds) {
      r.code = kExitUsage;
      r.cause = "usage";
      r.message = !o.local ? "--baud goes with --local" : "--baud: " + why;
      return Finish(o, r, out, err);
    }
  }
  // An inventory that could not be kept is not worth a scan.
  if (o.output) {
    if (std::optional<CheckFailure> unfit = CheckOutputPath(*o.output, "the inventory")) {
      r.code = unfit->exit_code;
      r.cause = unfit->cause;
      r.message = unfit->message;
      return Finish(o, r, out, err);
    }
  }
  // Taken before the targets are expanded, so the reported time includes that step. The unsigned
  // subtraction at the end stays right even if the counter wraps in between.
  const uint32_t start = platform::TickCount();

  const host::ExpandedTargets expanded = host::ExpandTargets(o.targets);
  if (expanded.error != host::TargetError::kNone) {
    // A host that cannot be found gets the exit code of an unreachable printer; other target
    // errors are mistakes on the command line.
    const bool not_found = expanded.error == host::TargetError::kNotFound;
    r.code = not_found ? kExitUnreachable : kExitUsage;
    r.cause = not_found ? "host_not_found" : "usage";
    r.message = expanded.message;
    return Finish(o, r, out, err);
  }
  std::vector<host::Candidate> candidates = host::NetworkCandidates(expanded.addresses, o.port);
  if (o.local) {
    const std::vector<host::Candidate> local = host::LocalCandidates(o.device_root);
    candidates.insert(candidates.end(), local.begin(), local.end());
  }

  // A connection per probe, and room for what this process has open.
  platform::RaiseOpenFileLimit(uint64_t{o.jobs} + 64);
  // With --baud, a serial device is first asked at each speed in turn; the
  // speed that answered names its port.
  std::mutex mutex;
  // Probes may run at the same time, so they write here under the mutex. The loop after the scan
  // reads it without a lock and so relies on ScanCandidates returning only when its probes are
  // done.
  std::map<std::string, std::string> answered_at;  // candidate port -> port with speed
  host::Probe probe;
  if (speeds) {
    probe = [&](const host::Candidate& c, int32_t timeout_ms) {
      const std::optional<host::PortName> name =
          host::ParsePortName(platform::Utf8ToWide(c.port), nullptr);
      // Candidates that are not serial devices are probed under their own port name, as they would
      // be without --baud.
      if (!name || name->scheme != host::PortScheme::kSerial) {
        return host::ProbePort(c.port, timeout_ms);
      }
      bool opened = false;
      const std::optional<host::SerialProbe> found =
          host::ProbeSerialDevice(name->path, *speeds, timeout_ms, nullptr, &opened);
      if (!found) {
        host::ProbeResult none;
        // Tells a device that opened but stayed silent at the speeds tried from one that could not
        // be opened at all.
        none.outcome = opened ? host::ProbeOutcome::kNoAnswer : host::ProbeOutcome::kNoConnection;
        return none;
      }
      // ProbeSerialDevice settles the speed; the device is then probed once more through the port
      // name that includes it, and that second result is what the scan sees.
      const std::string port = platform::WideToUtf8(found->port_name);
      {
        std::lock_guard<std::mutex> lock(mutex);
        answered_at[c.port] = port;
      }
      return host::ProbePort(port, timeout_ms);
    };
  }
  r.report = host::ScanCandidates(candidates, o.timeout_ms, o.jobs, probe);
  // Puts the port with its speed in place of the candidate's plain one. This must come before the
  // names and the inventory text are made, or the CSV would list a port without the speed that
  // worked.
  for (host::FoundPrinter& p : r.report->printers) {
    const auto at = answered_at.find(p.where.port);
    if (at != answered_at.end()) p.where.port = at->second;
  }
  r.names = InventoryNames(r.report->printers);
  r.elapsed_ms = platform::TickCount() - start;

  const size_t found = r.report->printers.size();
  const size_t supported = static_cast<size_t>(
      std::count_if(r.report->printers.begin(), r.report->printers.end(),
                    [](const host::FoundPrinter& p) { return p.supported; }));
  // The number of local devices is what remains after subtracting the addresses, which holds as
  // long as NetworkCandidates gives one candidate per address.
  const std::string where =
      o.local && expanded.addresses.empty()
          ? fmt::format("{} local device{}", candidates.size(), candidates.size() == 1 ? "" : "s")
          : fmt::format("{} address{}{}", expanded.addresses.size(),
                        expanded.addresses.size() == 1 ? "" : "es",
                        o.local ? fmt::format(" and {} local devices",
                                              candidates.size() - expanded.addresses.size())
                                : "");
  r.message = fmt::format("{} printer{} found on {}", found, found == 1 ? "" : "s", where);
  // With 5 printers found and 3 of them supported, this adds " (2 of another model)".
  if (found != supported) r.message += fmt::format(" ({} of another model)", found - supported);
  const std::string text = InventoryText(r.report->printers, r.names);

  // Printers of other models do not count here, so a scan that found only those fails too. No file
  // is written then, but without --output text mode still prints the CSV header.
  if (supported == 0) {
    // Nothing to work on: the same exit code whether the inventory goes to a
    // file or to standard output.
    r.code = kExitUnreachable;
    r.cause = "unreachable";
    r.message += fmt::format("; no {} printer", host::kSupportedModel);
    if (o.output) r.message += fmt::format(", so '{}' was not written", Escaped(*o.output));
  } else if (o.output) {
    // The atomic write keeps a failed attempt from leaving a half-written inventory at that path.
    // r.inventory is set after it, so the JSON names a file that was really written.
    if (!platform::WriteFileAtomically(platform::Utf8ToWide(*o.output), text)) {
      r.code = kExitFileError;
      r.cause = "file";
      r.message += fmt::format("; cannot write the inventory '{}': {}", Escaped(*o.output),
                               platform::LastErrorText());
      return Finish(o, r, out, err);
    }
    r.inventory = *o.output;
    r.message += fmt::format("; '{}' written with {} printer{}", Escaped(*o.output), supported,
                             supported == 1 ? "" : "s");
  }
  // Only the CSV goes to `out`; all remarks go to `err`, so the output can be redirected straight
  // into an inventory file.
  if (!o.json) {
    if (!o.output) out << text;
    for (const std::string& line : OtherModelLines(r.report->printers)) {
      err << "kqstgsav: discover: " << line << "\n";
    }
    if (r.code == kExitOk) err << r.message << " in " << Seconds(r.elapsed_ms) << "\n";
    if (!r.report->unanswered.empty()) {
      err << r.report->unanswered.size()
          << " took the connection but gave no model name (not a printer, or busy):";
      // Lists ten ports at most, after the full count: with 12 silent devices the line starts with
      // 12 and ends in " ..." after the tenth. The JSON output lists them all.
      for (size_t i = 0; i < r.report->unanswered.size() && i < 10; ++i) {
        err << " " << r.report->unanswered[i].port;
      }
      err << (r.report->unanswered.size() > 10 ? " ...\n" : "\n");
    }
  }
  return Finish(o, r, out, err);
}

}  // namespace kq::cli
