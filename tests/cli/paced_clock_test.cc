// The paced clock of the end-to-end tests: full waits in virtual time, a
// small share of each in real time.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/manual_clock.h"

namespace kq::platform {
namespace {

TEST(PacedClock, RecordsFullWaitsAndSleepsAShareOfEach) {
  PacedClock clock(100, 0, 0);
  const uint32_t real_start = SystemClock().TickCount();
  clock.Sleep(5000);
  clock.Sleep(1000);
  clock.Sleep(10);
  clock.Sleep(0);
  const uint32_t real = SystemClock().TickCount() - real_start;
  EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{5000, 1000, 10, 0}));
  EXPECT_EQ(clock.TickCount(), 6010u);
  EXPECT_EQ(clock.Seconds(), 6) << "seconds move with virtual time";
  EXPECT_GE(real, 50u + 10u + 1u) << "5000/100, 1000/100 and at least 1 ms";
  EXPECT_LT(real, 1000u) << "never the full wait";
}

TEST(PacedClock, RealShareIsAtLeastOneMillisecond) {
  const PacedClock clock(100);
  EXPECT_EQ(clock.RealShare(0), 0u);
  EXPECT_EQ(clock.RealShare(1), 1u);
  EXPECT_EQ(clock.RealShare(99), 1u);
  EXPECT_EQ(clock.RealShare(200), 2u);
  EXPECT_EQ(clock.RealShare(5000), 50u);
  EXPECT_EQ(PacedClock(0).RealShare(7), 7u) << "a divisor of 0 is taken as 1";
}

}  // namespace
}  // namespace kq::platform
