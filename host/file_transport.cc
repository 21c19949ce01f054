#include "host/transports_internal.h"

#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/text.h"

namespace kq::host {

FileTransport::FileTransport(std::wstring path) : path_(std::move(path)) {}

FileTransport::~FileTransport() { Disconnect(); }

bool FileTransport::Connect(int32_t /*timeout_ms*/) {
  // Opening a device file does not block, so there is nothing to wait for.
  Disconnect();
  file_ = platform::OpenDeviceFile(path_);
  if (file_ != nullptr) {
    last_error_ = 0;
    return true;
  }
  // A serial device that went away has usually taken its node with it: it is
  // still the device that went away.
  const uint32_t error = platform::GetLastError();
  if (!(platform::SerialFailureOf(last_error_) == platform::SerialFailure::kVanished &&
        platform::SerialFailureOf(error) == platform::SerialFailure::kMissing)) {
    last_error_ = error;
  }
  platform::SetLastError(last_error_);
  return false;
}

bool FileTransport::Connected() const { return file_ != nullptr; }

IoResult FileTransport::Failed(IoResult r) {
  if (r == IoResult::kOk) return r;
  last_error_ = platform::GetLastError();
  if (r == IoResult::kClosed || r == IoResult::kError) Disconnect();
  return r;
}

IoResult FileTransport::Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) {
  *written = 0;
  if (file_ == nullptr) return IoResult::kClosed;
  return Failed(file_->Write(data, n, timeout_ms, written));
}

IoResult FileTransport::Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms,
                             size_t* received) {
  *received = 0;
  if (file_ == nullptr) return IoResult::kClosed;
  return Failed(file_->Read(buffer, capacity, timeout_ms, received));
}

bool FileTransport::Drain(int32_t timeout_ms) {
  return file_ != nullptr && file_->Drain(timeout_ms);
}

void FileTransport::Disconnect() {
  if (file_ != nullptr) file_->Close();
  file_.reset();
}

std::string FileTransport::Describe() const { return "file " + platform::WideToUtf8(path_); }

uint32_t FileTransport::FailureError() const {
  // Only a serial device's own failures: the others keep the system's
  // last error as it was.
  switch (platform::SerialFailureOf(last_error_)) {
    case platform::SerialFailure::kBadSpeed:
    case platform::SerialFailure::kBusy:
    case platform::SerialFailure::kVanished:
      return last_error_;
    default:
      return 0;
  }
}

std::string FileTransport::FailureDetail() const {
  // Only the failures that a serial port named as a file adds; the others
  // are told by the port object's own words.
  switch (platform::SerialFailureOf(last_error_)) {
    case platform::SerialFailure::kBadSpeed:
    case platform::SerialFailure::kBusy:
    case platform::SerialFailure::kVanished:
      return platform::SerialFailureText(platform::SerialFailureOf(last_error_));
    default:
      return {};
  }
}

}  // namespace kq::host
