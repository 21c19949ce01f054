#include "cli/kqstgsav/info_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/kqstgsav/backup_facts.h"
#include "cli/common/exit_codes.h"

namespace kq::cli {
namespace {

void PrintText(const std::string& path_utf8, const BackupFacts& f, std::ostream& out) {
  if (!f.header) return;
  const backup::Header& h = *f.header;
  fmt::print(out, "File:              {}\n", path_utf8);
  fmt::print(out, "Model:             {}\n", DisplayText(h.model_name));
  fmt::print(out, "Printer ID (A):    {}\n", DisplayText(h.printer_id_a));
  fmt::print(out, "Backup date:       {}\n", DisplayText(h.backup_date));
  fmt::print(out, "Printer ID (E):    {}\n", DisplayText(h.printer_id_e));
  fmt::print(out, "Logo:              {}, {} bytes\n", LogoKindName(h.logo_kind), h.logo_size);
  fmt::print(out, "Settings:          {}, {} bytes\n", h.has_settings ? "yes" : "no",
             h.settings_size);
  fmt::print(out, "Checksum stored:   0x{:08X}\n", h.checksum);
  if (!f.checksum_computed) return;
  fmt::print(out, "Checksum computed: 0x{:08X} ({})\n", *f.checksum_computed,
             *f.checksum_computed == h.checksum ? "match" : "MISMATCH");
  if (!h.has_settings) return;
  fmt::print(out, "Setting commands:  {}\n", f.commands.size());
  for (const backup::SettingCommand& c : f.commands) {
    if (c.value.empty()) {
      fmt::print(out, "  {}\n", c.name);
    } else {
      fmt::print(out, "  {:<24} {}\n", c.name, c.value);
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
    out << FactsToJson(f).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    PrintText(path_utf8, f, out);
  }
  if (f.exit_code != kExitOk) err << "kqstgsav: " << f.message << "\n";
  return f.exit_code;
}

}  // namespace kq::cli
