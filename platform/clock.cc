// The installed clock.
#include <atomic>

#include "platform/clock.h"
#include "platform/manual_clock.h"
#include "platform/shared_state.h"

namespace kq::platform {
namespace {
// Swaps the clock used by the process through one atomic pointer, which ScopedClock sets and later
// restores.
std::atomic<Clock*>& Installed() { return GetSharedState().clock; }
}  // namespace

Clock& GetClock() {
  Clock* clock = Installed().load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClock();
}

void SetClock(Clock* clock) { Installed().store(clock, std::memory_order_release); }

// Remembers the raw pointer, null included, so nested scopes must end in reverse order of
// creation.
ScopedClock::ScopedClock(Clock* clock) : previous_(Installed().load(std::memory_order_acquire)) {
  SetClock(clock);
}

ScopedClock::~ScopedClock() { SetClock(previous_); }

}  // namespace kq::platform
