// Clock and sleeping.
//
// Nothing outside platform/ reads a clock or sleeps: it asks the installed
// Clock. Tests install a ManualClock (platform/manual_clock.h), whose Sleep
// advances virtual time at once and records the wait.
#pragma once

#include <cstdint>

namespace kq::platform {

struct LocalTime {
  int year;         // e.g. 2026
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59
  int millisecond;  // 0..999

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
  virtual uint32_t TickCount() = 0;
  // Seconds since 1970-01-01 UTC, as time() gives.
  virtual int64_t Seconds() = 0;
  // The local date and time.
  virtual LocalTime Now() = 0;
  // Suspends the calling thread for `ms` milliseconds.
  virtual void Sleep(uint32_t ms) = 0;
};

// The installed clock (the system's unless a test installed one).
Clock& GetClock();
// Installs `clock` (not owned) for the whole process; null restores the system's.
void SetClock(Clock* clock);
// The system's own clock.
Clock& SystemClock();

// Shorthands for the installed clock.
inline uint32_t TickCount() { return GetClock().TickCount(); }

// The offset from UTC, in minutes east, of this system's time zone at the
// local time `t` (its daylight saving time as it was or will be then).
// False when the time zone cannot tell (a time that a clock change skips).
bool UtcOffsetMinutesAt(const LocalTime& t, int* minutes);
inline void Sleep(uint32_t ms) { GetClock().Sleep(ms); }

}  // namespace kq::platform
