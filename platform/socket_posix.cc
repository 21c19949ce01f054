// TCP sockets on POSIX: non-blocking descriptors waited on with poll(), errno
// translated into Windows socket error numbers.
//
// Closing while another thread is inside a call: Close marks the socket
// closed and shuts it down, which wakes every poll() on it at once; the
// descriptor itself is closed only when no call is using it any more, so a
// call never touches a descriptor number that the system has handed out
// again.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/call_gate_internal.h"
#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/socket.h"
#include "platform/socket_internal.h"

namespace kq::platform {
namespace {

using internal::Deadline;
using internal::SocketErrorFromErrno;

enum class Ready { kReady, kTimeout, kError };

// Waits until `fd` reports one of `events` (or a hang-up or error, which the
// next call on it reports), or the deadline passes.
Ready WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, deadline.PollMs());
    if (rc > 0) return Ready::kReady;
    if (rc == 0) {
      if (deadline.Passed()) return Ready::kTimeout;
      continue;
    }
    if (errno != EINTR) return Ready::kError;
  }
}

void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One socket address.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The socket address of the numeric `text` ("10.0.0.21", "::1") on `port`;
// false when it is no address. Nothing is asked of the name service.
bool NumericAddress(const std::string& text, uint16_t port, Address* address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  const bool fits = list != nullptr && list->ai_addrlen <= sizeof(sockaddr_storage);
  if (fits) {
    std::memcpy(&address->storage, list->ai_addr, list->ai_addrlen);
    address->length = list->ai_addrlen;
  }
  ::freeaddrinfo(list);
  return fits;
}

// A descriptor shared by concurrent calls and a Close from any thread.
class SharedFd {
 public:
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;

  // Starts a call: the descriptor, or -1 once closed.
  int Begin() { return gate_.Begin() ? fd_ : -1; }

  // Ends a call; the last one out after a Close closes the descriptor.
  void End() { gate_.End(); }

  // Marks the descriptor closed and shuts it down, which wakes the calls in
  // progress; closes it now when no call uses it.
  void Close() {
    gate_.Close([this] { ::shutdown(fd_, SHUT_RDWR); });
  }

  bool closed() const { return gate_.closed(); }

 private:
  void Release() {
    // Unread bytes at close() make the system reset the connection; read
    // them away (a bounded amount) so that the peer sees an orderly close.
    char sink[4096];
    for (int i = 0; i < 64 && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  internal::CallGate gate_{[this] { Release(); }};
};

// One call on a SharedFd, for the lifetime of the object.
class Call {
 public:
  explicit Call(SharedFd& shared) : shared_(shared), fd_(shared.Begin()) {}
  ~Call() {
    if (fd_ >= 0) shared_.End();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  int fd() const { return fd_; }

 private:
  SharedFd& shared_;
  int fd_;
};

IoResult ClosedHere() {
  SetLastError(kWsaInterrupted);
  return IoResult::kClosed;
}

class PosixTcpStream : public TcpStream {
 public:
  explicit PosixTcpStream(int fd) : fd_(fd) {}
  ~PosixTcpStream() override { fd_.Close(); }
  PosixTcpStream(const PosixTcpStream&) = delete;
  PosixTcpStream& operator=(const PosixTcpStream&) = delete;

  IoResult Send(const void* data, size_t n, int32_t timeout_ms, size_t* sent) override {
    size_t ignored = 0;
    if (sent == nullptr) sent = &ignored;
    *sent = 0;
    Call call(fd_);
    if (call.fd() < 0) return ClosedHere();
    const auto* p = static_cast<const char*>(data);
    const Deadline deadline(timeout_ms);
    while (*sent < n) {
      const ssize_t put = ::send(call.fd(), p + *sent, n - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        *sent += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (fd_.closed()) return ClosedHere();
        const Ready ready = WaitFor(call.fd(), POLLOUT, deadline);
        if (ready == Ready::kTimeout) {
          SetLastError(kWsaTimedOut);
          return IoResult::kTimeout;
        }
        if (ready == Ready::kError) return Fail(errno);
        continue;
      }
      if (fd_.closed()) return ClosedHere();
      return Fail(put < 0 ? errno : EPIPE);
    }
    return IoResult::kOk;
  }

  IoResult Receive(void* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override {
    size_t ignored = 0;
    if (received == nullptr) received = &ignored;
    *received = 0;
    Call call(fd_);
    if (call.fd() < 0) return ClosedHere();
    if (capacity == 0) return IoResult::kOk;
    const Deadline deadline(timeout_ms);
    for (;;) {
      const ssize_t got = ::recv(call.fd(), buffer, capacity, MSG_DONTWAIT);
      if (got > 0) {
        *received = static_cast<size_t>(got);
        return IoResult::kOk;
      }
      if (fd_.closed()) return ClosedHere();
      if (got == 0) {
        broken_.store(true);
        SetLastError(kWsaDisconnected);
        return IoResult::kClosed;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
      const Ready ready = WaitFor(call.fd(), POLLIN, deadline);
      if (ready == Ready::kTimeout) {
        SetLastError(kWsaTimedOut);
        return IoResult::kTimeout;
      }
      if (ready == Ready::kError) return Fail(errno);
    }
  }

  bool WaitSent(int32_t timeout_ms) override {
    Call call(fd_);
    if (call.fd() < 0) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    const Deadline deadline(timeout_ms);
    for (;;) {
      // Bytes not yet sent plus bytes sent but not yet acknowledged.
      int queued = 0;
      if (::ioctl(call.fd(), SIOCOUTQ, &queued) != 0) {
        Fail(errno);
        return false;
      }
      if (queued == 0) return true;
      if (fd_.closed()) {
        SetLastError(kWsaInterrupted);
        return false;
      }
      if (deadline.Passed()) {
        SetLastError(kWsaTimedOut);
        return false;
      }
      // The kernel offers no wake-up for an emptied send queue: look again
      // every millisecond.
      const int left = deadline.PollMs();
      ::poll(nullptr, 0, left < 0 ? 1 : std::min(left, 1));
    }
  }

  bool WaitReadable(int32_t timeout_ms) override {
    Call call(fd_);
    if (call.fd() < 0) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    const Ready ready = WaitFor(call.fd(), POLLIN, Deadline(timeout_ms));
    if (fd_.closed()) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    if (ready == Ready::kTimeout) {
      SetLastError(kWsaTimedOut);
      return false;
    }
    return true;  // readable, or an error that the next Receive reports
  }

  void Close() override { fd_.Close(); }

  bool IsOpen() const override { return !fd_.closed() && !broken_.load(); }

 private:
  IoResult Fail(int errno_value) {
    broken_.store(true);
    SetLastError(SocketErrorFromErrno(errno_value));
    return IoResult::kError;
  }

  SharedFd fd_;
  std::atomic<bool> broken_{false};
};

class PosixTcpListener : public TcpListener {
 public:
  PosixTcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~PosixTcpListener() override { fd_.Close(); }
  PosixTcpListener(const PosixTcpListener&) = delete;
  PosixTcpListener& operator=(const PosixTcpListener&) = delete;

  uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpStream> Accept(int32_t timeout_ms) override {
    Call call(fd_);
    if (call.fd() < 0) return Closed();
    const Deadline deadline(timeout_ms);
    for (;;) {
      const int s = ::accept4(call.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (s >= 0) {
        SetNoDelay(s);
        return std::make_unique<PosixTcpStream>(s);
      }
      if (fd_.closed()) return Closed();
      // A connection that was reset while it waited in the queue is simply
      // not there any more.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        SetLastError(SocketErrorFromErrno(errno));
        return nullptr;
      }
      const Ready ready = WaitFor(call.fd(), POLLIN, deadline);
      if (ready == Ready::kTimeout) {
        SetLastError(kWsaTimedOut);
        return nullptr;
      }
      if (ready == Ready::kError) {
        SetLastError(SocketErrorFromErrno(errno));
        return nullptr;
      }
    }
  }

  // Shutting a listening socket down stops it listening at once (new
  // connections are refused) and wakes a poll() on it.
  void Close() override { fd_.Close(); }

 private:
  static std::unique_ptr<TcpStream> Closed() {
    SetLastError(kWsaInterrupted);
    return nullptr;
  }

  SharedFd fd_;
  uint16_t port_;
};

// One connection attempt; the connected descriptor, or -1 with `*error` set.
int ConnectOne(const Address& address, const Deadline& deadline, uint32_t* error) {
  const int s = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    *error = SocketErrorFromErrno(errno);
    return -1;
  }
  int rc = ::connect(s, address.get(), address.length);
  int result = rc == 0 ? 0 : errno;
  if (result == EINPROGRESS || result == EINTR) {
    const Ready ready = WaitFor(s, POLLOUT, deadline);
    if (ready == Ready::kTimeout) {
      result = ETIMEDOUT;
    } else if (ready == Ready::kError) {
      result = errno;
    } else {
      socklen_t length = sizeof result;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
    }
  }
  if (result != 0) {
    ::close(s);
    *error = SocketErrorFromErrno(result);
    return -1;
  }
  SetNoDelay(s);
  return s;
}

// One listening socket on `address`; -1 with `*error` set.
int ListenOne(const Address& address, bool dual_stack, uint32_t* error) {
  const int family = address.family();
  const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    *error = SocketErrorFromErrno(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    const int v6_only = dual_stack ? 0 : 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
  }
  if (::bind(s, address.get(), address.length) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    *error = SocketErrorFromErrno(errno);
    ::close(s);
    return -1;
  }
  return s;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

uint32_t internal::SocketErrorFromErrno(int errno_value) {
  uint32_t error;
  switch (errno_value) {
    case ECONNREFUSED:
      error = kWsaConnRefused;
      break;
    case ETIMEDOUT:
      error = kWsaTimedOut;
      break;
    case ECONNRESET:
    case EPIPE:
      error = kWsaConnReset;
      break;
    case EADDRINUSE:
      error = kWsaAddrInUse;
      break;
    case EADDRNOTAVAIL:
      error = kWsaAddrNotAvailable;
      break;
    case ENETUNREACH:
      error = kWsaNetUnreachable;
      break;
    case EHOSTUNREACH:
      error = kWsaHostUnreachable;
      break;
    case ECONNABORTED:
      error = kWsaConnAborted;
      break;
    case EACCES:
      error = kWsaAccessDenied;
      break;
    case EMFILE:
      error = kWsaTooManySockets;
      break;
    case ENOBUFS:
      error = kWsaNoBuffers;
      break;
    default:
      return ErrorFromErrno(errno_value);
  }
  return KeepErrno(errno_value, error);
}

std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port, int32_t timeout_ms) {
  const Deadline deadline(timeout_ms);
  uint32_t error = kWsaHostNotFound;
  for (const std::string& text : internal::ConnectTexts(host)) {
    Address address;
    if (!NumericAddress(text, port, &address)) continue;
    const int s = ConnectOne(address, deadline, &error);
    if (s >= 0) return std::make_unique<PosixTcpStream>(s);
    if (deadline.Passed()) break;
  }
  SetLastError(error);
  return nullptr;
}

std::unique_ptr<TcpListener> TcpListen(const std::string& host, uint16_t port) {
  uint32_t error = kWsaHostNotFound;
  for (const std::string& text : internal::ListenTexts(host)) {
    Address address;
    if (!NumericAddress(text, port, &address)) continue;
    const int s = ListenOne(address, /*dual_stack=*/host.empty(), &error);
    if (s >= 0) return std::make_unique<PosixTcpListener>(s, BoundPort(s));
  }
  SetLastError(error);
  return nullptr;
}

}  // namespace kq::platform
