// Interrupts (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break and closing the
// console on Windows) during a
// command that talks to a printer. While a watch is alive a termination
// request no longer ends the process at once: the watch's thread counts the
// requests and calls the handler with the count (1 for the first), from its
// own thread. The handler decides: the first usually asks the engine to stop
// at its next safe point (backup/stop_request.h), a second may end the
// process at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace kq::platform {
class Thread;
}

namespace kq::cli {

class InterruptWatch {
 public:
  using Handler = std::function<void(int count)>;
  // Installs the termination handlers (once per process) and starts
  // watching. Without handlers (the system refused) it watches nothing.
  explicit InterruptWatch(Handler handler);
  // Stops watching; a request that arrives afterwards is kept for the next
  // watch or wait.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // How many requests came so far.
  int count() const { return count_; }

  // The exit code of the process's first request that any watch took: 128 +
  // its signal (129 SIGHUP, 130 SIGINT, 143 SIGTERM); 130 before any came.
  static int ExitCode();

 private:
  Handler handler_;
  std::atomic<bool> done_{false};
  std::atomic<int> count_{0};
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace kq::cli
