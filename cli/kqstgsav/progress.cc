#include "cli/kqstgsav/progress.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/thread.h"

namespace kq::cli {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMaxBar = 30;
constexpr int kMinBar = 10;
// The columns kept for the text beside the bar (a wait's text with the time).
constexpr int kTextRoom = 76;

const char* EndWord(ProgressEnd end) {
  switch (end) {
    case ProgressEnd::kDone: return "done";
    case ProgressEnd::kFailed: return "failed";
    case ProgressEnd::kInterrupted: return "interrupted";
  }
  return "done";
}

// At most `n` columns of `s` (UTF-8 continuation bytes take none).
std::string FitColumns(const std::string& s, size_t n) {
  size_t columns = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A continuation byte belongs to the character before it, so the cut falls only in front of a
    // new character. With n = 1, a two-byte letter followed by "b" keeps both bytes of the letter
    // and drops the "b".
    if ((c & 0xC0) == 0x80) continue;
    if (columns == n) return s.substr(0, i);
    ++columns;
  }
  return s;
}

}  // namespace

std::string FormatElapsed(uint64_t ms) {
  // Part seconds are dropped: 65900 ms gives 65 s and "1:05", and 3725000 ms gives 3725 s and
  // "1:02:05".
  const uint64_t s = ms / 1000;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

ProgressReporter::ProgressReporter(std::ostream& err, ProgressStyle style, int columns)
    : err_(err),
      style_(style),
      columns_(columns > 0 ? columns : kDefaultColumns),
      start_tick_(platform::TickCount()) {}

void ProgressReporter::Update(int32_t permille, const std::string& step) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  permille_ = std::clamp(permille, 0, 1000);
  step_ = step;
  wait_.reset();
  DrawLocked(nullptr);
}

void ProgressReporter::BeginWait(int32_t permille, const std::string& what,
                                 uint32_t gives_up_after_s) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  permille_ = std::clamp(permille, 0, 1000);
  step_ = what;
  // The time waited counts from this tick. The limit is only shown; nothing here ends the wait
  // when it is reached.
  wait_ = Wait{what, platform::TickCount(), gives_up_after_s};
  DrawLocked(nullptr);
}

void ProgressReporter::SetNote(const std::string& note) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  note_ = note;
  // DrawLocked prints no note in the lines style and skips an unchanged step, so the note gets its
  // own line here. Removing a note prints nothing.
  if (style_ == ProgressStyle::kLines && !note.empty()) {
    fmt::print(err_, "progress {:3}% {}: {}\n", permille_ / 10, step_, note);
    err_.flush();
  } else if (style_ == ProgressStyle::kBar || style_ == ProgressStyle::kJson) {
    DrawLocked(nullptr);
  }
}

void ProgressReporter::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the bar shows time passing; lines and JSON change with the steps.
  if (finished_ || style_ != ProgressStyle::kBar || !drawn_) return;
  DrawLocked(nullptr);
}

void ProgressReporter::Finish(ProgressEnd end) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  // Only a done run jumps to 100% and drops its wait. A failed or interrupted one keeps both, so
  // its last JSON object still carries the wait's time and limit.
  if (end == ProgressEnd::kDone) {
    permille_ = 1000;
    step_ = "done";
    wait_.reset();
  }
  note_.clear();
  // A run that drew nothing (it ended before its first step) draws nothing.
  if (drawn_ || style_ == ProgressStyle::kJson) DrawLocked(EndWord(end));
  finished_ = true;
}

int32_t ProgressReporter::permille() const {
  std::lock_guard<std::mutex> lock(mu_);
  return permille_;
}

std::string ProgressReporter::step() const {
  std::lock_guard<std::mutex> lock(mu_);
  return step_;
}

std::string ProgressReporter::ElapsedLocked() const {
  // Both ticks are unsigned 32-bit values, so the difference stays right when the counter wraps
  // once between them.
  return FormatElapsed(platform::TickCount() - start_tick_);
}

void ProgressReporter::DrawLocked(const char* end) {
  const int32_t percent = permille_ / 10;
  const uint32_t now = platform::TickCount();
  switch (style_) {
    case ProgressStyle::kNone:
      return;
    case ProgressStyle::kJson: {
      nlohmann::ordered_json j;
      j["progress"] = permille_;
      j["step"] = step_;
      j["waited_ms"] = wait_ ? nlohmann::ordered_json(now - wait_->started_tick)
                             : nlohmann::ordered_json(nullptr);
      j["gives_up_s"] = wait_ ? nlohmann::ordered_json(wait_->gives_up_after_s)
                              : nlohmann::ordered_json(nullptr);
      j["note"] = note_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(note_);
      j["end"] = end != nullptr ? nlohmann::ordered_json(end) : nlohmann::ordered_json(nullptr);
      // Only changes are written; the time waited alone is not a change.
      nlohmann::ordered_json key = j;
      key.erase("waited_ms");
      std::string text = key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (text == last_json_) return;
      last_json_ = std::move(text);
      err_ << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      err_.flush();
      drawn_ = true;
      return;
    }
    case ProgressStyle::kLines: {
      if (end != nullptr) {
        if (end == std::string("done")) {
          fmt::print(err_, "progress 100% done in {}\n", ElapsedLocked());
        } else {
          fmt::print(err_, "progress {:3}% {}: {} after {}\n", percent, step_, end,
                     ElapsedLocked());
        }
        err_.flush();
        return;
      }
      // One line per step: a log or a mail from cron reads each once.
      if (drawn_ && step_ == last_line_step_) return;
      last_line_step_ = step_;
      if (wait_) {
        fmt::print(err_, "progress {:3}% {} (gives up after {} s)\n", percent, step_,
                   wait_->gives_up_after_s);
      } else {
        fmt::print(err_, "progress {:3}% {}\n", percent, step_);
      }
      err_.flush();
      drawn_ = true;
      return;
    }
    case ProgressStyle::kBar: {
      std::string text = fmt::format("{:3}% {}", percent, step_);
      // A run that ended in a wait ended that wait: its time no longer counts.
      const bool ended_badly = end != nullptr && end != std::string("done");
      if (wait_ && !ended_badly) {
        text += fmt::format("  {} s (gives up after {} s)", (now - wait_->started_tick) / 1000,
                            wait_->gives_up_after_s);
      }
      if (ended_badly) text += fmt::format(": {}", end);
      if (!note_.empty()) text += fmt::format(" ({})", note_);
      text += "  " + ElapsedLocked();
      // The line never reaches the last column, so the terminal never wraps
      // it (a wrapped line could not be redrawn in place). The bar's width
      // depends on the terminal alone, so it does not jump between steps; a
      // line too long with it goes without it, then is cut.
      const int room = std::max(columns_ - 1, 1);
      const int bar = std::clamp(room - kTextRoom, kMinBar, kMaxBar);
      const int filled = permille_ * bar / 1000;
      std::string line = fmt::format("[{}{}] {}", std::string(filled, '#'),
                                     std::string(bar - filled, '.'), text);
      if (static_cast<int>(line.size()) > room) line = text;
      line = FitColumns(line, static_cast<size_t>(room));
      err_ << "\r" << line << "\x1b[K";
      if (end != nullptr) err_ << "\n";
      err_.flush();
      drawn_ = true;
      return;
    }
  }
}

struct ProgressTicker::State {
  platform::Event stop{true};
  std::unique_ptr<platform::Thread> thread;
};

ProgressTicker::ProgressTicker(ProgressReporter& reporter, ProgressStyle style) {
  if (style != ProgressStyle::kBar) return;
  state_ = std::make_unique<State>();
  // The thread uses this plain pointer, which stays valid because the destructor waits for the
  // thread before state_ is freed.
  State* state = state_.get();
  state->thread = platform::Thread::Create([state, &reporter]() -> uint32_t {
    while (state->stop.Wait(1000) == platform::WaitResult::kTimedOut) reporter.Tick();
    return 0;
  });
  if (state->thread) state->thread->Resume();
}

ProgressTicker::~ProgressTicker() {
  if (!state_) return;
  // Stop must be set before the wait, which has no time limit: the thread leaves its loop only
  // once the event is set.
  state_->stop.Set();
  if (state_->thread) state_->thread->Wait(-1);
}

}  // namespace kq::cli
