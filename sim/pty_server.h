// Serves one simulated Printer on a pseudo-terminal pair, as a printer on a
// serial line: a program opens the terminal side (Path(), "/dev/pts/N") as
// it would a serial port, and the server reads and writes the other side.
//
// A line has no connections: the printer takes whatever arrives, from one
// program after another. When a command restarts the printer, the terminal
// stays, and the printer ignores the line and answers nothing for its
// restart time (bytes that arrive meanwhile are lost), as a real printer does
// while it boots; afterwards it answers again on the same terminal.
//
// With a line speed to check, the server reads the speed that the program on
// the terminal set; while it is another, every byte crosses the line as
// garbage in both directions, as on a real line with mismatched speeds. With
// a pace, bytes cross the line no faster than that many bits per second
// (start, data, parity and stop bits of the terminal's framing), both ways,
// so replies arrive as on a real line of that speed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pseudo_terminal.h"
#include "sim/printer.h"

namespace kq::sim {

struct PtyServerOptions {
  uint32_t check_baud = 0;  // the speed the program must set; 0: not checked
  uint32_t pace_bps = 0;    // bits per second on the line; 0: as fast as it goes
};

class PtyServer {
 public:
  PtyServer(std::shared_ptr<Printer> printer, PtyServerOptions options);
  // Stops.
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Makes the pseudo-terminal pair and starts serving in threads of its own.
  // False with a one-line `*error` when no pair or thread can be made, or
  // when already started.
  bool Start(std::string* error);
  // Closes the line (the program on the terminal sees it gone) and waits for
  // the threads to end. Idempotent.
  void Stop();

  // The terminal side's path; empty before Start.
  std::wstring Path() const;
  // How the program on the terminal set it up; false before Start.
  bool ReadTerminalMode(platform::TerminalMode* mode) const;
  // Bytes that crossed the line so far, each way, garbage included.
  uint64_t BytesIn() const;
  uint64_t BytesOut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kq::sim
