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
#include "platform/text.h"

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

// The facts as one JSON object (keys model, firmware, date, information, logo_kind,
// logo_size, has_settings, settings_size, checksum_stored,
// checksum_computed, checksum_ok, commands, unrecognised_bytes; an "error"
// object for a missing or unusable file).
nlohmann::ordered_json FactsToJson(const BackupFacts& facts);

// What a written or restored file holds, a few lines for `-v`: its model
// and printer, its logo and settings, its checksum. Empty without a header.
std::vector<std::string> FactsDetail(const BackupFacts& facts);

// A setting's value as data for JSON, from the form the text output shows
// ("\"LGO\" 12", "00101000", "300", "cleared"): a text as a JSON string
// without its display quotes and escapes, a number as a number, a memory
// switch's eight bits as the string of them, a value of several parts as a
// list of them ("\"LGO\" 12" -> ["LGO", 12]), no value (a command that sets
// none) as null, "cleared" as that word.
nlohmann::ordered_json SettingValueJson(std::string_view shown);
// The same for a value that may be missing (a setting one side does not
// set): null then.
nlohmann::ordered_json MaybeSettingValueJson(const std::optional<std::string>& shown);

// The `cause` word of a verdict: "file", "bad_file", "checksum"; empty for a
// sound file.
std::string_view FactsCauseWord(const BackupFacts& facts);

// A header text for display: the Windows-1252 bytes without their final
// "\r\n", as UTF-8, control characters escaped (Escaped); for JSON the
// invisible ones kept (platform::EscapeControls).
std::string DisplayText(std::string_view field,
                        platform::Invisible invisible = platform::Invisible::kEscape);
// A UTF-8 text for a message or a line of output: CR, LF and tab as "\r",
// "\n", "\t", every other C0 control character (and DEL, and bytes that are
// not UTF-8) as "\xNN", the C1 controls and the invisible and
// direction-changing characters as "\uNNNN"; a backslash stays as it is, so
// that paths read as they are (platform::EscapeControls).
std::string Escaped(std::string_view utf8);
// The backup date of a header ("MM/DD/YYYY HH:MM\r\n", month/day/year
// hour:minute in local time, as the writer puts it) in ISO 8601 with this
// machine's UTC offset at that time ("2026-12-22T09:30+01:00"); empty when
// the text does not parse as a valid date and time.
std::string DateIso(std::string_view field);
// "none", "graphics", "bit image" or "unknown (N)".
std::string LogoKindName(uint8_t kind);

}  // namespace kq::cli
