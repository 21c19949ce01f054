// Shared pieces of the end-to-end tests of kqstgsav: running the program
// in-process, logo files of both kinds, simulated printers served over TCP
// on loopback, on a pseudo-terminal or embedded in this process, and a paced
// test clock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/pty_server.h"
#include "sim/tcp_server.h"

namespace kq::cli::e2e {

using Bytes = std::vector<uint8_t>;

// Restart time of every simulated printer in these tests (real time).
inline constexpr uint32_t kRestartMs = 100;

// True when `text` begins with `start`.
inline bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
  // The result object when --json was given and stdout held one.
  nlohmann::json json;
};

// Runs kqstgsav with `args` (without the program name).
RunResult Kqstgsav(std::vector<std::string> args);
// Runs kqsim with `args`; only the exit code and output.
RunResult Kqsim(std::vector<std::string> args);

// A graphics logo file (kind 1): several definitions, both 1D 28 4C and the
// four-byte-length 1D 38 4C, with key codes and dots varied by `seed`.
Bytes GraphicsLogoFile(uint64_t seed);
// A bit-image logo file (kind 2): 1C 71 n and n images of the given sizes
// (xL xH yL yH, then x * y * 8 bytes), dots varied by `seed`.
Bytes BitImageLogoFile(uint64_t seed, const std::vector<std::pair<uint16_t, uint16_t>>& sizes);
// The graphics a printer keeps after taking the definitions of a kind-1
// logo file: each definition by its key code. Empty when the bytes are not a
// sequence of whole definitions.
std::map<uint16_t, Bytes> GraphicsDefinitions(const Bytes& logo);

// A printer whose settings hold other values than SeededState(seed) and
// which already keeps graphics and bit images of its own, so that a restore
// must replace them.
sim::PrinterState OtherPrinter(uint64_t seed);

// A simulated printer reachable through a port name.
class TestPrinter {
 public:
  virtual ~TestPrinter() = default;
  virtual std::string PortName() const = 0;
  virtual sim::Printer& printer() = 0;
  // True for a tcp: port (its restore adds the network settle pause).
  virtual bool IsTcp() const = 0;
  // Clients that connected so far (TCP: accepted connections; embedded:
  // not known, -1).
  virtual int Clients() const = 0;

  sim::PrinterState State() { return printer().State(); }
};

// Served on 127.0.0.1, port picked by the system. `state_path` (optional)
// is where the printer keeps its state.
std::unique_ptr<TestPrinter> ServeOverTcp(sim::PrinterState state, uint32_t restart_ms,
                                          const std::wstring& state_path = {});
// Served on a new pseudo-terminal pair as on a serial line, reached as
// "serial:/dev/pts/N?baud=B" (B: options.check_baud, or 9600 when it is 0);
// null where the system has no pseudo-terminals. `state_path` (optional) is
// where the printer keeps its state.
std::unique_ptr<TestPrinter> ServeOverPty(sim::PrinterState state, uint32_t restart_ms,
                                          sim::PtyServerOptions options,
                                          const std::wstring& state_path = {});
// The terminal side's settings of a printer made by ServeOverPty.
platform::TerminalMode TerminalModeOf(TestPrinter& printer);

// Embedded in this process ("sim:PATH"), its state kept at `state_path`,
// which must not have been used before in this process.
std::unique_ptr<TestPrinter> Embed(sim::PrinterState state, const std::wstring& state_path);

// Run-length form of a wait sequence: (wait, how many in a row).
std::vector<std::pair<uint32_t, size_t>> Runs(const std::vector<uint32_t>& waits);
std::string FormatWaits(const std::vector<uint32_t>& waits);

// Installs a paced clock for the life of the object.
class PacedTime {
 public:
  PacedTime() : scoped_(&clock_) {}
  platform::PacedClock& clock() { return clock_; }
  std::vector<uint32_t> Waits() const { return clock_.Waits(); }

 private:
  platform::PacedClock clock_;
  platform::ScopedClock scoped_;
};

// Bytes of a file; empty when it cannot be read.
Bytes ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const Bytes& bytes);
std::string Utf8(const std::wstring& text);

}  // namespace kq::cli::e2e
