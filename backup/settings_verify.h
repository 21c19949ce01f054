// Checking, query by query, that a printer holds the settings of a settings
// block: the verification after a restore and of a written backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostapi/host_record.h"

namespace kq::backup {

// One setting the printer does not hold as the block sets it.
struct SettingMismatch {
  std::string name;    // the row's name ("memory switch 05")
  std::string wanted;  // the value the block sets
  std::string held;    // the printer's value; "(not reported)" when its reply gives none
};

struct Verification {
  bool answered = true;      // false: a query could not be exchanged with the printer
  std::string failed_query;  // then: the setting whose query failed
  size_t checked = 0;        // settings compared
  std::vector<SettingMismatch> mismatches;

  bool Passed() const { return answered && mismatches.empty(); }
};

// Queries, on the printer of `host` (its port open), every setting that
// `block` sets, composes the setting's command again from the reply and
// compares it with the block's command byte for byte. Entering and leaving
// setting mode are not settings and are passed over; when the block sets a
// setting twice, its last command counts. Stops at the first query that
// cannot be exchanged.
Verification VerifySettings(const hostapi::HostRecord& host, std::span<const uint8_t> block);

}  // namespace kq::backup
