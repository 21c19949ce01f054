// Faults a simulated printer can be told to show. Each is off by default.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kq::sim {

struct Faults {
  uint32_t reply_latency_ms = 0;              // added before each reply
  std::optional<uint64_t> drop_after_bytes;   // close the connection after N received bytes
  std::vector<uint8_t> garbage_query;         // this exact query gets garbage bytes ...
  bool truncate_instead_of_garbage = false;   // ... or its reply cut in half
  bool silent = false;                        // accept connections, never answer
  bool never_back = false;                    // after a restart, never accept again
  bool hold_restart = false;                  // a restart lasts until this is cleared
                                              // (and at least the restart time)
  bool refuse_connections = false;            // refuse every connection
  bool offline = false;                       // status byte 1A instead of 12
  std::vector<uint8_t> ignore_set_command;    // this set command (its prefix bytes) is
                                              // ignored while answering as if it took it
};

}  // namespace kq::sim
