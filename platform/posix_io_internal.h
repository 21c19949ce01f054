// Pieces shared by the POSIX files: errno translation, and a deadline for the
// files that wait on descriptors with poll(). Not for use outside platform/.
#pragma once

#include <chrono>
#include <cstdint>

namespace kq::platform {

// Translates a POSIX errno into the last error: ENOENT and ENOTDIR 2;
// EACCES, EPERM and EROFS 5; ENOMEM 8; ENOSPC 112; EEXIST 80; 0 gives 0;
// anything else 31.
// The errno is kept beside the number for LastErrorText (platform/error.h):
// the next SetLastError of that number takes it along.
uint32_t ErrorFromErrno(int errno_value);
// Keeps `errno_value` for the next SetLastError of `translated`, for a call
// site that translates an errno its own way (a folder opened as a file: 5
// read as "Is a directory"). Returns `translated`.
uint32_t KeepErrno(int errno_value, uint32_t translated);

}  // namespace kq::platform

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
