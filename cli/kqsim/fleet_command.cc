/*
 * Starts a set of simulated printers on loopback addresses, each with its own state file and TCP
 * server, and lists them in a CSV inventory. `RunFleet` drives the order: it hands the options
 * filled by `AddFleetCommand` to `SimulatedFleet::Start`, announces the fleet, waits for a signal
 * or the duration, stops the servers and then asks for save errors. `Start` checks the options
 * before it touches the disk, brings the printers up one by one and writes the inventory last.
 * Printers, servers, hosts and state paths are kept in parallel vectors, so one index names the
 * same printer in each.
 */
#include "cli/kqsim/fleet_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/common/csv_field.h"
#include "cli/kqsim/kqsim_app.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/loopback_range.h"
#include "sim/printer_state.h"
#include "sim/tcp_server.h"

namespace kq::sim {
namespace {

constexpr char kHost[] = "127.0.0.1";
// The query of memory switch 01: a backup collects it, a restore asks it
// when it confirms the restored settings.
const std::vector<uint8_t> kGarbageQuery = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x01};

// Replaces each line break character by a space, so a CR LF pair becomes two spaces. Messages
// built from lower-level errors pass through here to stay on one line of the error output.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

bool Contains(const std::vector<uint32_t>& list, uint32_t i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

// Writes `text` to `path` through a temporary file and one replacing move.
bool WriteReplacing(const std::wstring& path, const std::string& text) {
  // The temporary file lies beside the target, so the final move stays within one folder. A
  // leftover from an interrupted run is overwritten by `kCreateAlways`.
  platform::FileSystem& fs = platform::Files();
  const std::wstring temp = path + L".tmp";
  std::unique_ptr<platform::File> file = fs.Open(temp, platform::OpenMode::kCreateAlways);
  if (!file) return false;
  uint32_t written = 0;
  // A short write counts as a failure, and the data is synced before the move, so the final name
  // is never given to a file known to be incomplete.
  const bool ok = file->Write(text.data(), static_cast<uint32_t>(text.size()), &written) &&
                  written == text.size() && file->Sync();
  // Closes the file first: on Windows an open handle can block both the move and the deletion
  // below.
  file.reset();
  if (!ok || !fs.Replace(temp, path)) {
    fs.Delete(temp);
    return false;
  }
  return true;
}

}  // namespace

// Entry i of each vector belongs to printer i, so `Start` appends to all four together. `servers`
// is declared after `printers` and is therefore destroyed first, while the fleet still holds the
// printers they serve.
struct SimulatedFleet::Impl {
  std::wstring dir;
  std::vector<std::shared_ptr<Printer>> printers;
  std::vector<std::unique_ptr<TcpServer>> servers;
  std::vector<std::string> hosts;
  std::vector<std::wstring> state_paths;
  std::wstring inventory;

  // Runs twice when a caller stops the fleet and then destroys it, so `TcpServer::Stop` has to
  // accept a repeated call.
  void Stop() {
    for (auto& server : servers) server->Stop();
  }
};

SimulatedFleet::SimulatedFleet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimulatedFleet::~SimulatedFleet() { impl_->Stop(); }

// Each failure goes through `fail`, which fills both outputs and returns null. A failure inside
// the printer loop drops `impl` together with the servers started so far, but state files already
// made stay on disk and are loaded by the next run.
std::unique_ptr<SimulatedFleet> SimulatedFleet::Start(const FleetOptions& o, std::string* error,
                                                      int* code) {
  auto fail = [&](int exit_code, std::string why) -> std::unique_ptr<SimulatedFleet> {
    *error = OneLine(std::move(why));
    *code = exit_code;
    return nullptr;
  };
  // The address of each printer.
  std::vector<std::string> hosts;
  uint32_t count = o.count;
  if (!o.addresses.empty()) {
    std::string why;
    const std::optional<std::vector<std::string>> range = LoopbackAddresses(o.addresses, &why);
    if (!range) return fail(kExitUsage, "--addresses: " + why);
    if (o.base_port != 0) return fail(kExitUsage, "--addresses goes with --port, not --base-port");
    if (o.port > 65535) return fail(kExitUsage, "--port is 0..65535");
    const size_t n = range->size();
    // Without `--count` the range decides, capped at the limit: a range of 5000 addresses gives
    // 4094 printers. A count given explicitly is not capped but refused further down.
    if (count == 0) count = static_cast<uint32_t>(std::min<size_t>(n, kMaxFleetPrinters));
    if (count > n) {
      return fail(kExitUsage, "--addresses " + o.addresses + " has " + std::to_string(n) +
                                  " addresses, fewer than --count " + std::to_string(count));
    }
    // Spreads the printers evenly: 4 printers over 10 addresses take indexes 0, 2, 5 and 7. Since
    // `count` is at most `n`, no index repeats, and the 64-bit product cannot overflow. The bound
    // on `i` keeps an oversized count from filling the list before the check below refuses it.
    for (uint32_t i = 0; i < count && i <= kMaxFleetPrinters; ++i) {
      hosts.push_back((*range)[static_cast<size_t>(uint64_t{i} * n / count)]);
    }
  }
  // Also catches a count left at 0 without `--addresses`. The later `count - 1` terms rely on this
  // check, as they would wrap at 0.
  if (count < 1 || count > kMaxFleetPrinters) {
    return fail(kExitUsage, "--count is 1.." + std::to_string(kMaxFleetPrinters));
  }
  if (hosts.empty()) hosts.assign(count, kHost);
  // Tests `base_port` alone first, so the 32-bit sum after it cannot wrap. Base 65530 with 6
  // printers ends at 65535 and passes; with 7 it is refused.
  if (o.addresses.empty() && o.base_port != 0 &&
      (o.base_port > 65535 || o.base_port + count - 1 > 65535)) {
    return fail(kExitUsage, "--base-port " + std::to_string(o.base_port) + " leaves no room for " +
                                std::to_string(count) + " ports below 65536");
  }
  if (o.dir.empty()) return fail(kExitUsage, "--dir names the folder of the printers");
  for (const std::vector<uint32_t>* list :
       {&o.never_back, &o.garbage, &o.refuse, &o.silent, &o.other_model, &o.offline}) {
    for (uint32_t i : *list) {
      if (i >= count) {
        return fail(kExitUsage, "printer " + std::to_string(i) + " is not in the fleet (0.." +
                                    std::to_string(count - 1) + ")");
      }
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->dir = platform::Utf8ToWide(o.dir);
  platform::FileSystem& fs = platform::Files();
  if (!fs.CreateDirectory(impl->dir)) {
    return fail(kExitStateFile,
                "cannot make the folder '" + o.dir + "': " + platform::LastErrorText());
  }
  // A listening socket and a client per printer, with room to spare.
  platform::RaiseOpenFileLimit(uint64_t{count} * 4 + 64);

  std::string csv = "name,port,file\n";
  // With --addresses every printer takes the same port: the first one's.
  uint16_t shared_port = static_cast<uint16_t>(o.port);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = "printer-" + std::to_string(i);
    const std::wstring state_path =
        platform::JoinPath(impl->dir, platform::Utf8ToWide(name + ".json"));
    std::string why;
    std::optional<PrinterState> state;
    // An existing state file wins: the seed and `other_model` affect only a state made here. A
    // file that fails to load ends the start instead of being replaced by a new one.
    if (fs.Exists(state_path)) {
      state = LoadState(state_path, &why);
      if (!state) return fail(kExitStateFile, why);
    } else {
      state = SeededState(o.seed + i);
      if (Contains(o.other_model, i)) state->model_name = kOtherModel;
      if (!SaveState(state_path, *state, &why)) return fail(kExitStateFile, why);
    }

    PrinterOptions printer_options;
    printer_options.restart_ms = o.restart_ms;
    printer_options.state_path = state_path;
    auto printer = std::make_shared<Printer>(std::move(*state), printer_options);
    // Faults are set before the server starts, so the very first connection already meets them.
    Faults faults;
    faults.never_back = Contains(o.never_back, i);
    faults.refuse_connections = Contains(o.refuse, i);
    faults.silent = Contains(o.silent, i);
    faults.offline = Contains(o.offline, i);
    if (Contains(o.garbage, i)) faults.garbage_query = kGarbageQuery;
    printer->SetFaults(faults);

    const uint16_t port = !o.addresses.empty() ? shared_port
                          : o.base_port == 0  ? 0
                                              : static_cast<uint16_t>(o.base_port + i);
    auto server = std::make_unique<TcpServer>(printer, hosts[i], port);
    if (!server->Start(&why)) {
      return fail(kExitDiffer, name + ": " + why);
    }
    // With `--port 0` the first server picks a free port, known only after its start, and the
    // later printers ask for that same number on their own addresses. If it is taken on one of
    // them, the start fails. With `--base-port` this value is not read.
    shared_port = server->Port();
    const std::string port_name = "tcp:" + hosts[i] + ":" + std::to_string(server->Port());
    // Beside the inventory: a relative file is relative to the inventory's
    // folder, wherever fleet runs.
    csv += name + "," + cli::CsvField(port_name) + "," + cli::CsvField(name + ".BAK") + "\n";
    impl->printers.push_back(std::move(printer));
    impl->servers.push_back(std::move(server));
    impl->hosts.push_back(hosts[i]);
    impl->state_paths.push_back(state_path);
  }

  impl->inventory = platform::JoinPath(impl->dir, L"inventory.csv");
  // Written only after every server has started, so a failed start leaves an earlier inventory as
  // it was.
  if (!WriteReplacing(impl->inventory, csv)) {
    return fail(kExitDiffer, "cannot write '" + platform::WideToUtf8(impl->inventory) +
                                 "': " + platform::LastErrorText());
  }
  // The constructor is private, which rules out `std::make_unique` here.
  return std::unique_ptr<SimulatedFleet>(new SimulatedFleet(std::move(impl)));
}

size_t SimulatedFleet::Size() const { return impl_->printers.size(); }
// `at` throws `std::out_of_range` for an index outside the fleet, as in the accessors below.
uint16_t SimulatedFleet::Port(size_t i) const { return impl_->servers.at(i)->Port(); }
std::string SimulatedFleet::Address(size_t i) const { return impl_->hosts.at(i); }
Printer& SimulatedFleet::printer(size_t i) { return *impl_->printers.at(i); }
std::wstring SimulatedFleet::StatePath(size_t i) const { return impl_->state_paths.at(i); }
std::wstring SimulatedFleet::InventoryPath() const { return impl_->inventory; }
void SimulatedFleet::Stop() { impl_->Stop(); }

// Reports the lowest-numbered printer with an error. Ask after `Stop`, since a printer still being
// served may yet fail to save.
std::string SimulatedFleet::SaveError() const {
  for (size_t i = 0; i < impl_->printers.size(); ++i) {
    const std::string why = impl_->printers[i]->LastSaveError();
    if (!why.empty()) return "printer-" + std::to_string(i) + ": " + why;
  }
  return {};
}

// The options are bound by pointer, so `o` must outlive the parsing. `capture_default_str` takes
// the defaults shown in the help from the values `o` holds at this moment.
CLI::App* AddFleetCommand(CLI::App& app, FleetOptions* o) {
  CLI::App* fleet = app.add_subcommand(
      "fleet",
      "Serve COUNT simulated printers on 127.0.0.1, printer i on port BASE+i (BASE 0: free "
      "ports), its state in DIR/printer-i.json (made with seed S+i unless it exists), and "
      "write DIR/inventory.csv for `kqstgsav fleet`. With --addresses RANGE each printer stands "
      "on a loopback address of its own, all on --port. Prints \"serving N printers on "
      "127.0.0.1, inventory PATH\" (\"on RANGE port P\" with --addresses) once all listen; "
      "runs until " +
          std::string(platform::IsWindows() ? "Ctrl+C or Ctrl+Break." : "SIGINT/SIGTERM."));
  fleet->add_option("--count", o->count,
                    "how many printers (1..4094; with --addresses, default: one per address)");
  CLI::Option* base_port =
      fleet->add_option("--base-port", o->base_port, "the port of printer 0 (0: free ports)");
  CLI::Option* addresses = fleet->add_option(
      "--addresses", o->addresses,
      "a range within 127.0.0.0/8 (127.0.1.0/28): each printer on an address of its own, "
      "spread evenly over the range, all on --port");
  addresses->type_name("RANGE");
  addresses->excludes(base_port);
  // Without --addresses the printers' ports must be chosen.
  fleet->callback([addresses, base_port] {
    // Counts occurrences instead of looking at values, because an explicit `--base-port 0` is a
    // valid choice and must not look like a missing option.
    if (addresses->count() == 0 && base_port->count() == 0) {
      throw CLI::RequiredError("--base-port (or --addresses)");
    }
  });
  fleet->add_option("--port", o->port,
                    "with --addresses: every printer's port (0: a free one, the same for all)")
      ->needs(addresses)
      ->capture_default_str();
  fleet->add_option("--dir", o->dir, "the folder of the state files and the inventory")
      ->required()
      ->type_name("DIR");
  fleet->add_option("--seed", o->seed, "printer i is made with seed S+i")
      ->capture_default_str()
      ->type_name("S");
  fleet->add_option("--restart-ms", o->restart_ms,
                    "milliseconds a printer refuses connections after a restart")
      ->capture_default_str();
  fleet->add_option("--duration-ms", o->duration_ms,
                    "stop after this many milliseconds (default: run until interrupted)");
  // The delimiter lets one argument carry several indexes: `--never-back 1,3` gives {1, 3}.
  // `Start` checks them against the fleet's size, which may not be known until the range is
  // expanded.
  fleet->add_option("--never-back", o->never_back, "printer I never comes back after a restart")
      ->delimiter(',')
      ->type_name("I");
  fleet->add_option("--garbage", o->garbage,
                    "printer I answers the query of memory switch 01 with garbage")
      ->delimiter(',')
      ->type_name("I");
  fleet->add_option("--refuse", o->refuse, "printer I refuses every connection")
      ->delimiter(',')
      ->type_name("I");
  fleet->add_option("--silent", o->silent, "printer I accepts connections but never answers")
      ->delimiter(',')
      ->type_name("I");
  fleet->add_option("--offline", o->offline, "printer I reports itself offline")
      ->delimiter(',')
      ->type_name("I");
  fleet->add_option("--other-model", o->other_model,
                    std::string("printer I (when its state is made) reports the model ") + kOtherModel)
      ->delimiter(',')
      ->type_name("I");
  return fleet;
}

int RunFleet(const FleetOptions& options, std::ostream& out, std::ostream& err) {
  // Installed before the fleet starts, so that an interrupt during a long start already meets the
  // handlers.
  if (!platform::InstallTerminationHandlers()) {
    err << "kqsim: cannot install the signal handlers\n";
    return kExitDiffer;
  }
  std::string error;
  int code = kExitOk;
  std::unique_ptr<SimulatedFleet> fleet = SimulatedFleet::Start(options, &error, &code);
  if (!fleet) {
    err << "kqsim: fleet: " << error << "\n";
    return code;
  }
  // `std::endl` flushes, so a process reading this through a pipe sees the line at once and can
  // start connecting. `Port(0)` speaks for the whole fleet, since with `--addresses` the port is
  // shared.
  out << "serving " << fleet->Size() << " printers on "
      << (options.addresses.empty() ? std::string(kHost)
                                    : options.addresses + " port " + std::to_string(fleet->Port(0)))
      << ", inventory " << platform::WideToUtf8(fleet->InventoryPath()) << std::endl;

  // Narrows the 64-bit duration to what the wait takes: a negative value waits forever, 0 does not
  // wait, and 3000000000 is cut to 2147483647 ms, nearly 25 days.
  const int32_t wait_ms = options.duration_ms < 0 ? platform::kWaitForever
                          : options.duration_ms > INT32_MAX
                              ? INT32_MAX
                              : static_cast<int32_t>(options.duration_ms);
  platform::WaitForTerminationSignal(wait_ms);
  // Stopping first makes the states final, so the check below covers the last saves too.
  fleet->Stop();

  const std::string save_error = fleet->SaveError();
  if (!save_error.empty()) {
    err << "kqsim: " << OneLine(save_error) << "\n";
    return kExitStateFile;
  }
  return kExitOk;
}

}  // namespace kq::sim
