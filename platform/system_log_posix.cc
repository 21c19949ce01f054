// The system log on POSIX: the datagram syslog(3) sends, written by hand so
// that the socket can be another than /dev/log (KQ_SYSLOG_SOCKET).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/system_log.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// Formats one log line and hands it to a local Unix socket, opening and closing a socket within
// the call so that nothing is kept between calls. The sender tries a datagram socket first and a
// stream socket only when the listener turns out to be of the other type. The receiving side binds
// a datagram socket through the same path check and owns both the descriptor and the socket file
// until it is destroyed.
constexpr const char kSystemSocket[] = "/dev/log";
constexpr int kFacilityUser = 1;
// What a log daemon takes in one datagram at least (RFC 3164 says 1024).
constexpr size_t kMaxText = 960;

// The path must be shorter than sun_path, because the zero fill supplies its closing NUL: with a
// 108-byte field, 107 bytes fit and 108 are refused.
bool AddressOf(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

class PosixLogSocket : public LogSocket {
 public:
  PosixLogSocket(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixLogSocket() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Any negative timeout waits without limit. An empty datagram still counts as received, and one
  // over 4096 bytes is cut, its rest discarded by recv.
  bool Receive(std::string* datagram, int32_t timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    datagram->assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

bool WriteSystemLog(const std::string& identity, LogSeverity severity, const std::string& text) {
  const char* chosen = std::getenv("KQ_SYSLOG_SOCKET");
  const std::string path = chosen != nullptr ? chosen : kSystemSocket;
  sockaddr_un address;
  if (!AddressOf(path, &address)) return false;  // empty: the log is off

  // The limit counts bytes of the text alone; the header and identity come on top.
  std::string line = text.substr(0, kMaxText);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // "Jan  3 19:41:44", in the C locale's month names as the format wants.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  char head[96];
  // The priority is facility times 8 plus severity: kError gives 1 * 8 + 3, so "<11>", and kInfo
  // gives "<14>".
  std::snprintf(head, sizeof head, "<%d>%s ", kFacilityUser * 8 + static_cast<int>(severity),
                stamp);
  const std::string message =
      std::string(head) + identity + "[" + std::to_string(::getpid()) + "]: " + line;

  // Datagrams, as syslog(3); a stream socket (some systems' /dev/log)
  // takes the message with a closing NUL.
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    // Non-blocking, so a listener with a full queue makes the call fail instead of holding up the
    // caller.
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool sent = false;
    bool wrong_type = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const std::string bytes = type == SOCK_STREAM ? message + '\0' : message;
      // MSG_NOSIGNAL keeps a vanished stream peer from raising SIGPIPE, which would end the
      // process by default. A partial send counts as failure.
      sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(bytes.size());
    } else {
      // Read errno before close() can change it.
      wrong_type = errno == EPROTOTYPE;
    }
    ::close(fd);
    if (sent) return true;
    if (!wrong_type) return false;
  }
  return false;
}

std::unique_ptr<LogSocket> LogSocket::Bind(const std::wstring& path) {
  const std::string native = WideToUtf8(path);
  sockaddr_un address;
  if (!AddressOf(native, &address)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  // An existing file at the path makes bind fail, and no object is built then, so the destructor
  // unlinks only a file that this bind created.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetLastError(ErrorFromErrno(errno));
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixLogSocket>(fd, native);
}

}  // namespace kq::platform
