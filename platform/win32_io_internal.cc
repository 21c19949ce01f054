#include "platform/win32_io_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace kq::platform::internal {
namespace {

// Microseconds of the performance counter: GetTickCount64 moves in steps of
// the system's timer (about 15.6 ms), which would end waits a step early.
uint64_t NowMicros() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count;
  ::QueryPerformanceCounter(&count);
  const uint64_t c = static_cast<uint64_t>(count.QuadPart);
  return c / frequency * 1000000u + c % frequency * 1000000u / frequency;
}

}  // namespace

Deadline::Deadline(int32_t timeout_ms)
    : forever_(timeout_ms < 0),
      end_(NowMicros() + 1000u * static_cast<uint64_t>(std::max(timeout_ms, 0))) {}

bool Deadline::Passed() const { return !forever_ && NowMicros() >= end_; }

uint32_t Deadline::WaitMs() const {
  if (forever_) return INFINITE;
  const uint64_t now = NowMicros();
  if (now >= end_) return 0;
  // Rounded up, so that a wait never ends before the deadline.
  const uint64_t ms = (end_ - now + 999u) / 1000u;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, INFINITE - 1));
}

uint32_t Deadline::WaitMsAtMost(uint32_t cap) const { return std::min(WaitMs(), cap); }

}  // namespace kq::platform::internal
