/*
 * Checks threads, events, critical sections and native handle waits, with real threads running
 * against each other. Threads start suspended, so a test can look at the state before the routine
 * runs and then let it go with Resume. Events order the steps between threads, and short timeouts
 * show that something has not happened. Routines capture the test's locals by reference, so a test
 * waits for its threads before it reads the results or lets the locals go.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/error.h"

namespace kq::platform {
namespace {

TEST(Thread, StartsSuspendedAndReportsItsExitCode) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Create([&] {
    ran = true;
    // As an unsigned exit code -15 is 0xFFFFFFF1; the check at the end casts it back, which shows
    // that all 32 bits survive.
    return static_cast<uint32_t>(-15);
  });
  ASSERT_TRUE(thread);
  EXPECT_NE(thread->Id(), 0u);
  EXPECT_TRUE(thread->SetPriority(ThreadPriority::kBelowNormal));
  // Gives a thread that wrongly started at once 20 ms to show itself before ran is checked.
  EXPECT_EQ(thread->Wait(20), WaitResult::kTimedOut);
  EXPECT_FALSE(ran);
  EXPECT_EQ(thread->ExitCode(), kStillActive);
  // Resume returns the suspend count from before the call: 1 for the new thread, then 0, whether
  // the routine is still running or has already ended.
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
  // Dropping the object must neither start the routine nor hang on a thread that cannot finish.
  // The routine refers to ran, which is about to go out of scope.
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

// A host waits on the thread through its native handle alone.
TEST(Thread, NativeHandleIsSignalledOnceTheRoutineHasReturned) {
  // Keeps the routine from returning until the test says so, so that the timeout seen while it
  // runs does not depend on timing.
  Event release(/*manual_reset=*/true);
  auto thread = Thread::Create([&] {
    release.Wait(kWaitForever);
    return 7u;
  });
  ASSERT_TRUE(thread);
  void* native = thread->Native();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(WaitForNativeHandle(native, 0), WaitResult::kTimedOut);  // suspended
  thread->Resume();
  EXPECT_EQ(WaitForNativeHandle(native, 20), WaitResult::kTimedOut);  // running
  release.Set();
  EXPECT_EQ(WaitForNativeHandle(native, kWaitForever), WaitResult::kSignalled);
  EXPECT_EQ(WaitForNativeHandle(native, 0), WaitResult::kSignalled);  // stays signalled
  EXPECT_EQ(thread->ExitCode(), 7u);
}

TEST(WaitForNativeHandle, ANullHandleFails) {
  SetLastError(0);
  EXPECT_EQ(WaitForNativeHandle(nullptr, 0), WaitResult::kFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
#ifdef _WIN32
  // A value that is no handle at all: the system's refusal is kept as the
  // last error.
  SetLastError(0);
  EXPECT_EQ(WaitForNativeHandle(reinterpret_cast<void*>(uintptr_t{0x7FFC}), 0),
            WaitResult::kFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
#endif
}

TEST(Event, NativeHandleWaitsLikeTheEvent) {
  Event manual(/*manual_reset=*/true);
  Event automatic(/*manual_reset=*/false);
  ASSERT_NE(manual.Native(), nullptr);
  ASSERT_NE(automatic.Native(), manual.Native());
  EXPECT_EQ(WaitForNativeHandle(manual.Native(), 0), WaitResult::kTimedOut);
  manual.Set();
  EXPECT_EQ(WaitForNativeHandle(manual.Native(), 0), WaitResult::kSignalled);
  EXPECT_EQ(manual.Wait(0), WaitResult::kSignalled);

  // An auto-reset event is consumed by the native wait it releases.
  automatic.Set();
  EXPECT_EQ(WaitForNativeHandle(automatic.Native(), 0), WaitResult::kSignalled);
  EXPECT_EQ(automatic.Wait(0), WaitResult::kTimedOut);

  // Set from another thread while the native wait blocks.
  auto setter = Thread::Create([&] {
    // Nobody sets this event, so the wait is a plain 20 ms pause that gives the main thread time
    // to block first.
    Event(/*manual_reset=*/true).Wait(20);
    automatic.Set();
    return 0u;
  });
  setter->Resume();
  EXPECT_EQ(WaitForNativeHandle(automatic.Native(), 5000), WaitResult::kSignalled);
  // The setter uses the event on this stack, so it has to be finished before the test returns.
  setter->Wait(kWaitForever);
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
  // Both waiters may already be running here, but neither can have passed, since go is not set
  // yet.
  EXPECT_EQ(go.Wait(0), WaitResult::kTimedOut);
  go.Set();
  // With both threads ended the count is final; before that, a released waiter might not have
  // added itself yet.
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
      // The limit turns a lost signal into exit code 1 instead of a test that hangs.
      if (ping.Wait(5000) != WaitResult::kSignalled) return 1u;
      ++rounds;
      pong.Set();
    }
    return 0u;
  });
  thread->Resume();
  for (int i = 0; i < 100; ++i) {
    // Each round is a strict hand-over: ping lets the thread count, and pong is set only after the
    // count. When i is 0 the main thread therefore reads exactly 1, and the thread cannot run
    // ahead because it needs the next ping.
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
  // Two entries less one leave the lock held once, which is what the other thread runs into below.
  lock.Leave();

  Event tried(/*manual_reset=*/true);
  // Starts as true, so the check passes only if the other thread really tried and was refused.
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

  // A plain int on purpose: only the lock protects it. Two threads adding 10000 each must reach
  // 20000, and updates lost to a broken lock would leave it lower.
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
  // Succeeds only if the workers gave back both levels of every nested hold.
  EXPECT_TRUE(lock.TryEnter());
  lock.Leave();
}

// A host hands its lock over as a native pointer; the module's wrapper and the
// host's own object must be one lock, and dropping the wrapper must leave it.
TEST(CriticalSection, AnAdoptedSectionIsTheSameLock) {
  EXPECT_EQ(CriticalSection::Adopt(nullptr), nullptr);
  CriticalSection host;
  ASSERT_NE(host.Native(), nullptr);
  auto adopted = CriticalSection::Adopt(host.Native());
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->Native(), host.Native());

  // Tells whether the lock is free by trying it on a new thread, since the calling thread could
  // enter again even while holding it. A successful try is undone on that same thread, so the
  // probe leaves the lock as it was.
  auto try_elsewhere = [&](CriticalSection& lock) {
    bool got = true;
    auto other = Thread::Create([&] {
      got = lock.TryEnter();
      if (got) lock.Leave();
      return 0u;
    });
    other->Resume();
    other->Wait(kWaitForever);
    return got;
  };

  adopted->Enter();
  EXPECT_FALSE(try_elsewhere(host));  // held through the wrapper
  EXPECT_TRUE(host.TryEnter());       // same thread, same recursive lock
  host.Leave();
  adopted->Leave();
  EXPECT_TRUE(try_elsewhere(host));

  host.Enter();
  EXPECT_FALSE(try_elsewhere(*adopted));
  host.Leave();

  adopted.reset();  // the host's lock lives on
  EXPECT_TRUE(host.TryEnter());
  EXPECT_FALSE(try_elsewhere(host));
  host.Leave();
  EXPECT_TRUE(try_elsewhere(host));
}

}  // namespace
}  // namespace kq::platform
