// `kqsim serve`: a simulated printer on a TCP port, or with --pty on a
// pseudo-terminal pair as a printer on a serial line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/faults.h"
#include "sim/printer.h"

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::sim {

struct ServeOptions {
  std::string listen = "127.0.0.1:9100";  // HOST:PORT; port 0 picks a free one
  // Instead of `listen`: every address of this loopback range
  // (sim/loopback_range.h) on `port`, all serving the one printer.
  std::string addresses;
  uint16_t port = 9100;  // with `addresses`; 0: a free port, the same on every address
  std::string state;                      // state file (required)
  uint32_t restart_ms = kDefaultRestartMs;
  Faults faults;
  // Stops after this many milliseconds; negative: runs until SIGINT/SIGTERM.
  int64_t duration_ms = -1;
  bool pty = false;        // serve on a new pseudo-terminal pair instead of TCP
  uint32_t baud = 0;       // --pty: the line speed the program must set; 0: any
  uint32_t pace_bps = 0;   // --pty: bits per second the line carries; 0: unpaced
};

// Adds the "serve" subcommand with its options, bound to `options`.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions* options);
// Serves until interrupted (or until the duration has passed); prints
// "listening on HOST:PORT" once it listens, with the port actually bound
// (with `addresses`, one such line per address, in order), or with --pty
// "serving on /dev/pts/N" once the terminal is there and, once stopped, "the
// line carried N bytes in and M bytes out". Returns the exit code
// (cli/kqsim/kqsim_app.h): 2 for a malformed --listen, --addresses or --baud, 3 for a
// state file that cannot be loaded, 1 when the port cannot be listened on or
// no pseudo-terminal can be made.
int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

// "HOST:PORT" (the host may be bracketed: "[::1]:9100") split into its host
// (brackets removed) and port. False when it is not of that form.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace kq::sim
