#include "cli/kqstgsav/backup_facts.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "backup/result_codes.h"
#include "cli/common/exit_codes.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli {

using nlohmann::ordered_json;

std::string DisplayText(std::string_view field) {
  if (field.size() >= 2 && field.substr(field.size() - 2) == "\r\n") {
    field.remove_suffix(2);
  }
  return platform::WideToUtf8(platform::Cp1252ToWide(field));
}

std::string LogoKindName(uint8_t kind) {
  switch (kind) {
    case backup::kLogoNone: return "none";
    case backup::kLogoGraphics: return "graphics";
    case backup::kLogoBitImage: return "bit image";
    default: return fmt::format("unknown ({})", kind);
  }
}

namespace {

std::string SystemErrorText(uint32_t error) {
  switch (error) {
    case platform::kErrorFileNotFound: return "file not found";
    case platform::kErrorAccessDenied: return "access denied";
    case platform::kErrorNotEnoughMemory: return "not enough memory";
    default: return fmt::format("system error {}", error);
  }
}

// Why a header cannot describe a file of `file_size` bytes; empty when it can.
std::string WhyNotUsable(const backup::Header& h, uint64_t file_size) {
  if (h.header_size != backup::kHeaderSize) {
    return fmt::format("its header size is {}, not {}", h.header_size, backup::kHeaderSize);
  }
  if (h.logo_kind == 0 && h.has_settings == 0) return "it holds neither a logo nor settings";
  if ((h.logo_kind == 0) != (h.logo_size == 0)) {
    return fmt::format("its logo kind {} and logo size {} disagree", h.logo_kind, h.logo_size);
  }
  if ((h.has_settings == 0) != (h.settings_size == 0)) {
    return fmt::format("its settings flag {} and settings size {} disagree", h.has_settings,
                       h.settings_size);
  }
  const uint64_t claimed = uint64_t{h.logo_size} + h.settings_size;
  const uint64_t data_area = file_size - backup::kHeaderSize;
  if (claimed != data_area) {
    return fmt::format("its blocks claim {} bytes but the file holds {} after the header",
                       claimed, data_area);
  }
  if (!backup::IsConsistent(h, file_size)) return "its header is not consistent";
  return {};
}

}  // namespace

BackupFacts InspectBackup(const std::string& path_utf8) {
  BackupFacts f;
  const std::wstring path = platform::Utf8ToWide(path_utf8);
  platform::FileSystem& fs = platform::Files();
  auto fail = [&](int code, std::string message, int32_t result = backup::kErrNotUsable) {
    f.exit_code = code;
    f.message = std::move(message);
    f.result = result;
    return f;
  };

  if (fs.IsDirectory(path)) {
    return fail(kExitFileError, fmt::format("'{}' is a folder", path_utf8), backup::kErrOpen);
  }
  backup::HeaderBytes bytes{};
  const int32_t rc = backup::ReadHeader(path, &bytes);
  const uint32_t error = platform::GetLastError();
  uint64_t size = 0;
  const bool have_size = fs.GetSize(path, &size);
  if (rc != backup::kOk) {
    if (rc == backup::kErrRead && have_size && size < backup::kHeaderSize) {
      return fail(kExitNotUsable,
                  fmt::format("'{}' is not a usable backup file: it has {} bytes, shorter than "
                              "the {}-byte header",
                              path_utf8, size, backup::kHeaderSize));
    }
    return fail(kExitFileError,
                fmt::format("cannot read '{}': {}", path_utf8, SystemErrorText(error)), rc);
  }
  if (!have_size) {
    return fail(kExitFileError,
                fmt::format("cannot read '{}': {}", path_utf8,
                            SystemErrorText(platform::GetLastError())),
                backup::kErrRead);
  }

  f.header = backup::DecodeHeader(bytes);
  const std::string why = WhyNotUsable(*f.header, size);
  if (!why.empty()) {
    return fail(kExitNotUsable, fmt::format("'{}' is not a usable backup file: {}", path_utf8, why));
  }

  // The data area goes through one reused buffer for its checksum; of the
  // blocks only the settings block is kept, for its commands.
  std::vector<uint8_t> settings;
  uint32_t checksum = 0;
  int32_t load = backup::kErrOpen;
  if (std::unique_ptr<platform::File> file = fs.Open(path, platform::OpenMode::kRead)) {
    load = backup::ChecksumDataArea(*file, *f.header, &checksum, &settings);
  } else {
    load = backup::MapLastError(backup::kErrOpen);
  }
  if (load != backup::kOk) {
    return fail(kExitFileError,
                fmt::format("cannot read the blocks of '{}': {}", path_utf8,
                            SystemErrorText(platform::GetLastError())),
                load);
  }
  f.checksum_computed = checksum;

  const backup::DecodedBlock decoded = backup::DecodeSettingsBlock(settings);
  f.commands = decoded.commands;
  f.unrecognised_bytes = decoded.unrecognised_bytes;

  if (*f.checksum_computed != f.header->checksum) {
    return fail(kExitChecksum,
                fmt::format("'{}' fails its checksum: stored 0x{:08X}, computed 0x{:08X}",
                            path_utf8, f.header->checksum, *f.checksum_computed));
  }
  return f;
}

ordered_json FactsToJson(const BackupFacts& f) {
  ordered_json j = ordered_json::object();
  if (f.header) {
    const backup::Header& h = *f.header;
    j["model"] = DisplayText(h.model_name);
    j["id_a"] = DisplayText(h.printer_id_a);
    j["date"] = DisplayText(h.backup_date);
    j["id_e"] = DisplayText(h.printer_id_e);
    j["logo_kind"] = h.logo_kind;
    j["logo_size"] = h.logo_size;
    j["has_settings"] = h.has_settings != 0;
    j["settings_size"] = h.settings_size;
    j["checksum_stored"] = h.checksum;
  }
  if (f.checksum_computed) {
    j["checksum_computed"] = *f.checksum_computed;
    j["checksum_ok"] = *f.checksum_computed == f.header->checksum;
    ordered_json commands = ordered_json::array();
    for (const backup::SettingCommand& c : f.commands) {
      commands.push_back({{"name", c.name}, {"value", c.value}});
    }
    j["commands"] = commands;
    j["unrecognised_bytes"] = f.unrecognised_bytes;
  }
  if (f.exit_code != kExitOk && f.exit_code != kExitChecksum) {
    j["error"] = {{"code", f.exit_code}, {"message", f.message}};
  }
  return j;
}

}  // namespace kq::cli
