// The backup file readers on whole files: the header reader, the block
// reader, the backup-file check (against a reachable scripted printer, an
// unreachable one and none) and the offline inspection that `kqstgsav info`
// prints, then the blocks they load through the logo parser and the
// settings-block decoder. The input is the file; it is read a second time
// with its stored checksum made right, so that the check also gets past the
// checksum to the model comparison with the printer; that pass leaves out
// what does not depend on the checksum.
//
// Properties: the readers agree with each other and with the bytes (a file
// the check or the inspection finds sound is one the block reader loads,
// exactly as stored); a failed load leaves nothing loaded; a sound file of
// this module's model is accepted by a printer of that model and refused by
// one of another model; `info` finds a file sound only when it is what the
// format defines and the writer writes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/settings_block.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/common/exit_codes.h"
#include "fuzz/check.h"
#include "fuzz/memory_file_system.h"
#include "logo/logo_file.h"
#include "platform/file.h"
#include "tests/fixtures/scripted_port.h"

namespace {

using kq::backup::HeaderBytes;
using kq::backup::kHeaderSize;
using kq::backup::LoadedBackup;

const std::wstring kPath = L"/fuzz/file.BAK";
const std::string kSoundModel = std::string(kq::backup::kModelName) + "\r\n";

// A reachable printer of `model` that answers identity request 'D'.
struct Printer {
  explicit Printer(const std::u16string& model) {
    port.SetModelName(model);
    port.SetReply({0x1D, 0x49, 0x44}, {0x5F, 'K', 'Q', '4', '2', '-', '0', '0', '0', '1', 0x00});
    std::memset(&record, 0, sizeof record);
  }
  kq::testing::ScriptedPort port;
  kq::hostapi::PortRecord record;
};

// True when the block ends with the command leaving setting mode,
// 1D 28 45 04 00 02 4F 55 54, and its framing makes that the last command.
bool EndsInLeave(const std::vector<uint8_t>& block) {
  static constexpr uint8_t kLeave[] = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};
  return block.size() >= sizeof kLeave &&
         std::equal(std::begin(kLeave), std::end(kLeave), block.end() - sizeof kLeave) &&
         kq::backup::EndsSettingMode(block);
}

int32_t Check(kq::hostapi::PrinterPort* port, kq::hostapi::PortRecord* record,
              std::wstring* checksum_text) {
  std::wstring identity;
  const int32_t rc = kq::backup::CheckBackupFile(port, record, &identity, kPath, checksum_text);
  KQ_FUZZ_CHECK(rc == 0 || rc == 1 || rc == 4);
  KQ_FUZZ_CHECK(identity.size() <= 30);
  return rc;
}

// What the format defines and the writer writes, from the bytes: format 1,
// logo kind 0, 1 or 2 and a logo block that starts with the delete command
// and then the bytes of its kind, a settings flag 0 or 1 and a settings
// block of at most 65535 bytes ending with the command that leaves setting
// mode, as the decoder frames it.
bool Defined(const kq::backup::Header& h) {
  return h.format == 1 && h.logo_kind <= 2 && h.has_settings <= 1 && h.settings_size <= 65535;
}

bool AsWritten(const kq::backup::Header& h, const LoadedBackup& loaded, bool ends_in_leave) {
  if (!Defined(h)) return false;
  const std::vector<uint8_t>& logo = loaded.logo;
  if (h.logo_kind != 0) {
    static constexpr uint8_t kDelete[] = {0x1D, 0x28, 0x4C, 0x05, 0x00,
                                          0x30, 0x41, 0x43, 0x4C, 0x52};
    if (logo.size() < 13 || !std::equal(std::begin(kDelete), std::end(kDelete), logo.begin())) {
      return false;
    }
    const bool graphics = logo[10] == 0x1D && (logo[11] == 0x28 || logo[11] == 0x38) &&
                          logo[12] == 0x4C;
    const bool bit_image = logo[10] == 0x1C && logo[11] == 0x71;
    if (h.logo_kind != (graphics ? 1 : bit_image ? 2 : 0)) return false;
  }
  return h.has_settings == 0 || ends_in_leave;
}

void ReadFile(kq::fuzz::MemoryFileSystem& fs, const std::string& file, bool second_pass) {
  fs.Put(kPath, file);
  const uint64_t size = file.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());

  HeaderBytes header_bytes;
  const int32_t header_rc = kq::backup::ReadHeader(kPath, &header_bytes);
  KQ_FUZZ_CHECK((header_rc == 0) == (size >= kHeaderSize));
  if (header_rc == 0) KQ_FUZZ_CHECK(std::memcmp(header_bytes.data(), bytes, kHeaderSize) == 0);
  const kq::backup::Header header = kq::backup::DecodeHeader(header_bytes);

  LoadedBackup loaded;
  const int32_t load_rc = kq::backup::ReadBlocks(kPath, &loaded);
  if (load_rc == 0) {
    KQ_FUZZ_CHECK(kq::backup::IsConsistent(header, size));
    KQ_FUZZ_CHECK(loaded.logo_size == header.logo_size && loaded.logo.size() == header.logo_size);
    KQ_FUZZ_CHECK(loaded.settings_size == header.settings_size &&
                  loaded.settings.size() == header.settings_size);
    const uint8_t* logo = bytes + kHeaderSize;
    const uint8_t* settings = logo + loaded.logo.size();
    KQ_FUZZ_CHECK(std::equal(loaded.logo.begin(), loaded.logo.end(), logo));
    KQ_FUZZ_CHECK(std::equal(loaded.settings.begin(), loaded.settings.end(), settings));
    KQ_FUZZ_CHECK(loaded.checksum == header.checksum);
  } else {
    KQ_FUZZ_CHECK(loaded.logo.empty() && loaded.settings.empty());
    KQ_FUZZ_CHECK(loaded.logo_size == 0 && loaded.settings_size == 0);
    KQ_FUZZ_CHECK(loaded.logo_kind == 0 && loaded.has_settings == 0);
  }
  const bool crc_ok =
      size >= kHeaderSize && kq::backup::Crc32(bytes + kHeaderSize, size - kHeaderSize) ==
                                 header.checksum;
  // The module's check refuses, besides what the format's readers refuse, a
  // settings block that would leave the printer in setting mode.
  const bool ends_in_leave = load_rc == 0 && EndsInLeave(loaded.settings);
  const bool in_setting_mode = load_rc == 0 && header.has_settings != 0 && !ends_in_leave;
  const bool sound =
      load_rc == 0 && crc_ok && header.model_name == kSoundModel && !in_setting_mode;

  // The check, against a printer of this model, one of another model, one
  // that cannot be reached, and none.
  Printer same(u"KQ-v42");
  Printer other(u"KQ-v41");
  Printer unreachable(u"KQ-v42");
  unreachable.port.fail_open = true;
  std::wstring checksum_text;
  const int32_t with_same = Check(same.port.port(), &same.record, &checksum_text);
  if (size >= kHeaderSize) KQ_FUZZ_CHECK(checksum_text == std::to_wstring(header.checksum));
  KQ_FUZZ_CHECK(with_same == (sound ? 0 : 1));
  if (!second_pass) KQ_FUZZ_CHECK(Check(other.port.port(), &other.record, nullptr) == 1);
  KQ_FUZZ_CHECK(Check(unreachable.port.port(), &unreachable.record, nullptr) == (sound ? 4 : 1));
  KQ_FUZZ_CHECK(Check(nullptr, nullptr, nullptr) == (sound ? 4 : 1));

  // What `kqstgsav info` reads and prints.
  const kq::cli::BackupFacts facts = kq::cli::InspectBackup("/fuzz/file.BAK");
  KQ_FUZZ_CHECK(facts.exit_code == kq::cli::kExitOk || facts.exit_code == kq::cli::kExitFileError ||
                facts.exit_code == kq::cli::kExitNotUsable ||
                facts.exit_code == kq::cli::kExitChecksum);
  if (facts.exit_code == kq::cli::kExitOk) KQ_FUZZ_CHECK(load_rc == 0 && crc_ok);
  if (facts.exit_code == kq::cli::kExitOk) KQ_FUZZ_CHECK(AsWritten(header, loaded, ends_in_leave));
  if (load_rc == 0 && (header.logo_kind != 0 || header.has_settings != 0)) {
    // Values the format does not define are refused from the header alone;
    // blocks not as written once the checksum shows them as stored.
    const int expected = !Defined(header)            ? kq::cli::kExitNotUsable
                         : !crc_ok                   ? kq::cli::kExitChecksum
                         : AsWritten(header, loaded, ends_in_leave) ? kq::cli::kExitOk
                                                     : kq::cli::kExitNotUsable;
    KQ_FUZZ_CHECK(facts.exit_code == expected);
  }
  if (!second_pass) (void)kq::cli::FactsToJson(facts).dump();

  // The loaded blocks, as `info`, `diff` and `verify` read them; the second
  // pass loads the same blocks.
  if (load_rc == 0 && !second_pass) {
    std::string error;
    (void)kq::logo::ParseLogo(loaded.logo, &error);
    (void)kq::backup::DecodeSettingsBlock(loaded.settings);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kq::fuzz::MemoryFileSystem fs;
  kq::platform::ScopedFileSystem use(&fs);
  std::string file(reinterpret_cast<const char*>(data), size);
  ReadFile(fs, file, false);
  if (size >= kHeaderSize) {
    // The same file with its checksum made right, unless it was already:
    // then the first pass did all there is.
    const uint32_t crc =
        kq::backup::Crc32(data + kHeaderSize, size - kHeaderSize);
    std::string fixed = file;
    for (int i = 0; i < 4; ++i) {
      fixed[kq::backup::kOffChecksum + i] = static_cast<char>(crc >> (8 * i));
    }
    if (fixed != file) ReadFile(fs, fixed, true);
  }
  fs.Clear();
  return 0;
}
