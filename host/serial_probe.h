// Finds out whether a printer answers on a serial device, and at which speed:
// for discovering the printers of this machine.
//
// Each speed in turn: the device is opened as serial:PATH?baud=N (8N1, no
// flow control), asked the model query (1D 49 43) with a short time-out and
// closed again. A printer at another speed sees garbage and gives no reply
// that ends (or none at all), so the next speed is tried. A device that
// cannot be opened at all (missing, not a terminal, held by another program,
// permission) ends the probe at once: no speed would help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kq::host {

// The speeds that "auto" tries, most common first.
inline constexpr uint32_t kProbeSpeeds[] = {9600, 19200, 38400, 57600, 115200, 230400, 4800, 2400};

// What a probe found on a device that answered.
struct SerialProbe {
  std::wstring port_name;  // "serial:/dev/ttyUSB0?baud=9600"
  uint32_t baud = 0;
  std::string model;       // the model query's text ("KQ-v42")
};

// "auto" (any case): kProbeSpeeds; a serial speed ("9600"): that one;
// nullopt with a one-line `*error` for anything else.
std::optional<std::vector<uint32_t>> ParseProbeSpeeds(std::string_view text, std::string* error);

// Probes `device` at `speeds` in turn, waiting `timeout_ms` for each reply.
// The first speed whose reply is a model name gives the result; nullopt
// when none did, with a one-line reason in `*error` (may be null), and
// `*opened` (may be null) telling whether the device opened at any speed.
std::optional<SerialProbe> ProbeSerialDevice(const std::wstring& device,
                                             const std::vector<uint32_t>& speeds,
                                             int32_t timeout_ms, std::string* error,
                                             bool* opened = nullptr);

}  // namespace kq::host
