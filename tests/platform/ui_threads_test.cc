// Messages between threads in the headless back end: a message sent or
// posted from another thread waits in the owning thread's queue until that
// thread dispatches; and the process-wide back end, which is the system's
// default (headless here, real windows on Windows) until one is installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/default_backend.h"
#include "platform/ui/headless.h"
#ifdef _WIN32
#include "platform/ui/win32_backend.h"
#endif

namespace kq::platform::ui {
namespace {

// What a window procedure saw: the message, its wParam and the thread.
struct Seen {
  uint32_t message;
  uintptr_t wparam;
  std::thread::id thread;
};

class HeadlessThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = backend_.CreateTopLevel(L"KqProgress", L"Progress");
    window_->SetHandler([this](Window&, uint32_t message, uintptr_t wparam, intptr_t lparam) {
      seen_.push_back({message, wparam, std::this_thread::get_id()});
      return static_cast<intptr_t>(wparam) + lparam;
    });
  }
  // Waits (without dispatching) until `count` messages are queued for this
  // thread; fails instead of hanging when they never come.
  void AwaitQueued(size_t count) {
    for (long spins = 0; backend_.QueuedMessages() < count; ++spins) {
      if (spins == 5'000'000) {
        ADD_FAILURE() << "no message queued for the owning thread";
        std::abort();  // the other thread would wait for ever
      }
      std::this_thread::yield();
    }
  }

  HeadlessBackend backend_;
  Window* window_ = nullptr;
  std::vector<Seen> seen_;  // touched on this (the owning) thread only
};

TEST_F(HeadlessThreadsTest, SendFromAWorkerIsDeliveredOnlyWhileTheOwnerDispatches) {
  std::atomic<bool> ended{false};
  std::vector<intptr_t> results;
  std::thread worker([&] {
    for (uintptr_t i = 0; i < 100; ++i) results.push_back(window_->Send(kWmUser + 3, i, 1000));
    ended = true;
  });
  // The first message waits for this thread: nothing has run yet.
  AwaitQueued(1);
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(ended);
  backend_.WaitDispatching([&] { return ended.load(); });
  worker.join();

  ASSERT_EQ(seen_.size(), 100u);
  for (uintptr_t i = 0; i < 100; ++i) {
    EXPECT_EQ(seen_[i].message, kWmUser + 3);
    EXPECT_EQ(seen_[i].wparam, i);  // in order
    EXPECT_EQ(seen_[i].thread, std::this_thread::get_id());
  }
  ASSERT_EQ(results.size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(results[i], static_cast<intptr_t>(1000 + i));
  EXPECT_EQ(backend_.QueuedMessages(), 0u);
}

TEST_F(HeadlessThreadsTest, WaitDispatchingReturnsAtOnceWhenDoneAndSeesDoneFromAnotherThread) {
  int asked = 0;
  backend_.WaitDispatching([&] { return ++asked > 0; });
  EXPECT_EQ(asked, 1);

  // `done` turns true on another thread with no message at all.
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  backend_.WaitDispatching([&] { return flag.load(); });
  setter.join();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(HeadlessThreadsTest, PostFromAnyThreadWaitsForDispatchPending) {
  EXPECT_TRUE(window_->Post(kWmUser, 1, 0));  // even from the owner: queued
  EXPECT_TRUE(seen_.empty());
  std::thread poster([&] {
    EXPECT_TRUE(window_->Post(kWmUser, 2, 0));
    EXPECT_TRUE(window_->Post(kWmUser, 3, 0));
  });
  poster.join();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(backend_.QueuedMessages(), 3u);
  backend_.DispatchPending();
  ASSERT_EQ(seen_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen_[i].wparam, i + 1);
    EXPECT_EQ(seen_[i].thread, std::this_thread::get_id());
  }
}

TEST_F(HeadlessThreadsTest, MessagesWaitForTheirOwnThreadOnly) {
  // A window of a second "user-interface" thread: this thread's dispatching
  // leaves its messages alone.
  std::atomic<Window*> other{nullptr};
  std::atomic<bool> quit{false};
  std::atomic<int> other_calls{0};
  std::thread other_ui([&] {
    Window* window = backend_.CreateTopLevel(L"Other", L"");
    window->SetHandler([&](Window&, uint32_t, uintptr_t, intptr_t) {
      ++other_calls;
      return intptr_t{5};
    });
    other = window;
    backend_.WaitDispatching([&] { return quit.load(); });
    backend_.DestroyWindow(window);
  });
  while (other.load() == nullptr) std::this_thread::yield();
  EXPECT_EQ(other.load()->Send(kWmUser, 0, 0), 5);  // dispatched over there
  EXPECT_EQ(other_calls.load(), 1);
  EXPECT_TRUE(other.load()->Post(kWmUser, 0, 0));
  backend_.DispatchPending();  // not ours
  quit = true;
  other_ui.join();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(HeadlessThreadsTest, DestroyDropsQueuedMessagesAndReleasesTheirSenders) {
  std::atomic<intptr_t> sent_result{-1};
  std::thread sender([&] { sent_result = window_->Send(kWmUser, 7, 7); });
  AwaitQueued(1);
  EXPECT_TRUE(window_->Post(kWmUser, 8, 0));
  EXPECT_EQ(backend_.QueuedMessages(), 2u);
  backend_.DestroyWindow(window_);
  sender.join();  // no deadlock: the sender got its answer
  EXPECT_EQ(sent_result.load(), 0);
  EXPECT_EQ(backend_.QueuedMessages(), 0u);
  backend_.DispatchPending();
  ASSERT_EQ(seen_.size(), 1u);  // only kWmDestroy reached the procedure
  EXPECT_EQ(seen_[0].message, kWmDestroy);
}

TEST_F(HeadlessThreadsTest, AProcedureThatDestroysItsWindowEndsTheWaitOfTheNextSender) {
  // The first message destroys the window; the second, queued behind it,
  // is dropped and its sender released.
  window_->SetHandler([this](Window& window, uint32_t message, uintptr_t wparam, intptr_t) {
    seen_.push_back({message, wparam, std::this_thread::get_id()});
    if (message == kWmUser) backend_.DestroyWindow(&window);
    return intptr_t{9};
  });
  std::atomic<intptr_t> first{-1}, second{-1};
  std::thread a([&] { first = window_->Send(kWmUser, 1, 0); });
  AwaitQueued(1);
  std::thread b([&] { second = window_->Send(kWmUser + 1, 2, 0); });
  AwaitQueued(2);
  backend_.DispatchPending();
  a.join();
  b.join();
  EXPECT_EQ(first.load(), 9);
  EXPECT_EQ(second.load(), 0);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].message, kWmUser);
  EXPECT_EQ(seen_[1].message, kWmDestroy);
}

TEST_F(HeadlessThreadsTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // The worker owns a window too; while this thread's handler sends to it,
  // the worker is itself blocked sending here, and answers meanwhile.
  std::atomic<Window*> worker_window{nullptr};
  std::atomic<bool> finished{false};
  std::atomic<std::thread::id> answered_on{};
  std::thread worker([&] {
    Window* mine = backend_.CreateTopLevel(L"Worker", L"");
    mine->SetHandler([&](Window&, uint32_t, uintptr_t, intptr_t) {
      answered_on = std::this_thread::get_id();
      return intptr_t{11};
    });
    worker_window = mine;
    EXPECT_EQ(window_->Send(kWmUser, 0, 0), 22);
    backend_.DestroyWindow(mine);
    finished = true;
  });
  window_->SetHandler([&](Window&, uint32_t, uintptr_t, intptr_t) {
    return worker_window.load()->Send(kWmUser, 0, 0) * 2;
  });
  backend_.WaitDispatching([&] { return finished.load(); });
  const std::thread::id worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(answered_on.load(), worker_id);
}

TEST_F(HeadlessThreadsTest, SendAndPostToAGoneWindowFail) {
  Window* child_form = backend_.CreateFromTemplate(DialogTemplate{}, window_, kWsChild, Rect{}, 3);
  std::atomic<bool> dying{false};
  // Sending to a window while its destruction runs answers 0 at once.
  child_form->SetHandler([&](Window& window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) {
      std::thread late([&] {
        EXPECT_EQ(window.Send(kWmUser, 0, 0), 0);
        EXPECT_FALSE(window.Post(kWmUser, 0, 0));
        dying = true;
      });
      late.join();
    }
    return intptr_t{0};
  });
  backend_.DestroyWindow(child_form);
  EXPECT_TRUE(dying);
}

TEST_F(HeadlessThreadsTest, AModalLoopDispatchesWhatAWorkerSent) {
  Window* dialog = backend_.CreateFromTemplate(DialogTemplate{}, window_, 0, Rect{}, 0);
  std::atomic<intptr_t> result{-1};
  std::thread worker([&] { result = window_->Send(kWmUser, 4, 2); });
  AwaitQueued(1);
  size_t seen_in_driver = 99;
  backend_.SetModalDriver([&](Window&) { seen_in_driver = seen_.size(); });
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
  worker.join();
  EXPECT_EQ(seen_in_driver, 0u);  // the driver ran first, then the loop dispatched
  EXPECT_EQ(result.load(), 6);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].thread, std::this_thread::get_id());
}

TEST_F(HeadlessThreadsTest, BoxesAndFileDialogsOfAWorkerAreToldOnItsThread) {
  struct Observer : HeadlessObserver {
    void OnMessageBox(const BoxRecord&) override { box_thread = std::this_thread::get_id(); }
    void OnFileDialog(const FileDialogRecord&) override {
      file_thread = std::this_thread::get_id();
    }
    std::thread::id box_thread, file_thread;
  } observer;
  backend_.SetObserver(&observer);
  backend_.QueueBoxAnswer(kIdCancel);
  backend_.QueueFileAnswer(L"/tmp/a.BAK");
  std::thread::id worker_id;
  int32_t answer = 0;
  std::optional<std::wstring> path;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    answer = backend_.MessageBox(window_, L"Port lost", L"Warning", kMbOkCancel | kMbIconWarning);
    path = backend_.FileDialog(nullptr, FileDialogSpec{});
  });
  worker.join();
  backend_.SetObserver(nullptr);
  EXPECT_EQ(answer, kIdCancel);
  EXPECT_EQ(path, std::optional<std::wstring>(L"/tmp/a.BAK"));
  EXPECT_EQ(observer.box_thread, worker_id);
  EXPECT_EQ(observer.file_thread, worker_id);
  ASSERT_EQ(backend_.Boxes().size(), 1u);
  EXPECT_EQ(backend_.Boxes()[0].owner, window_);
  EXPECT_TRUE(seen_.empty());  // a box dispatches nothing
}

TEST_F(HeadlessThreadsTest, MessageBoxesFromManyThreadsAreAllRecorded) {
  for (int i = 0; i < 40; ++i) backend_.QueueBoxAnswer(i % 2 == 0 ? kIdYes : kIdNo);
  std::vector<std::thread> threads;
  std::atomic<int> yes{0}, no{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const int32_t answer = backend_.MessageBox(nullptr, L"Reconnect?", L"Port", kMbYesNo);
        (answer == kIdYes ? yes : no)++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(yes.load(), 20);
  EXPECT_EQ(no.load(), 20);
  EXPECT_EQ(backend_.Boxes().size(), 40u);
  EXPECT_EQ(backend_.QueuedBoxAnswers(), 0u);
}

TEST(Backend, TheSystemsDefaultServesUntilAnotherIsInstalled) {
  Backend& fallback = GetBackend();
  EXPECT_EQ(&fallback, &DefaultBackend());
#ifdef _WIN32
  EXPECT_NE(dynamic_cast<Win32Backend*>(&fallback), nullptr);  // real windows
#else
  EXPECT_NE(dynamic_cast<HeadlessBackend*>(&fallback), nullptr);
#endif
  HeadlessBackend mine;
  {
    ScopedBackend scope(mine);
    EXPECT_EQ(&GetBackend(), &mine);
    HeadlessBackend inner;
    Backend* before = InstallBackend(&inner);
    EXPECT_EQ(before, &mine);
    EXPECT_EQ(&GetBackend(), &inner);
    InstallBackend(before);
    // Readable from any thread.
    Backend* seen = nullptr;
    std::thread reader([&] { seen = &GetBackend(); });
    reader.join();
    EXPECT_EQ(seen, &mine);
  }
  EXPECT_EQ(&GetBackend(), &fallback);
  InstallBackend(nullptr);
  EXPECT_EQ(&GetBackend(), &fallback);
}

}  // namespace
}  // namespace kq::platform::ui
