// Checking that a printer holds the settings of a settings block, and the
// clone copy of a backup file that leaves the printer's own identity (its
// interface settings) alone.
#pragma once

#include "cli/common/exit_codes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "hostapi/host_record.h"

namespace kq::platform {
class TempDir;
}

namespace kq::cli {

// Exit code of `restore --verify` and `backup --verify` when the printer does
// not hold a setting of the file (or the written file does not hold what it
// should). Scripts rely on it: keep its value.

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

// The mismatches on one line: "memory switch 05 (printer 00000000, file
// 10100000); ...".
std::string DescribeMismatches(const Verification& v);
// {"checked": N, "not_taken": [{"name", "file", "printer"}...]} and, for a
// failed query, "query_failed": NAME.
nlohmann::ordered_json VerificationToJson(const Verification& v);

// The settings block of the backup file at `path`; empty when the file has
// none or its blocks cannot be read.
std::vector<uint8_t> ReadSettingsBlock(const std::wstring& path);

// True for the rows of the interface settings (the set commands 1D 28 45 ..
// 0D nn: texts 31, 41, 49, values 52..58, texts 5C), which carry a printer's
// own names and addresses.
bool IsInterfaceSetting(const backup::SettingRow& row);

// `block` without the commands of the interface settings. Every other byte
// (entering and leaving setting mode included) stays, in its order.
std::vector<uint8_t> WithoutInterfaceSettings(std::span<const uint8_t> block);

// A copy of a backup file without the interface settings, for restoring a
// template printer's backup onto another printer: same header (settings size
// and checksum made to fit), same logo block, the filtered settings block.
// It lives in a temporary folder of its own, removed with the object.
class CloneCopy {
 public:
  CloneCopy();
  ~CloneCopy();
  CloneCopy(const CloneCopy&) = delete;
  CloneCopy& operator=(const CloneCopy&) = delete;

  // Writes the copy of the backup at `source`. False with a one-line
  // `*error` when the source cannot be read or the copy cannot be written.
  bool Create(const std::wstring& source, std::string* error);

  const std::wstring& path() const { return path_; }
  // The settings block of the copy (empty when the source has none).
  const std::vector<uint8_t>& settings() const { return settings_; }

 private:
  std::unique_ptr<platform::TempDir> folder_;
  std::wstring path_;
  std::vector<uint8_t> settings_;
};

}  // namespace kq::cli
