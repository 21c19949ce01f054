// What serial ports share on every system: their speeds, the meaning of
// their last errors, and the injected fault.
#include "platform/serial_port.h"

#include <algorithm>
#include <atomic>

#include "platform/error.h"

namespace kq::platform {
namespace {

// Atomic, so one thread can set the fault while another is opening a port.
std::atomic<SerialFault> g_fault{SerialFault::kNone};

}  // namespace

// Only exact matches count: 9600 passes, while 0, 1200 and 9601 do not.
bool IsSerialSpeed(uint32_t baud) {
  return std::find(std::begin(kSerialSpeeds), std::end(kSerialSpeeds), baud) !=
         std::end(kSerialSpeeds);
}

// Narrower than what a terminal can report: 5 or 6 data bits, which termios allows, are refused
// here.
bool ValidLineSettings(const LineSettings& settings) {
  return IsSerialSpeed(settings.baud) && (settings.data_bits == 7 || settings.data_bits == 8) &&
         (settings.stop_bits == 1 || settings.stop_bits == 2);
}

// 8N1 gives 1 + 8 + 0 + 1 = 10 bits, so 9600 bits/s carries 960 bytes a second; 7 data bits with
// even parity and 2 stop bits give 1 + 7 + 1 + 2 = 11.
uint32_t BitsPerByte(const LineSettings& settings) {
  return 1u + settings.data_bits + (settings.parity == Parity::kNone ? 0u : 1u) +
         settings.stop_bits;
}

// Several codes can share one meaning, and a code not listed becomes kOther.
// kErrorInvalidParameter also covers settings that ValidLineSettings rejected before the device
// was opened.
SerialFailure SerialFailureOf(uint32_t last_error) {
  switch (last_error) {
    case kErrorSuccess:
      return SerialFailure::kNone;
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return SerialFailure::kMissing;
    case kErrorAccessDenied:
      return SerialFailure::kDenied;
    case kErrorInvalidFunction:
      return SerialFailure::kNotATerminal;
    case kErrorInvalidParameter:
      return SerialFailure::kBadSpeed;
    case kErrorBusy:
      return SerialFailure::kBusy;
    case kErrorDeviceNotConnected:
      return SerialFailure::kVanished;
    case kErrorTimeout:
      return SerialFailure::kTimeout;
    default:
      return SerialFailure::kOther;
  }
}

std::string SerialFailureText(SerialFailure failure) {
  switch (failure) {
    case SerialFailure::kNone:
      return "no failure";
    case SerialFailure::kMissing:
      return "no such device";
    case SerialFailure::kDenied:
      return "permission denied on the device";
    case SerialFailure::kNotATerminal:
      return "it is not a terminal (not a serial port)";
    case SerialFailure::kBadSpeed:
      return "the device refuses the line speed or framing";
    case SerialFailure::kBusy:
      return "another program holds the port";
    case SerialFailure::kVanished:
      return "the device went away (unplugged?)";
    case SerialFailure::kTimeout:
      return "no answer in time";
    case SerialFailure::kOther:
      // Leaves the switch for the general text below, which also serves a value outside the enum.
      break;
  }
  return "the device failed";
}

// The fault stays in force for every later open until kNone is stored, so a test has to clear it
// itself.
void InjectSerialFault(SerialFault fault) { g_fault.store(fault); }

SerialFault InjectedSerialFault() { return g_fault.load(); }

}  // namespace kq::platform
