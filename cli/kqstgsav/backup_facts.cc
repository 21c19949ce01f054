#include "cli/kqstgsav/backup_facts.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "backup/backup_inspection.h"
#include "backup/result_codes.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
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

std::string Escaped(std::string_view s) { return platform::EscapeControls(s); }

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

BackupFacts InspectBackup(const std::string& path_utf8) {
  backup::BackupInspection inspected = backup::InspectBackupFile(path_utf8);
  BackupFacts f;
  f.header = std::move(inspected.header);
  f.checksum_computed = inspected.checksum_computed;
  f.commands = std::move(inspected.commands);
  f.unrecognised_bytes = inspected.unrecognised_bytes;
  f.result = inspected.result;
  f.message = std::move(inspected.message);
  switch (inspected.verdict) {
    case backup::FileVerdict::kSound: f.exit_code = kExitOk; break;
    case backup::FileVerdict::kUnreadable: f.exit_code = kExitFileError; break;
    case backup::FileVerdict::kNotUsable: f.exit_code = kExitNotUsable; break;
    case backup::FileVerdict::kChecksum: f.exit_code = kExitChecksum; break;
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
