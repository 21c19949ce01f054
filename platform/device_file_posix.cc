// Printer device files on POSIX: a non-blocking descriptor waited on with
// poll(), together with a wake-up pipe that Close writes to, since a device
// (unlike a socket) has no shutdown that would wake a waiting poll().
//
// On a terminal (a serial port, set up by serial_posix.cc) a read that finds
// the line hung up, or an EIO, ENXIO or ENODEV, means that the device went
// away; writes wait while a DSR/DTR line's DSR is off; Drain waits for the
// output queue to empty; and releasing the descriptor first drains the
// queue (bounded by the time its bytes need at the line's speed, plus a
// second), then puts the terminal's saved settings back.
//
// The descriptors are closed only when no call is using them, so a call
// never touches a descriptor number that the system has handed out again.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_gate_internal.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/posix_io_internal.h"
#include "platform/serial_posix_internal.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

using internal::Deadline;

// How often a call looks again at a device that reports itself ready but
// gives nothing (the end of a regular file, some printer drivers).
constexpr int kRetryMs = 5;
// How often Drain looks at a terminal's output queue.
constexpr int kDrainPollMs = 2;
// What the drain before closing a terminal waits beyond the time its queued
// bytes need on the line.
constexpr int32_t kCloseDrainSlackMs = 1000;

// Errors of device I/O: a printer out of paper reports ENOSPC.
uint32_t DeviceErrorFromErrno(int errno_value) {
  return errno_value == ENOSPC ? kErrorOutOfPaper : ErrorFromErrno(errno_value);
}

// Errors of opening: a device node without its device is as good as
// missing; a folder or a device held by another program is denied.
uint32_t OpenErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case ENXIO:
    case ENODEV:
      return kErrorFileNotFound;
    case EISDIR:
    case EBUSY:
      return kErrorAccessDenied;
    default:
      return ErrorFromErrno(errno_value);
  }
}

class PosixDeviceFile : public DeviceFile {
 public:
  PosixDeviceFile(int fd, int wake_read, int wake_write,
                  std::optional<internal::TerminalLine> terminal)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), terminal_(terminal) {}
  ~PosixDeviceFile() override { Close(); }
  PosixDeviceFile(const PosixDeviceFile&) = delete;
  PosixDeviceFile& operator=(const PosixDeviceFile&) = delete;

  IoResult Write(const void* data, size_t n, int32_t timeout_ms, size_t* written) override {
    size_t ignored = 0;
    if (written == nullptr) written = &ignored;
    *written = 0;
    const internal::CallGate::Call call(gate_);
    if (!call.ok()) return ClosedHere();
    const auto* p = static_cast<const char*>(data);
    const Deadline deadline(timeout_ms);
    bool hung_up = false;
    while (*written < n) {
      if (terminal_ && terminal_->dsr_gated && !internal::DsrOn(fd_)) {
        // The device is not ready for data: look again shortly.
        const IoResult waited = WaitFor(POLLOUT, true, deadline, &hung_up);
        if (waited != IoResult::kOk) return waited;
        continue;
      }
      const ssize_t put = ::write(fd_, p + *written, n - *written);
      if (put > 0) {
        *written += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
      // Full (or a device that took nothing): wait for room.
      const IoResult waited = WaitFor(POLLOUT, put == 0 || hung_up, deadline, &hung_up);
      if (waited != IoResult::kOk) return waited;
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
    bool hung_up = false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, capacity);
      if (got > 0) {
        *received = static_cast<size_t>(got);
        return IoResult::kOk;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
      // A terminal in raw mode reads 0 only once its line hung up.
      if (got == 0 && terminal_) return Fail(ENXIO);
      // Nothing there yet (EAGAIN, or 0 at the end of a file).
      const IoResult waited = WaitFor(POLLIN, got == 0 || hung_up, deadline, &hung_up);
      if (waited != IoResult::kOk) return waited;
    }
  }

  bool Drain(int32_t timeout_ms) override {
    const internal::CallGate::Call call(gate_);
    if (!call.ok()) return false;
    if (!terminal_) return true;
    return DrainTerminal(Deadline(timeout_ms), /*watch_close=*/true);
  }

  void Close() override {
    gate_.Close([this] {
      const char byte = 0;
      while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
      }
    });
  }

 private:
  void Release() {
    if (terminal_ && fd_ >= 0) {
      // What is queued leaves the line first (a restore's last block), as
      // long as the line takes it at its speed.
      const int queued = internal::OutputQueued(fd_);
      if (queued > 0) {
        const uint32_t baud = terminal_->baud != 0 ? terminal_->baud : 300;
        const int64_t need_ms =
            static_cast<int64_t>(queued) * terminal_->bits_per_byte * 1000 / baud;
        const Deadline deadline(static_cast<int32_t>(
            std::min<int64_t>(need_ms + kCloseDrainSlackMs, INT32_MAX)));
        if (!DrainTerminal(deadline, /*watch_close=*/false)) ::tcflush(fd_, TCOFLUSH);
      }
      internal::RestoreTerminal(fd_, *terminal_);
    }
    for (int* fd : {&fd_, &wake_read_, &wake_write_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // Waits until the device reports `events`, Close wakes the call, or the
  // deadline passes: kOk to try again, else the call's result. `retry_later`
  // is for a device that reported itself ready (or hung up, `*hung_up`) and
  // gave nothing: poll() would return at once again, so only the wake-up pipe
  // is watched, for a short while.
  IoResult WaitFor(short events, bool retry_later, const Deadline& deadline, bool* hung_up) {
    *hung_up = false;
    for (;;) {
      if (gate_.closed()) return ClosedHere();
      if (deadline.Passed()) return TimedOut();
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd_, events, 0}};
      int wait_ms = deadline.PollMs();
      if (retry_later) wait_ms = wait_ms < 0 ? kRetryMs : std::min(wait_ms, kRetryMs);
      const int rc = ::poll(fds, retry_later ? 1 : 2, wait_ms);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (fds[0].revents != 0) return ClosedHere();
      if (rc > 0) {
        *hung_up = (fds[1].revents & events) == 0;
        return IoResult::kOk;
      }
      if (retry_later) return deadline.Passed() ? TimedOut() : IoResult::kOk;
    }
  }

  // Waits until the terminal's output queue is empty or the deadline passes;
  // with `watch_close`, Close ends the wait too.
  bool DrainTerminal(const Deadline& deadline, bool watch_close) {
    for (;;) {
      const int queued = internal::OutputQueued(fd_);
      // A queue that cannot be looked at (a device gone) is not waited for:
      // tcdrain would wait without limit.
      if (queued <= 0) return queued == 0;
      if (deadline.Passed()) return false;
      if (watch_close && gate_.closed()) return false;
      int wait_ms = deadline.PollMs();
      wait_ms = wait_ms < 0 ? kDrainPollMs : std::min(wait_ms, kDrainPollMs);
      pollfd fds[1] = {{wake_read_, POLLIN, 0}};
      if (::poll(fds, watch_close ? 1 : 0, wait_ms) > 0 && watch_close) return false;
    }
  }

  static IoResult TimedOut() {
    SetLastError(kErrorTimeout);
    return IoResult::kTimeout;
  }

  static IoResult ClosedHere() {
    SetLastError(kErrorInvalidHandle);
    return IoResult::kClosed;
  }

  IoResult Fail(int errno_value) const {
    SetLastError(terminal_ ? internal::TerminalIoError(errno_value)
                           : DeviceErrorFromErrno(errno_value));
    return IoResult::kError;
  }

  internal::CallGate gate_{[this] { Release(); }};
  int fd_;
  int wake_read_;
  int wake_write_;
  const std::optional<internal::TerminalLine> terminal_;
};

}  // namespace

namespace internal {

std::unique_ptr<DeviceFile> AdoptDescriptor(int fd, std::optional<TerminalLine> line) {
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    if (line) RestoreTerminal(fd, *line);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixDeviceFile>(fd, wake[0], wake[1], line);
}

}  // namespace internal

std::unique_ptr<DeviceFile> OpenDeviceFile(const std::wstring& path) {
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  const int fd = ::open(WideToUtf8(path).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(OpenErrorFromErrno(errno));
    return nullptr;
  }
  // A regular file without write permission bits is read-only for whoever
  // runs, as the file layer treats it.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  // A terminal is a serial line: raw mode, keeping its speed and framing.
  if (::isatty(fd) == 1) {
    internal::TerminalLine line;
    if (!internal::SetUpTerminal(fd, nullptr, &line)) {
      ::close(fd);
      return nullptr;
    }
    return internal::AdoptDescriptor(fd, line);
  }
  return internal::AdoptDescriptor(fd, std::nullopt);
}

std::unique_ptr<DeviceFile> CreatePipeDevice(const std::wstring& path) {
  if (::mkfifo(WideToUtf8(path).c_str(), 0600) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  return OpenDeviceFile(path);
}

std::wstring PipeDevicePath(const std::wstring& folder, const std::wstring& name) {
  return JoinPath(folder, name);
}

std::vector<std::wstring> ListDeviceNames(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  DIR* dir = ::opendir(WideToUtf8(folder).c_str());
  if (dir == nullptr) return names;
  const std::string wanted = WideToUtf8(prefix);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, wanted.size(), wanted) == 0) names.push_back(Utf8ToWide(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kq::platform
