#include "cli/common/help_format.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <memory>
#include <sstream>
#include <vector>

namespace kq::cli {
namespace {

// Where the text of `line` starts for its continuation lines.
size_t TextColumn(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  // A term ("--port TEXT", "0", "record port=PORT") then a gap of two or
  // more spaces: the text column is past the gap.
  const size_t gap = line.find("  ", first);
  if (gap != std::string_view::npos) {
    const size_t text = line.find_first_not_of(' ', gap);
    if (text != std::string_view::npos) return text;
  }
  return first;
}

void WrapLine(std::string_view line, size_t width, std::string* out) {
  if (line.size() <= width) {
    out->append(line);
    return;
  }
  size_t indent = TextColumn(line);
  // No room for text past a very wide term: continue under the line's start.
  if (indent + 10 > width) indent = std::min(line.find_first_not_of(' '), width / 4);
  bool first = true;
  std::string rest(line);
  while (true) {
    const size_t start = first ? 0 : indent;
    if (rest.size() <= width) {
      out->append(rest);
      return;
    }
    // Break at the last space that fits, but never inside the indentation
    // or the term of the first line.
    const size_t floor = first ? std::max(indent, size_t{1}) : indent + 1;
    size_t at = rest.rfind(' ', width);
    if (at == std::string::npos || at < floor) {
      at = rest.find(' ', width);  // a word longer than the room
      if (at == std::string::npos) {
        out->append(rest);
        return;
      }
    }
    size_t end = at;
    while (end > start && rest[end - 1] == ' ') --end;
    out->append(rest, 0, end);
    out->push_back('\n');
    const size_t next = rest.find_first_not_of(' ', at);
    if (next == std::string::npos) return;
    rest = std::string(indent, ' ') + rest.substr(next);
    first = false;
  }
}

// "  NAME  DESCRIPTION" with the description in the column from `column`
// on, wrapped to the room right of it; a name too wide for the column puts
// the description on the next line.
std::string TermAndText(const std::string& name, const std::string& description,
                        size_t column) {
  std::string out = "  " + name;
  if (description.empty()) return out + "\n";
  if (out.size() + 2 > column) {
    out += "\n" + std::string(column, ' ');
  } else {
    out += std::string(column - out.size(), ' ');
  }
  const std::string text = WrapLines(description, kHelpWidth - column);
  for (char c : text) {
    out += c;
    if (c == '\n') out += std::string(column, ' ');
  }
  return out + "\n";
}

// The type name `option` was given or that the parser chose for it, without
// the descriptions its checks append (":{a,b}", ":UINT in [1 - 64]").
std::string BareTypeName(const CLI::Option& option) {
  std::string full = option.get_type_name();
  size_t checks = 0;
  // get_validator is not const, but only reads here.
  auto& editable = const_cast<CLI::Option&>(option);
  for (int i = 0;; ++i) {
    const CLI::Validator* v = nullptr;
    try {
      v = editable.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      break;
    }
    const std::string description = v->get_description();
    if (!description.empty()) checks += description.size() + 1;
  }
  if (checks > full.size()) checks = full.size();
  return full.substr(0, full.size() - checks);
}

// The names the parser gives values of its own accord.
bool IsParserTypeName(const std::string& type) {
  static const char* const kNames[] = {"",     "TEXT",    "INT",  "UINT",    "FLOAT",
                                       "NUMBER", "BOOLEAN", "CHAR", "COMPLEX", "ENUM"};
  for (const char* name : kNames) {
    if (type == name) return true;
  }
  return false;
}

bool IsNumberTypeName(const std::string& type) {
  return type == "INT" || type == "UINT" || type == "FLOAT" || type == "NUMBER";
}

bool IsPositional(const CLI::Option& option) {
  return option.get_positional() && !option.nonpositional();
}

// Takes no value: a flag (-q, --json).
bool IsFlag(const CLI::Option& option) {
  return !IsPositional(option) && option.get_items_expected_max() == 0;
}

// Takes more than one value ("TARGET...").
bool Repeats(const CLI::Option& option) { return option.get_expected_max() > 1; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The numbers a range check of `option` allows, in words ("from 1 to 64");
// empty without one.
std::string RangeOf(const CLI::Option& option) {
  static const std::regex kRange(R"( in \[(\S+) - (\S+)\])");
  const std::string type = option.get_type_name();
  std::smatch m;
  if (!std::regex_search(type, m, kRange)) return {};
  return "from " + m[1].str() + " to " + m[2].str();
}

// "-o, --output FILE", or "FILE" / "TARGET..." for a positional.
std::string OptionTerm(const CLI::Option& option) {
  if (IsPositional(option)) {
    return option.get_name(true, false) + (Repeats(option) ? "..." : "");
  }
  std::string names;
  for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  const std::string value = ValueName(option);
  return value.empty() ? names : names + " " + value;
}

// The usage form of an option in a usage line: "--port PORT", "FILE",
// "[TARGET...]".
std::string UsageTerm(const CLI::Option& option) {
  if (!IsPositional(option)) {
    const std::string value = ValueName(option);
    return option.get_name(false, false) + (value.empty() ? "" : " " + value);
  }
  const std::string term = OptionTerm(option);
  return option.get_required() ? term : "[" + term + "]";
}

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    column_width(26);
    label("Positionals", "Arguments");
  }

  std::string make_option(const CLI::Option* opt, bool /*is_positional*/) const override {
    // An option's description is prose: its own line breaks give way to
    // the column's.
    std::string description = opt->get_description();
    for (char& c : description) {
      if (c == '\n') c = ' ';
    }
    std::vector<std::string> notes;
    if (opt->get_required() && !IsPositional(*opt)) notes.push_back("required");
    if (const std::string range = RangeOf(*opt); !range.empty()) notes.push_back(range);
    if (!opt->get_default_str().empty() && !IsFlag(*opt)) {
      notes.push_back("default: " + opt->get_default_str());
    }
    std::string told;
    for (const std::string& note : notes) told += (told.empty() ? "" : "; ") + note;
    if (!told.empty()) description += (description.empty() ? "(" : " (") + told + ")";
    return TermAndText(OptionTerm(*opt), description, column_width_);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return TermAndText(sub->get_display_name(true), FirstSentence(sub->get_description()),
                       column_width_);
  }
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    std::string text = Formatter::make_subcommands(app, mode);
    const std::string heading = "\nSubcommands:\n";
    if (text.rfind(heading, 0) == 0) text.replace(0, heading.size(), "\nCommands:\n");
    return text;
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    if (description.empty()) return {};
    return WrapLines(ReflowProse(description)) + "\n";
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = "Usage: " + name;
    bool optional = false;
    std::vector<std::string> positionals;
    for (const CLI::Option* o : app->get_options()) {
      // Hidden options, and --help, which every command has, are not shown.
      if (o->get_group().empty() || o == app->get_help_ptr()) continue;
      if (IsPositional(*o)) {
        positionals.push_back(UsageTerm(*o));
      } else if (o->get_required()) {
        usage += " " + UsageTerm(*o);
      } else {
        optional = true;
      }
    }
    if (optional) usage += " [OPTIONS]";
    for (const std::string& p : positionals) usage += " " + p;
    const auto subs =
        app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
    if (!subs.empty()) {
      usage += app->get_require_subcommand_min() > 0 ? " COMMAND" : " [COMMAND]";
    }
    return WrapLines(usage) + "\n";
  }
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // A hidden group of options leaves a blank line of its own: one is
    // enough between two parts.
    std::string text = Formatter::make_help(app, std::move(name), mode);
    for (size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n")) {
      text.erase(at, 1);
    }
    return text;
  }
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    if (footer.empty()) return {};
    return WrapLines(ReflowProse(footer)) + "\n";
  }
};

// What follows the first `marker` in `message`; all of it without one.
std::string After(const std::string& message, const std::string& marker) {
  const size_t at = message.find(marker);
  return at == std::string::npos ? message : message.substr(at + marker.size());
}

// "a,b,c" -> "a, b, c".
std::string Listed(const std::string& items) {
  std::string out;
  for (char c : items) {
    out += c;
    if (c == ',') out += ' ';
  }
  return out;
}

// The words of `text` separated by spaces, each quoted: "'a', 'b'".
std::string QuotedWords(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string out;
  while (in >> word) out += (out.empty() ? "'" : ", '") + word + "'";
  return out;
}

}  // namespace

void UseHelpFormat(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "print this help and exit");
}

std::string ValueName(const CLI::Option& option) {
  if (IsPositional(option)) return option.get_name(true, false);
  if (IsFlag(option)) return {};
  const std::string type = BareTypeName(option);
  if (!IsParserTypeName(type)) return type;
  if (IsNumberTypeName(type)) return "N";
  std::string name = option.get_name(false, false);
  const std::vector<std::string>& longs = option.get_lnames();
  if (!longs.empty()) name = longs.front();
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  return Upper(name);
}

std::string ValueKind(const CLI::Option& option) {
  if (IsFlag(option)) return {};
  const std::string type = BareTypeName(option);
  if (!IsParserTypeName(type)) return type;
  if (IsNumberTypeName(type)) return "N";
  return ValueName(option);
}

std::string ParseErrorText(const CLI::ParseError& error) {
  const std::string name = error.get_name();
  std::string message = error.what();
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::smatch m;
  // The parser names some faults after the command they happened in, so
  // these are known by their words.
  if (message.find(" not expected: ") != std::string::npos) {
    const std::string words = After(message, "expected: ");
    const bool several = words.find(' ') != std::string::npos;
    return std::string(several ? "unexpected arguments " : "unexpected argument ") +
           QuotedWords(words);
  }
  if (name == "ValidationError" || message.find(": Value ") != std::string::npos) {
    static const std::regex kNotIn(R"(^(.*?): (.*) not in \{(.*)\}$)");
    static const std::regex kRange(R"(^(.*?): Value (.*) not in range (.*) to (.*)$)");
    static const std::regex kNotNumber(R"(^(.*?): Value (.*) could not be converted.*$)");
    if (std::regex_match(message, m, kNotIn)) {
      return fmt::format("{}: '{}' is not one of {}", m[1].str(), m[2].str(),
                         Listed(m[3].str()));
    }
    if (std::regex_match(message, m, kRange)) {
      return fmt::format("{}: '{}' is not a number from {} to {}", m[1].str(), m[2].str(),
                         m[3].str(), m[4].str());
    }
    if (std::regex_match(message, m, kNotNumber)) {
      return fmt::format("{}: '{}' is not a number", m[1].str(), m[2].str());
    }
    return message;
  }
  if (name == "ConversionError") {
    static const std::regex kConvert(R"(^Could not convert: (.*) = (.*)$)");
    if (std::regex_match(message, m, kConvert)) {
      return fmt::format("{}: '{}' is not a valid value", m[1].str(), m[2].str());
    }
    return message;
  }
  if (name == "RequiredError") {
    if (message.rfind("A subcommand", 0) == 0 || message.rfind("Requires at least", 0) == 0) {
      return "no command given";
    }
    return message;
  }
  if (name == "ArgumentMismatch") {
    static const std::regex kMissing(R"(^(.*?): \d+ required .* missing$)");
    static const std::regex kExactly(R"(^Expected exactly (\d+) arguments to (.*), got (\d+)$)");
    if (std::regex_match(message, m, kMissing)) return m[1].str() + " needs a value";
    if (std::regex_match(message, m, kExactly)) {
      return fmt::format("{} takes {} values, not {}", m[2].str(), m[1].str(), m[3].str());
    }
    return message;
  }
  if (name == "ExcludesError") {
    static const std::regex kExcludes(R"(^(.*) excludes (.*)$)");
    if (std::regex_match(message, m, kExcludes)) {
      return fmt::format("{} and {} cannot be used together", m[1].str(), m[2].str());
    }
  }
  return message;
}

std::string CommandList(const CLI::App& app) {
  const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return app.help();
  return formatter->make_description(&app) + formatter->make_usage(&app, app.get_name()) +
         formatter->make_subcommands(&app, CLI::AppFormatMode::Normal);
}

bool IsHeadingLine(std::string_view line) {
  if (line.empty() || line[0] == ' ') return false;
  if (line.back() == ':') return true;
  const std::string_view word = line.substr(0, line.find(' '));
  if (word.size() < 3) return false;
  for (char c : word) {
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string ReflowProse(std::string_view text) {
  std::string out;
  bool joinable = false;  // the line before is prose at column 0
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const bool prose = !line.empty() && line[0] != ' ' && !IsHeadingLine(line);
    if (pos > 0) out += prose && joinable ? ' ' : '\n';
    out.append(line);
    joinable = prose;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string WrapLines(std::string_view text, size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    WrapLine(line, width, &out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::string FirstSentence(std::string_view text) {
  std::string joined;
  for (char c : text) joined += c == '\n' ? ' ' : c;
  const size_t end = joined.find(". ");
  return end == std::string::npos ? joined : joined.substr(0, end + 1);
}

}  // namespace kq::cli
