// The installed clock.
#include <atomic>

#include "platform/clock.h"
#include "platform/manual_clock.h"

namespace kq::platform {
namespace {
std::atomic<Clock*> g_installed{nullptr};
}  // namespace

Clock& GetClock() {
  Clock* clock = g_installed.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClock();
}

void SetClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

ScopedClock::ScopedClock(Clock* clock) : previous_(g_installed.load(std::memory_order_acquire)) {
  SetClock(clock);
}

ScopedClock::~ScopedClock() { SetClock(previous_); }

}  // namespace kq::platform
