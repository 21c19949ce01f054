// Finding printers: on the network (addresses, host names and ranges of
// addresses) and among this machine's printer devices.
//
// Every candidate is a port name (host/port_name.h). A probe opens it, asks
// the model name (1D 49 43) and, when a printer answered, its firmware
// version (1D 49 41) and serial number (1D 49 44), then closes it. A
// candidate that cannot be opened, or that opens but gives no model name,
// is not a printer and is left out of what a scan finds.
//
// Time: a probe waits at most the time-out for the connection and at most
// the time-out again for the model name, so a candidate that answers
// nothing costs at most two time-outs. A scan probes up to `jobs`
// candidates at once, so a range of no more than `jobs` addresses where
// nothing answers is done within about two time-outs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/transport.h"

namespace kq::host {

// The model this system backs up and restores.
inline constexpr char kSupportedModel[] = "KQ-v42";

// --- Targets --------------------------------------------------------------

// One address to scan.
struct ScanAddress {
  std::string address;  // numeric: "10.0.0.21", "::1"
  std::string host;     // the host name it was given as; empty for an address or range
};

enum class TargetError {
  kNone,
  kInvalid,   // not an address, a range or a host name
  kTooLarge,  // a range (or all ranges together) beyond the limit
  kNotFound,  // a host name that does not resolve
};

struct ExpandedTargets {
  TargetError error = TargetError::kNone;
  std::string message;  // one line naming the target at fault
  std::vector<ScanAddress> addresses;  // in the order of the targets, each address once
};

// The shortest prefix of a range, and the most addresses of one run.
inline constexpr int kMinPrefix = 16;
inline constexpr size_t kMaxScanAddresses = 65536;

// Resolves a host name to numeric addresses (platform::ResolveAddresses).
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

// Turns targets into addresses. A target is
//   - an IPv4 range in CIDR form, "10.0.0.0/24" (prefix 16..32; host bits
//     are ignored): every address of it but, up to /30, the network's own
//     address and its broadcast address;
//   - an IPv4 address, "10.0.0.21", or an IPv6 address, "::1" or "[::1]";
//   - a host name, resolved to its first address.
// An address reached by two targets is scanned once (as the first gave it).
ExpandedTargets ExpandTargets(const std::vector<std::string>& targets,
                              const Resolver& resolve = {});

// --- Probing --------------------------------------------------------------

struct PrinterIdentity {
  std::string model;
  std::optional<std::string> firmware;  // unset when the printer gave none
  std::optional<std::string> serial;
};

enum class ProbeOutcome {
  kPrinter,       // answered the model query
  kNoConnection,  // could not be opened or connected (refused, timed out, missing)
  kNoAnswer,      // opened, but no reply within the time-out or closed
  kNotPrinter,    // replied with something that is not a model name
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kNoConnection;
  PrinterIdentity identity;  // with kPrinter
};

// Probes through an open-able transport, as described at the top. Time is
// measured on the installed clock (platform/clock.h).
ProbeResult ProbeIdentity(Transport& transport, int32_t timeout_ms);

// Probes a port name (a candidate that is not a valid port name gives
// kNoConnection).
ProbeResult ProbePort(const std::string& port_name, int32_t timeout_ms);

// --- Scans ----------------------------------------------------------------

struct Candidate {
  std::string port;     // the port name to probe
  std::string address;  // the network address; empty for a local device
  std::string host;     // the host name given; empty otherwise
};

struct FoundPrinter {
  Candidate where;
  PrinterIdentity identity;
  bool supported = false;  // the model is kSupportedModel
};

struct ScanReport {
  std::vector<FoundPrinter> printers;  // in the order of the candidates
  size_t probed = 0;
  // Candidates that took the connection but did not answer as a printer.
  std::vector<Candidate> unanswered;
};

using Probe = std::function<ProbeResult(const Candidate& candidate, int32_t timeout_ms)>;

// Probes every candidate, up to `jobs` (at least 1) at once, each with
// `probe` (default: ProbePort on its port name).
ScanReport ScanCandidates(const std::vector<Candidate>& candidates, int32_t timeout_ms,
                          uint32_t jobs, const Probe& probe = {});

// The candidates of network addresses on a TCP port: "tcp:ADDRESS:PORT"
// ("tcp:[::1]:PORT" for IPv6).
std::vector<Candidate> NetworkCandidates(const std::vector<ScanAddress>& addresses,
                                         uint16_t port);

// This machine's printer devices under `root`: ROOT/usb/lp* as "file:"
// ports, ROOT/ttyUSB*, ttyACM* and ttyS* as "serial:" ports, each only when
// it exists and opens; in that order, within one kind by number (lp2 before
// lp10). An empty root is the system's own: "/dev" on POSIX; on Windows the
// serial ports COM1..COM32 that open. (Tests name a folder of stand-ins.)
std::vector<Candidate> LocalCandidates(const std::wstring& root);

}  // namespace kq::host
