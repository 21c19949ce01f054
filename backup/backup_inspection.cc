/*
 * Judges a backup file from its bytes alone, without a printer, and stops at the first objection.
 * The checks run from cheap to costly: can the header be read, does it fit the file's size, are
 * its values defined, and only then are the blocks read, checksummed and compared with what the
 * writer produces. Each helper that looks for an objection returns a clause starting with "its" or
 * "it", or an empty string for none, and the inspection appends that clause to a sentence naming
 * the file. What was learned before a failure stays in the result.
 */
#include "backup/backup_inspection.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "backup/result_codes.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// A path in a message: quoted, control characters escaped.
std::string Quoted(const std::string& path) {
  return "'" + platform::EscapeControls(path) + "'";
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    // Room for a separating space, two digits and the NUL.
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", b);
    out += text;
  }
  return out;
}

// A kind without a name here, 0 included, appears as its bare number.
std::string KindText(uint8_t kind) {
  switch (kind) {
    case kLogoGraphics: return "1 (graphics)";
    case kLogoBitImage: return "2 (bit image)";
    default: return std::to_string(kind);
  }
}

}  // namespace

std::string WhyUndefined(const Header& h) {
  if (h.format != kFormat) {
    return "its format is " + std::to_string(h.format) + "; only format " +
           std::to_string(kFormat) + " is defined";
  }
  if (h.logo_kind != kLogoNone && h.logo_kind != kLogoGraphics && h.logo_kind != kLogoBitImage) {
    return "its logo kind is " + std::to_string(h.logo_kind) +
           "; only 0 (none), 1 (graphics) and 2 (bit image) are defined";
  }
  // The consistency rules take any non-zero flag as set, so a flag of 2 with a non-empty block
  // gets past them and is refused only here.
  if (h.has_settings > 1) {
    return "its settings flag is " + std::to_string(h.has_settings) +
           "; only 0 and 1 are defined";
  }
  if (h.settings_size > kMaxSettingsBlock) {
    return "its settings block has " + std::to_string(h.settings_size) +
           " bytes, more than the " + std::to_string(kMaxSettingsBlock) + " a backup holds";
  }
  return {};
}

std::string WhyNotAsWritten(const Header& h, std::span<const uint8_t> logo_start,
                            const DecodedBlock& settings) {
  if (h.logo_kind != kLogoNone) {
    const std::span<const uint8_t> deletion(kDeleteGraphics);
    // The length test comes first: std::equal would read past the end of a logo block shorter than
    // the 10-byte command.
    if (logo_start.size() < deletion.size() ||
        !std::equal(deletion.begin(), deletion.end(), logo_start.begin())) {
      return "its logo block does not start with the command that deletes the stored graphics (" +
             HexBytes(deletion) + ")";
    }
    // At most three bytes remain, as many as LogoKindOf needs. A block holding just the command
    // leaves none, which is reported as "nothing, which is no logo".
    const std::span<const uint8_t> logo = logo_start.subspan(deletion.size());
    const uint8_t kind = LogoKindOf(logo);
    // A header with kind 1 whose logo starts 1C 71 gives kind 2 here, and the message names both.
    if (kind != h.logo_kind) {
      return "its logo kind is " + KindText(h.logo_kind) + " but its logo starts with " +
             (logo.empty() ? std::string("nothing") : HexBytes(logo)) +
             (kind == kLogoNone ? std::string(", which is no logo")
                                : ", which is logo kind " + KindText(kind));
    }
  }
  if (h.has_settings != 0 && !EndsSettingMode(settings, h.settings_size)) {
    return "its settings block does not end with the command that leaves setting mode; "
           "restored, it would leave the printer in setting mode";
  }
  return {};
}

// Expects a `file_size` of at least 256, since the data area is found by unsigned subtraction.
std::string WhyNotUsable(const Header& h, uint64_t file_size) {
  if (h.header_size != kHeaderSize) {
    return "its header size is " + std::to_string(h.header_size) + ", not " +
           std::to_string(kHeaderSize);
  }
  // Needs its own test: a bare 256-byte header with both flags 0 satisfies IsConsistent.
  if (h.logo_kind == 0 && h.has_settings == 0) return "it holds neither a logo nor settings";
  if ((h.logo_kind == 0) != (h.logo_size == 0)) {
    return "its logo kind " + std::to_string(h.logo_kind) + " and logo size " +
           std::to_string(h.logo_size) + " disagree";
  }
  if ((h.has_settings == 0) != (h.settings_size == 0)) {
    return "its settings flag " + std::to_string(h.has_settings) + " and settings size " +
           std::to_string(h.settings_size) + " disagree";
  }
  // Added in 64 bits, so large sizes cannot wrap: 0xFFFFFFFF + 0x101 would be 0x100 in 32 bits and
  // could match a small file.
  const uint64_t claimed = uint64_t{h.logo_size} + h.settings_size;
  const uint64_t data_area = file_size - kHeaderSize;
  if (claimed != data_area) {
    return "its blocks claim " + std::to_string(claimed) + " bytes but the file holds " +
           std::to_string(data_area) + " after the header";
  }
  // Keeps this function at least as strict as IsConsistent, which ChecksumDataArea applies again,
  // should a rule be added there.
  if (!IsConsistent(h, file_size)) return "its header is not consistent";
  return {};
}

BackupInspection InspectBackupFile(const std::string& path_utf8) {
  BackupInspection f;
  const std::wstring path = platform::Utf8ToWide(path_utf8);
  platform::FileSystem& fs = platform::Files();
  // Returns a copy of `f` as filled so far, so a late failure still carries the header and, once
  // computed, the checksum and commands.
  auto fail = [&](FileVerdict verdict, std::string message, int32_t result = kErrNotUsable) {
    f.verdict = verdict;
    f.message = std::move(message);
    f.result = result;
    return f;
  };

  if (fs.IsDirectory(path)) {
    return fail(FileVerdict::kUnreadable, "cannot read " + Quoted(path_utf8) + ": Is a directory",
                kErrOpen);
  }
  HeaderBytes bytes{};
  const int32_t rc = ReadHeader(path, &bytes);
  // In the system's words, before the size query may set another error.
  const std::string why_unread = platform::LastErrorText();
  uint64_t size = 0;
  const bool have_size = fs.GetSize(path, &size);
  if (rc != kOk) {
    // The size tells a short file from a failed read: 100 bytes make the file not usable (-9),
    // while a read error on a longer file stays unreadable with the reader's code.
    if (rc == kErrRead && have_size && size < kHeaderSize) {
      return fail(FileVerdict::kNotUsable,
                  Quoted(path_utf8) + " is not a usable backup file: it has " +
                      std::to_string(size) + " bytes, shorter than the " +
                      std::to_string(kHeaderSize) + "-byte header");
    }
    return fail(FileVerdict::kUnreadable,
                "cannot read " + Quoted(path_utf8) + ": " + why_unread, rc);
  }
  if (!have_size) {
    return fail(FileVerdict::kUnreadable,
                "cannot read " + Quoted(path_utf8) + ": " + platform::LastErrorText(),
                kErrRead);
  }

  f.header = DecodeHeader(bytes);
  std::string why = WhyNotUsable(*f.header, size);
  // Runs before the blocks are read, so at most 65535 bytes are reserved for the settings block.
  if (why.empty()) why = WhyUndefined(*f.header);
  if (!why.empty()) {
    return fail(FileVerdict::kNotUsable,
                Quoted(path_utf8) + " is not a usable backup file: " + why);
  }

  // The data area goes through one reused buffer for its checksum; of the
  // blocks only the settings block is kept, for its commands.
  std::vector<uint8_t> settings;
  std::vector<uint8_t> logo_start;
  uint32_t checksum = 0;
  int32_t load = kErrOpen;
  // ReadHeader closed its own handle, so the file is opened anew; ChecksumDataArea checks the
  // header against the size again, in case the file changed in between.
  if (std::unique_ptr<platform::File> file = fs.Open(path, platform::OpenMode::kRead)) {
    load = ChecksumDataArea(*file, *f.header, &checksum, &settings, &logo_start);
  } else {
    load = MapLastError(kErrOpen);
  }
  if (load != kOk) {
    return fail(FileVerdict::kUnreadable,
                "cannot read the blocks of " + Quoted(path_utf8) + ": " +
                    platform::LastErrorText(),
                load);
  }
  f.checksum_computed = checksum;

  DecodedBlock decoded = DecodeSettingsBlock(settings);
  // Must come before the commands are moved out of `decoded`, which it still examines.
  const std::string why_not_written = WhyNotAsWritten(*f.header, logo_start, decoded);
  f.commands = std::move(decoded.commands);
  f.unrecognised_bytes = decoded.unrecognised_bytes;

  // A wrong checksum is reported ahead of an objection to the blocks, because damaged bytes can
  // cause both.
  if (*f.checksum_computed != f.header->checksum) {
    return fail(FileVerdict::kChecksum, Quoted(path_utf8) + " fails its checksum: stored " +
                                            Hex32(f.header->checksum) + ", computed " +
                                            Hex32(*f.checksum_computed));
  }
  if (!why_not_written.empty()) {
    return fail(FileVerdict::kNotUsable,
                Quoted(path_utf8) + " is not a usable backup file: " + why_not_written);
  }
  return f;
}

}  // namespace kq::backup
