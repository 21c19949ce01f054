#include "cli/kqstgsav/info_command.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/kqstgsav/backup_facts.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/json_result.h"

namespace kq::cli {
namespace {

void PrintText(const std::string& path_utf8, const BackupFacts& f, std::ostream& out) {
  // A file that is no backup (a renamed picture, a cut-off file) has no
  // facts worth showing: its "header" is whatever bytes it begins with, and
  // the error line says it all. A backup that fails only its checksum is
  // still shown, with the mismatch.
  if (!f.header || (f.exit_code != kExitOk && f.exit_code != kExitChecksum)) return;
  const backup::Header& h = *f.header;
  // The identity texts are the printer's replies to 1D 49 41 (its firmware
  // version) and 1D 49 45 (its printer information).
  fmt::print(out, "File:                {}\n", Escaped(path_utf8));
  fmt::print(out, "Model:               {}\n", DisplayText(h.model_name));
  fmt::print(out, "Firmware version:    {}\n", DisplayText(h.printer_id_a));
  const std::string iso = DateIso(h.backup_date);
  fmt::print(out, "Backup date:         {}{}\n", DisplayText(h.backup_date),
             iso.empty() ? "" : " (" + iso + ")");
  fmt::print(out, "Printer information: {}\n", DisplayText(h.printer_id_e));
  fmt::print(out, "Logo:                {}, {} bytes\n", LogoKindName(h.logo_kind), h.logo_size);
  fmt::print(out, "Settings:            {}, {} bytes\n", h.has_settings ? "yes" : "no",
             h.settings_size);
  fmt::print(out, "Checksum stored:     0x{:08X}\n", h.checksum);
  if (!f.checksum_computed) return;
  fmt::print(out, "Checksum computed:   0x{:08X} ({})\n", *f.checksum_computed,
             *f.checksum_computed == h.checksum ? "match" : "MISMATCH");
  if (!h.has_settings) return;
  fmt::print(out, "Setting commands:    {}\n", f.commands.size());
  for (const backup::SettingCommand& c : f.commands) {
    if (c.value.empty()) {
      fmt::print(out, "  {}\n", c.name);
    } else {
      fmt::print(out, "  {:<24} {}\n", c.name, Escaped(c.value));
    }
  }
  if (f.unrecognised_bytes != 0) {
    fmt::print(out, "  ({} bytes not recognised as setting commands)\n", f.unrecognised_bytes);
  }
}

}  // namespace

int RunInfo(const std::string& path_utf8, bool json, std::ostream& out, std::ostream& err) {
  const BackupFacts f = InspectBackup(path_utf8);
  if (json) {
    nlohmann::ordered_json j = FactsToJson(f);
    j["exit_code"] = f.exit_code;
    j["message"] = f.exit_code == kExitOk ? "'" + Escaped(path_utf8) + "' is a sound backup file"
                                          : f.message;
    j["cause"] = CauseJson(FactsCauseWord(f));
    PrintJson(out, "info", std::move(j));
  } else {
    PrintText(path_utf8, f, out);
  }
  if (f.exit_code != kExitOk) err << "kqstgsav: " << f.message << "\n";
  return f.exit_code;
}

}  // namespace kq::cli
