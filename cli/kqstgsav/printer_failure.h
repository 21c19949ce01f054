// Why a command's printer failed, in words and as the stable word of the
// JSON key `cause`: read from the port object after the engine has returned
// its result code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq::host {
class PortObject;
}

namespace kq::cli {

struct PrinterFailure {
  std::string cause;  // "refused", "timeout", ...; empty when nothing is known
  std::string text;   // "connection refused", "the reply to memory switch 05 was not understood"
};

// The failure that the port object recorded. When it recorded none although
// the engine failed while talking to the printer, the printer answered the
// last request with something the engine could not use: a bad reply to it.
PrinterFailure PortFailureOf(const host::PortObject& port);

// What a request to the printer asks for, for messages: "memory switch 05",
// "the model name", "the status", ...; "a request" for anything else.
std::string RequestName(const std::vector<uint8_t>& request);

}  // namespace kq::cli
