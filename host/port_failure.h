// Why a printer port failed, in a form that programs print and scripts test:
// a cause with one stable word each, and what the words stand for in a
// sentence. The port object records the cause of its last failure beside its
// result code (host/port_object.h); the engine's result codes stay as they
// are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kq::host {

enum class PortCause {
  kNone,          // no failure, or one that is no printer's fault (a bad argument)
  kRefused,       // "refused": the connection was refused
  kTimeout,       // "timeout": no answer (or no room to send) within the limit
  kOffline,       // "offline": the printer's status byte says it is not ready
  kHostNotFound,  // "host_not_found": the host name does not resolve
  kNoDevice,      // "no_device": no such device file, or no such simulator state file
  kPermission,    // "permission": the device may not be opened
  kLost,          // "lost": the connection was closed or failed in the middle
  kBadReply,      // "bad_reply": a reply was not understood
  kUnreachable,   // "unreachable": no route to the host or its network
  // Serial ports.
  kNotATerminal,  // "not_a_terminal": the device is no serial port
  kBadSpeed,      // "bad_speed": the device refuses the speed
  kBusy,          // "busy": another program holds the device
  kVanished,      // "vanished": the device went away
};

// What went wrong with the port in its last failed operation.
struct PortFailure {
  PortCause cause = PortCause::kNone;
  // kTimeout: the limit that passed, in milliseconds.
  int32_t limit_ms = 0;
  // The system's own words for the error behind the failure, where there
  // was one ("Connection refused"); empty otherwise.
  std::string system_text;
};

// The stable word of a cause ("refused", "timeout", ...); empty for kNone.
std::string_view CauseWord(PortCause cause);

// The cause as a phrase for messages: "connection refused", "no answer
// within 5 s", "the printer reports itself offline", "host name not found",
// "no such device or state file", "permission denied on the device", "the
// connection was lost", "the reply to REPLY_TO was not understood" (`reply_to`
// names the request, e.g. "memory switch 05"; "a request" when empty).
// Empty for kNone.
std::string DescribeCause(const PortFailure& failure, std::string_view reply_to = {});

// The cause of a failed connection attempt from the last error that the
// transport left (platform/error.h, platform/socket.h).
PortCause CauseOfConnectError(uint32_t last_error);

// "5 s", "0.3 s": a time limit as people read it.
std::string SecondsText(int32_t ms);

}  // namespace kq::host
