// The system's clock on POSIX.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace kq::platform {
namespace {

// Reads the POSIX clocks: monotonic time for ticks, so that changing the system date cannot
// disturb them, and real time for dates.
class PosixClock : public Clock {
 public:
  uint32_t TickCount() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    // Keeps the low 32 bits: 4294967296 ms, about 49.7 days, reads as 0 again.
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
    // 1500 ms gives 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal cuts nanosleep short and leaves the unslept rest in `left`, which the next round
    // sleeps.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock* const clock = new PosixClock();  // never destroyed
  return *clock;
}

}  // namespace kq::platform
