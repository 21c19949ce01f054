// Reading a settings block back: which setting commands it holds and the
// values they set, for inspection and comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backup/setting_table.h"

namespace kq::backup {

struct SettingCommand {
  const SettingRow* row = nullptr;  // the table row whose set command this is
  std::string name;                 // RowName of the row
  std::string value;                // readable value ("00101000", "12", "\"abc\"", "cleared")
  size_t offset = 0;                // where the command starts in the block
  size_t length = 0;                // its length in bytes
};

struct DecodedBlock {
  std::vector<SettingCommand> commands;  // recognised commands, in block order
  size_t unrecognised_bytes = 0;         // bytes that belong to no known command
};

// Splits a settings block into the table's set commands. Never reads past the
// block; bytes that match no command are counted and skipped.
DecodedBlock DecodeSettingsBlock(std::span<const uint8_t> block);

// True when the last command of `decoded` (the block of `block_size` bytes)
// is the one that leaves setting mode, and nothing follows it: sent, the
// block leaves the printer out of setting mode and restarting. A block that
// does not end so would leave the printer in setting mode.
bool EndsSettingMode(const DecodedBlock& decoded, size_t block_size);
bool EndsSettingMode(std::span<const uint8_t> block);

}  // namespace kq::backup
