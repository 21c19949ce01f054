/*
 * Finds the speed at which a printer on a serial device answers, by asking for its model name at
 * one speed after another. ParseProbeSpeeds turns the user's text into the list, and
 * ProbeSerialDevice walks it in order, stopping at the first non-empty name. Each round opens the
 * device directly to learn why an open fails, then sends the query through a fresh PortObject. The
 * latest failure reason is carried along for the final message.
 */
#include "host/serial_probe.h"

#include <algorithm>
#include <cctype>

#include "host/port_name.h"
#include "host/port_object.h"
#include "hostapi/host_record.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/serial_port.h"
#include "platform/text.h"

namespace kq::host {
namespace {

bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

// Failures that no other speed mends.
bool EndsTheProbe(platform::SerialFailure failure) {
  switch (failure) {
    case platform::SerialFailure::kMissing:
    case platform::SerialFailure::kDenied:
    case platform::SerialFailure::kNotATerminal:
    case platform::SerialFailure::kBusy:
    case platform::SerialFailure::kVanished:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::vector<uint32_t>> ParseProbeSpeeds(std::string_view text, std::string* error) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "auto") {
    return std::vector<uint32_t>(std::begin(kProbeSpeeds), std::end(kProbeSpeeds));
  }
  uint32_t baud = 0;
  // Six digits reach at most 999999, which fits baud. Longer or non-digit text may wrap the
  // unsigned sum below, but the flag is then false and the sum is not used.
  bool digits = !text.empty() && text.size() <= 6;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    baud = baud * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!digits || !platform::IsSerialSpeed(baud)) {
    Fail(error, "the speed wants auto or one of 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
                "230400, not \"" + std::string(text.substr(0, 40)) + "\"");
    return std::nullopt;
  }
  return std::vector<uint32_t>{baud};
}

std::optional<SerialProbe> ProbeSerialDevice(const std::wstring& device,
                                             const std::vector<uint32_t>& speeds,
                                             int32_t timeout_ms, std::string* error,
                                             bool* opened) {
  if (opened != nullptr) *opened = false;
  // Stays in the final message when the list of speeds is empty.
  std::string last = "no speed to try";
  for (uint32_t baud : speeds) {
    PortName name;
    name.scheme = PortScheme::kSerial;
    name.path = device;
    name.line.baud = baud;
    const std::wstring text = FormatPortName(name);

    // Whether the device opens at this speed at all.
    platform::LineSettings line;
    line.baud = baud;
    if (platform::OpenSerialPort(device, line) == nullptr) {
      const platform::SerialFailure failure = platform::SerialFailureOf(platform::GetLastError());
      last = "cannot open " + platform::WideToUtf8(device) + ": " +
             platform::SerialFailureText(failure);
      if (EndsTheProbe(failure)) {
        Fail(error, last);
        return std::nullopt;
      }
      continue;  // the device refuses this speed: the next may do
    }

    // Stays true for the rest of the probe, even if a later speed cannot be opened, so the caller
    // can tell a silent device from one that never opened.
    if (opened != nullptr) *opened = true;
    PortOptions options;
    options.first_byte_ms = timeout_ms;
    // The idle gap must not outlast the caller's limit: a time-out of 50 lowers it to 50, one of
    // 500 leaves the default 100.
    options.idle_gap_ms = std::min(timeout_ms, options.idle_gap_ms);
    options.connect_ms = timeout_ms;
    PortObject port(options);
    // The port must be selected before Open can use it; a refused name skips Open.
    if (port.SelectPortName(text) != kPortOk || port.Open(1) != kPortOk) {
      last = port.LastErrorText();
      continue;
    }
    char16_t model[hostapi::kTextChars] = {};
    const int32_t rc = port.ReadModelName(model);
    // A reply can be well formed and still carry no text; that does not count as a find, and the
    // next speed is tried.
    if (rc == kPortOk && model[0] != u'\0') {
      SerialProbe found;
      // This is the name the port was just opened with, speed setting included, so the caller can
      // select the same port again.
      found.port_name = text;
      found.baud = baud;
      found.model = platform::WideToUtf8(platform::FromField(model, hostapi::kTextChars));
      port.Close();
      return found;
    }
    // Read before Close, because an operation that succeeds empties the error text.
    last = port.LastErrorText();
    port.Close();
  }
  Fail(error, "no answer at any speed tried (" + last + ")");
  return std::nullopt;
}

}  // namespace kq::host
