// What the frame's tests share: a host made of headless windows that answers
// the host messages the way the plug-in host does, a host plug-in record with
// its lock, and language files written into a temporary folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_messages.h"
#include "hostapi/host_record.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui/backend.h"
#include "platform/ui/headless.h"
#include "platform/ui/window.h"

namespace kq::testing {

// True when a thread other than the caller cannot enter `lock` right now.
inline bool HeldElsewhere(platform::CriticalSection& lock) {
  bool entered = false;
  std::thread probe([&] {
    entered = lock.TryEnter();
    if (entered) lock.Leave();
  });
  probe.join();
  return !entered;
}

// A host plug-in record on the heap (it is large), with the host's lock
// handed over as a native critical section, as a host does.
struct TestRecord {
  TestRecord() : record(new hostapi::HostRecord{}) {
    record->pLock = lock.Native();
    record->nLanguageId = 0x0409;
    platform::CopyToField(record->szLanguageCode, hostapi::kTextChars, L"0409");
  }
  void SetLanguageFolder(const std::wstring& folder) {
    platform::CopyToField(record->szLanguageFolder, hostapi::kTextChars, folder);
  }
  std::wstring LanguageCode() const {
    return platform::FromField(record->szLanguageCode, hostapi::kTextChars);
  }

  platform::CriticalSection lock;
  std::unique_ptr<hostapi::HostRecord> record;
};

// The host: its main window (target of the host messages), the window that
// parents the module's views, and a progress window. Everything the windows
// receive is recorded with the receiving thread.
//
// kMsgHostState fills in `state`; kMsgOpenProgress answers the progress
// window's native handle (0 with `refuse_progress`); kMsgWaitWorker waits,
// dispatching, until the native thread handle of the start record is
// signalled, as the host does, and tests the native event handle afterwards.
// kWmClose is recorded and nothing else happens.
class TestHost {
 public:
  struct Message {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    std::thread::id thread;
  };
  // What kMsgWaitWorker saw.
  struct WaitSeen {
    int32_t operation = 0;
    int32_t one = 0;
    bool thread_set = false;
    bool event_set = false;            // an event handle was there
    bool lock_held = false;            // no other thread could enter the lock
    bool event_signalled_after = false;  // the event was set once the worker ended
    bool worker_done_after = false;      // `worker_done` held once the wait ended
  };

  TestHost(platform::ui::Backend& backend, platform::CriticalSection* lock)
      : backend_(backend), lock_(lock) {
    window = backend.CreateTopLevel(L"KqHostMain", L"Host");
    parent = backend.CreateTopLevel(L"KqHostViewArea", L"View area");
    progress = backend.CreateTopLevel(L"KqHostProgress", L"Progress");
    parent->Move(platform::ui::Rect{0, 0, 640, 480}, false);
    window->SetHandler([this](platform::ui::Window& w, uint32_t message, uintptr_t wparam,
                              intptr_t lparam) { return OnHost(w, message, wparam, lparam); });
    progress->SetHandler([this](platform::ui::Window& w, uint32_t message, uintptr_t wparam,
                                intptr_t lparam) -> intptr_t {
      if (message == hostapi::kMsgProgress) {
        std::lock_guard<std::mutex> lock(mu_);
        progress_messages.push_back({message, wparam, lparam, std::this_thread::get_id()});
        return 0;
      }
      return w.DefaultProcessing(message, wparam, lparam);
    });
  }
  ~TestHost() {
    backend_.DestroyWindow(progress);
    backend_.DestroyWindow(parent);
    backend_.DestroyWindow(window);
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The numbers of the messages the main window received, in order.
  std::vector<uint32_t> MessageNumbers() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint32_t> numbers;
    for (const Message& m : host_messages) numbers.push_back(m.message);
    return numbers;
  }
  size_t Count(uint32_t message) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const Message& m : host_messages) n += m.message == message ? 1 : 0;
    return n;
  }
  std::vector<Message> ProgressMessages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return progress_messages;
  }

  platform::ui::Window* window = nullptr;
  platform::ui::Window* parent = nullptr;
  platform::ui::Window* progress = nullptr;
  int32_t state = 0;
  bool fill_state = true;
  bool refuse_progress = false;
  bool wait_for_worker = true;  // false: kMsgWaitWorker answers at once
  bool lock_held_at_open = false;
  std::function<bool()> worker_done;  // asked once kMsgWaitWorker has waited
  WaitSeen wait_seen;
  std::vector<Message> host_messages;
  std::vector<Message> progress_messages;

 private:
  intptr_t OnHost(platform::ui::Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      host_messages.push_back({message, wparam, lparam, std::this_thread::get_id()});
    }
    switch (message) {
      case hostapi::kMsgHostState:
        if (fill_state) *reinterpret_cast<int32_t*>(wparam) = state;
        return 0;
      case hostapi::kMsgOpenProgress:
        lock_held_at_open = lock_ != nullptr && HeldElsewhere(*lock_);
        return refuse_progress ? 0 : reinterpret_cast<intptr_t>(progress->NativeHandle());
      case hostapi::kMsgWaitWorker: {
        const auto* start = reinterpret_cast<const hostapi::WorkerStartRecord*>(wparam);
        wait_seen.operation = start->operation;
        wait_seen.one = start->one;
        void* thread = *start->thread;
        void* event = *start->event;
        wait_seen.thread_set = thread != nullptr;
        wait_seen.event_set = event != nullptr;
        wait_seen.lock_held = lock_ != nullptr && HeldElsewhere(*lock_);
        if (thread != nullptr && wait_for_worker) {
          backend_.WaitDispatching([thread] {
            return platform::WaitForNativeHandle(thread, 0) != platform::WaitResult::kTimedOut;
          });
        }
        wait_seen.event_signalled_after =
            wait_for_worker &&
            platform::WaitForNativeHandle(event, 0) == platform::WaitResult::kSignalled;
        wait_seen.worker_done_after = worker_done && worker_done();
        return 0;
      }
      case platform::ui::kWmClose:
        return 0;
      default:
        return w.DefaultProcessing(message, wparam, lparam);
    }
  }

  platform::ui::Backend& backend_;
  platform::CriticalSection* lock_;
  mutable std::mutex mu_;
};

// Writes a language file `name` (e.g. L"0409.DAT") with `text` into
// `folder`.
inline bool WriteLanguageFile(const std::wstring& folder, const std::wstring& name,
                              const std::string& text) {
  return platform::WriteFileAtomically(platform::JoinPath(folder, name), text);
}

// The closing and English notices of the language loading.
inline constexpr wchar_t kClosingNotice[] =
    L"Could not find the required files.\nClosing application.";
inline constexpr wchar_t kEnglishNotice[] =
    L"Could not find the required files.\nDisplaying the screen in English.";
inline constexpr wchar_t kCaption[] = L"KQ-v42 Utility";

}  // namespace kq::testing
