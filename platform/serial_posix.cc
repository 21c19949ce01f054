// Serial ports on POSIX: a terminal device set up with termios for a
// printer's binary line, and the device file of device_file_posix.cc on it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/serial_port.h"
#include "platform/serial_posix_internal.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

struct Speed {
  uint32_t baud;
  speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400},
};

bool SpeedCode(uint32_t baud, speed_t* code) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

uint32_t SpeedBaud(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  return 0;
}

// The last error of a failed call that set up the terminal.
uint32_t SetUpError(int errno_value) {
  switch (errno_value) {
    case ENOTTY:
      return kErrorInvalidFunction;
    case EINVAL:
      return kErrorInvalidParameter;
    case EBUSY:
    case EWOULDBLOCK:
      return kErrorBusy;
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrorDeviceNotConnected;
    default:
      return ErrorFromErrno(errno_value);
  }
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The framing bits of c_cflag that a device might not take.
constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;

void MakeRaw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                       ICRNL | IXON | IXOFF | IXANY | INPCK | IMAXBEL);
#ifdef IUCLC
  t->c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag |= CREAD | CLOCAL;
  // With O_NONBLOCK a read then gives EAGAIN while nothing is there and 0
  // only when the line hung up.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

void SetFraming(termios* t, const LineSettings& s) {
  t->c_cflag &= ~kFramingBits;
  t->c_cflag |= s.data_bits == 7 ? CS7 : CS8;
  if (s.parity != Parity::kNone) t->c_cflag |= PARENB;
  if (s.parity == Parity::kOdd) t->c_cflag |= PARODD;
  if (s.stop_bits == 2) t->c_cflag |= CSTOPB;
  if (s.flow == FlowControl::kRtsCts) t->c_cflag |= CRTSCTS;
}

uint32_t FramingBitsPerByte(const termios& t) {
  uint32_t data = 8;
  switch (t.c_cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: break;
  }
  return 1 + data + ((t.c_cflag & PARENB) != 0 ? 1 : 0) + ((t.c_cflag & CSTOPB) != 0 ? 2 : 1);
}

}  // namespace

namespace internal {

bool SetUpTerminal(int fd, const LineSettings* settings, TerminalLine* line) {
  if (settings != nullptr && !ValidLineSettings(*settings)) return Fail(kErrorInvalidParameter);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Fail(SetUpError(errno));
  // Another program of ours (or any that locks the same way) holds it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(SetUpError(errno));
  auto undo = [&](uint32_t error) {
    ::tcsetattr(fd, TCSANOW, &saved);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    return Fail(error);
  };
  // Keeps other programs from opening it while we have it (root still can).
  ::ioctl(fd, TIOCEXCL);

  termios wanted = saved;
  MakeRaw(&wanted);
  speed_t code = 0;
  if (settings != nullptr) {
    SetFraming(&wanted, *settings);
    if (!SpeedCode(settings->baud, &code)) return undo(kErrorInvalidParameter);
    if (::cfsetispeed(&wanted, code) != 0 || ::cfsetospeed(&wanted, code) != 0) {
      return undo(kErrorInvalidParameter);
    }
  }
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return undo(SetUpError(errno));

  // tcsetattr succeeds when any one change was made: what the device took
  // shows only in the settings read back.
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return undo(SetUpError(errno));
  speed_t speed_now = ::cfgetospeed(&now);
  if (InjectedSerialFault() == SerialFault::kRefuseSpeed) {
    speed_now = speed_now == B9600 ? B2400 : B9600;
  }
  if (settings != nullptr &&
      (speed_now != code || ::cfgetispeed(&now) != code ||
       (now.c_cflag & kFramingBits) != (wanted.c_cflag & kFramingBits))) {
    return undo(kErrorInvalidParameter);
  }
  if (settings == nullptr && speed_now != ::cfgetospeed(&saved)) {
    return undo(kErrorInvalidParameter);
  }

  line->saved = saved;
  line->baud = SpeedBaud(speed_now);
  line->bits_per_byte = FramingBitsPerByte(now);
  line->dsr_gated = settings != nullptr && settings->flow == FlowControl::kDsrDtr;
  if (line->dsr_gated) {
    const int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);  // a line without modem signals has none to set
  }
  return true;
}

void RestoreTerminal(int fd, const TerminalLine& line) {
  ::ioctl(fd, TIOCNXCL);
  ::tcsetattr(fd, TCSANOW, &line.saved);
}

int OutputQueued(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

bool DsrOn(int fd) {
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) return true;  // no modem signals to wait for
  return (lines & TIOCM_DSR) != 0;
}

uint32_t TerminalIoError(int errno_value) {
  switch (errno_value) {
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrorDeviceNotConnected;
    case ENOSPC:
      return kErrorOutOfPaper;
    default:
      return ErrorFromErrno(errno_value);
  }
}

}  // namespace internal

std::unique_ptr<DeviceFile> OpenSerialPort(const std::wstring& path,
                                           const LineSettings& settings) {
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  if (!ValidLineSettings(settings)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const int fd = ::open(WideToUtf8(path).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // A device node without its device is as good as missing.
    SetLastError(e == ENXIO || e == ENODEV ? kErrorFileNotFound
                 : e == EBUSY              ? kErrorBusy
                 : e == EISDIR             ? kErrorInvalidFunction
                                           : ErrorFromErrno(e));
    return nullptr;
  }
  internal::TerminalLine line;
  if (!internal::SetUpTerminal(fd, &settings, &line)) {
    ::close(fd);
    return nullptr;
  }
  return internal::AdoptDescriptor(fd, line);
}

}  // namespace kq::platform
