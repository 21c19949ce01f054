// Progress of a long command on standard error: a bar redrawn in place on a
// terminal, plain lines otherwise, nothing with --quiet.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/clock.h"

namespace kq::cli {

class ProgressReporter {
 public:
  ProgressReporter(std::ostream& err, bool terminal, bool quiet);
  // Shows `permille` (0..1000) and the step's name. Plain lines are written
  // when the step changes or another tenth is reached.
  void Update(int32_t permille, const std::string& step);
  // Ends the bar's line.
  void Finish();

 private:
  std::mutex mu_;
  std::ostream& err_;
  bool terminal_;
  bool quiet_;
  bool drawn_ = false;
  int32_t last_tenth_ = -1;
  std::string last_step_;
};

// A clock that forwards to another and adds up the time slept, so that a
// command can tell its mandated waits from its own work.
class CountingClock : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  uint32_t TickCount() override { return inner_.TickCount(); }
  int64_t Seconds() override { return inner_.Seconds(); }
  platform::LocalTime Now() override { return inner_.Now(); }
  void Sleep(uint32_t ms) override {
    slept_ms_ += ms;
    inner_.Sleep(ms);
  }
  uint64_t slept_ms() const { return slept_ms_; }

 private:
  platform::Clock& inner_;
  std::atomic<uint64_t> slept_ms_{0};
};

}  // namespace kq::cli
