/*
 * Turns script text into a list of checked Command values and escapes texts for the transcript.
 * ParseScript cuts the text into lines; ParseLine strips the line end, skips blank and comment
 * lines and takes off the first word; a LineParser made for that one line then reads the arguments
 * from left to right, shortening rest_ and filling command_ as it goes. The error string tells the
 * outcomes apart: no command with a message is a bad line, no command without one is a line to
 * skip. Port names and filter flags are tried out here too, so a mistake in them shows at parse
 * time.
 */
#include "cli/kqhost/script.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "host/port_name.h"
#include "host/record_setup.h"
#include "hostapi/host_record.h"
#include "platform/text.h"
#include "platform/ui/backend.h"

namespace kq::cli::kqhost {
namespace {

struct NamedKind {
  std::string_view name;
  CommandKind kind;
};

// Read in both directions: LineParser::Parse finds the kind by name, CommandName the name by kind.
// The size is written out, so adding a command means raising it as well.
constexpr std::array<NamedKind, 25> kCommands = {{
    {"record", CommandKind::kRecord},
    {"host", CommandKind::kHost},
    {"data", CommandKind::kData},
    {"init", CommandKind::kInit},
    {"engine", CommandKind::kEngine},
    {"show", CommandKind::kShow},
    {"focus", CommandKind::kFocus},
    {"leave", CommandKind::kLeave},
    {"menu", CommandKind::kMenu},
    {"finalize", CommandKind::kFinalize},
    {"plugin_info", CommandKind::kPluginInfo},
    {"active_view", CommandKind::kActiveView},
    {"read_settings", CommandKind::kReadSettings},
    {"default_data", CommandKind::kDefaultData},
    {"depend_data", CommandKind::kDependData},
    {"click", CommandKind::kClick},
    {"select", CommandKind::kSelect},
    {"check", CommandKind::kCheck},
    {"type", CommandKind::kType},
    {"answer", CommandKind::kAnswer},
    {"file", CommandKind::kFile},
    {"wait", CommandKind::kWait},
    {"dump", CommandKind::kDump},
    {"expect", CommandKind::kExpect},
    {"printer", CommandKind::kPrinter},
}};

struct NamedKey {
  std::string_view name;
  RecordKey key;
};

// The error text for an unknown key in ParseRecord lists these names by hand and has to change
// together with this table.
constexpr std::array<NamedKey, 8> kRecordKeys = {{
    {"language_id", RecordKey::kLanguageId},
    {"language_folder", RecordKey::kLanguageFolder},
    {"settings_folder", RecordKey::kSettingsFolder},
    {"port", RecordKey::kPort},
    {"interface_kind", RecordKey::kInterfaceKind},
    {"interface_description", RecordKey::kInterfaceDescription},
    {"model", RecordKey::kModel},
    {"flags", RecordKey::kFlags},
}};

// A carriage return does not count as a blank, so ParseLine has to remove it before words are
// read.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, as with TrimRight and NextWord; whatever has to
// outlive the line is copied into the strings of Command.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first word of `*rest`; `*rest` keeps what follows the one
// blank after it (so a text argument keeps its own leading blanks).
std::string_view NextWord(std::string_view* rest) {
  // From "type 7  ab" the first call takes "type" and the second "7", leaving " ab" with one of
  // its two blanks. When nothing but blanks is left, the word is empty and so is the rest.
  std::string_view s = TrimLeft(*rest);
  size_t end = 0;
  while (end < s.size() && !IsBlank(s[end])) ++end;
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  if (!s.empty()) s.remove_prefix(1);  // the one separating blank
  *rest = s;
  return word;
}

// A whole number in decimal (optionally negative) or 0x hexadecimal, within
// [min, max].
bool ParseNumber(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  // The sign comes off before the 0x prefix is looked for, so "-0x10" is read as -16.
  bool negative = false;
  int base = 10;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // A bare "0x" stays decimal and then fails, because the conversion stops at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "--5" all
  // fail. The end test refuses trailing characters, as in "12a".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Bounds the magnitude before it is made signed, so neither the cast nor the negation can
  // overflow. The limit lies above the widest range asked for here, UINT32_MAX.
  if (magnitude > (uint64_t{1} << 40)) return false;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

std::string Quote(std::string_view s) { return fmt::format("'{}'", s); }

// The text fields of the record hold kTextChars - 1 characters.
bool FitsField(std::string_view utf8) {
  // Counts UTF-16 units, not UTF-8 bytes: an accented letter of two bytes counts once, a character
  // beyond U+FFFF twice.
  return platform::WideToUtf16(platform::Utf8ToWide(utf8)).size() <
         static_cast<size_t>(hostapi::kTextChars);
}

// Good for one line only, since parsing uses up rest_ and fills command_. The helpers that return
// bool have already set the error when they return false, so their callers just return nullopt.
// The text behind rest_ must live until Parse returns.
class LineParser {
 public:
  LineParser(std::string_view rest, int line, std::string* error)
      : rest_(rest), error_(error) {
    command_.line = line;
  }

  std::optional<Command> Parse(std::string_view word) {
    const NamedKind* found = nullptr;
    for (const NamedKind& c : kCommands) {
      if (c.name == word) found = &c;
    }
    if (found == nullptr) return Fail(fmt::format("unknown command {}", Quote(word)));
    command_.kind = found->kind;
    name_ = found->name;
    switch (found->kind) {
      case CommandKind::kRecord:
        return ParseRecord();
      case CommandKind::kHost:
        return ParseHost();
      case CommandKind::kData: {
        int64_t key = 0;
        // The range spans signed and unsigned 32-bit keys, so that either spelling works:
        // 4294967295 and -1 both end up as id -1.
        if (!Number("a data key", INT32_MIN, UINT32_MAX, &key)) return std::nullopt;
        command_.id = static_cast<int32_t>(static_cast<uint32_t>(key & 0xFFFFFFFF));
        // The file is the whole rest of the line, so its name may contain blanks; only those at
        // the end are cut.
        command_.text = std::string(TrimRight(rest_));
        if (command_.text.empty()) return Fail("'data' needs a file after the key");
        return command_;
      }
      case CommandKind::kMenu:
      case CommandKind::kDefaultData:
      case CommandKind::kDependData: {
        int64_t n = 0;
        // depend_data stores its number in id, the other two in number; the wording of the error
        // follows the same choice.
        const char* what = found->kind == CommandKind::kDependData ? "a key" : "a number";
        if (!Number(what, INT32_MIN, INT32_MAX, &n) || !NoMore()) return std::nullopt;
        (found->kind == CommandKind::kDependData ? command_.id : command_.number) =
            static_cast<int32_t>(n);
        return command_;
      }
      case CommandKind::kClick:
        if (!ControlId() || !NoMore()) return std::nullopt;
        return command_;
      case CommandKind::kSelect: {
        int64_t n = 0;
        if (!ControlId() || !Number("an item index", 0, INT32_MAX, &n) || !NoMore()) {
          return std::nullopt;
        }
        command_.number = static_cast<int32_t>(n);
        return command_;
      }
      case CommandKind::kCheck: {
        if (!ControlId()) return std::nullopt;
        // Compared as text, not as a number, so "01" and "0x1" are refused.
        const std::string_view state = NextWord(&rest_);
        if (state != "0" && state != "1") {
          return Fail(fmt::format("'check' takes 0 or 1 after the control id, not {}",
                                  Quote(state)));
        }
        if (!NoMore()) return std::nullopt;
        command_.number = state == "1" ? 1 : 0;
        return command_;
      }
      case CommandKind::kType:
        if (!ControlId()) return std::nullopt;
        // Neither trimmed nor checked for being empty: "type 7" gives an empty text, and blanks at
        // the end belong to it.
        command_.text = std::string(rest_);
        return command_;
      case CommandKind::kAnswer:
        return ParseAnswer();
      case CommandKind::kFile:
        command_.text = std::string(TrimRight(rest_));
        if (command_.text.empty()) return Fail("'file' needs a path or 'cancel'");
        // Only this exact lower-case word cancels; "./cancel" is still taken as a path.
        command_.cancel = command_.text == "cancel";
        return command_;
      case CommandKind::kDump:
        // Looks for another word before asking for an id, so a bare "dump" leaves ids empty and
        // blanks at the end are no error.
        while (!TrimLeft(rest_).empty()) {
          if (!ControlId()) return std::nullopt;
          command_.ids.push_back(command_.id);
        }
        // ControlId leaves the last id read in command_.id; clearing it keeps ids the only place
        // that names the controls.
        command_.id = 0;
        return command_;
      case CommandKind::kExpect:
        command_.text = std::string(rest_);
        return command_;
      case CommandKind::kPrinter:
        return ParsePrinter();
      default:
        // Reached by the commands without arguments, such as init and wait. A kind added to
        // kCommands without a case of its own lands here too and accepts no argument.
        if (!NoMore()) return std::nullopt;
        return command_;
    }
  }

 private:
  // Returns an empty optional so that a parse method can set the message and leave in one
  // statement.
  std::optional<Command> Fail(std::string message) {
    *error_ = std::move(message);
    return std::nullopt;
  }

  bool Number(const char* what, int64_t min, int64_t max, int64_t* out) {
    const std::string_view word = NextWord(&rest_);
    if (word.empty()) {
      Fail(fmt::format("'{}' needs {}", name_, what));
      return false;
    }
    if (!ParseNumber(word, min, max, out)) {
      Fail(fmt::format("'{}': {} is not {} ({} to {})", name_, Quote(word), what, min, max));
      return false;
    }
    return true;
  }

  bool ControlId() {
    int64_t id = 0;
    if (!Number("a control id", 0, INT32_MAX, &id)) return false;
    command_.id = static_cast<int32_t>(id);
    return true;
  }

  bool NoMore() {
    const std::string_view extra = TrimRight(TrimLeft(rest_));
    if (extra.empty()) return true;
    Fail(fmt::format("'{}' takes no further argument, found {}", name_, Quote(extra)));
    return false;
  }

  std::optional<Command> ParseRecord() {
    const std::string_view assignment = TrimLeft(rest_);
    // Splits at the first "=", so the value may contain more of them.
    const size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) return Fail("'record' takes KEY=VALUE");
    const std::string_view key = TrimRight(assignment.substr(0, eq));
    // Blanks before "=" are dropped, but those after it stay in the value: "model = X" stores "
    // X", and "language_id = 5" is refused as no number.
    const std::string_view value = TrimRight(assignment.substr(eq + 1));
    const NamedKey* found = nullptr;
    for (const NamedKey& k : kRecordKeys) {
      if (k.name == key) found = &k;
    }
    if (found == nullptr) {
      return Fail(fmt::format(
          "'record': unknown key {} (use language_id, language_folder, settings_folder, port, "
          "interface_kind, interface_description, model or flags)",
          Quote(key)));
    }
    command_.record_key = found->key;
    command_.text = std::string(value);
    switch (found->key) {
      case RecordKey::kLanguageId: {
        int64_t id = 0;
        if (!ParseNumber(value, 0, 0xFFFF, &id)) {
          return Fail(fmt::format("'record': language_id {} is not a number from 0 to 65535",
                                  Quote(value)));
        }
        command_.number = static_cast<int32_t>(id);
        return command_;
      }
      case RecordKey::kInterfaceKind: {
        int64_t kind = 0;
        if (!ParseNumber(value, INT32_MIN, INT32_MAX, &kind)) {
          return Fail(fmt::format("'record': interface_kind {} is not a whole number",
                                  Quote(value)));
        }
        command_.number = static_cast<int32_t>(kind);
        return command_;
      }
      case RecordKey::kPort: {
        std::string why;
        // An empty port skips the name check and is accepted; a name that parses must still pass
        // the length check below.
        if (!value.empty() && !host::ParsePortName(platform::Utf8ToWide(value), &why)) {
          return Fail(fmt::format("'record': cannot use port {}: {}", Quote(value), why));
        }
        break;
      }
      case RecordKey::kFlags: {
        size_t start = 0;
        // Using <= gives an empty value one empty item and keeps the one after a final comma. For
        // "a,b" the starts are 0 and 2, then 4 ends the loop; "a," yields "a" and "".
        while (start <= value.size()) {
          size_t comma = value.find(',', start);
          if (comma == std::string_view::npos) comma = value.size();
          command_.list.emplace_back(TrimRight(TrimLeft(value.substr(start, comma - start))));
          start = comma + 1;
        }
        // A trial run on throwaway data: only its verdict and message are used, while the command
        // carries the words in list.
        hostapi::HostRecord scratch{};
        std::vector<uint8_t> item = host::DefaultFilterItem();
        std::string why;
        if (!host::ApplyFilterFlags(command_.list, "flags", scratch, &item, &why)) {
          return Fail("'record': " + why);
        }
        return command_;
      }
      default:
        break;
    }
    // Reached by the port and the plain text keys; the numeric keys and flags have returned before
    // this.
    if (!FitsField(value)) {
      return Fail(fmt::format("'record': {} is longer than {} characters", key,
                              hostapi::kTextChars - 1));
    }
    return command_;
  }

  std::optional<Command> ParseHost() {
    // Blanks are trimmed around the whole assignment but not around "=", so "state =5" is refused,
    // unlike with record.
    const std::string_view assignment = TrimRight(TrimLeft(rest_));
    const size_t eq = assignment.find('=');
    const std::string_view key = eq == std::string_view::npos ? assignment : assignment.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : assignment.substr(eq + 1);
    if (eq == std::string_view::npos || (key != "state" && key != "progress")) {
      return Fail("'host' takes state=N or progress=accept|refuse");
    }
    command_.host_key = std::string(key);
    if (key == "state") {
      int64_t state = 0;
      if (!ParseNumber(value, INT32_MIN, INT32_MAX, &state)) {
        return Fail(fmt::format("'host': state {} is not a whole number", Quote(value)));
      }
      command_.number = static_cast<int32_t>(state);
    } else if (value == "accept" || value == "refuse") {
      command_.cancel = value == "refuse";
    } else {
      return Fail(fmt::format("'host': progress takes accept or refuse, not {}", Quote(value)));
    }
    return command_;
  }

  // printer normal | FAULT [FAULT...], the faults named as kqsim serve's
  // options without their dashes.
  std::optional<Command> ParsePrinter() {
    static constexpr const char* kUse =
        "normal, or refuse, never-back, silent, offline, drop-after-bytes=N, latency-ms=N";
    // Reads from a copy; rest_ moves on only for "normal", where NoMore needs it.
    std::string_view rest = rest_;
    std::string_view word = NextWord(&rest);
    if (word.empty()) return Fail(fmt::format("'printer' takes {}", kUse));
    // Counts only as the first and sole word and leaves the faults at their defaults. "normal
    // refuse" fails in NoMore, "refuse normal" as an unknown fault.
    if (word == "normal") {
      rest_ = rest;
      if (!NoMore()) return std::nullopt;
      return command_;
    }
    for (; !word.empty(); word = NextWord(&rest)) {
      const size_t eq = word.find('=');
      // Without "=", eq is npos and substr returns the whole word.
      const std::string_view name = word.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
      sim::Faults& f = command_.faults;
      const bool valued = name == "drop-after-bytes" || name == "latency-ms";
      const bool known = valued || name == "refuse" || name == "never-back" ||
                         name == "silent" || name == "offline";
      if (!known) {
        return Fail(fmt::format("'printer': unknown fault {} (use {})", Quote(word), kUse));
      }
      // Catches both mismatches: "refuse=1" has a value too many, "latency-ms" lacks one.
      // "latency-ms=" passes here and fails as a number below.
      if (valued != (eq != std::string_view::npos)) {
        return Fail(fmt::format("'printer': {} {}", Quote(word),
                                valued ? "needs =N" : "takes no value"));
      }
      int64_t n = 0;
      if (valued && !ParseNumber(value, 0, INT32_MAX, &n)) {
        return Fail(fmt::format("'printer': {} is not a number of {} (0 to {})", Quote(value),
                                name == "latency-ms" ? "milliseconds" : "bytes", INT32_MAX));
      }
      // Faults add up over the words, and a repeated one takes its last value. The final else
      // stands for latency-ms, so another fault with a value needs its own branch.
      if (name == "refuse") {
        f.refuse_connections = true;
      } else if (name == "never-back") {
        f.never_back = true;
      } else if (name == "silent") {
        f.silent = true;
      } else if (name == "offline") {
        f.offline = true;
      } else if (name == "drop-after-bytes") {
        f.drop_after_bytes = static_cast<uint64_t>(n);
      } else {
        f.reply_latency_ms = static_cast<uint32_t>(n);
      }
    }
    return command_;
  }

  std::optional<Command> ParseAnswer() {
    std::string word(NextWord(&rest_));
    // Makes "YES" and "Yes" work, while command names and keys must match exactly. The cast
    // matters because tolower is undefined for negative char values.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "yes") command_.number = platform::ui::kIdYes;
    else if (word == "no") command_.number = platform::ui::kIdNo;
    else if (word == "ok") command_.number = platform::ui::kIdOk;
    else if (word == "cancel") command_.number = platform::ui::kIdCancel;
    else return Fail(fmt::format("'answer' takes yes, no, ok or cancel, not {}", Quote(word)));
    if (!NoMore()) return std::nullopt;
    return command_;
  }

  std::string_view rest_;
  std::string* error_;
  std::string_view name_;
  Command command_;
};

}  // namespace

std::optional<Command> ParseLine(std::string_view line, int line_number, std::string* error) {
  // An old message left in place would make a blank line look like a bad one.
  error->clear();
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = TrimLeft(line);
  // "#" starts a comment only here; further along the line it is part of an argument.
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  const std::string_view word = NextWord(&rest);
  std::optional<Command> c = LineParser(rest, line_number, error).Parse(word);
  // Keeps the indentation but drops blanks at the end, even where the text of type or expect
  // retains them.
  if (c) c->source = std::string(TrimRight(line));
  return c;
}

bool ParseScript(std::string_view script, std::vector<Command>* commands, ParseError* error) {
  commands->clear();
  int number = 0;
  size_t start = 0;
  // A newline at the very end starts no further line, and an empty script gives an empty list and
  // true.
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    ++number;
    std::string message;
    std::optional<Command> c = ParseLine(script.substr(start, end - start), number, &message);
    // The message decides, since c is empty for comments too. On failure commands still holds what
    // was parsed before the bad line.
    if (!message.empty()) {
      *error = ParseError{number, std::move(message)};
      return false;
    }
    if (c) commands->push_back(std::move(*c));
    start = end + 1;
  }
  return true;
}

std::string EscapeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // Must come before the test for a lone CR, which would otherwise write the pair as two
    // escapes. Of CR CR LF, the first is written as "\r" and the other two as one "\n".
    if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      out += L"\\n";
      ++i;
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\t') {
      out += L"\\t";
    } else if (static_cast<uint32_t>(c) < 0x20) {
      out += platform::Utf8ToWide(fmt::format("\\x{:02X}", static_cast<unsigned>(c)));
    } else {
      out += c;
    }
  }
  return platform::WideToUtf8(out);
}

std::string_view CommandName(CommandKind kind) {
  for (const NamedKind& c : kCommands) {
    if (c.kind == kind) return c.name;
  }
  // Reached only by a kind that kCommands lacks.
  return "?";
}

}  // namespace kq::cli::kqhost
