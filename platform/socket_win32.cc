// TCP sockets on Windows (Winsock 2): non-blocking sockets waited on with
// select(). Winsock's error numbers are already the ones the contract names.
//
// Closing while another thread is inside a call: shutting a socket down does
// not wake a select() on it, so every socket object has a wake-up socket of
// its own (a UDP socket on the loopback, connected to itself) that each wait
// watches too; Close sends it a datagram, which stays unread, so every wait
// from then on returns at once. The socket itself is closed only when no call
// is using it any more, so a call never touches a socket number that the
// system has handed out again.
//
// WaitSent asks the system how many bytes are in flight (SIO_TCP_INFO, from
// Windows 10 1703 on). Where it cannot tell (older systems, wine), it waits
// only until the send buffer has room again: the bytes still queued then are
// few and leave on their own, since a close is graceful.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define NTDDI_VERSION 0x0A000003  // NTDDI_WIN10_RS2: SIO_TCP_INFO and TCP_INFO_v0
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/call_gate_internal.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/socket_internal.h"
#include "platform/text.h"
#include "platform/win32_io_internal.h"

namespace kq::platform {
namespace {

using internal::Deadline;
using internal::StartWinsock;

// The longest single send or receive (their counts are int).
constexpr size_t kMaxChunk = 1 << 20;
// How often a wait looks again when a socket has no wake-up socket (it could
// not be made), and how often WaitSent looks at the send queue.
constexpr uint32_t kSliceMs = 10;
constexpr uint32_t kSentPollMs = 1;

void RecordSocketError() { SetLastError(static_cast<uint32_t>(::WSAGetLastError())); }

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

void SetNoDelay(SOCKET s) {
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// A UDP socket on the loopback connected to itself, non-blocking; its own
// datagram makes it readable. INVALID_SOCKET when the system has none.
SOCKET MakeWakeSocket() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !SetNonBlocking(s)) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

enum class Ready { kReady, kTimeout, kClosed, kError };

// A socket shared by concurrent calls and a Close from any thread, with its
// wake-up socket.
class SharedSocket {
 public:
  SharedSocket(SOCKET s, bool stream) : socket_(s), wake_(MakeWakeSocket()), stream_(stream) {}
  ~SharedSocket() {
    if (socket_ != INVALID_SOCKET) Release();
  }
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;

  // Starts a call: the socket, or INVALID_SOCKET once closed.
  SOCKET Begin() { return gate_.Begin() ? socket_ : INVALID_SOCKET; }

  // Ends a call; the last one out after a Close closes the socket.
  void End() { gate_.End(); }

  // Marks the socket closed and wakes the calls in progress; closes it now
  // when no call uses it.
  void Close() {
    gate_.Close([this] {
      if (wake_ != INVALID_SOCKET) ::send(wake_, "x", 1, 0);
    });
  }

  bool closed() const { return gate_.closed(); }

  // Waits until `s` can be read (or written, with `write`; or reports a
  // failed connect), Close wakes the call, or the deadline passes.
  Ready Wait(SOCKET s, bool write, const Deadline& deadline) {
    for (;;) {
      if (closed()) return Ready::kClosed;
      fd_set readable, writable, failed;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, write ? &writable : &readable);
      FD_SET(s, &failed);
      if (wake_ != INVALID_SOCKET) FD_SET(wake_, &readable);
      const uint32_t wait_ms =
          wake_ != INVALID_SOCKET ? deadline.WaitMs() : deadline.WaitMsAtMost(kSliceMs);
      timeval limit{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
      const int n = ::select(0, &readable, &writable, &failed, wait_ms == INFINITE ? nullptr : &limit);
      if (n == SOCKET_ERROR) {
        if (closed()) return Ready::kClosed;
        RecordSocketError();
        return Ready::kError;
      }
      if (closed() || (wake_ != INVALID_SOCKET && FD_ISSET(wake_, &readable))) {
        return Ready::kClosed;
      }
      if (n > 0) return Ready::kReady;
      if (deadline.Passed()) return Ready::kTimeout;
    }
  }

  // True when `s` has room to send right now.
  static bool Writable(SOCKET s) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval now{0, 0};
    return ::select(0, nullptr, &writable, nullptr, &now) == 1;
  }

  // Sleeps up to `ms`, or less when Close wakes it.
  void Pause(uint32_t ms) {
    if (wake_ == INVALID_SOCKET) {
      ::Sleep(ms);
      return;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(wake_, &readable);
    timeval limit{0, static_cast<long>(ms) * 1000};
    ::select(0, &readable, nullptr, nullptr, &limit);
  }

 private:
  void Release() {
    if (stream_) {
      // Unread bytes at closesocket() make the system reset the connection;
      // read them away (a bounded amount) so that the peer sees an orderly
      // close.
      char sink[4096];
      for (int i = 0; i < 64 && ::recv(socket_, sink, sizeof sink, 0) > 0; ++i) {
      }
    }
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    if (wake_ != INVALID_SOCKET) ::closesocket(wake_);
    wake_ = INVALID_SOCKET;
  }

  SOCKET socket_;
  SOCKET wake_;
  bool stream_;
  internal::CallGate gate_{[this] { Release(); }};
};

// One call on a SharedSocket, for the lifetime of the object.
class Call {
 public:
  explicit Call(SharedSocket& shared) : shared_(shared), socket_(shared.Begin()) {}
  ~Call() {
    if (socket_ != INVALID_SOCKET) shared_.End();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  SOCKET socket() const { return socket_; }
  bool ok() const { return socket_ != INVALID_SOCKET; }

 private:
  SharedSocket& shared_;
  SOCKET socket_;
};

IoResult ClosedHere() {
  SetLastError(kWsaInterrupted);
  return IoResult::kClosed;
}

IoResult TimedOut() {
  SetLastError(kWsaTimedOut);
  return IoResult::kTimeout;
}

// The bytes sent and not yet acknowledged, when the system can tell.
bool BytesInFlight(SOCKET s, uint32_t* in_flight) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0) {
    return false;
  }
  *in_flight = info.BytesInFlight;
  return true;
}

class Win32TcpStream : public TcpStream {
 public:
  explicit Win32TcpStream(SOCKET s) : socket_(s, /*stream=*/true) {}
  ~Win32TcpStream() override { socket_.Close(); }
  Win32TcpStream(const Win32TcpStream&) = delete;
  Win32TcpStream& operator=(const Win32TcpStream&) = delete;

  IoResult Send(const void* data, size_t n, int32_t timeout_ms, size_t* sent) override {
    size_t ignored = 0;
    if (sent == nullptr) sent = &ignored;
    *sent = 0;
    Call call(socket_);
    if (!call.ok()) return ClosedHere();
    const auto* p = static_cast<const char*>(data);
    const Deadline deadline(timeout_ms);
    while (*sent < n) {
      const int chunk = static_cast<int>(std::min(n - *sent, kMaxChunk));
      const int put = ::send(call.socket(), p + *sent, chunk, 0);
      if (put > 0) {
        *sent += static_cast<size_t>(put);
        continue;
      }
      const int error = put == SOCKET_ERROR ? ::WSAGetLastError() : WSAECONNRESET;
      if (socket_.closed()) return ClosedHere();
      if (error != WSAEWOULDBLOCK) return Fail(error);
      const Ready ready = socket_.Wait(call.socket(), /*write=*/true, deadline);
      if (ready == Ready::kClosed) return ClosedHere();
      if (ready == Ready::kTimeout) return TimedOut();
      if (ready == Ready::kError) return Fail(static_cast<int>(GetLastError()));
    }
    return IoResult::kOk;
  }

  IoResult Receive(void* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override {
    size_t ignored = 0;
    if (received == nullptr) received = &ignored;
    *received = 0;
    Call call(socket_);
    if (!call.ok()) return ClosedHere();
    if (capacity == 0) return IoResult::kOk;
    const Deadline deadline(timeout_ms);
    const int chunk = static_cast<int>(std::min(capacity, kMaxChunk));
    for (;;) {
      const int got = ::recv(call.socket(), static_cast<char*>(buffer), chunk, 0);
      if (got > 0) {
        *received = static_cast<size_t>(got);
        return IoResult::kOk;
      }
      if (socket_.closed()) return ClosedHere();
      if (got == 0) {
        broken_.store(true);
        SetLastError(kWsaDisconnected);
        return IoResult::kClosed;
      }
      const int error = ::WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return Fail(error);
      const Ready ready = socket_.Wait(call.socket(), /*write=*/false, deadline);
      if (ready == Ready::kClosed) return ClosedHere();
      if (ready == Ready::kTimeout) return TimedOut();
      if (ready == Ready::kError) return Fail(static_cast<int>(GetLastError()));
    }
  }

  bool WaitReadable(int32_t timeout_ms) override {
    Call call(socket_);
    if (!call.ok()) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    const Ready ready = socket_.Wait(call.socket(), /*write=*/false, Deadline(timeout_ms));
    if (ready == Ready::kClosed || socket_.closed()) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    if (ready == Ready::kTimeout) {
      SetLastError(kWsaTimedOut);
      return false;
    }
    return true;  // readable, or an error that the next Receive reports
  }

  bool WaitSent(int32_t timeout_ms) override {
    Call call(socket_);
    if (!call.ok()) {
      SetLastError(kWsaInterrupted);
      return false;
    }
    const Deadline deadline(timeout_ms);
    for (;;) {
      // A full send buffer certainly holds bytes; one with room holds none
      // in flight when the system says so, or when it cannot say.
      if (SharedSocket::Writable(call.socket())) {
        uint32_t in_flight = 0;
        if (!BytesInFlight(call.socket(), &in_flight) || in_flight == 0) return true;
      }
      if (socket_.closed()) {
        SetLastError(kWsaInterrupted);
        return false;
      }
      if (deadline.Passed()) {
        SetLastError(kWsaTimedOut);
        return false;
      }
      socket_.Pause(deadline.WaitMsAtMost(kSentPollMs));
    }
  }

  void Close() override { socket_.Close(); }

  bool IsOpen() const override { return !socket_.closed() && !broken_.load(); }

 private:
  // A send after the connection was shut down by a reset counts as the
  // reset.
  IoResult Fail(int error) {
    broken_.store(true);
    SetLastError(error == WSAESHUTDOWN ? kWsaConnReset : static_cast<uint32_t>(error));
    return IoResult::kError;
  }

  SharedSocket socket_;
  std::atomic<bool> broken_{false};
};

class Win32TcpListener : public TcpListener {
 public:
  Win32TcpListener(SOCKET s, uint16_t port) : socket_(s, /*stream=*/false), port_(port) {}
  ~Win32TcpListener() override { socket_.Close(); }
  Win32TcpListener(const Win32TcpListener&) = delete;
  Win32TcpListener& operator=(const Win32TcpListener&) = delete;

  uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpStream> Accept(int32_t timeout_ms) override {
    Call call(socket_);
    if (!call.ok()) return Closed();
    const Deadline deadline(timeout_ms);
    for (;;) {
      const SOCKET s = ::accept(call.socket(), nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        if (!SetNonBlocking(s)) {
          RecordSocketError();
          ::closesocket(s);
          return nullptr;
        }
        SetNoDelay(s);
        return std::make_unique<Win32TcpStream>(s);
      }
      const int error = ::WSAGetLastError();
      if (socket_.closed()) return Closed();
      // A connection that was reset while it waited in the queue is simply
      // not there any more.
      if (error == WSAECONNRESET) continue;
      if (error != WSAEWOULDBLOCK) {
        SetLastError(static_cast<uint32_t>(error));
        return nullptr;
      }
      const Ready ready = socket_.Wait(call.socket(), /*write=*/false, deadline);
      if (ready == Ready::kClosed) return Closed();
      if (ready == Ready::kTimeout) {
        SetLastError(kWsaTimedOut);
        return nullptr;
      }
      if (ready == Ready::kError) return nullptr;
    }
  }

  // The socket is closed (and the port released) at once unless an Accept
  // runs; that one is woken and closes it on its way out.
  void Close() override { socket_.Close(); }

 private:
  static std::unique_ptr<TcpStream> Closed() {
    SetLastError(kWsaInterrupted);
    return nullptr;
  }

  SharedSocket socket_;
  uint16_t port_;
};

// One resolved socket address.
struct Address {
  sockaddr_storage storage{};
  int length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The socket address of the numeric `text` ("10.0.0.21", "::1") on `port`;
// false when it is no address. Nothing is asked of the name service.
bool NumericAddress(const std::string& text, uint16_t port, Address* address) {
  std::wstring wide = Utf8ToWide(text);  // the call takes a writable text
  for (const int family : {AF_INET, AF_INET6}) {
    address->storage = {};
    address->length = sizeof address->storage;
    auto* target = reinterpret_cast<sockaddr*>(&address->storage);
    if (::WSAStringToAddressW(wide.data(), family, nullptr, target, &address->length) == 0) {
      // Both forms keep the port in the same place.
      reinterpret_cast<sockaddr_in*>(target)->sin_port = htons(port);
      return true;
    }
  }
  return false;
}

// Windows answers a refused connection by sending its SYN again for a
// second or two; a printer that is restarting refuses, and the caller wants
// to know at once. Without those retransmissions a lost SYN ends the attempt
// after the first time-out instead, and TcpConnect tries again within its
// time. Best effort: older systems (and wine) do not have the option.
void FailConnectsAtOnce(SOCKET s) {
  TCP_INITIAL_RTO_PARAMETERS parameters{TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                        TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned,
             nullptr, nullptr);
}

// One connection attempt within the deadline; INVALID_SOCKET with `*error`
// set.
SOCKET ConnectOne(const Address& address, const Deadline& deadline, uint32_t* error) {
  SOCKET s = ::socket(address.family(), SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET || !SetNonBlocking(s)) {
    *error = static_cast<uint32_t>(::WSAGetLastError());
    if (s != INVALID_SOCKET) ::closesocket(s);
    return INVALID_SOCKET;
  }
  FailConnectsAtOnce(s);
  if (::connect(s, address.get(), address.length) != 0) {
    const int started = ::WSAGetLastError();
    if (started != WSAEWOULDBLOCK) {
      *error = static_cast<uint32_t>(started);
      ::closesocket(s);
      return INVALID_SOCKET;
    }
    // Windows reports a finished connect as writable, a failed one in the
    // exception set; nothing here closes the socket, so no wake-up is needed.
    for (;;) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const uint32_t wait_ms = deadline.WaitMs();
      timeval limit{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
      const int n = ::select(0, nullptr, &writable, &failed, wait_ms == INFINITE ? nullptr : &limit);
      if (n == SOCKET_ERROR) {
        *error = static_cast<uint32_t>(::WSAGetLastError());
        ::closesocket(s);
        return INVALID_SOCKET;
      }
      if (n > 0) break;
      if (deadline.Passed()) {
        *error = kWsaTimedOut;
        ::closesocket(s);
        return INVALID_SOCKET;
      }
    }
    int failure = 0;
    int length = sizeof failure;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0) {
      failure = ::WSAGetLastError();
    }
    if (failure != 0) {
      *error = static_cast<uint32_t>(failure);
      ::closesocket(s);
      return INVALID_SOCKET;
    }
  }
  SetNoDelay(s);
  return s;
}

// One listening socket on `address`; INVALID_SOCKET with `*error` set.
// Windows lets a listener bind a port whose old connections are still
// closing without any option; SO_EXCLUSIVEADDRUSE keeps other programs from
// taking a port that is in use.
SOCKET ListenOne(const Address& address, bool dual_stack, uint32_t* error) {
  const int family = address.family();
  SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *error = static_cast<uint32_t>(::WSAGetLastError());
    return INVALID_SOCKET;
  }
  const BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (family == AF_INET6) {
    const DWORD v6_only = dual_stack ? 0 : 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                 sizeof v6_only);
  }
  if (::bind(s, address.get(), address.length) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      !SetNonBlocking(s)) {
    *error = static_cast<uint32_t>(::WSAGetLastError());
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

uint16_t BoundPort(SOCKET s) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port, int32_t timeout_ms) {
  if (!StartWinsock()) return nullptr;
  const Deadline deadline(timeout_ms);
  uint32_t error = kWsaHostNotFound;
  for (const std::string& text : internal::ConnectTexts(host)) {
    Address address;
    if (!NumericAddress(text, port, &address)) continue;
    SOCKET s = ConnectOne(address, deadline, &error);
    // The system gave up on an unanswered SYN before our time was up.
    while (s == INVALID_SOCKET && error == kWsaTimedOut && !deadline.Passed()) {
      s = ConnectOne(address, deadline, &error);
    }
    if (s != INVALID_SOCKET) return std::make_unique<Win32TcpStream>(s);
    if (deadline.Passed()) break;
  }
  SetLastError(error);
  return nullptr;
}

std::unique_ptr<TcpListener> TcpListen(const std::string& host, uint16_t port) {
  if (!StartWinsock()) return nullptr;
  uint32_t error = kWsaHostNotFound;
  for (const std::string& text : internal::ListenTexts(host)) {
    Address address;
    if (!NumericAddress(text, port, &address)) continue;
    const SOCKET s = ListenOne(address, /*dual_stack=*/host.empty(), &error);
    if (s != INVALID_SOCKET) return std::make_unique<Win32TcpListener>(s, BoundPort(s));
  }
  SetLastError(error);
  return nullptr;
}

}  // namespace kq::platform
