// The system's clock on POSIX.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace kq::platform {
namespace {

// Ticks come from the monotonic clock, which setting the date does not move, while seconds and
// local time follow the wall clock; the class holds no state, so threads can share SystemClock's
// one instance.
class PosixClock : public Clock {
 public:
  uint32_t TickCount() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
  }

  int64_t Seconds() override { return static_cast<int64_t>(time(nullptr)); }

  LocalTime Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
  }

  void Sleep(uint32_t ms) override {
    // tv_nsec must stay below one second, hence the split: 1500 ms gives 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal ends nanosleep early with the unslept rest in `left`, so the loop sleeps only that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

bool UtcOffsetMinutesAt(const LocalTime& t, int* minutes) {
  tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;  // the zone's rules say whether summer time applied
  // mktime normalises its argument in place, so the check below needs this copy: a skipped 02:30
  // may return as 03:30.
  const tm asked = local;
  if (::mktime(&local) == static_cast<time_t>(-1)) return false;
  // A time a clock change skips comes back moved: no offset for it.
  if (local.tm_hour != asked.tm_hour || local.tm_min != asked.tm_min) return false;
  *minutes = static_cast<int>(local.tm_gmtoff / 60);
  return true;
}

Clock& SystemClock() {
  // Code that runs during static destruction can thus still use the clock.
  static PosixClock* const clock = new PosixClock();  // never destroyed
  return *clock;
}

}  // namespace kq::platform
