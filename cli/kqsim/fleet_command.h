// `kqsim fleet`: many simulated printers served on loopback at once, with an
// inventory for `kqstgsav fleet` that lists them.
//
// Printer i (from 0) is named "printer-i", keeps its state in
// DIR/printer-i.json (made with SeededState(seed + i) unless the file
// exists) and is served on 127.0.0.1, port base-port + i (base-port 0: a free
// port each). DIR/inventory.csv (name,port,file) lists every printer with
// the port tcp:127.0.0.1:PORT and the file printer-i.BAK (beside the
// inventory, which is what a relative file means there); it is written
// once every printer listens, replacing an older one in one step.
//
// With --addresses RANGE (within 127.0.0.0/8, sim/loopback_range.h) the
// printers stand on addresses of their own instead, as on a shop's network:
// every printer on the same port (--port, default 9100; 0: a free port, the
// one the first printer got), spread evenly over the range's addresses
// (printer i on address floor(i * N / COUNT) of its N addresses; COUNT
// defaults to N), so `kqstgsav discover` finds them by address.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/printer.h"

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::sim {

struct FleetOptions {
  uint32_t count = 0;       // with `addresses`, 0: one printer per address
  uint32_t base_port = 0;  // 0: every printer on a free port
  std::string addresses;   // a loopback range: each printer on an address of its own
  uint32_t port = 9100;    // with `addresses`: the port of every printer
  std::string dir;
  uint64_t seed = 0;
  uint32_t restart_ms = kDefaultRestartMs;
  // Stops after this many milliseconds; negative: runs until SIGINT/SIGTERM.
  int64_t duration_ms = -1;
  // Printers (by index) with a fault: never back after a restart, garbage
  // in reply to the query of memory switch 01 (1D 28 45 02 00 04 01),
  // refusing every connection, accepting connections but never answering,
  // reporting itself offline.
  std::vector<uint32_t> never_back;
  std::vector<uint32_t> garbage;
  std::vector<uint32_t> refuse;
  std::vector<uint32_t> silent;
  std::vector<uint32_t> offline;
  // Printers that report another model name (kOtherModel).
  std::vector<uint32_t> other_model;
};

// The model name of the printers that --other-model names.
inline constexpr char kOtherModel[] = "KQ-v30";

inline constexpr uint32_t kMaxFleetPrinters = 4094;  // a /20 of loopback addresses

// The running printers of a fleet, their servers and the inventory.
class SimulatedFleet {
 public:
  // Makes or loads the state files, starts every server and writes the
  // inventory. Null with a one-line `*error` and the exit code (cli/kqsim/kqsim_app.h: 2
  // bad options, 3 a state file, 1 a port or the inventory) in `*code`.
  static std::unique_ptr<SimulatedFleet> Start(const FleetOptions& options, std::string* error,
                                               int* code);
  // Stops every server.
  ~SimulatedFleet();
  SimulatedFleet(const SimulatedFleet&) = delete;
  SimulatedFleet& operator=(const SimulatedFleet&) = delete;

  size_t Size() const;
  uint16_t Port(size_t i) const;
  // The address printer i listens on ("127.0.0.1" without --addresses).
  std::string Address(size_t i) const;
  Printer& printer(size_t i);
  std::wstring StatePath(size_t i) const;
  std::wstring InventoryPath() const;
  // Stops every server (idempotent); the printers' states are final then.
  void Stop();
  // Why a printer's state file could not be written, for the first printer
  // where that happened; empty when none.
  std::string SaveError() const;

  struct Impl;

 private:
  explicit SimulatedFleet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Adds the "fleet" subcommand with its options, bound to `options`.
CLI::App* AddFleetCommand(CLI::App& app, FleetOptions* options);
// Serves until interrupted (or until the duration has passed); prints one
// line "serving N printers on 127.0.0.1, inventory PATH" once all listen
// ("serving N printers on RANGE port P, inventory PATH" with --addresses).
// Returns the exit code (cli/kqsim/kqsim_app.h).
int RunFleet(const FleetOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kq::sim
