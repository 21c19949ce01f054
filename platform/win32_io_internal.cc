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

Deadline::Deadline(int32_t timeout_ms)
    : forever_(timeout_ms < 0),
      end_(::GetTickCount64() + static_cast<uint64_t>(std::max(timeout_ms, 0))) {}

bool Deadline::Passed() const { return !forever_ && ::GetTickCount64() >= end_; }

uint32_t Deadline::WaitMs() const {
  if (forever_) return INFINITE;
  const uint64_t now = ::GetTickCount64();
  return now >= end_ ? 0 : static_cast<uint32_t>(std::min<uint64_t>(end_ - now, INFINITE - 1));
}

uint32_t Deadline::WaitMsAtMost(uint32_t cap) const { return std::min(WaitMs(), cap); }

}  // namespace kq::platform::internal
