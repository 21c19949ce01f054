#include "cli/kqstgsav/backup_facts.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "backup/result_codes.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli {

using nlohmann::ordered_json;

std::string_view FactsCauseWord(const BackupFacts& facts) {
  switch (facts.exit_code) {
    case kExitOk: return {};
    case kExitFileError: return kCauseFile;
    case kExitChecksum: return kCauseChecksum;
    default: return kCauseBadFile;
  }
}

std::string DisplayText(std::string_view field) {
  if (field.size() >= 2 && field.substr(field.size() - 2) == "\r\n") {
    field.remove_suffix(2);
  }
  return Escaped(platform::WideToUtf8(platform::Cp1252ToWide(field)));
}

namespace {

// The length of the UTF-8 sequence at the start of `s`; 0 when it is none.
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size() || (n == 2 && c < 0xC2)) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool IsEscapeStart(std::string_view rest) {
  if (rest.empty()) return false;
  const char c = rest[0];
  return c == 'r' || c == 'n' || c == 't' || c == '\\' || c == 'x';
}

}  // namespace

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // Doubled only where it would read as the start of an escape.
      out += IsEscapeStart(s.substr(i + 1)) ? "\\\\" : "\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(s.substr(i));
      if (n == 0) {
        out += fmt::format("\\x{:02X}", c);
      } else {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

std::string DateIso(std::string_view field) {
  if (field.size() >= 2 && field.substr(field.size() - 2) == "\r\n") field.remove_suffix(2);
  // MM/DD/YYYY HH:MM
  if (field.size() != 16 || field[2] != '/' || field[5] != '/' || field[10] != ' ' ||
      field[13] != ':') {
    return {};
  }
  int v[5] = {};
  const size_t at[5] = {0, 3, 6, 11, 14};
  const size_t len[5] = {2, 2, 4, 2, 2};
  for (int k = 0; k < 5; ++k) {
    for (size_t i = at[k]; i < at[k] + len[k]; ++i) {
      if (field[i] < '0' || field[i] > '9') return {};
      v[k] = v[k] * 10 + (field[i] - '0');
    }
  }
  const int month = v[0], day = v[1], year = v[2], hour = v[3], minute = v[4];
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59) {
    return {};
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", year, month, day, hour, minute);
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
    return fail(kExitFileError, fmt::format("cannot read '{}': Is a directory", Escaped(path_utf8)),
                backup::kErrOpen);
  }
  backup::HeaderBytes bytes{};
  const int32_t rc = backup::ReadHeader(path, &bytes);
  const std::string why_unread = platform::LastErrorText();
  uint64_t size = 0;
  const bool have_size = fs.GetSize(path, &size);
  if (rc != backup::kOk) {
    if (rc == backup::kErrRead && have_size && size < backup::kHeaderSize) {
      return fail(kExitNotUsable,
                  fmt::format("'{}' is not a usable backup file: it has {} bytes, shorter than "
                              "the {}-byte header",
                              Escaped(path_utf8), size, backup::kHeaderSize));
    }
    return fail(kExitFileError,
                fmt::format("cannot read '{}': {}", Escaped(path_utf8), why_unread), rc);
  }
  if (!have_size) {
    return fail(kExitFileError,
                fmt::format("cannot read '{}': {}", Escaped(path_utf8),
                            platform::LastErrorText()),
                backup::kErrRead);
  }

  f.header = backup::DecodeHeader(bytes);
  const std::string why = WhyNotUsable(*f.header, size);
  if (!why.empty()) {
    return fail(kExitNotUsable, fmt::format("'{}' is not a usable backup file: {}", Escaped(path_utf8), why));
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
                fmt::format("cannot read the blocks of '{}': {}", Escaped(path_utf8),
                            platform::LastErrorText()),
                load);
  }
  f.checksum_computed = checksum;

  const backup::DecodedBlock decoded = backup::DecodeSettingsBlock(settings);
  f.commands = decoded.commands;
  f.unrecognised_bytes = decoded.unrecognised_bytes;

  if (*f.checksum_computed != f.header->checksum) {
    return fail(kExitChecksum,
                fmt::format("'{}' fails its checksum: stored 0x{:08X}, computed 0x{:08X}",
                            Escaped(path_utf8), f.header->checksum, *f.checksum_computed));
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
    const std::string iso = DateIso(h.backup_date);
    j["date_iso"] = iso.empty() ? ordered_json(nullptr) : ordered_json(iso);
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
