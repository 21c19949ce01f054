// Judging a backup file offline: its header, whether its blocks can be read,
// its checksum, and the setting commands of its settings block. What `info`
// shows and what every command checks before it touches a printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/settings_block.h"

namespace kq::backup {

enum class FileVerdict {
  kSound,       // readable, consistent, checksum matching, as the writer writes
  kUnreadable,  // missing, a folder, or a read failed
  kNotUsable,   // shorter than the header, a header that cannot describe the file or
                // holds a value the format does not define, or blocks not as written
  kChecksum,    // the stored checksum does not match the data area
};

struct BackupInspection {
  std::optional<Header> header;               // set once the header could be read
  std::optional<uint32_t> checksum_computed;  // set once the blocks could be read
  std::vector<SettingCommand> commands;       // of the settings block
  size_t unrecognised_bytes = 0;
  FileVerdict verdict = FileVerdict::kSound;
  // The engine's code for a verdict other than kSound: the reader's own code
  // for a file that cannot be read (-1, -3, -4, ...), -9 otherwise.
  int32_t result = 0;
  std::string message;  // one line naming the file as given, for a verdict other than kSound
};

// Reads and judges the file at `path_utf8`; never throws, never allocates
// more than the file holds (the data area is read in pieces for its
// checksum; only the settings block is kept).
BackupInspection InspectBackupFile(const std::string& path_utf8);

// Why a header cannot describe a file of `file_size` bytes ("its header
// size is 300, not 256"); empty when it can.
std::string WhyNotUsable(const Header& header, uint64_t file_size);

// Why a header holds a value the format does not define: a format other
// than 1, a logo kind other than 0, 1 or 2, a settings flag other than 0 or
// 1, a settings block longer than 65535 bytes; empty when it holds none.
std::string WhyUndefined(const Header& header);

// Why the blocks are not what the backup writer writes: a logo block that
// does not start with the command deleting the stored graphics, or whose
// logo (after that command, `logo_start` holding at least its first three
// bytes) is not of the header's kind; a settings block (`settings`, decoded)
// that does not end with the command leaving setting mode. Empty when they
// are.
std::string WhyNotAsWritten(const Header& header, std::span<const uint8_t> logo_start,
                            const DecodedBlock& settings);

}  // namespace kq::backup
