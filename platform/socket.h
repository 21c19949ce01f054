// TCP streams and listeners with time-outs, for the port object's tcp:
// transport and the simulator's server. Failures set the last error
// (platform/error.h) to a Windows socket error number: 10061 refused,
// 10060 timed out, 10054 reset by the peer, 11001 host not found, 10048
// address in use.
//
// Time-outs are in milliseconds of real time (like platform/thread.h, these
// calls do not use the installed Clock); -1 (kWaitForever) waits without
// limit, 0 only tries. No call raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kq::platform {

inline constexpr uint32_t kWsaInterrupted = 10004;    // the socket was closed here
inline constexpr uint32_t kWsaAccessDenied = 10013;
inline constexpr uint32_t kWsaTooManySockets = 10024;
inline constexpr uint32_t kWsaAddrInUse = 10048;
inline constexpr uint32_t kWsaAddrNotAvailable = 10049;
inline constexpr uint32_t kWsaNetUnreachable = 10051;
inline constexpr uint32_t kWsaConnAborted = 10053;
inline constexpr uint32_t kWsaConnReset = 10054;
inline constexpr uint32_t kWsaNoBuffers = 10055;
inline constexpr uint32_t kWsaTimedOut = 10060;
inline constexpr uint32_t kWsaConnRefused = 10061;
inline constexpr uint32_t kWsaHostUnreachable = 10065;
inline constexpr uint32_t kWsaDisconnected = 10101;  // the peer closed in order
inline constexpr uint32_t kWsaHostNotFound = 11001;

// Outcome of one I/O call with a time-out.
enum class IoResult {
  kOk,       // bytes moved (Send: all of them)
  kTimeout,  // the time-out passed first (Receive: nothing moved; Send: not all)
  kClosed,   // the peer closed the connection (10101) or it was closed here (10004)
  kError,    // the connection failed (last error set)
};
// Every result but kOk sets the last error: 10060 for kTimeout, the numbers
// above for kClosed, the failure's number for kError.

// One connected TCP stream (TCP_NODELAY set). Destroying it closes it.
// Safe for one reader and one writer thread at once; Close may be called from
// any thread and wakes both.
class TcpStream {
 public:
  virtual ~TcpStream() = default;
  // Sends n bytes, waiting at most the time-out for room. `*sent` gets the
  // count: all n with kOk; with kTimeout, kClosed or kError it tells how many
  // went before. n == 0 gives kOk at once.
  virtual IoResult Send(const void* data, size_t n, int32_t timeout_ms, size_t* sent) = 0;
  // Waits up to the time-out for the first byte, then reads what has arrived,
  // at most `capacity` bytes (kOk, `*received` >= 1). kTimeout when nothing
  // came; kClosed when the peer closed the connection in order (and nothing
  // was left to read) or after Close; kError (10054) on a reset. capacity == 0
  // gives kOk with nothing read, at once.
  virtual IoResult Receive(void* buffer, size_t capacity, int32_t timeout_ms,
                           size_t* received) = 0;
  // Waits until every byte sent so far has been acknowledged by the peer (or
  // the time-out passes). True when nothing is left in flight; false on
  // time-out (10060) or when the stream is closed.
  virtual bool WaitSent(int32_t timeout_ms) = 0;
  // Waits up to the time-out until a Receive would return at once: bytes
  // have arrived, the peer closed the connection, or it failed. Reads
  // nothing. False on time-out (10060) or after Close (10004).
  virtual bool WaitReadable(int32_t timeout_ms) = 0;
  // Closes the stream (the peer sees an orderly close); later calls give
  // kClosed. Idempotent.
  virtual void Close() = 0;
  // False after Close, and once a Send or Receive has seen the peer close
  // or the connection fail.
  virtual bool IsOpen() const = 0;
};

// Connects to host:port ("127.0.0.1", "::1", "localhost" or a name), waiting
// at most `timeout_ms` in all; a name with several addresses is tried address
// by address within that time. Null on failure (10061 refused, 10060 timed
// out, 11001 the name does not resolve; the last address's error).
std::unique_ptr<TcpStream> TcpConnect(const std::string& host, uint16_t port, int32_t timeout_ms);

// The addresses that `host` (a name, or an IPv4 or IPv6 address) stands for,
// as numeric texts ("10.0.0.21", "::1"), in the resolver's order of
// preference and without repeats. Empty (last error 11001) when it does not
// resolve. Waits as long as the resolver takes. Names are resolved by the
// installed resolver (platform/resolver.h) here and in TcpConnect and
// TcpListen.
std::vector<std::string> ResolveAddresses(const std::string& host);

// A listening TCP socket. Destroying it closes it.
class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // The bound port (useful after listening on port 0).
  virtual uint16_t Port() const = 0;
  // Waits up to the time-out for a connection. Null on time-out (10060), on
  // failure, or when the listener was closed (10004, also for calls after
  // Close). Safe to call from one thread while another calls Close.
  virtual std::unique_ptr<TcpStream> Accept(int32_t timeout_ms) = 0;
  // Stops listening: the port is released, so new connections are refused
  // and TcpListen may take the port again at once; a waiting Accept returns.
  // Idempotent.
  virtual void Close() = 0;
};

// Listens on host:port (port 0 picks a free one), with address reuse so that
// a closed listener's port can be listened on again at once. An empty host
// listens on every address (IPv6 and IPv4 where the system has both). A name
// with several addresses listens on the first one that can be bound. Null on
// failure (10048 when the port is taken).
std::unique_ptr<TcpListener> TcpListen(const std::string& host, uint16_t port);

}  // namespace kq::platform
