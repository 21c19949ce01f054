#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace kq::platform {
namespace {

TEST(Thread, StartsSuspendedAndReportsItsExitCode) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Create([&] {
    ran = true;
    return static_cast<uint32_t>(-15);
  });
  ASSERT_TRUE(thread);
  EXPECT_NE(thread->Id(), 0u);
  EXPECT_TRUE(thread->SetPriority(ThreadPriority::kBelowNormal));
  EXPECT_EQ(thread->Wait(20), WaitResult::kTimedOut);
  EXPECT_FALSE(ran);
  EXPECT_EQ(thread->ExitCode(), kStillActive);
  EXPECT_EQ(thread->Resume(), 1u);
  EXPECT_EQ(thread->Resume(), 0u);
  EXPECT_EQ(thread->Wait(kWaitForever), WaitResult::kSignalled);
  EXPECT_TRUE(ran);
  EXPECT_EQ(static_cast<int32_t>(thread->ExitCode()), -15);
}

TEST(Thread, NeverResumedNeverRuns) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Create([&] {
    ran = true;
    return 0u;
  });
  ASSERT_TRUE(thread);
  thread.reset();
  EXPECT_FALSE(ran);
}

TEST(Thread, AnEscapingExceptionEndsTheRoutine) {
  auto thread = Thread::Create([]() -> uint32_t { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  thread->Resume();
  EXPECT_EQ(thread->Wait(kWaitForever), WaitResult::kSignalled);
  EXPECT_EQ(thread->ExitCode(), 0xFFFFFFFFu);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  Event go(/*manual_reset=*/true);
  Event done(/*manual_reset=*/true);
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (go.Wait(kWaitForever) == WaitResult::kSignalled) ++released;
    return 0u;
  };
  auto a = Thread::Create(waiter);
  auto b = Thread::Create(waiter);
  a->Resume();
  b->Resume();
  EXPECT_EQ(go.Wait(0), WaitResult::kTimedOut);
  go.Set();
  EXPECT_EQ(a->Wait(kWaitForever), WaitResult::kSignalled);
  EXPECT_EQ(b->Wait(kWaitForever), WaitResult::kSignalled);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(go.Wait(0), WaitResult::kSignalled);  // still set
  go.Reset();
  EXPECT_EQ(go.Wait(10), WaitResult::kTimedOut);
}

TEST(Event, AutoResetReleasesOneWaitAtATime) {
  Event ping(/*manual_reset=*/false, /*initially_signalled=*/true);
  EXPECT_EQ(ping.Wait(0), WaitResult::kSignalled);
  EXPECT_EQ(ping.Wait(0), WaitResult::kTimedOut);  // consumed

  Event pong(/*manual_reset=*/false);
  std::atomic<int> rounds{0};
  auto thread = Thread::Create([&] {
    for (int i = 0; i < 100; ++i) {
      if (ping.Wait(5000) != WaitResult::kSignalled) return 1u;
      ++rounds;
      pong.Set();
    }
    return 0u;
  });
  thread->Resume();
  for (int i = 0; i < 100; ++i) {
    ping.Set();
    ASSERT_EQ(pong.Wait(5000), WaitResult::kSignalled);
    EXPECT_EQ(rounds, i + 1);
  }
  EXPECT_EQ(thread->Wait(kWaitForever), WaitResult::kSignalled);
  EXPECT_EQ(thread->ExitCode(), 0u);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CriticalSection lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());  // the owner may enter again
  lock.Leave();

  Event tried(/*manual_reset=*/true);
  std::atomic<bool> got_it{true};
  auto other = Thread::Create([&] {
    got_it = lock.TryEnter();
    tried.Set();
    return 0u;
  });
  other->Resume();
  ASSERT_EQ(tried.Wait(5000), WaitResult::kSignalled);
  EXPECT_FALSE(got_it);  // held here once more
  lock.Leave();

  int counter = 0;
  auto add = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionLock hold(lock);
      CriticalSectionLock again(lock);
      ++counter;
    }
    return 0u;
  };
  auto a = Thread::Create(add);
  auto b = Thread::Create(add);
  a->Resume();
  b->Resume();
  a->Wait(kWaitForever);
  b->Wait(kWaitForever);
  EXPECT_EQ(counter, 20000);
  EXPECT_TRUE(lock.TryEnter());
  lock.Leave();
}

}  // namespace
}  // namespace kq::platform
