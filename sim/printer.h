// A running simulated printer: its state, its faults, one connection at a
// time, and restarts that refuse connections for the restart time. Thread
// safe. Used by the TCP server and by the embedded transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/faults.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"

namespace kq::sim {

struct PrinterOptions {
  uint32_t restart_ms = 3000;  // connections are refused this long after a restart
  std::wstring state_path;     // when set, the state is saved there after each change
};

// One connection to the printer: the printer's end of a byte stream.
class Connection {
 public:
  virtual ~Connection() = default;
  // Bytes from the host. False when the connection is closed (a restart or
  // a dropped connection closes it), also when it closed part-way through
  // these bytes. The write whose command restarts the printer is taken;
  // bytes after that command are discarded.
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  // Waits up to `timeout_ms` (-1 without limit) for reply bytes; returns the
  // count read (> 0), 0 on time-out, -1 when the connection is closed and no
  // reply is left.
  virtual int Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms) = 0;
  // The host closes its end.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

class Printer {
 public:
  Printer(PrinterState state, PrinterOptions options);
  ~Printer();

  // A new connection; waits up to `timeout_ms` while another connection is
  // open (one client at a time). Null when refused (restarting, never back,
  // refusing) or on time-out.
  std::unique_ptr<Connection> Connect(int32_t timeout_ms);

  // A copy of the stored state.
  PrinterState State() const;
  // Changes the faults (takes effect at the next command).
  void SetFaults(const Faults& faults);
  Faults GetFaults() const;
  ProtocolCounters Counters() const;
  // True while connections are refused after a restart (for ever once the
  // printer restarted with the never_back fault).
  bool Restarting() const;
  // Number of restarts so far.
  int Restarts() const;
  // Why the state file could not be written the last time that failed;
  // empty when it never failed.
  std::string LastSaveError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The printer of an embedded "sim:STATE.json" port in this process: one
// Printer per state file path, created from the file on first use and kept
// for the life of the process, so that every port object naming the same
// file talks to the same printer. Null with `*error` when the file cannot
// be loaded.
std::shared_ptr<Printer> EmbeddedPrinter(const std::wstring& state_path, std::string* error);
// Sets the restart time used for embedded printers created from now on
// (default 3000 ms; tests use at most 200 ms).
void SetEmbeddedRestartMs(uint32_t ms);

}  // namespace kq::sim
