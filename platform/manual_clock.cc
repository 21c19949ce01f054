// The test clock.
#include "platform/manual_clock.h"

#include <algorithm>
#include <numeric>

namespace kq::platform {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// The millisecond of the starting local time, 2026-01-02 03:04:05.006.
constexpr int kStartMillisecond = 6;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. 2026-01-02 becomes year 2025, era 5, day 307 of that year, and comes out
  // as day 20455.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. mp counts months from March, so 10 and 11 are January and
// February, and the year goes up by one for them.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

int64_t ToMs(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay +
         ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.millisecond;
}

LocalTime FromMs(int64_t ms) {
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Division truncates toward zero, so times before 1970 need a step down: -1 ms becomes day -1
  // with 86399999 ms, the last millisecond of 1969-12-31.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  LocalTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.second = static_cast<int>(rest % 60);
  rest /= 60;
  t.minute = static_cast<int>(rest % 60);
  t.hour = static_cast<int>(rest / 60);
  return t;
}

}  // namespace

ManualClock::ManualClock(uint32_t start_tick, int64_t start_seconds)
    : start_tick_(start_tick),
      start_seconds_(start_seconds),
      start_local_{2026, 1, 2, 3, 4, 5, kStartMillisecond} {}

uint32_t ManualClock::TickCount() {
  std::lock_guard<std::mutex> lock(mu_);
  // The cast and the sum wrap at 2^32, while elapsed_ms_ itself keeps the full 64-bit count.
  return start_tick_ + static_cast<uint32_t>(elapsed_ms_);
}

// The starting 6 ms count toward the first second, so the value goes up after 994 ms of virtual
// time, not 1000.
int64_t ManualClock::Seconds() {
  std::lock_guard<std::mutex> lock(mu_);
  // Whole seconds move together with the local time's.
  return start_seconds_ + static_cast<int64_t>((kStartMillisecond + elapsed_ms_) / 1000);
}

LocalTime ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  // elapsed_ms_ only grows, so the unsigned difference cannot go below zero.
  return FromMs(ToMs(start_local_) + static_cast<int64_t>(elapsed_ms_ - local_set_at_ms_));
}

void ManualClock::Sleep(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // The record and the advance share one lock, so no reader sees one without the other.
  waits_.push_back(ms);
  elapsed_ms_ += ms;
}

void ManualClock::Advance(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  elapsed_ms_ += ms;
}

void ManualClock::SetLocalTime(const LocalTime& t) {
  std::lock_guard<std::mutex> lock(mu_);
  start_local_ = t;
  local_set_at_ms_ = elapsed_ms_;
}

std::vector<uint32_t> ManualClock::Waits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waits_;
}

uint64_t ManualClock::TotalSlept() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
  return std::accumulate(waits_.begin(), waits_.end(), uint64_t{0});
}

void ManualClock::ClearWaits() {
  std::lock_guard<std::mutex> lock(mu_);
  waits_.clear();
}

// A divisor of 0 is taken as 1, which makes the real sleep as long as the virtual one and keeps
// RealShare from dividing by zero.
PacedClock::PacedClock(uint32_t divisor, uint32_t start_tick, int64_t start_seconds)
    : ManualClock(start_tick, start_seconds), divisor_(divisor == 0 ? 1 : divisor) {}

uint32_t PacedClock::RealShare(uint32_t ms) const {
  if (ms == 0) return 0;
  // With divisor 100, 1000 ms gives 10 ms, and 50 ms gives 1 instead of 0.
  return std::max<uint32_t>(1, ms / divisor_);
}

void PacedClock::Sleep(uint32_t ms) {
  // Virtual time has moved by the full wait before the real sleep starts.
  ManualClock::Sleep(ms);
  // Outside the virtual clock's lock: other threads keep reading the time.
  const uint32_t real = RealShare(ms);
  if (real > 0) SystemClock().Sleep(real);
}

}  // namespace kq::platform
