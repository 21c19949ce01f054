#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/fixtures/wait.h"

namespace kq::platform {
namespace {

using kq::testing::RealTick;


// Once installed, the handlers stay for the whole test program, so the
// requests below are recorded instead of ending it.
class TerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallTerminationHandlers());
    while (WaitForTerminationSignal(0)) {
    }
  }
};

TEST_F(TerminationTest, ARequestIsRecordedUntilItIsWaitedFor) {
  for (int number : {SIGTERM, SIGINT, SIGTERM}) {  // each handler serves more than once
    std::raise(number);
    EXPECT_TRUE(WaitForTerminationSignal(0)) << number;
    EXPECT_FALSE(WaitForTerminationSignal(0)) << number << ": consumed by the first wait";
  }
  // Requests that come before a wait count as one.
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_TRUE(WaitForTerminationSignal(0));
  EXPECT_FALSE(WaitForTerminationSignal(0));
}

// Each request says which signal it came as, the number an exit code of
// 128 + N reports; of requests that came before one wait, the first counts.
TEST_F(TerminationTest, ARequestCarriesItsSignalNumber) {
  struct Case {
    std::vector<int> raised;
    int number;
  };
  const std::vector<Case> cases = {
      {{SIGINT}, kSignalInterrupt},
      {{SIGTERM}, kSignalTerminate},
#ifdef SIGHUP
      {{SIGHUP}, kSignalHangUp},
      {{SIGHUP, SIGINT}, kSignalHangUp},
#endif
      {{SIGTERM, SIGINT}, kSignalTerminate},
  };
  for (const Case& c : cases) {
    for (int raised : c.raised) std::raise(raised);
    int number = -1;
    EXPECT_TRUE(WaitForTerminationSignal(0, &number)) << c.number;
    EXPECT_EQ(number, c.number);
    EXPECT_FALSE(WaitForTerminationSignal(0, &number)) << c.number;
  }
}

TEST_F(TerminationTest, AWaitEndsWithARequestOrItsTimeOut) {
  uint32_t start = RealTick();
  EXPECT_FALSE(WaitForTerminationSignal(100));
  EXPECT_GE(RealTick() - start, 100u);

  std::thread requester([] {
    SystemClock().Sleep(50);
    std::raise(SIGTERM);
  });
  start = RealTick();
  EXPECT_TRUE(WaitForTerminationSignal(10000));
  EXPECT_LT(RealTick() - start, 5000u);
  requester.join();
  EXPECT_TRUE(InstallTerminationHandlers()) << "installing again is harmless";
  EXPECT_FALSE(WaitForTerminationSignal(0));
}

}  // namespace
}  // namespace kq::platform
