// What the desktop program decides without a window: its command line, the
// port name the port bar's fields make, the settings it remembers between
// starts and the language it starts in. Portable; the windows are in
// main_window_win32.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kq::desktop {

inline constexpr int32_t kEnglish = 0x0409;
inline constexpr int32_t kGerman = 0x0407;

// The command line: --port PORT and --lang ID (also --port=PORT, --lang=ID).
// ID is a four-hex-digit language code ("0407") or "en"/"de".
struct Options {
  std::optional<std::wstring> port;
  std::optional<int32_t> language;
  bool help = false;  // --help, -h, /? or -?
};

// Parses the arguments after the program name; nullopt with a one-line
// `*error` for an unknown option, a missing value, a port name that cannot
// be parsed or a language this program has no texts for.
std::optional<Options> ParseOptions(const std::vector<std::wstring>& args, std::string* error);

// The usage text the program shows for --help.
std::wstring UsageText();

// The kinds of printer the port bar offers, in the order of its list.
enum class PortKind { kTcp = 0, kCom = 1, kFound = 2 };

// The port bar's fields.
struct PortFields {
  PortKind kind = PortKind::kTcp;
  std::wstring host;
  std::wstring tcp_port = L"9100";
  std::wstring com;           // "COM3"
  std::wstring baud = L"9600";
  std::wstring found;         // the port name of a printer found on the network
};

// The port name the fields make ("tcp:HOST:PORT", "serial:COM3?baud=9600",
// the found printer's own port name); nullopt with a one-line `*error` that
// names the field at fault.
std::optional<std::wstring> PortNameOf(const PortFields& fields, std::string* error);

// The fields that show `port_name` (the inverse of PortNameOf for tcp: and
// serial: ports); nullopt for a name the port bar cannot show.
std::optional<PortFields> FieldsOf(const std::wstring& port_name);

// What the port bar's network field asks to search: space-separated
// addresses, host names or CIDR ranges ("192.168.1.0/24"), each optionally
// with ":PORT" (IPv4 and names only); one port for the whole search, 9100
// when none is given.
struct ScanRequest {
  std::vector<std::string> targets;
  uint16_t port = 9100;
};
// nullopt with a one-line `*error` for an empty field, a bad port or two
// different ports. The targets themselves are checked by the discovery
// library when they are expanded.
std::optional<ScanRequest> ParseScanField(const std::wstring& text, std::string* error);

// The speeds a COM port can be set to, slowest first.
std::vector<std::wstring> ComSpeeds();

// What is remembered between starts.
struct Remembered {
  std::wstring port;
  std::optional<int32_t> language;
};

// The file that holds it: "desktop.ini" in the folder "kqstgsav" of the
// user's roaming application data folder.
std::wstring RememberedFile();
// Reads the file's section "Desktop" (keys "Port" and "Language"); a missing
// or unreadable file gives nothing remembered, a bad language is ignored.
Remembered LoadRemembered(const std::wstring& file);
// Writes both keys, creating the folder; false when it cannot be written.
bool SaveRemembered(const std::wstring& file, const Remembered& remembered);

// The language to start in: the command line's, else the remembered one,
// else German when the user's interface language is German (any region),
// else English.
int32_t StartLanguage(const Options& options, const Remembered& remembered,
                      uint16_t user_ui_language);

}  // namespace kq::desktop
