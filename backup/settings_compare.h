// The settings of a settings block as values by setting, and the
// comparisons built on them: two sides setting by setting, what a restore
// would change on a printer, the interface settings a clone leaves out, and
// a digest that identifies a set of settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "backup/settings_block.h"

namespace kq::backup {

// One setting's readable value, as the settings block decoder gives it.
struct SettingValue {
  std::string name;   // the row's name ("memory switch 05")
  std::string value;  // "00101000", "12", "\"abc\"", ...

  bool operator==(const SettingValue&) const = default;
};

// The settings a block sets, keyed by the row's place in the setting table,
// so that two sides line up and iterate in table order.
using SettingValues = std::map<size_t, SettingValue>;

// The settings that `commands` set. A setting set twice counts with its last
// value, as the printer keeps it; fixed commands (entering and leaving
// setting mode, emptying a table) are not settings and are left out.
SettingValues ValuesOf(const std::vector<SettingCommand>& commands);
SettingValues ValuesOf(std::span<const uint8_t> block);

// True for the rows of the interface settings (the set commands 1D 28 45 ..
// 0D nn: texts 31, 41, 49, values 52..58, texts 5C), which carry a
// printer's own names and addresses.
bool IsInterfaceSetting(const SettingRow& row);

// `values` without the interface settings.
SettingValues WithoutInterfaceSettings(SettingValues values);
// `block` without the commands of the interface settings. Every other byte
// (entering and leaving setting mode included) stays, in its order.
std::vector<uint8_t> WithoutInterfaceSettings(std::span<const uint8_t> block);

// A setting in which two sides differ; a side that does not set it has no
// value.
struct SettingDifference {
  std::string name;
  std::optional<std::string> left;
  std::optional<std::string> right;

  bool operator==(const SettingDifference&) const = default;
};

// Every setting in which `left` and `right` differ, in table order: set by
// one side only, or set by both with other values.
std::vector<SettingDifference> CompareSettings(const SettingValues& left,
                                               const SettingValues& right);

// What restoring `wanted` (a file's settings) would change on a printer that
// holds `held`: each setting that both set with other values, in table
// order, as {name, held value, wanted value}. A setting the printer does not
// report is not listed: the printer lacks that optional function (or the
// host's filters leave its query out), so a restore cannot change it either.
// Settings the printer holds that `wanted` does not set are left as they are
// by a restore and are not listed.
std::vector<SettingDifference> SettingsToChange(const SettingValues& held,
                                                const SettingValues& wanted);

// The SHA-256 of `values` in canonical form, as 64 lower-case hexadecimal
// digits: for each setting in table order its name, a byte 00, its value and
// a byte 0A. Two printers (or files) whose settings read the same have the
// same digest.
std::string SettingsDigest(const SettingValues& values);

}  // namespace kq::backup
