/*
 * Fixes a timeout as an end point on the steady clock, so repeated waits draw on one budget and
 * wall clock changes do not matter. A negative timeout never passes and polls with -1.
 */
#include "platform/posix_io_internal.h"

#include <algorithm>
#include <climits>

namespace kq::platform::internal {

Deadline::Deadline(int32_t timeout_ms)
    : forever_(timeout_ms < 0),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0))) {}

bool Deadline::Passed() const { return !forever_ && std::chrono::steady_clock::now() >= end_; }

int Deadline::PollMs() const {
  if (forever_) return -1;
  const auto left = end_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on 0.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

}  // namespace kq::platform::internal
