#include "host/transports_internal.h"

#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/text.h"

namespace kq::host {

SerialTransport::SerialTransport(std::wstring path, platform::LineSettings line)
    : path_(std::move(path)), line_(line) {}

SerialTransport::~SerialTransport() { Disconnect(); }

bool SerialTransport::Connect(int32_t /*timeout_ms*/) {
  // Opening a serial port does not block: there is nothing to wait for.
  Disconnect();
  port_ = platform::OpenSerialPort(path_, line_);
  if (port_ != nullptr) {
    last_error_ = 0;
    return true;
  }
  // A device that went away has usually taken its device node with it: it
  // is still the device that went away, not one that was never there.
  const uint32_t error = platform::GetLastError();
  if (!(LastFailure() == platform::SerialFailure::kVanished &&
        platform::SerialFailureOf(error) == platform::SerialFailure::kMissing)) {
    last_error_ = error;
  }
  platform::SetLastError(last_error_);
  return false;
}

bool SerialTransport::Connected() const { return port_ != nullptr; }

IoResult SerialTransport::Failed(IoResult r) {
  if (r == IoResult::kOk) return r;
  last_error_ = platform::GetLastError();
  if (r == IoResult::kClosed || r == IoResult::kError) Disconnect();
  return r;
}

IoResult SerialTransport::Write(const uint8_t* data, size_t n, int32_t timeout_ms,
                                size_t* written) {
  *written = 0;
  if (port_ == nullptr) return IoResult::kClosed;
  return Failed(port_->Write(data, n, timeout_ms, written));
}

IoResult SerialTransport::Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms,
                               size_t* received) {
  *received = 0;
  if (port_ == nullptr) return IoResult::kClosed;
  return Failed(port_->Read(buffer, capacity, timeout_ms, received));
}

bool SerialTransport::Drain(int32_t timeout_ms) {
  return port_ != nullptr && port_->Drain(timeout_ms);
}

void SerialTransport::Disconnect() {
  if (port_ != nullptr) port_->Close();  // drains and puts the port's settings back
  port_.reset();
}

std::string SerialTransport::Describe() const {
  return "serial " + platform::WideToUtf8(path_) + " at " + std::to_string(line_.baud) +
         " baud";
}

std::string SerialTransport::FailureDetail() const {
  const platform::SerialFailure failure = LastFailure();
  return failure == platform::SerialFailure::kNone ? std::string()
                                                   : platform::SerialFailureText(failure);
}

platform::SerialFailure SerialTransport::LastFailure() const {
  return platform::SerialFailureOf(last_error_);
}

}  // namespace kq::host
