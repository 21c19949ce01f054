#include "cli/kqstgsav/backup_facts.h"

#include <fmt/format.h>

#include "backup/backup_inspection.h"
#include "backup/result_codes.h"
#include "cli/common/exit_codes.h"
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
