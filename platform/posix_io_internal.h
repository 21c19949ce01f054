// Pieces shared by the POSIX files that wait on descriptors with poll().
// Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstdint>

namespace kq::platform::internal {

// A time limit in real time; a negative time-out never passes.
class Deadline {
 public:
  explicit Deadline(int32_t timeout_ms);

  bool Passed() const;

  // What is left, for poll(): -1 without limit, else whole ms rounded up.
  int PollMs() const;

 private:
  bool forever_;
  std::chrono::steady_clock::time_point end_;
};

// Translates the errno of a failed socket call into a Windows socket error
// number: ECONNREFUSED 10061, ETIMEDOUT 10060, ECONNRESET and EPIPE 10054,
// EADDRINUSE 10048, EADDRNOTAVAIL 10049, ENETUNREACH 10051, EHOSTUNREACH
// 10065, ECONNABORTED 10053, EACCES 10013, EMFILE 10024, ENOBUFS 10055;
// anything else as ErrorFromErrno.
uint32_t SocketErrorFromErrno(int errno_value);

}  // namespace kq::platform::internal
