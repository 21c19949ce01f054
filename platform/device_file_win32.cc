// Printer device files on Windows: a handle opened for overlapped I/O, so
// that every read and write can be waited for with a time-out, together with
// an event that Close sets to wake the waiting calls. A call that gives up
// (time-out or Close) cancels its own request and waits until the system has
// finished with it, counting what it moved meanwhile.
//
// Serial ports (set up by serial_win32.cc) get time-outs that make a read
// complete as soon as bytes have arrived (without them a read waits until
// its buffer is full); the wait for the first byte is the overlapped wait.
// Drain waits for their output queue to empty, releasing the handle first
// drains it (bounded by the time its bytes need at the line's speed, plus a
// second) and puts the port's saved state back, and a transfer that fails
// because the device is gone reports 1167. A regular file reads and writes at
// one position that both advance, as the contract says.
//
// The handle is closed only when no call is using it, so a call never
// touches a handle that the system has handed out again.
#include "platform/win32_internal.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_gate_internal.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/serial_win32_internal.h"
#include "platform/win32_io_internal.h"

namespace kq::platform {
namespace {

using internal::Deadline;

// How often a call looks again at a device that gives nothing at once (the
// end of a regular file, a read that completed empty).
constexpr uint32_t kRetryMs = 5;
// The largest single write: a pipe's buffer may be this small, and a
// write that does not fit waits whole.
constexpr DWORD kPipeWriteChunk = 4096;
constexpr DWORD kWriteChunk = 64 * 1024;
constexpr DWORD kReadChunk = 1 << 20;
// How long an open waits for a busy pipe to take a new client.
constexpr DWORD kBusyPipeWaitMs = 250;
// The buffers of a pipe that CreatePipeDevice makes.
constexpr DWORD kPipeBuffer = 64 * 1024;
// How often Drain looks at a serial port's output queue.
constexpr uint32_t kDrainPollMs = 2;
// What the drain before closing a serial port waits beyond the time its
// queued bytes need on the line.
constexpr int64_t kCloseDrainSlackMs = 1000;

enum class Kind { kFile, kSerial, kPipe, kOther };

// Records the system's error of the call that just failed as the last error.
void RecordSystemError() { SetLastError(static_cast<uint32_t>(::GetLastError())); }

// A handle-owned event for one overlapped request at a time.
class OwnedEvent {
 public:
  OwnedEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~OwnedEvent() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  OwnedEvent(const OwnedEvent&) = delete;
  OwnedEvent& operator=(const OwnedEvent&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32DeviceFile : public DeviceFile {
 public:
  // `server` is the printer's end of a pipe: it waits for its client in
  // the background, and for the next one when a client has gone, as a
  // device stays there for the next program that opens it.
  Win32DeviceFile(HANDLE handle, Kind kind, bool server,
                  std::optional<internal::SerialLine> line = std::nullopt)
      : handle_(handle), kind_(kind), server_(server), line_(line) {
    if (server_ && connect_event_.get() != nullptr) Listen();
  }
  ~Win32DeviceFile() override { Close(); }
  Win32DeviceFile(const Win32DeviceFile&) = delete;
  Win32DeviceFile& operator=(const Win32DeviceFile&) = delete;

  bool ok() const {
    return closed_event_.get() != nullptr && read_event_.get() != nullptr &&
           write_event_.get() != nullptr && connect_event_.get() != nullptr;
  }

  IoResult Write(const void* data, size_t n, int32_t timeout_ms, size_t* written) override {
    size_t ignored = 0;
    if (written == nullptr) written = &ignored;
    *written = 0;
    const internal::CallGate::Call call(gate_);
    if (!call.ok()) return ClosedHere();
    const Deadline deadline(timeout_ms);
    const auto* p = static_cast<const char*>(data);
    const DWORD chunk_limit = kind_ == Kind::kPipe ? kPipeWriteChunk : kWriteChunk;
    while (*written < n) {
      uint64_t connection = 0;
      if (const IoResult connected = WaitConnected(deadline, &connection);
          connected != IoResult::kOk) {
        return connected;
      }
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - *written, chunk_limit));
      DWORD moved = 0;
      const IoResult result =
          Transfer(/*write=*/true, const_cast<char*>(p + *written), chunk, deadline, &moved);
      *written += moved;
      if (result == IoResult::kError && ClientGone(connection)) continue;
      if (result != IoResult::kOk) return result;
      if (moved == 0) {
        // A device that took nothing: give it a moment.
        if (const IoResult waited = Pause(deadline); waited != IoResult::kOk) return waited;
      }
    }
    return IoResult::kOk;
  }

  IoResult Read(void* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override {
    size_t ignored = 0;
    if (received == nullptr) received = &ignored;
    *received = 0;
    const internal::CallGate::Call call(gate_);
    if (!call.ok()) return ClosedHere();
    if (capacity == 0) return IoResult::kOk;
    const Deadline deadline(timeout_ms);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, kReadChunk));
    for (;;) {
      uint64_t connection = 0;
      if (const IoResult connected = WaitConnected(deadline, &connection);
          connected != IoResult::kOk) {
        return connected;
      }
      DWORD moved = 0;
      const IoResult result = Transfer(/*write=*/false, buffer, chunk, deadline, &moved);
      if (moved > 0) {
        *received = moved;
        return IoResult::kOk;
      }
      if (result == IoResult::kError && ClientGone(connection)) continue;
      if (result != IoResult::kOk) return result;
      // Nothing there yet (the end of a file, an empty completion).
      if (const IoResult waited = Pause(deadline); waited != IoResult::kOk) return waited;
    }
  }

  bool Drain(int32_t timeout_ms) override {
    const internal::CallGate::Call call(gate_);
    if (!call.ok()) return false;
    if (!line_) return true;
    return DrainLine(Deadline(timeout_ms), /*watch_close=*/true);
  }

  void Close() override {
    gate_.Close([this] {
      if (closed_event_.get() != nullptr) ::SetEvent(closed_event_.get());
    });
  }

 private:
  void Release() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (connect_pending_) {
      // The system still holds the connect request: let it go first.
      ::CancelIoEx(handle_, &connect_);
      DWORD ignored = 0;
      ::GetOverlappedResult(handle_, &connect_, &ignored, TRUE);
      connect_pending_ = false;
    }
    if (line_) {
      const int queued = internal::CommOutputQueued(handle_);
      if (queued > 0) {
        const int64_t need_ms = static_cast<int64_t>(queued) * line_->bits_per_byte * 1000 /
                                (line_->baud != 0 ? line_->baud : 300);
        const Deadline deadline(
            static_cast<int32_t>(std::min<int64_t>(need_ms + kCloseDrainSlackMs, INT32_MAX)));
        if (!DrainLine(deadline, /*watch_close=*/false)) ::PurgeComm(handle_, PURGE_TXCLEAR);
      }
      internal::RestoreComm(handle_, *line_);
    }
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  // Waits until the serial port's output queue is empty or the deadline
  // passes; with `watch_close`, Close ends the wait too.
  bool DrainLine(const Deadline& deadline, bool watch_close) {
    for (;;) {
      const int queued = internal::CommOutputQueued(handle_);
      if (queued <= 0) return queued == 0;
      if (deadline.Passed()) return false;
      if (watch_close && gate_.closed()) return false;
      ::Sleep(deadline.WaitMsAtMost(kDrainPollMs));
    }
  }

  // Starts waiting for a client (the printer's end of a pipe). With
  // connect_mutex_ held, or before any call.
  void Listen() {
    connect_ = OVERLAPPED{};
    connect_.hEvent = connect_event_.get();
    ::ResetEvent(connect_event_.get());
    connect_pending_ = false;
    if (::ConnectNamedPipe(handle_, &connect_)) {
      ::SetEvent(connect_event_.get());
      return;
    }
    connect_pending_ = ::GetLastError() == ERROR_IO_PENDING;
    // Connected already (or connected and gone again: the I/O tells).
    if (!connect_pending_) ::SetEvent(connect_event_.get());
  }

  // After a failed transfer on the printer's end of a pipe: true when the
  // failure was that its client had gone (or was not there yet), in which
  // case the pipe now waits for the next client. `connection` is the
  // connection the transfer used; a newer one is left alone.
  bool ClientGone(uint64_t connection) {
    if (!server_) return false;
    const uint32_t error = GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA && error != ERROR_PIPE_NOT_CONNECTED &&
        error != ERROR_PIPE_LISTENING) {
      return false;
    }
    std::lock_guard<std::mutex> lock(connect_mutex_);
    if (connection != connection_) return true;
    if (connect_pending_) {
      ::CancelIoEx(handle_, &connect_);
      DWORD ignored = 0;
      ::GetOverlappedResult(handle_, &connect_, &ignored, TRUE);
    }
    ::DisconnectNamedPipe(handle_);
    ++connection_;
    Listen();
    return true;
  }

  // The printer's end of a pipe waits for its client before any I/O;
  // `*connection` gets the client's number.
  IoResult WaitConnected(const Deadline& deadline, uint64_t* connection) {
    if (!server_) return IoResult::kOk;
    const HANDLE waits[2] = {connect_event_.get(), closed_event_.get()};
    switch (::WaitForMultipleObjects(2, waits, FALSE, deadline.WaitMs())) {
      case WAIT_OBJECT_0: {
        std::lock_guard<std::mutex> lock(connect_mutex_);
        *connection = connection_;
        return IoResult::kOk;
      }
      case WAIT_OBJECT_0 + 1:
        return ClosedHere();
      case WAIT_TIMEOUT:
        return TimedOut();
      default:
        RecordSystemError();
        return IoResult::kError;
    }
  }

  // Waits kRetryMs (less when the deadline is nearer): kOk to look again,
  // kTimeout once the deadline has passed, kClosed when Close came.
  IoResult Pause(const Deadline& deadline) {
    if (deadline.Passed()) return TimedOut();
    if (::WaitForSingleObject(closed_event_.get(), deadline.WaitMsAtMost(kRetryMs)) ==
        WAIT_OBJECT_0) {
      return ClosedHere();
    }
    return deadline.Passed() ? TimedOut() : IoResult::kOk;
  }

  // One overlapped read or write of at most `n` bytes, waited for until the
  // deadline or Close. `*moved` gets what moved, also when the request was
  // given up. kOk when the request completed (possibly moving nothing).
  IoResult Transfer(bool write, void* buffer, DWORD n, const Deadline& deadline, DWORD* moved) {
    *moved = 0;
    // A regular file's one position is taken by one request at a time.
    std::unique_lock<std::mutex> position_lock(position_mutex_, std::defer_lock);
    OVERLAPPED request{};
    request.hEvent = write ? write_event_.get() : read_event_.get();
    ::ResetEvent(request.hEvent);
    if (kind_ == Kind::kFile) {
      position_lock.lock();
      request.Offset = static_cast<DWORD>(position_);
      request.OffsetHigh = static_cast<DWORD>(position_ >> 32);
    }
    const BOOL started = write ? ::WriteFile(handle_, buffer, n, nullptr, &request)
                               : ::ReadFile(handle_, buffer, n, nullptr, &request);
    if (!started) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return IoResult::kOk;  // nothing yet
      if (error != ERROR_IO_PENDING) return Fail(error);
    }
    const HANDLE waits[2] = {request.hEvent, closed_event_.get()};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, deadline.WaitMs());
    const bool done = woke == WAIT_OBJECT_0;
    if (!done) ::CancelIoEx(handle_, &request);
    // Waits for a cancelled request too: the system writes into `request`
    // and `buffer` until it has finished with them.
    DWORD count = 0;
    const BOOL completed = ::GetOverlappedResult(handle_, &request, &count, TRUE);
    const DWORD error = completed ? ERROR_SUCCESS : ::GetLastError();
    *moved = count;
    if (kind_ == Kind::kFile) position_ += count;
    if (count > 0 || (completed && done)) return IoResult::kOk;
    if (woke == WAIT_OBJECT_0 + 1 || gate_.closed()) return ClosedHere();
    if (woke == WAIT_TIMEOUT) return TimedOut();
    if (error == ERROR_HANDLE_EOF) return IoResult::kOk;
    if (error == ERROR_OPERATION_ABORTED) return TimedOut();
    return Fail(completed ? static_cast<DWORD>(kErrorGenFailure) : error);
  }

  static IoResult TimedOut() {
    SetLastError(kErrorTimeout);
    return IoResult::kTimeout;
  }

  static IoResult ClosedHere() {
    SetLastError(kErrorInvalidHandle);
    return IoResult::kClosed;
  }

  IoResult Fail(DWORD error) const {
    SetLastError(line_ ? internal::CommIoError(error) : static_cast<uint32_t>(error));
    return IoResult::kError;
  }

  internal::CallGate gate_{[this] { Release(); }};
  HANDLE handle_;
  Kind kind_;
  bool server_;
  OwnedEvent closed_event_;
  OwnedEvent read_event_;
  OwnedEvent write_event_;
  OwnedEvent connect_event_;
  std::mutex connect_mutex_;  // guards the three below once calls run
  OVERLAPPED connect_{};
  bool connect_pending_ = false;
  uint64_t connection_ = 0;
  const std::optional<internal::SerialLine> line_;
  std::mutex position_mutex_;
  uint64_t position_ = 0;
};

// "COM3" or "lpt1" alone names a device only up to 9; the device name space
// takes every number.
std::wstring DevicePath(const std::wstring& path) {
  auto starts = [&](const wchar_t* prefix) {
    for (size_t i = 0; i < 3; ++i) {
      if (std::towupper(path[i]) != static_cast<wint_t>(prefix[i])) return false;
    }
    return true;
  };
  if (path.size() < 4 || !(starts(L"COM") || starts(L"LPT"))) return path;
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] < L'0' || path[i] > L'9') return path;
  }
  return L"\\\\.\\" + path;
}

// Errors of opening: a device or pipe that another program holds is denied.
uint32_t OpenError(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_PIPE_BUSY:
      return kErrorAccessDenied;
    default:
      return static_cast<uint32_t>(error);
  }
}

std::unique_ptr<DeviceFile> Wrap(HANDLE handle, Kind kind, bool server) {
  auto file = std::make_unique<Win32DeviceFile>(handle, kind, server);
  if (!file->ok()) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  return file;
}

}  // namespace

namespace internal {

std::unique_ptr<DeviceFile> AdoptCommHandle(HANDLE handle, const SerialLine& line) {
  auto file = std::make_unique<Win32DeviceFile>(handle, Kind::kSerial, false, line);
  if (!file->ok()) {
    // The file's destructor closes the handle after putting the port back.
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  return file;
}

}  // namespace internal

std::unique_ptr<DeviceFile> OpenDeviceFile(const std::wstring& path) {
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  const std::wstring native = DevicePath(path);
  auto open = [&] {
    return ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  };
  HANDLE handle = open();
  DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  // A pipe whose last client has just gone is busy until its server has
  // noticed; give it a moment.
  if (error == ERROR_PIPE_BUSY && ::WaitNamedPipeW(native.c_str(), kBusyPipeWaitMs)) {
    handle = open();
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(OpenError(error));
    return nullptr;
  }
  Kind kind = Kind::kOther;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      kind = Kind::kFile;
      // A read-only file is denied whoever runs, as the file layer treats
      // it (the system lets an administrator open it for writing).
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(handle, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::CloseHandle(handle);
        SetLastError(kErrorAccessDenied);
        return nullptr;
      }
      break;
    }
    case FILE_TYPE_PIPE:
      kind = Kind::kPipe;
      break;
    case FILE_TYPE_CHAR: {
      DCB state{};
      state.DCBlength = sizeof state;
      if (::GetCommState(handle, &state)) {
        // A serial port: a binary line, keeping its speed and framing.
        internal::SerialLine line;
        if (!internal::SetUpComm(handle, nullptr, &line)) {
          const uint32_t error = GetLastError();
          ::CloseHandle(handle);
          SetLastError(error);
          return nullptr;
        }
        return internal::AdoptCommHandle(handle, line);
      }
      break;
    }
    default:
      break;
  }
  return Wrap(handle, kind, /*server=*/false);
}

std::unique_ptr<DeviceFile> CreatePipeDevice(const std::wstring& path) {
  const HANDLE handle = ::CreateNamedPipeW(
      path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(OpenError(::GetLastError()));  // a name in use is busy or denied
    return nullptr;
  }
  return Wrap(handle, Kind::kPipe, /*server=*/true);
}

std::wstring PipeDevicePath(const std::wstring& folder, const std::wstring& name) {
  const size_t end = folder.find_last_not_of(L"\\/");
  const std::wstring trimmed = end == std::wstring::npos ? std::wstring() : folder.substr(0, end + 1);
  const size_t cut = trimmed.find_last_of(L"\\/:");
  const std::wstring last = cut == std::wstring::npos ? trimmed : trimmed.substr(cut + 1);
  return L"\\\\.\\pipe\\" + last + L"-" + name;
}

std::vector<std::wstring> ListDeviceNames(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += prefix + L"*";
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    // The pattern matches without regard to case (and short names too).
    if (name == L"." || name == L".." || name.compare(0, prefix.size(), prefix) != 0) continue;
    names.push_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kq::platform
