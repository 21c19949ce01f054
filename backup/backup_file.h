// The backup file (.BAK): a 256-byte header, then the logo block (if any) and
// the settings block (if any), back to back. Integers are little-endian; text
// fields are Windows-1252, NUL-terminated, and all but the date end in "\r\n".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostapi/host_record.h"

namespace kq::platform {
class File;
}  // namespace kq::platform

namespace kq::backup {

// The one printer model this module serves; a backup file of any other
// model is not usable here.
inline constexpr char kModelName[] = "KQ-v42";

inline constexpr uint16_t kHeaderSize = 256;
inline constexpr uint8_t kFormat = 1;

// Header offsets.
inline constexpr size_t kOffHeaderSize = 0x00;
inline constexpr size_t kOffFormat = 0x02;
inline constexpr size_t kOffModelName = 0x04;   // 32 bytes
inline constexpr size_t kOffPrinterIdA = 0x24;  // 32 bytes
inline constexpr size_t kOffBackupDate = 0x44;  // 20 bytes
inline constexpr size_t kOffPrinterIdE = 0x58;  // 32 bytes
inline constexpr size_t kOffLogoKind = 0x78;
inline constexpr size_t kOffHasSettings = 0x79;
inline constexpr size_t kOffLogoSize = 0x7c;
inline constexpr size_t kOffSettingsSize = 0x80;
inline constexpr size_t kOffChecksum = 0x88;

// Logo kinds.
inline constexpr uint8_t kLogoNone = 0;
inline constexpr uint8_t kLogoGraphics = 1;  // file starts with 1D 28 4C or 1D 38 4C
inline constexpr uint8_t kLogoBitImage = 2;  // file starts with 1C 71; printer restarts

// The 10 bytes that start every logo block: delete all stored graphics.
inline constexpr std::array<uint8_t, 10> kDeleteGraphics = {0x1D, 0x28, 0x4C, 0x05, 0x00,
                                                            0x30, 0x41, 0x43, 0x4C, 0x52};
inline constexpr uint32_t kMaxSettingsBlock = 65535;

// The logo kind of a logo file that starts with `start` (at least its first
// three bytes): kLogoGraphics for 1D 28 4C and 1D 38 4C, kLogoBitImage for
// 1C 71, kLogoNone for anything else.
uint8_t LogoKindOf(std::span<const uint8_t> start);

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

// The header's fields, decoded. Texts are the bytes up to the NUL, or up to
// the 30 bytes the block reader takes when the NUL comes later or not at all
// (20 for the date), "\r\n" included.
struct Header {
  uint16_t header_size = kHeaderSize;
  uint8_t format = kFormat;
  std::string model_name;
  std::string printer_id_a;
  std::string backup_date;
  std::string printer_id_e;
  uint8_t logo_kind = 0;
  uint8_t has_settings = 0;
  uint32_t logo_size = 0;
  uint32_t settings_size = 0;
  uint32_t checksum = 0;
};

Header DecodeHeader(const HeaderBytes& bytes);
// Encodes a header. Texts are cut so that a NUL follows within the bytes the
// readers take: 29 bytes for the model name and the identity texts (the NUL
// within the first 30), 19 for the date.
HeaderBytes EncodeHeader(const Header& header);

// True when the header can describe a file of `file_size` bytes: header size
// 256, the two block sizes add up to the data area, and each flag agrees with
// its size (0 with 0, set with non-zero). The writer always satisfies this.
bool IsConsistent(const Header& header, uint64_t file_size);

// What the block reader loads.
struct LoadedBackup {
  char model_name[30] = {};
  char printer_id_e[30] = {};
  uint32_t checksum = 0;
  uint8_t logo_kind = 0;
  uint32_t logo_size = 0;
  std::vector<uint8_t> logo;
  uint8_t has_settings = 0;
  uint32_t settings_size = 0;
  std::vector<uint8_t> settings;

  void Clear();
};

// Header reader: clears `header`, reads the first 256 bytes of the file.
// 0, or the system error mapped with -3 (open) or -4 (read, short file).
int32_t ReadHeader(const std::wstring& path, HeaderBytes* header);

// Block reader: loads the header's texts and both blocks. 0, -9 when both
// flags are 0, -4 when the header is not consistent with the file (nothing of
// the claimed size is allocated), or the mapped system error. On failure
// `loaded` is cleared.
int32_t ReadBlocks(const std::wstring& path, LoadedBackup* loaded);

// The size of the pieces in which ChecksumDataArea reads a file.
inline constexpr size_t kChecksumPiece = 1024 * 1024;

// Reads the data area of the open backup file `file` (every byte after the
// header) and sets `*checksum` to its checksum; with `settings` not null it
// also receives the settings block (the last header.settings_size bytes),
// and with `logo_start` not null the first kLogoStartBytes bytes of the logo
// block (fewer when it is shorter). The area is read in pieces of
// kChecksumPiece bytes into one buffer, so nothing of the file's size is
// allocated. 0, -4 when `header` is not consistent with the file's size, or
// the system error mapped with -4 (read) or -11 (memory). `*checksum` is 0,
// `settings` and `logo_start` empty on failure.
inline constexpr size_t kLogoStartBytes = kDeleteGraphics.size() + 3;
int32_t ChecksumDataArea(platform::File& file, const Header& header, uint32_t* checksum,
                         std::vector<uint8_t>* settings,
                         std::vector<uint8_t>* logo_start = nullptr);

// Backup-file check against the printer on `port` / `record` (either may be
// null). 0 = the file is sound and belongs to the connected printer; 1 = the
// file is not usable (unreadable, inconsistent, no blocks, a model other than
// kModelName, checksum mismatch, a settings block that would leave the
// printer in setting mode), decided from the file alone, or the
// connected printer reports another model; 4 = a sound file and a printer
// that could not be reached. `identity` (may be null) receives printer identity 'D'
// (at most 30 characters); `checksum_text` (may be null) the stored checksum
// as unsigned decimal text whenever the header could be read.
int32_t CheckBackupFile(hostapi::PrinterPort* port, hostapi::PortRecord* record,
                        std::wstring* identity, const std::wstring& path,
                        std::wstring* checksum_text);

}  // namespace kq::backup
