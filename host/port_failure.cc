/*
 * Maps a platform error number to a cause, and a cause to a stable word or an English phrase. The
 * functions keep no state and depend on their arguments alone. The port object uses the error
 * mapping when a connection attempt fails and stores the result in a PortFailure, which can then
 * be turned into a message with the time limit or system text it carries.
 */
#include "host/port_failure.h"

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/socket.h"

namespace kq::host {

std::string_view CauseWord(PortCause cause) {
  switch (cause) {
    case PortCause::kNone: return {};
    case PortCause::kRefused: return "refused";
    case PortCause::kTimeout: return "timeout";
    case PortCause::kOffline: return "offline";
    case PortCause::kHostNotFound: return "host_not_found";
    case PortCause::kNoDevice: return "no_device";
    case PortCause::kPermission: return "permission";
    case PortCause::kLost: return "lost";
    case PortCause::kBadReply: return "bad_reply";
    case PortCause::kUnreachable: return "unreachable";
    case PortCause::kNotATerminal: return "not_a_terminal";
    case PortCause::kBadSpeed: return "bad_speed";
    case PortCause::kBusy: return "busy";
    case PortCause::kVanished: return "vanished";
  }
  // The switch has no default, so a compiler can warn about a cause that lacks a word; a value
  // outside the enum ends here and reads like kNone.
  return {};
}

std::string SecondsText(int32_t ms) {
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  if (ms % 100 == 0) return fmt::format("{}.{} s", ms / 1000, ms % 1000 / 100);
  // The zero padding keeps the place value: 1050 ms gives "1.050 s", while 1500 ms was caught
  // above as "1.5 s" and 5000 ms as "5 s".
  return fmt::format("{}.{:03} s", ms / 1000, ms % 1000);
}

std::string DescribeCause(const PortFailure& f, std::string_view reply_to) {
  switch (f.cause) {
    case PortCause::kNone: return {};
    case PortCause::kRefused: return "connection refused";
    case PortCause::kTimeout: return "no answer within " + SecondsText(f.limit_ms);
    case PortCause::kOffline: return "the printer reports itself offline";
    case PortCause::kHostNotFound: return "host name not found";
    case PortCause::kNoDevice: return "no such device or state file";
    case PortCause::kPermission: return "permission denied on the device";
    case PortCause::kLost: return "the connection was lost";
    case PortCause::kBadReply:
      return fmt::format("the reply to {} was not understood",
                         reply_to.empty() ? std::string_view("a request") : reply_to);
    case PortCause::kUnreachable:
      // CauseOfConnectError also files errors it does not know under this cause, so the system's
      // own words come first when there are any.
      return f.system_text.empty() ? std::string("the printer's network cannot be reached")
                                   : f.system_text;
    case PortCause::kNotATerminal: return "the device is not a serial port";
    case PortCause::kBadSpeed: return "the device refuses the speed";
    case PortCause::kBusy: return "another program holds the device";
    case PortCause::kVanished: return "the device went away";
  }
  return {};
}

// Sockets and devices leave their errors in the same number space, so one switch serves both kinds
// of transport.
PortCause CauseOfConnectError(uint32_t last_error) {
  switch (last_error) {
    case platform::kWsaConnRefused: return PortCause::kRefused;
    case platform::kWsaTimedOut: return PortCause::kTimeout;
    case platform::kWsaHostNotFound: return PortCause::kHostNotFound;
    case platform::kWsaNetUnreachable:
    case platform::kWsaHostUnreachable:
    case platform::kWsaAddrNotAvailable: return PortCause::kUnreachable;
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return PortCause::kNoDevice;
    case platform::kErrorAccessDenied:
    case platform::kWsaAccessDenied: return PortCause::kPermission;
    case platform::kErrorSharingViolation:
    case platform::kErrorBusy: return PortCause::kBusy;
    case platform::kErrorInvalidFunction: return PortCause::kNotATerminal;
    case platform::kErrorInvalidParameter: return PortCause::kBadSpeed;
    case platform::kErrorDeviceNotConnected: return PortCause::kVanished;
    case platform::kWsaConnReset:
    case platform::kWsaConnAborted:
    case platform::kWsaDisconnected: return PortCause::kLost;
    default: return PortCause::kUnreachable;
  }
}

}  // namespace kq::host
