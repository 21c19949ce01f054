// The printer's command language, as a byte-stream machine: bytes received
// on one connection go in, reply bytes come out. No threads, no clock, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/faults.h"
#include "sim/printer_state.h"

namespace kq::sim {

struct ProtocolCounters {
  uint64_t print_bytes = 0;         // bytes outside commands
  uint64_t unknown_commands = 0;    // commands the printer does not know
  uint64_t malformed_commands = 0;  // known prefix, bad length or values
  uint64_t ignored_sets = 0;        // set commands outside ranges, or outside setting mode
};

class Protocol {
 public:
  // Works on `stored` (the non-volatile state, not owned; must outlive this);
  // `faults` (not owned, may be null) is read at each command.
  Protocol(PrinterState* stored, const Faults* faults);
  ~Protocol();
  Protocol(Protocol&&) noexcept;
  Protocol& operator=(Protocol&&) noexcept;

  struct Events {
    bool restart = false;       // leaving setting mode, bit images stored, firmware taken
    bool state_changed = false; // `stored` changed: persist it
    bool cancel = false;        // the cancel byte 18 came: drop replies not yet sent
  };

  // Feeds bytes received on the connection (a command may be split across
  // calls); appends every reply to `out`. After an event with restart the
  // caller closes the connection and discards any further bytes: the
  // machine drops the rest of this call's bytes and is then as after
  // Disconnect.
  Events Feed(const uint8_t* data, size_t n, std::vector<uint8_t>* out);

  // The connection closed: changes made in setting mode and not yet made
  // permanent are discarded, a partial command is dropped.
  void Disconnect();

  bool in_setting_mode() const;
  const ProtocolCounters& counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kq::sim
