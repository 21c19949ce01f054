/*
 * Turns text from outside (arguments, the port bar's fields, an ini file) into checked values, and
 * checked values back into text. Port names built or read here go through host::ParsePortName
 * before they are accepted. The parsing functions report a failure as nullopt and keep no state
 * between calls. The remembered settings make a round trip: SaveRemembered writes the codes that
 * LoadRemembered reads back at the next start.
 */
#include "desktop/desktop_options.h"

#include <cwctype>

#include "host/port_name.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/shell_folders.h"
#include "platform/text.h"

namespace kq::desktop {
namespace {

constexpr wchar_t kSection[] = L"Desktop";
constexpr wchar_t kPortKey[] = L"Port";
constexpr wchar_t kLanguageKey[] = L"Language";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// "0409", "0407", "en", "de" (any case); nullopt for anything else.
std::optional<int32_t> ParseLanguage(const std::wstring& text) {
  const std::wstring t = Lower(text);
  if (t == L"0409" || t == L"en") return kEnglish;
  if (t == L"0407" || t == L"de") return kGerman;
  return std::nullopt;
}

// Writes the form ParseLanguage reads back; an id other than kGerman becomes 0409.
std::wstring LanguageCode(int32_t id) { return id == kGerman ? L"0407" : L"0409"; }

// False for an empty string too, so a caller can go on to std::stoi without meeting its exception
// for text that holds no number.
bool IsDigits(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// Strips blanks and tabs from both ends. Text made of nothing else becomes empty, which PortNameOf
// reports as a field not filled in.
std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// One pass from left to right: a repeated option replaces the earlier value, and --help does not
// stop the pass, so a bad option after it is still an error.
std::optional<Options> ParseOptions(const std::vector<std::wstring>& args, std::string* error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::wstring name = args[i];
    std::optional<std::wstring> value;
    const size_t eq = name.find(L'=');
    // The split is at the first = sign, so --port=serial:COM3?baud=9600 gives the name --port and
    // the value serial:COM3?baud=9600.
    if (name.rfind(L"--", 0) == 0 && eq != std::wstring::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == L"--help" || name == L"-h" || name == L"/?" || name == L"-?") {
      o.help = true;
      continue;
    }
    if (name != L"--port" && name != L"--lang") {
      *error = "unknown option '" + platform::WideToUtf8(args[i]) + "' (see --help)";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        *error = platform::WideToUtf8(name) + " needs a value";
        return std::nullopt;
      }
      // Takes the next argument as the value whatever it looks like, and moves i past it so that
      // the loop does not read it as an option.
      value = args[++i];
    }
    if (name == L"--port") {
      std::string why;
      if (!host::ParsePortName(*value, &why)) {
        *error = "--port '" + platform::WideToUtf8(*value) + "': " + why;
        return std::nullopt;
      }
      o.port = *value;
    } else {
      o.language = ParseLanguage(*value);
      if (!o.language) {
        *error = "--lang '" + platform::WideToUtf8(*value) +
                 "': use 0409 (English) or 0407 (German)";
        return std::nullopt;
      }
    }
  }
  return o;
}

std::wstring UsageText() {
  return L"kqstgsav-gui [--port PORT] [--lang ID]\n\n"
         L"Opens the KQ-v42 Backup/Restore screen.\n\n"
         L"--port PORT  the printer to connect to at start:\n"
         L"             tcp:HOST[:PORT] (port 9100 by default) or\n"
         L"             serial:COM3?baud=9600\n"
         L"--lang ID    the language: 0409 (English) or 0407 (German)\n\n"
         L"The last port and language are remembered in\n"
         L"%APPDATA%\\kqstgsav\\desktop.ini.";
}

std::optional<std::wstring> PortNameOf(const PortFields& f, std::string* error) {
  std::wstring name;
  switch (f.kind) {
    case PortKind::kTcp: {
      const std::wstring host = Trim(f.host);
      const std::wstring port = Trim(f.tcp_port);
      if (host.empty()) {
        *error = "Enter the printer's host name or address.";
        return std::nullopt;
      }
      // The length test has to come before std::stoi, which throws when a number does not fit an
      // int. Five digits are enough for 65535.
      if (!IsDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        *error = "The TCP port must be a number from 1 to 65535.";
        return std::nullopt;
      }
      // A bare IPv6 address has colons of its own, and the brackets keep them apart from the port:
      // fe80::1 with 9100 becomes tcp:[fe80::1]:9100. A host that already starts with a bracket is
      // left as it is.
      const bool ipv6 = host.find(L':') != std::wstring::npos && host.front() != L'[';
      name = L"tcp:" + (ipv6 ? L"[" + host + L"]" : host) + L":" + port;
      break;
    }
    case PortKind::kCom: {
      const std::wstring com = Trim(f.com);
      if (com.empty()) {
        *error = "Choose a COM port.";
        return std::nullopt;
      }
      name = L"serial:" + com + L"?baud=" + Trim(f.baud);
      break;
    }
    case PortKind::kFound:
      if (f.found.empty()) {
        *error = "Search the network and choose a printer first.";
        return std::nullopt;
      }
      name = f.found;
      break;
  }
  std::string why;
  // The parser has the last word on the name put together above, and on a found printer's name as
  // well.
  if (!host::ParsePortName(name, &why)) {
    *error = "The port '" + platform::WideToUtf8(name) + "' cannot be used: " + why;
    return std::nullopt;
  }
  return name;
}

std::optional<PortFields> FieldsOf(const std::wstring& port_name) {
  const std::optional<host::PortName> parsed = host::ParsePortName(port_name, nullptr);
  if (!parsed) return std::nullopt;
  PortFields f;
  if (parsed->scheme == host::PortScheme::kTcp) {
    f.kind = PortKind::kTcp;
    f.host = platform::Utf8ToWide(parsed->host);
    f.tcp_port = std::to_wstring(parsed->port);
    return f;
  }
  if (parsed->scheme == host::PortScheme::kSerial) {
    f.kind = PortKind::kCom;
    f.com = parsed->path;
    f.baud = std::to_wstring(parsed->line.baud);
    return f;
  }
  return std::nullopt;
}

std::optional<ScanRequest> ParseScanField(const std::wstring& text, std::string* error) {
  ScanRequest r;
  std::optional<uint16_t> port;
  size_t at = 0;
  const std::string all = platform::WideToUtf8(text);
  while (at < all.size()) {
    size_t end = all.find_first_of(" \t,;", at);
    if (end == std::string::npos) end = all.size();
    std::string word = all.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    const size_t colon = word.find(':');
    // Exactly one colon means a target with a port. Two or more are taken as an IPv6 address and
    // kept whole.
    if (colon != std::string::npos && word.find(':', colon + 1) == std::string::npos) {
      const std::wstring digits = platform::Utf8ToWide(word.substr(colon + 1));
      if (!IsDigits(digits) || digits.size() > 5 || std::stoi(digits) < 1 ||
          std::stoi(digits) > 65535) {
        *error = "'" + word + "': the port must be a number from 1 to 65535.";
        return std::nullopt;
      }
      const auto p = static_cast<uint16_t>(std::stoi(digits));
      if (port && *port != p) {
        *error = "One search takes one port.";
        return std::nullopt;
      }
      port = p;
      word = word.substr(0, colon);
    }
    r.targets.push_back(word);
  }
  if (r.targets.empty()) {
    *error = "Enter the network to search, for example 192.168.1.0/24.";
    return std::nullopt;
  }
  r.port = port.value_or(host::kDefaultTcpPort);
  return r;
}

std::vector<std::wstring> ComSpeeds() {
  return {L"2400", L"4800", L"9600", L"19200", L"38400", L"57600", L"115200", L"230400"};
}

// Empty when there is no roaming folder; LoadRemembered then gives nothing and SaveRemembered
// returns false.
std::wstring RememberedFile() {
  const std::wstring roaming = platform::RoamingAppDataFolder();
  if (roaming.empty()) return std::wstring();
  return platform::JoinPath(platform::JoinPath(roaming, L"kqstgsav"), L"desktop.ini");
}

Remembered LoadRemembered(const std::wstring& file) {
  Remembered r;
  if (file.empty() || !platform::Files().Exists(file)) return r;
  r.port = platform::ProfileReadString(file, kSection, kPortKey, L"");
  std::string why;
  // A stored name that does not parse is dropped, and the port bar starts with its defaults.
  if (!r.port.empty() && !host::ParsePortName(r.port, &why)) r.port.clear();
  r.language = ParseLanguage(platform::ProfileReadString(file, kSection, kLanguageKey, L""));
  return r;
}

bool SaveRemembered(const std::wstring& file, const Remembered& r) {
  if (file.empty()) return false;
  platform::FileSystem& files = platform::Files();
  const std::wstring folder = platform::FolderPart(file);
  const std::wstring parent = platform::FolderPart(folder);
  // The parent comes first, since the folder is created inside it.
  if (!parent.empty() && !files.IsDirectory(parent) && !files.CreateDirectory(parent)) {
    return false;
  }
  if (!files.IsDirectory(folder) && !files.CreateDirectory(folder)) return false;
  return platform::ProfileWriteString(file, kSection, kPortKey, r.port) &&
         platform::ProfileWriteString(file, kSection, kLanguageKey,
                                      LanguageCode(r.language.value_or(kEnglish)));
}

// German is matched by primary language: 0x0807 and 0x0407 both leave 0x007 under the mask 0x3FF,
// while 0x0409 leaves 0x009 and gives English.
int32_t StartLanguage(const Options& options, const Remembered& remembered,
                      uint16_t user_ui_language) {
  if (options.language) return *options.language;
  if (remembered.language) return *remembered.language;
  // The primary language is the low ten bits of a language identifier.
  return (user_ui_language & 0x3FF) == (kGerman & 0x3FF) ? kGerman : kEnglish;
}

}  // namespace kq::desktop
