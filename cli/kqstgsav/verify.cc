#include "cli/kqstgsav/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/result_codes.h"
#include "backup/settings_block.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

constexpr char kNotReported[] = "(not reported)";

// The last command of each setting in `block`, keyed by its row's place in
// the table (so they come out in table order). Fixed commands are left out.
std::map<size_t, backup::SettingCommand> LastCommandPerSetting(
    const backup::DecodedBlock& decoded) {
  const std::span<const backup::SettingRow> rows = backup::SettingRows();
  std::map<size_t, backup::SettingCommand> last;
  for (const backup::SettingCommand& c : decoded.commands) {
    if (c.row == nullptr || c.row->nSetKind == 1) continue;
    last[static_cast<size_t>(c.row - rows.data())] = c;
  }
  return last;
}

// The readable value of a composed command of `row`.
std::string ComposedValue(const backup::SettingRow& row, const std::vector<uint8_t>& command) {
  const backup::DecodedBlock decoded = backup::DecodeSettingsBlock(command);
  if (decoded.commands.size() == 1 && decoded.unrecognised_bytes == 0 &&
      decoded.commands[0].row == &row) {
    return decoded.commands[0].value;
  }
  return kNotReported;
}

void PutLe32(std::array<uint8_t, backup::kHeaderSize>& header, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) header[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

Verification VerifySettings(const hostapi::HostRecord& host, std::span<const uint8_t> block) {
  Verification v;
  const backup::DecodedBlock decoded = backup::DecodeSettingsBlock(block);
  for (const auto& [index, command] : LastCommandPerSetting(decoded)) {
    const backup::SettingRow& row = *command.row;
    backup::Reply reply;
    const uint32_t rc = backup::QueryRow(host, row, &reply);
    if (rc == backup::kPortExchangeFailed || rc == backup::kNoPort) {
      v.answered = false;
      v.failed_query = command.name;
      return v;
    }
    ++v.checked;
    // A reply the table cannot read (an optional function the printer lacks)
    // composes nothing, which never equals the file's command.
    const std::vector<uint8_t> composed =
        rc == 0 && reply.length != 0 ? backup::ComposeRow(row, reply) : std::vector<uint8_t>{};
    const std::span<const uint8_t> wanted = block.subspan(command.offset, command.length);
    if (!std::equal(wanted.begin(), wanted.end(), composed.begin(), composed.end())) {
      v.mismatches.push_back({command.name, command.value,
                              composed.empty() ? kNotReported : ComposedValue(row, composed)});
    }
  }
  return v;
}

std::string DescribeMismatches(const Verification& v) {
  std::string text;
  for (const SettingMismatch& m : v.mismatches) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{} (printer {}, file {})", m.name, m.held, m.wanted);
  }
  return text;
}

nlohmann::ordered_json VerificationToJson(const Verification& v) {
  nlohmann::ordered_json j = {{"checked", v.checked}};
  nlohmann::ordered_json not_taken = nlohmann::ordered_json::array();
  for (const SettingMismatch& m : v.mismatches) {
    not_taken.push_back({{"name", m.name}, {"file", m.wanted}, {"printer", m.held}});
  }
  j["not_taken"] = std::move(not_taken);
  if (!v.answered) j["query_failed"] = v.failed_query;
  return j;
}

std::vector<uint8_t> ReadSettingsBlock(const std::wstring& path) {
  backup::LoadedBackup loaded;
  if (backup::ReadBlocks(path, &loaded) != backup::kOk) return {};
  return std::move(loaded.settings);
}

bool IsInterfaceSetting(const backup::SettingRow& row) {
  if (row.nSetKind == 1 || row.szSetPrefix == nullptr || row.szSetParam == nullptr) return false;
  const std::vector<uint8_t> prefix = backup::HexToBytes(row.szSetPrefix);
  const std::vector<uint8_t> param = backup::HexToBytes(row.szSetParam);
  return prefix == std::vector<uint8_t>{0x1D, 0x28, 0x45} && param.size() == 2 &&
         param[0] == 0x0D;
}

std::vector<uint8_t> WithoutInterfaceSettings(std::span<const uint8_t> block) {
  std::vector<uint8_t> out;
  out.reserve(block.size());
  size_t pos = 0;
  for (const backup::SettingCommand& c : backup::DecodeSettingsBlock(block).commands) {
    if (c.row == nullptr || !IsInterfaceSetting(*c.row)) continue;
    // The bytes before this command (other commands, unrecognised bytes) stay.
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos),
               block.begin() + static_cast<std::ptrdiff_t>(c.offset));
    pos = c.offset + c.length;
  }
  out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos), block.end());
  return out;
}

CloneCopy::CloneCopy() = default;

CloneCopy::~CloneCopy() {
  if (!path_.empty()) platform::Files().Delete(path_);
  // The folder goes with folder_.
}

bool CloneCopy::Create(const std::wstring& source, std::string* error) {
  const std::string name = platform::WideToUtf8(source);
  backup::HeaderBytes header{};
  backup::LoadedBackup loaded;
  if (backup::ReadHeader(source, &header) != backup::kOk ||
      backup::ReadBlocks(source, &loaded) != backup::kOk) {
    *error = fmt::format("cannot read '{}': {}", name, platform::LastErrorText());
    return false;
  }
  settings_ = loaded.has_settings != 0 ? WithoutInterfaceSettings(loaded.settings)
                                       : std::vector<uint8_t>{};

  std::string bytes;
  bytes.reserve(header.size() + loaded.logo.size() + settings_.size());
  uint32_t crc = 0xFFFFFFFFu;
  crc = backup::Crc32Update(crc, loaded.logo.data(), loaded.logo.size());
  crc = backup::Crc32Update(crc, settings_.data(), settings_.size());
  if (loaded.has_settings != 0) {
    PutLe32(header, backup::kOffSettingsSize, static_cast<uint32_t>(settings_.size()));
  }
  PutLe32(header, backup::kOffChecksum, ~crc);
  bytes.append(header.begin(), header.end());
  bytes.append(loaded.logo.begin(), loaded.logo.end());
  bytes.append(settings_.begin(), settings_.end());

  folder_ = std::make_unique<platform::TempDir>();
  if (folder_->path().empty()) {
    *error = fmt::format("cannot make a temporary folder for the clone of '{}': {}",
                         name, platform::LastErrorText());
    return false;
  }
  const std::wstring target = folder_->Join(platform::NamePart(source));
  if (!platform::WriteFileAtomically(target, bytes)) {
    *error = fmt::format("cannot write the clone of '{}' to '{}': {}", name,
                         platform::WideToUtf8(target), platform::LastErrorText());
    return false;
  }
  path_ = target;
  return true;
}

}  // namespace kq::cli
