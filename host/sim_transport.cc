#include "host/transports_internal.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "sim/printer.h"

namespace kq::host {

SimTransport::SimTransport(std::wstring state_path) : path_(std::move(state_path)) {}

SimTransport::~SimTransport() { Disconnect(); }

bool SimTransport::Connect(int32_t timeout_ms) {
  Disconnect();
  // The printer, once found, survives Disconnect, so a reconnect skips the lookup and only opens a
  // new connection.
  if (printer_ == nullptr) {
    std::string error;
    printer_ = sim::EmbeddedPrinter(path_, &error);
    if (printer_ == nullptr) {
      // A state file that is missing or may not be read leaves the system's
      // own error; one that is not a printer's state is no printer either.
      uint64_t size = 0;
      if (platform::Files().GetSize(path_, &size)) {
        platform::SetLastError(platform::kErrorFileNotFound);
      }
      return false;
    }
  }
  connection_ = printer_->Connect(timeout_ms);
  if (connection_ == nullptr) {
    platform::SetLastError(platform::kWsaConnRefused);
    return false;
  }
  return true;
}

bool SimTransport::Connected() const { return connection_ != nullptr && connection_->IsOpen(); }

IoResult SimTransport::Write(const uint8_t* data, size_t n, int32_t /*timeout_ms*/,
                             size_t* written) {
  *written = 0;
  if (!Connected()) return IoResult::kClosed;
  // The connection takes the whole block or fails, so a success reports all n bytes and there is
  // no partial count to handle.
  if (!connection_->Write(data, n)) {
    platform::SetLastError(platform::kWsaConnReset);
    return IoResult::kClosed;
  }
  *written = n;
  return IoResult::kOk;
}

IoResult SimTransport::Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms,
                            size_t* received) {
  *received = 0;
  if (connection_ == nullptr) return IoResult::kClosed;
  // A closed connection may still hold reply bytes, so read before asking
  // whether it is open.
  const int got = connection_->Read(buffer, capacity, timeout_ms);
  if (got < 0) {
    platform::SetLastError(platform::kWsaConnReset);
    return IoResult::kClosed;
  }
  // Zero bytes count as a time-out, not as the end of the stream: the connection is kept and a
  // later Read may still succeed.
  if (got == 0) {
    platform::SetLastError(platform::kWsaTimedOut);
    return IoResult::kTimeout;
  }
  *received = static_cast<size_t>(got);
  return IoResult::kOk;
}

bool SimTransport::Drain(int32_t /*timeout_ms*/) { return Connected(); }

void SimTransport::Disconnect() {
  if (connection_ != nullptr) connection_->Close();
  connection_.reset();
}

std::string SimTransport::Describe() const { return "sim " + platform::WideToUtf8(path_); }

}  // namespace kq::host
