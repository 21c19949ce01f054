#include "cli/kqstgsav/interrupts.h"

#include <atomic>

#include "cli/common/exit_codes.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace kq::cli {
namespace {

// How often the watching thread looks whether it should end; a request
// itself wakes it at once.
constexpr int32_t kLookMs = 50;

// The exit code of the first request taken (0: none yet).
std::atomic<int> g_first_exit_code{0};

}  // namespace

InterruptWatch::InterruptWatch(Handler handler) : handler_(std::move(handler)) {
  if (!platform::InstallTerminationHandlers()) return;
  thread_ = platform::Thread::Create([this]() -> uint32_t {
    while (!done_) {
      int signal = 0;
      if (platform::WaitForTerminationSignal(kLookMs, &signal)) {
        int none = 0;
        g_first_exit_code.compare_exchange_strong(none, ExitCodeOfSignal(signal));
        handler_(++count_);
      }
    }
    return 0;
  });
  if (thread_) thread_->Resume();
}

InterruptWatch::~InterruptWatch() {
  done_ = true;
  if (thread_) thread_->Wait(-1);
}

int InterruptWatch::ExitCode() {
  const int code = g_first_exit_code;
  return code != 0 ? code : kExitInterrupted;
}

}  // namespace kq::cli
