// `kqstgsav discover TARGET... [--local]`: finds the printers on the network
// (addresses, host names, CIDR ranges; host/discovery.h) and among this
// machine's printer devices, and lists them as a fleet inventory.
//
// Output: stdout holds an inventory (cli/kqstgsav/inventory.h) of the KQ-v42
// printers found: plain CSV, the header row "name,port,model,firmware,serial"
// and one row each, so the output redirected into a file is an inventory for
// `kqstgsav fleet` and any CSV reader. Printers of another model and a
// summary go to stderr. -o writes the inventory to a file instead (checked
// before the scan, replaced in one step, only when at least one KQ-v42
// printer was found) and prints only the summary. With --json: one object
// (keys below) and nothing else on stdout.
//
// Serial devices (--local) are asked at 9600 baud, at the --baud speed, or
// with --baud auto at the common speeds in turn (host/serial_probe.h); with
// --baud their port names carry the speed that answered
// ("serial:/dev/ttyUSB0?baud=19200").
//
// Names: from the serial number, else from the host name given, else from
// the address (the device's name for a local device); made safe as file
// names (SafeFileName) and unique without regard to case ("-2", "-3", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/discovery.h"

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::cli {

struct DiscoverOptions {
  std::vector<std::string> targets;
  bool local = false;
  uint16_t port = 9100;
  int32_t timeout_ms = 500;
  // Probes at once. 256 lets a /24 be probed in one go, so that one where
  // nothing answers is done within about two time-outs.
  uint32_t jobs = 256;
  bool json = false;
  std::optional<std::string> output;  // -o: the inventory file
  std::wstring device_root;           // --local: where the devices are (empty: the system's)
  // --local --baud: the speed of the serial devices ("9600"), or "auto" for
  // the common speeds in turn; unset: the serial: default (9600).
  std::optional<std::string> baud;
};

inline constexpr uint32_t kMaxDiscoverJobs = 1024;

// Adds the "discover" subcommand with its options, bound to `options`.
CLI::App* AddDiscoverCommand(CLI::App& app, DiscoverOptions* options);

// Runs the command. Exit codes: 0 at least one KQ-v42 printer was found; 2
// bad command line or target; 3 the inventory cannot be written; 6 a host
// name does not resolve, or no KQ-v42 printer was found (with -o the file is
// then left as it was).
//
// JSON keys: exit_code, message, cause (as every command), printers (a list
// of {name, port, address, model, firmware, serial, supported}; null when no
// scan ran), probed (candidates probed), unanswered (port names that took
// the connection but gave no model name), inventory (the file written, or
// null), elapsed_ms.
int RunDiscover(const DiscoverOptions& options, std::ostream& out, std::ostream& err);

// The inventory name of each printer found, in order (rules above).
std::vector<std::string> InventoryNames(const std::vector<host::FoundPrinter>& printers);

// The inventory text for the KQ-v42 printers found: the header row, then a
// row each.
std::string InventoryText(const std::vector<host::FoundPrinter>& printers,
                          const std::vector<std::string>& names);

}  // namespace kq::cli
