// Pieces shared by the Win32 files that wait for I/O with time-outs.
// Not for use outside platform/.
#pragma once

#include <cstdint>

namespace kq::platform::internal {

// A time limit in real time (the system's tick count); a negative time-out
// never passes.
class Deadline {
 public:
  explicit Deadline(int32_t timeout_ms);

  bool Passed() const;

  // What is left, for a wait: INFINITE (0xFFFFFFFF) without limit, else whole
  // milliseconds, 0 once passed.
  uint32_t WaitMs() const;

  // WaitMs(), but at most `cap` milliseconds.
  uint32_t WaitMsAtMost(uint32_t cap) const;

 private:
  bool forever_;
  uint64_t end_;  // microseconds of the performance counter
};

// Starts Winsock once for the process; false (last error set) when it
// cannot be started. In resolver_win32.cc.
bool StartWinsock();

}  // namespace kq::platform::internal
