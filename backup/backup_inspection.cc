/*
 * Judges a backup file in stages, from cheap to costly: folder test, header read, size, header
 * logic, then the checksum over the whole data area. The first stage that fails ends the
 * inspection with a verdict, a message and a result code, while whatever earlier stages found
 * stays in the returned record. Settings are decoded before the checksums are compared, so a file
 * with a wrong checksum still reports its commands.
 */
#include "backup/backup_inspection.h"

#include <cstdio>
#include <memory>

#include "backup/result_codes.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

// Zero-padded to eight digits, so 255 gives 0x000000FF; those 10 characters and the NUL fit the
// buffer.
std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// A path in a message: quoted, control characters escaped.
std::string Quoted(const std::string& path) {
  return "'" + platform::EscapeControls(path) + "'";
}

}  // namespace

// The first rule broken gives the reason. With no logo, a 40-byte settings block and a 300-byte
// file, the flags agree with the sizes, but 40 claimed bytes differ from 300 - 256 = 44, and that
// is reported.
std::string WhyNotUsable(const Header& h, uint64_t file_size) {
  if (h.header_size != kHeaderSize) {
    return "its header size is " + std::to_string(h.header_size) + ", not " +
           std::to_string(kHeaderSize);
  }
  if (h.logo_kind == 0 && h.has_settings == 0) return "it holds neither a logo nor settings";
  if ((h.logo_kind == 0) != (h.logo_size == 0)) {
    return "its logo kind " + std::to_string(h.logo_kind) + " and logo size " +
           std::to_string(h.logo_size) + " disagree";
  }
  if ((h.has_settings == 0) != (h.settings_size == 0)) {
    return "its settings flag " + std::to_string(h.has_settings) + " and settings size " +
           std::to_string(h.settings_size) + " disagree";
  }
  // Added in 64 bits, since two large 32-bit sizes could wrap round to a sum that seems to match.
  const uint64_t claimed = uint64_t{h.logo_size} + h.settings_size;
  // Needs file_size to be at least kHeaderSize; InspectBackupFile asks only after a full header
  // has been read.
  const uint64_t data_area = file_size - kHeaderSize;
  if (claimed != data_area) {
    return "its blocks claim " + std::to_string(claimed) + " bytes but the file holds " +
           std::to_string(data_area) + " after the header";
  }
  // Catches a header that IsConsistent refuses for a reason not spelled out above, so an empty
  // answer always agrees with it.
  if (!IsConsistent(h, file_size)) return "its header is not consistent";
  return {};
}

BackupInspection InspectBackupFile(const std::string& path_utf8) {
  BackupInspection f;
  const std::wstring path = platform::Utf8ToWide(path_utf8);
  platform::FileSystem& fs = platform::Files();
  // Works on `f` by reference and returns a copy, so a header or checksum already stored goes out
  // with the failure. Without a third argument the result is kErrNotUsable.
  auto fail = [&](FileVerdict verdict, std::string message, int32_t result = kErrNotUsable) {
    f.verdict = verdict;
    f.message = std::move(message);
    f.result = result;
    return f;
  };

  // No system call has failed at this point, so the message brings its own text instead of the
  // last error.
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
    // A file that is merely too short was readable but is no backup: 100 bytes give kNotUsable,
    // not kUnreadable.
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
  const std::string why = WhyNotUsable(*f.header, size);
  if (!why.empty()) {
    return fail(FileVerdict::kNotUsable,
                Quoted(path_utf8) + " is not a usable backup file: " + why);
  }

  // The data area goes through one reused buffer for its checksum; of the
  // blocks only the settings block is kept, for its commands.
  std::vector<uint8_t> settings;
  uint32_t checksum = 0;
  int32_t load = kErrOpen;
  // ReadHeader has closed its own handle, so the file is opened again. ChecksumDataArea compares
  // the header with the size once more, which refuses a file whose length has changed in between.
  if (std::unique_ptr<platform::File> file = fs.Open(path, platform::OpenMode::kRead)) {
    load = ChecksumDataArea(*file, *f.header, &checksum, &settings);
  } else {
    load = MapLastError(kErrOpen);
  }
  // The header stays set here but checksum_computed stays empty, which tells a caller that the
  // blocks were not read.
  if (load != kOk) {
    return fail(FileVerdict::kUnreadable,
                "cannot read the blocks of " + Quoted(path_utf8) + ": " +
                    platform::LastErrorText(),
                load);
  }
  f.checksum_computed = checksum;

  DecodedBlock decoded = DecodeSettingsBlock(settings);
  f.commands = std::move(decoded.commands);
  f.unrecognised_bytes = decoded.unrecognised_bytes;

  if (*f.checksum_computed != f.header->checksum) {
    return fail(FileVerdict::kChecksum, Quoted(path_utf8) + " fails its checksum: stored " +
                                            Hex32(f.header->checksum) + ", computed " +
                                            Hex32(*f.checksum_computed));
  }
  // Verdict and result still hold their defaults, kSound and 0.
  return f;
}

}  // namespace kq::backup
