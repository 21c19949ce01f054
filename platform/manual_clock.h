// A clock for tests: time stands still until Sleep or Advance moves it.
//
// Sleep advances virtual time at once by the requested amount and records it,
// so a test runs every mandated wait in no real time and asserts the exact
// sequence of waits. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace kq::platform {

class ManualClock : public Clock {
 public:
  // Starts at tick `start_tick` and at local time 2026-01-02 03:04:05.006,
  // which is `start_seconds` seconds since 1970.
  explicit ManualClock(uint32_t start_tick = 1000, int64_t start_seconds = 1767322445);

  uint32_t TickCount() override;
  int64_t Seconds() override;
  LocalTime Now() override;
  // Records `ms` and advances virtual time by it; never blocks.
  void Sleep(uint32_t ms) override;

  // Advances virtual time without recording a wait.
  void Advance(uint32_t ms);
  // Sets the local time that Now reports (it then moves with virtual time).
  // TickCount and Seconds are not affected.
  void SetLocalTime(const LocalTime& t);
  // Every Sleep so far (since the last ClearWaits), in order.
  std::vector<uint32_t> Waits() const;
  // The sum of those waits.
  uint64_t TotalSlept() const;
  // Forgets the recorded waits; virtual time stays where it is.
  void ClearWaits();

 private:
  mutable std::mutex mu_;
  uint64_t elapsed_ms_ = 0;
  uint32_t start_tick_;
  int64_t start_seconds_;
  LocalTime start_local_;         // what Now reported at local_set_at_ms_
  uint64_t local_set_at_ms_ = 0;  // elapsed_ms_ when start_local_ was set
  std::vector<uint32_t> waits_;
};

// A clock for end-to-end tests against a simulated printer that restarts in
// real time. Like ManualClock it records every Sleep and advances virtual
// time by it at once, but it also really sleeps a fraction of each wait
// (ms / divisor, at least 1 ms), so a printer that takes 100 ms of real time
// to restart is back after a few mandated waits of 1000 ms, while a test
// still asserts the full waits.
class PacedClock : public ManualClock {
 public:
  explicit PacedClock(uint32_t divisor = 100, uint32_t start_tick = 1000,
                      int64_t start_seconds = 1767322445);

  // Records `ms`, advances virtual time by it, then blocks for the paced
  // share of it in real time (nothing for a wait of 0).
  void Sleep(uint32_t ms) override;
  // The real time that Sleep(ms) blocks for.
  uint32_t RealShare(uint32_t ms) const;

 private:
  uint32_t divisor_;
};

// Installs a clock for the lifetime of the guard and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace kq::platform
