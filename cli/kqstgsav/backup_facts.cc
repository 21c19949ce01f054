#include "cli/kqstgsav/backup_facts.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "backup/backup_inspection.h"
#include "backup/result_codes.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace kq::cli {

using nlohmann::ordered_json;

// Exit codes without a case of their own, kExitNotUsable among them, count as a bad file.
std::string_view FactsCauseWord(const BackupFacts& facts) {
  switch (facts.exit_code) {
    case kExitOk: return {};
    case kExitFileError: return kCauseFile;
    case kExitChecksum: return kCauseChecksum;
    default: return kCauseBadFile;
  }
}

std::string DisplayText(std::string_view field, platform::Invisible invisible) {
  if (field.size() >= 2 && field.substr(field.size() - 2) == "\r\n") {
    field.remove_suffix(2);
  }
  return platform::EscapeControls(platform::WideToUtf8(platform::Cp1252ToWide(field)), invisible);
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
  std::string iso = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", year, month, day, hour, minute);
  // The file holds the local time of the machine that wrote it, without a
  // zone; it is read as this machine's local time, with the offset its time
  // zone had then (none when the zone cannot tell).
  int offset = 0;
  if (platform::UtcOffsetMinutesAt({year, month, day, hour, minute, 0, 0}, &offset)) {
    const int magnitude = offset < 0 ? -offset : offset;
    iso += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return iso;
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One quoted part at `*at` (just after its opening quote): its bytes with the
// escapes undone; false when it does not close.
bool TakeQuoted(std::string_view s, size_t* at, std::string* bytes) {
  while (*at < s.size()) {
    const char c = s[(*at)++];
    if (c == '"') return true;
    if (c != '\\' || *at >= s.size()) {
      *bytes += c;
      continue;
    }
    const char e = s[(*at)++];
    if (e == 'x' && *at + 2 <= s.size() && HexDigit(s[*at]) >= 0 && HexDigit(s[*at + 1]) >= 0) {
      *bytes += static_cast<char>(HexDigit(s[*at]) * 16 + HexDigit(s[*at + 1]));
      *at += 2;
    } else {
      *bytes += e;
    }
  }
  return false;
}

}  // namespace

ordered_json SettingValueJson(std::string_view shown) {
  if (shown.empty()) return nullptr;
  ordered_json parts = ordered_json::array();
  size_t at = 0;
  while (at < shown.size()) {
    if (shown[at] == ' ') {
      ++at;
      continue;
    }
    if (shown[at] == '"') {
      ++at;
      std::string bytes;
      if (!TakeQuoted(shown, &at, &bytes)) return std::string(shown);  // not a display form
      // The printer's texts are Windows-1252 bytes.
      parts.push_back(platform::WideToUtf8(platform::Cp1252ToWide(bytes)));
      continue;
    }
    const size_t end = std::min(shown.find(' ', at), shown.size());
    const std::string_view word = shown.substr(at, end - at);
    at = end;
    const bool digits = word.find_first_not_of("0123456789") == std::string_view::npos;
    // Eight bits of a memory switch stay a text: they are no number. The
    // numbers of the table are at most 65535.
    if (digits && word.size() <= 5 && (word.size() == 1 || word[0] != '0')) {
      parts.push_back(std::stoul(std::string(word)));
    } else {
      parts.push_back(std::string(word));
    }
  }
  if (parts.empty()) return nullptr;
  return parts.size() == 1 ? parts[0] : parts;
}

ordered_json MaybeSettingValueJson(const std::optional<std::string>& shown) {
  return shown ? SettingValueJson(std::string_view(*shown)) : ordered_json(nullptr);
}

std::vector<std::string> FactsDetail(const BackupFacts& f) {
  if (!f.header) return {};
  const backup::Header& h = *f.header;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("model {}, firmware {}, printer information {}",
                              DisplayText(h.model_name), DisplayText(h.printer_id_a),
                              DisplayText(h.printer_id_e)));
  lines.push_back(fmt::format("logo: {}, {} bytes; settings: {}", LogoKindName(h.logo_kind),
                              h.logo_size,
                              h.has_settings ? fmt::format("{} commands, {} bytes",
                                                           f.commands.size(), h.settings_size)
                                             : std::string("none")));
  lines.push_back(fmt::format("checksum 0x{:08X}", h.checksum));
  return lines;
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
  // A new verdict needs a case here, or exit_code keeps its initial 0 and the file reads as sound.
  switch (inspected.verdict) {
    case backup::FileVerdict::kSound: f.exit_code = kExitOk; break;
    case backup::FileVerdict::kUnreadable: f.exit_code = kExitFileError; break;
    case backup::FileVerdict::kNotUsable: f.exit_code = kExitNotUsable; break;
    case backup::FileVerdict::kChecksum: f.exit_code = kExitChecksum; break;
  }
  return f;
}

ordered_json FactsToJson(const BackupFacts& f) {
  // The texts keep their invisible characters; printed, the JSON writes
  // them as \u escapes (PrintJson).
  constexpr platform::Invisible kKeep = platform::Invisible::kKeep;
  ordered_json j = ordered_json::object();
  // The header of a file that is no backup is only its first bytes: its
  // keys stay null (CompleteJson), as for a file that could not be read.
  const bool usable = f.exit_code == kExitOk || f.exit_code == kExitChecksum;
  if (f.header && usable) {
    const backup::Header& h = *f.header;
    // The same names as facts gives the printer's own answers.
    j["model"] = DisplayText(h.model_name, kKeep);
    j["firmware"] = DisplayText(h.printer_id_a, kKeep);
    const std::string iso = DateIso(h.backup_date);
    j["date"] = iso.empty() ? ordered_json(nullptr) : ordered_json(iso);
    j["information"] = DisplayText(h.printer_id_e, kKeep);
    j["logo_kind"] = h.logo_kind;
    j["logo_size"] = h.logo_size;
    j["has_settings"] = h.has_settings != 0;
    j["settings_size"] = h.settings_size;
    j["checksum_stored"] = h.checksum;
  }
  if (f.checksum_computed && usable) {
    j["checksum_computed"] = *f.checksum_computed;
    j["checksum_ok"] = *f.checksum_computed == f.header->checksum;
    ordered_json commands = ordered_json::array();
    for (const backup::SettingCommand& c : f.commands) {
      commands.push_back({{"name", c.name}, {"value", SettingValueJson(c.value)}});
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
