/*
 * Checks the hand-driven clock, the scoped swap of the process's current clock, the real system
 * clock and, off Windows, the UTC offset of a local time. The manual clock's tests set a start,
 * move it with Sleep or Advance, then compare ticks, seconds, local time and recorded waits
 * exactly. The system clock's readings can only be held to ranges. The swap and the time zone are
 * shared state, so each is put back before its test ends.
 */
#include "platform/manual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"

namespace kq::platform {

// Found by argument-dependent lookup, so it lives beside LocalTime.
void PrintTo(const LocalTime& t, std::ostream* os) {
  *os << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
      << t.second << "." << t.millisecond;
}

namespace {

TEST(ManualClock, StartsAtItsDocumentedMoment) {
  ManualClock clock;
  EXPECT_EQ(clock.TickCount(), 1000u);
  EXPECT_EQ(clock.Seconds(), 1767322445);
  EXPECT_EQ(clock.Now(), (LocalTime{2026, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(clock.Waits().empty());
}

TEST(ManualClock, SleepRecordsAndAdvances) {
  // Ticks start at 500 and seconds at 100. Local time keeps its default 03:04:05.006, so 4.094 s
  // later it reads 03:04:09.100.
  ManualClock clock(500, 100);
  clock.Sleep(3000);
  clock.Sleep(994);
  clock.Advance(100);  // not a wait
  EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{3000, 994}));
  EXPECT_EQ(clock.TotalSlept(), 3994u);
  EXPECT_EQ(clock.TickCount(), 500u + 4094);
  EXPECT_EQ(clock.Seconds(), 100 + 4);  // 4.094 s after the start (and its .006)
  EXPECT_EQ(clock.Now(), (LocalTime{2026, 1, 2, 3, 4, 9, 100}));
  // Clearing drops only the record of waits; the time already passed stays.
  clock.ClearWaits();
  EXPECT_TRUE(clock.Waits().empty());
  EXPECT_EQ(clock.TickCount(), 500u + 4094);
}

TEST(ManualClock, TickCountWraps) {
  ManualClock clock(0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, and 32 bits keep 0x10.
  clock.Sleep(0x20);
  EXPECT_EQ(clock.TickCount(), 0x10u);
}

TEST(ManualClock, LocalTimeCarriesAcrossMonthsAndYears) {
  ManualClock clock;
  clock.SetLocalTime(LocalTime{2024, 2, 28, 23, 59, 59, 500});
  clock.Advance(1000);
  EXPECT_EQ(clock.Now(), (LocalTime{2024, 2, 29, 0, 0, 0, 500}));
  clock.SetLocalTime(LocalTime{2025, 12, 31, 23, 59, 59, 999});
  clock.Sleep(1);
  EXPECT_EQ(clock.Now(), (LocalTime{2026, 1, 1, 0, 0, 0, 0}));
}

TEST(ManualClock, IsSafeFromSeveralThreads) {
  ManualClock clock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) clock.Sleep(1);
    });
  }
  // The joins must come before the checks, so that all 4 x 1000 sleeps are in; a lost update would
  // leave either count short.
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.TickCount(), 4000u);
  EXPECT_EQ(clock.Waits().size(), 4000u);
}

TEST(ScopedClock, InstallsAndRestores) {
  Clock* system = &GetClock();
  EXPECT_EQ(system, &SystemClock());
  ManualClock outer, inner;
  {
    ScopedClock a(&outer);
    EXPECT_EQ(&GetClock(), &outer);
    {
      ScopedClock b(&inner);
      // The free function goes to the innermost installed clock, so the 7 lands in inner and outer
      // still reads 1000 below.
      Sleep(7);
      EXPECT_EQ(&GetClock(), &inner);
    }
    EXPECT_EQ(&GetClock(), &outer);
    EXPECT_EQ(TickCount(), 1000u);
  }
  EXPECT_EQ(&GetClock(), system);
  EXPECT_EQ(inner.Waits(), std::vector<uint32_t>{7});
}

TEST(SystemClock, MovesForward) {
  Clock& clock = SystemClock();
  const uint32_t t0 = clock.TickCount();
  clock.Sleep(20);
  // Unsigned subtraction gives the right difference even if the tick count wraps between the
  // readings.
  const uint32_t elapsed = clock.TickCount() - t0;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GT(clock.Seconds(), 1700000000);
  const LocalTime now = clock.Now();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.millisecond, 999);
}

#ifndef _WIN32
// The UTC offset of a local time follows the zone's rules for that day:
// New York's standard time in winter, its summer time in July, and no
// offset for an hour that the change to summer time skips.
TEST(UtcOffset, FollowsTheZonesRulesForThatDay) {
  std::wstring old;
  const bool had = GetEnvironmentVariable(L"TZ", &old);
  const std::wstring zone = L"EST5EDT,M3.2.0,M11.1.0";
  SetEnvironmentVariable(L"TZ", &zone);
  struct Case {
    LocalTime t;
    bool known;
    int minutes;
  };
  const Case cases[] = {
      {{2026, 12, 22, 9, 30, 0, 0}, true, -300},
      {{2027, 7, 1, 12, 0, 0, 0}, true, -240},
      {{2027, 3, 14, 2, 30, 0, 0}, false, 0},  // 02:00 became 03:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.month);
    // A value no case expects, so a call that succeeds without writing its result fails.
    int minutes = 12345;
    EXPECT_EQ(UtcOffsetMinutesAt(c.t, &minutes), c.known);
    if (c.known) {
      EXPECT_EQ(minutes, c.minutes);
    }
  }
  const std::wstring utc = L"UTC0";
  SetEnvironmentVariable(L"TZ", &utc);
  int minutes = 1;
  EXPECT_TRUE(UtcOffsetMinutesAt({2026, 12, 22, 9, 30, 0, 0}, &minutes));
  EXPECT_EQ(minutes, 0);
  // A null value removes the variable if it was not set before.
  SetEnvironmentVariable(L"TZ", had ? &old : nullptr);
}
#endif

}  // namespace
}  // namespace kq::platform
