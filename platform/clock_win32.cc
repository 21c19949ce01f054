// The system's clock on Windows. The tick count comes from the performance
// counter rather than GetTickCount, which moves in steps of the system's
// timer (about 15.6 ms): a wait of 20 ms could otherwise read as 15.
#include <ctime>

#include "platform/clock.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {

class Win32Clock : public Clock {
 public:
  Win32Clock() { ::QueryPerformanceFrequency(&frequency_); }

  // Milliseconds since the system started, cut to 32 bits: it wraps after
  // 49.7 days, as the system's own tick count does.
  uint32_t TickCount() override { return static_cast<uint32_t>(Milliseconds()); }

  int64_t Seconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  LocalTime Now() override {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  }

  // Sleep may end up to a timer step early; the rest is slept again, so
  // that at least `ms` pass.
  void Sleep(uint32_t ms) override {
    if (ms == 0) {
      ::Sleep(0);  // gives up the rest of the time slice
      return;
    }
    const uint64_t end = Milliseconds() + ms;
    for (uint64_t now = Milliseconds(); now < end; now = Milliseconds()) {
      ::Sleep(static_cast<DWORD>(end - now));
    }
  }

 private:
  uint64_t Milliseconds() const {
    LARGE_INTEGER count;
    ::QueryPerformanceCounter(&count);
    const auto ticks = static_cast<uint64_t>(count.QuadPart);
    const auto frequency = static_cast<uint64_t>(frequency_.QuadPart);
    // In two steps, so that the product cannot overflow.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
  }

  LARGE_INTEGER frequency_;
};

}  // namespace

bool UtcOffsetMinutesAt(const LocalTime& t, int* minutes) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc{};
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
  FILETIME local_ft, utc_ft;
  if (!::SystemTimeToFileTime(&local, &local_ft) || !::SystemTimeToFileTime(&utc, &utc_ft)) {
    return false;
  }
  auto value = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  // 100 ns units; local = UTC + offset.
  *minutes = static_cast<int>((value(local_ft) - value(utc_ft)) / 600000000LL);
  return true;
}

Clock& SystemClock() {
  static Win32Clock* const clock = new Win32Clock();  // never destroyed
  return *clock;
}

}  // namespace kq::platform
