// Pseudo-terminal pairs on POSIX: posix_openpt, grantpt, unlockpt and
// ptsname; the master is the line, a descriptor of the terminal side is held
// open for the life of the pair.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_posix_internal.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// Turns a termios speed code into bits per second by searching a table, because a code need not
// equal its rate. A code outside the table, such as B300, gives 0.
uint32_t BaudOf(speed_t code) {
  struct Speed {
    uint32_t baud;
    speed_t code;
  };
  static constexpr Speed kSpeeds[] = {
      {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},     {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
  };
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  return 0;
}

class PosixPseudoTerminal : public PseudoTerminal {
 public:
  PosixPseudoTerminal(std::wstring path, int terminal_fd, std::unique_ptr<DeviceFile> line)
      : path_(std::move(path)), terminal_fd_(terminal_fd), line_(std::move(line)) {}
  ~PosixPseudoTerminal() override {
    // Closed explicitly because members are destroyed only after this body: otherwise the terminal
    // descriptor would be closed while the line was still open.
    line_->Close();
    ::close(terminal_fd_);
  }
  PosixPseudoTerminal(const PosixPseudoTerminal&) = delete;
  PosixPseudoTerminal& operator=(const PosixPseudoTerminal&) = delete;

  std::wstring Path() const override { return path_; }
  DeviceFile& Line() override { return *line_; }

  bool ReadMode(TerminalMode* mode) const override {
    termios t{};
    if (::tcgetattr(terminal_fd_, &t) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    // Filled locally and moved out at the end, so a failed tcgetattr leaves the caller's `mode` as
    // it was.
    TerminalMode m;
    m.line.baud = BaudOf(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: m.line.data_bits = 5; break;
      case CS6: m.line.data_bits = 6; break;
      case CS7: m.line.data_bits = 7; break;
      default: m.line.data_bits = 8; break;
    }
    // PARODD only chooses the kind of parity, so it counts only when PARENB turns parity on.
    m.line.parity = (t.c_cflag & PARENB) == 0   ? Parity::kNone
                    : (t.c_cflag & PARODD) != 0 ? Parity::kOdd
                                                : Parity::kEven;
    m.line.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    m.line.flow = (t.c_cflag & CRTSCTS) != 0 ? FlowControl::kRtsCts : FlowControl::kNone;
    m.echo = (t.c_lflag & ECHO) != 0;
    m.canonical = (t.c_lflag & ICANON) != 0;
    // The output flags have no effect without OPOST, so ONLCR alone does not count as translation;
    // any of the input flags does.
    m.translates = (t.c_iflag & (ICRNL | INLCR | IGNCR)) != 0 ||
                   ((t.c_oflag & OPOST) != 0 && (t.c_oflag & (ONLCR | OCRNL | ONLRET)) != 0);
    m.soft_flow = (t.c_iflag & (IXON | IXOFF)) != 0;
    int exclusive = 0;
    // A failed ioctl reads as not exclusive and does not fail the whole call.
    m.exclusive = ::ioctl(terminal_fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    // Appended field by field, since padding bytes inside termios could make equal settings
    // compare as different.
    m.snapshot.assign(reinterpret_cast<const char*>(&t.c_iflag), sizeof t.c_iflag);
    m.snapshot.append(reinterpret_cast<const char*>(&t.c_oflag), sizeof t.c_oflag);
    m.snapshot.append(reinterpret_cast<const char*>(&t.c_cflag), sizeof t.c_cflag);
    m.snapshot.append(reinterpret_cast<const char*>(&t.c_lflag), sizeof t.c_lflag);
    m.snapshot.append(reinterpret_cast<const char*>(t.c_cc), sizeof t.c_cc);
    const speed_t speeds[2] = {::cfgetispeed(&t), ::cfgetospeed(&t)};
    m.snapshot.append(reinterpret_cast<const char*>(speeds), sizeof speeds);
    *mode = std::move(m);
    return true;
  }

  bool ResetMode() override {
    termios t{};
    if (::tcgetattr(terminal_fd_, &t) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    // The flag words are assigned whole, so whatever an earlier program set in them is dropped,
    // CRTSCTS and parity included. Control characters other than VMIN and VTIME keep the values
    // just read.
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    // Must come before the speeds are set: on Linux the speed code is stored in c_cflag, and a
    // later assignment would wipe it.
    t.c_cflag = CS8 | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    if (::tcsetattr(terminal_fd_, TCSANOW, &t) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    return true;
  }

 private:
  const std::wstring path_;
  // Owned here and closed by the destructor; ReadMode and ResetMode both work through it, so they
  // need no program on the terminal side.
  const int terminal_fd_;
  const std::unique_ptr<DeviceFile> line_;
};

}  // namespace

std::unique_ptr<PseudoTerminal> OpenPseudoTerminal() {
  // O_NOCTTY keeps the pair from becoming this process's controlling terminal, and O_CLOEXEC keeps
  // programs started by exec from inheriting the master and holding the line open.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  char name[128];
  // The terminal side cannot be opened until unlockpt has succeeded, so these calls precede the
  // open below.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    // errno is read before close, which could overwrite it.
    SetLastError(ErrorFromErrno(errno));
    ::close(master);
    return nullptr;
  }
  const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal < 0) {
    SetLastError(ErrorFromErrno(errno));
    ::close(master);
    return nullptr;
  }
  const int flags = ::fcntl(master, F_GETFL);
  // O_NONBLOCK is added to the flags just read, so the others survive.
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    SetLastError(ErrorFromErrno(errno));
    ::close(terminal);
    ::close(master);
    return nullptr;
  }
  // This call takes over `master` even when it fails, so the branch below closes only `terminal`.
  // Without a TerminalLine, the master is not treated as a terminal set up by SetUpTerminal.
  std::unique_ptr<DeviceFile> line = internal::AdoptDescriptor(master, std::nullopt);
  if (line == nullptr) {
    ::close(terminal);
    return nullptr;
  }
  return std::make_unique<PosixPseudoTerminal>(Utf8ToWide(name), terminal, std::move(line));
}

}  // namespace kq::platform
