// What a backup file holds, read offline: the facts `info` prints and the
// other commands report beside their results.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_file.h"
#include "backup/settings_block.h"

namespace kq::cli {

struct BackupFacts {
  std::optional<backup::Header> header;        // set once the header could be read
  std::optional<uint32_t> checksum_computed;   // set once the blocks could be read
  std::vector<backup::SettingCommand> commands;
  size_t unrecognised_bytes = 0;
  int exit_code = 0;     // 0, kExitFileError, kExitNotUsable or kExitChecksum
  // The engine's code for a non-zero exit code: the reader's own code for a
  // file that cannot be read (-1, -3, -4, ...), kErrNotUsable otherwise.
  int32_t result = 0;
  std::string message;   // one line, for a non-zero exit code
};

// Reads and judges the file at `path_utf8` (backup/backup_inspection.h);
// never throws, never allocates more than the file holds.
BackupFacts InspectBackup(const std::string& path_utf8);

// The facts as one JSON object (keys model, id_a, date, id_e, logo_kind,
// logo_size, has_settings, settings_size, checksum_stored,
// checksum_computed, checksum_ok, commands, unrecognised_bytes; an "error"
// object for a missing or unusable file).
nlohmann::ordered_json FactsToJson(const BackupFacts& facts);

// The `cause` word of a verdict: "file", "bad_file", "checksum"; empty for a
// sound file.
std::string_view FactsCauseWord(const BackupFacts& facts);

// A header text for display: the Windows-1252 bytes without their final
// "\r\n", as UTF-8, control characters escaped (Escaped).
std::string DisplayText(std::string_view field);
// A UTF-8 text for a message or a line of output: CR, LF and tab as "\r",
// "\n", "\t", every other control character (and DEL, and bytes that are
// not UTF-8) as "\xNN", a backslash as "\\" only where it starts such a
// form, so that paths read as they are.
std::string Escaped(std::string_view utf8);
// The backup date of a header ("YYYY/MM/DD HH:MM:SS\r\n" as the writer puts
// it) in ISO 8601 ("YYYY-MM-DDTHH:MM:SS"); empty when the text does not parse
// as a valid date and time.
std::string DateIso(std::string_view field);
// "none", "graphics", "bit image" or "unknown (N)".
std::string LogoKindName(uint8_t kind);

}  // namespace kq::cli
