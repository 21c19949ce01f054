// Progress of a long command on standard error, in one of three forms:
//
// - on a terminal, a bar redrawn in place with the percent, the step, the
//   time since the start and, during a wait for the printer, how long it has
//   waited and when it gives up:
//     [#########.........]  90% waiting for the printer to restart  4 s (gives up after 60 s)  0:37
// - otherwise (asked for with --progress) a plain line when the step changes;
// - for a parent process (fleet), one JSON object per line and change:
//     {"progress":900,"step":"...","waited_ms":0,"gives_up_s":60,"note":null,"end":null}
//   (`gives_up_s` null outside a wait; `note` as SetNote gave it; `end`
//   "done", "failed" or "interrupted" on the last line).
//
// Times come from the installed clock (platform/clock.h), so a test drives
// them with a manual clock.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "platform/clock.h"

namespace kq::cli {

enum class ProgressStyle { kNone, kBar, kLines, kJson };

// How a run ended, for the last drawing of its progress.
enum class ProgressEnd { kDone, kFailed, kInterrupted };

class ProgressReporter {
 public:
  // `columns`: the terminal's width for the bar (0: 80).
  ProgressReporter(std::ostream& err, ProgressStyle style, int columns = 0);

  // Shows `permille` (0..1000) and the step's name; ends a wait.
  void Update(int32_t permille, const std::string& step);
  // A wait for the printer begins at `permille`: `what` is shown with the
  // time waited so far and the limit after which the command gives up.
  void BeginWait(int32_t permille, const std::string& what, uint32_t gives_up_after_s);
  // A short note after the step (e.g. that a stop was asked for); empty
  // removes it.
  void SetNote(const std::string& note);
  // Time has passed (a mandated wait slept): the bar is redrawn.
  void Tick();
  // The last drawing: done shows 100%; a failed or interrupted run stays at
  // the step and percent it reached, marked so. Nothing is drawn after it.
  void Finish(ProgressEnd end);

  // What is shown now (for a message about where a run stopped).
  int32_t permille() const;
  std::string step() const;

 private:
  struct Wait {
    std::string what;
    uint32_t started_tick;
    uint32_t gives_up_after_s;
  };
  void DrawLocked(const char* end);
  std::string ElapsedLocked() const;

  mutable std::mutex mu_;
  std::ostream& err_;
  ProgressStyle style_;
  int columns_;
  uint32_t start_tick_;
  bool drawn_ = false;
  bool finished_ = false;
  int32_t permille_ = 0;
  std::string step_;
  std::string note_;
  std::optional<Wait> wait_;
  std::string last_line_step_;
  std::string last_json_;
};

// Redraws a bar every second of real time while it lives, so that the time
// shown moves on while the program waits for a printer's reply (a query may
// take seconds). Does nothing for the other forms.
class ProgressTicker {
 public:
  ProgressTicker(ProgressReporter& reporter, ProgressStyle style);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A clock that forwards to another and adds up the time slept, so that a
// command can tell its mandated waits from its own work. After each sleep
// it lets the progress reporter redraw (the time shown moved on).
class CountingClock : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  uint32_t TickCount() override { return inner_.TickCount(); }
  int64_t Seconds() override { return inner_.Seconds(); }
  platform::LocalTime Now() override { return inner_.Now(); }
  void Sleep(uint32_t ms) override {
    slept_ms_ += ms;
    inner_.Sleep(ms);
    if (ProgressReporter* r = reporter_.load()) r->Tick();
  }
  uint64_t slept_ms() const { return slept_ms_; }
  void set_reporter(ProgressReporter* reporter) { reporter_ = reporter; }

 private:
  platform::Clock& inner_;
  std::atomic<uint64_t> slept_ms_{0};
  std::atomic<ProgressReporter*> reporter_{nullptr};
};

// "M:SS" (or "H:MM:SS") for a span of milliseconds.
std::string FormatElapsed(uint64_t ms);

}  // namespace kq::cli
