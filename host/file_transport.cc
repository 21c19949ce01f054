#include "host/transports.h"

#include "platform/device_file.h"
#include "platform/text.h"

namespace kq::host {

FileTransport::FileTransport(std::wstring path) : path_(std::move(path)) {}

FileTransport::~FileTransport() { Disconnect(); }

bool FileTransport::Connect(int32_t /*timeout_ms*/) {
  // Opening a device file does not block, so there is nothing to wait for.
  Disconnect();
  file_ = platform::OpenDeviceFile(path_);
  return file_ != nullptr;
}

bool FileTransport::Connected() const { return file_ != nullptr; }

IoResult FileTransport::Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) {
  *written = 0;
  if (file_ == nullptr) return IoResult::kClosed;
  const IoResult r = file_->Write(data, n, timeout_ms, written);
  if (r == IoResult::kClosed || r == IoResult::kError) Disconnect();
  return r;
}

IoResult FileTransport::Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms,
                             size_t* received) {
  *received = 0;
  if (file_ == nullptr) return IoResult::kClosed;
  const IoResult r = file_->Read(buffer, capacity, timeout_ms, received);
  if (r == IoResult::kClosed || r == IoResult::kError) Disconnect();
  return r;
}

bool FileTransport::Drain(int32_t /*timeout_ms*/) { return file_ != nullptr; }

void FileTransport::Disconnect() {
  if (file_ != nullptr) file_->Close();
  file_.reset();
}

std::string FileTransport::Describe() const { return "file " + platform::WideToUtf8(path_); }

}  // namespace kq::host
