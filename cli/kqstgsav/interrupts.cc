#include "cli/kqstgsav/interrupts.h"

#include "platform/signals.h"
#include "platform/thread.h"

namespace kq::cli {
namespace {

// How often the watching thread looks whether it should end; a request
// itself wakes it at once.
constexpr int32_t kLookMs = 50;

}  // namespace

InterruptWatch::InterruptWatch(Handler handler) : handler_(std::move(handler)) {
  if (!platform::InstallTerminationHandlers()) return;
  thread_ = platform::Thread::Create([this]() -> uint32_t {
    while (!done_) {
      if (platform::WaitForTerminationSignal(kLookMs)) handler_(++count_);
    }
    return 0;
  });
  if (thread_) thread_->Resume();
}

InterruptWatch::~InterruptWatch() {
  done_ = true;
  if (thread_) thread_->Wait(-1);
}

}  // namespace kq::cli
