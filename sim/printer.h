// A running simulated printer: its state, its faults, one connection at a
// time, and restarts that refuse connections for the restart time. Thread
// safe. Used by the TCP server and by the embedded transport.
//
// Threading model. Each Printer runs a printer thread of its own, started by
// the constructor and joined by the destructor; like a real printer, it is
// that thread that works on what the host sends:
//
// - Connection::Write copies the bytes into the connection's queue of
//   requests, wakes the printer thread and returns once the thread has
//   consumed them: fed them to the command machine, queued the replies,
//   saved the state file, and closed the connection when a restart or the
//   drop fault ended it. So when Write returns, Restarting(), Restarts(),
//   Counters(), State() and IsOpen() already show the effect of those bytes,
//   and a reply is queued (readable at once, or after the latency fault).
//   Writes from several threads on one connection are worked on one after
//   the other, in the order they were queued; none is cut into another.
// - Connection::Close likewise queues the host's close behind the writes
//   already queued and returns once the thread has ended the connection
//   (discarding setting-mode changes not made permanent).
// - Connection::Read never waits for the printer thread: it takes the reply
//   bytes that are readable and otherwise waits for the thread to make some
//   readable (a delayed reply whose time has come, or the end).
// - Connect, State, SetFaults, GetFaults, Counters, Restarting, Restarts and
//   LastSaveError take the printer's lock briefly and never wait for the
//   thread. The thread works on large writes in slices and lets these in
//   between slices.
//
// Times (restart time, latency, time-outs) are real time on the system
// clock, whatever clock is installed for the module's own waits.
//
// Destroying the printer ends the open connection as a restart does (no
// further bytes are taken; readable replies can still be read, then Read
// returns -1), drops replies still held back by the latency fault, makes
// waiting Writes return false and waiting Connects return null, and joins
// the thread. A Connection may outlive its Printer; it then only reports
// the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/faults.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"

namespace kq::sim {

// How long a printer refuses connections after a restart unless told.
inline constexpr uint32_t kDefaultRestartMs = 3000;

struct PrinterOptions {
  uint32_t restart_ms = kDefaultRestartMs;  // connections are refused this long after a restart
  std::wstring state_path;                  // when set, the state is saved there after each change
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
  // Starts the printer thread; throws std::runtime_error when the system
  // cannot make one.
  Printer(PrinterState state, PrinterOptions options);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // A new connection; waits up to `timeout_ms` while another connection is
  // open (one client at a time). Null when refused (restarting, never back,
  // refusing) or on time-out.
  std::unique_ptr<Connection> Connect(int32_t timeout_ms);

  // A copy of the stored state.
  PrinterState State() const;
  // Changes the faults (takes effect at the next command), then calls every
  // faults listener on the caller's thread, so a server has stopped taking
  // connections when this returns if the new faults refuse them.
  void SetFaults(const Faults& faults);
  // Registers `listener`, called after each SetFaults (never while the
  // printer's lock is held); the result identifies it for removal.
  int AddFaultsListener(std::function<void()> listener);
  // Removes a listener; when this returns it is not running and will not
  // run again.
  void RemoveFaultsListener(int id);
  Faults GetFaults() const;
  ProtocolCounters Counters() const;
  // True while connections are refused after a restart (while the
  // hold_restart fault is set, and for ever once the printer restarted with
  // the never_back fault).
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
// be loaded or the printer cannot be started.
std::shared_ptr<Printer> EmbeddedPrinter(const std::wstring& state_path, std::string* error);

// The environment variable that sets the restart time of embedded printers
// for programs (kqstgsav, kqhost, demos): whole milliseconds, 0..86400000.
// Read each time an embedded printer is created; a value that is not such a
// number is not used.
inline constexpr wchar_t kEmbeddedRestartVariable[] = L"KQ_SIM_RESTART_MS";
inline constexpr uint32_t kMaxEmbeddedRestartMs = 86400000;

// Sets the restart time used for embedded printers created from now on,
// ahead of KQ_SIM_RESTART_MS (tests use at most 200 ms); nullopt goes back
// to the variable, or to 3000 ms when it is not set or not a number.
void SetEmbeddedRestartMs(std::optional<uint32_t> ms);
// The restart time an embedded printer created now gets.
uint32_t EmbeddedRestartMs();
// KQ_SIM_RESTART_MS as text: the milliseconds, or nullopt when it is not a
// whole number 0..86400000 (surrounding spaces allowed).
std::optional<uint32_t> ParseRestartMs(const std::wstring& text);

}  // namespace kq::sim
