#include "cli/kqstgsav/progress.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>

namespace kq::cli {

ProgressReporter::ProgressReporter(std::ostream& err, bool terminal, bool quiet)
    : err_(err), terminal_(terminal), quiet_(quiet) {}

void ProgressReporter::Update(int32_t permille, const std::string& step) {
  if (quiet_) return;
  std::lock_guard<std::mutex> lock(mu_);
  permille = std::clamp(permille, 0, 1000);
  const int32_t percent = permille / 10;
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    fmt::print(err_, "\r[{}{}] {:3}% {:<28}", std::string(filled, '#'),
               std::string(kWidth - filled, ' '), percent, step);
    err_.flush();
    drawn_ = true;
    return;
  }
  const int32_t tenth = permille / 100;
  if (step == last_step_ && tenth == last_tenth_) return;
  last_step_ = step;
  last_tenth_ = tenth;
  fmt::print(err_, "progress {:3}% {}\n", percent, step);
}

void ProgressReporter::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (drawn_) err_ << "\n";
  drawn_ = false;
}

}  // namespace kq::cli
