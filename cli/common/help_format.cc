#include "cli/common/help_format.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(26); }

  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    // An option's description is prose: its own line breaks give way to
    // the column's.
    std::string description = make_option_desc(opt);
    for (char& c : description) {
      if (c == '\n') c = ' ';
    }
    return TermAndText(make_option_name(opt, is_positional) + make_option_opts(opt), description,
                       column_width_);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return TermAndText(sub->get_display_name(true), FirstSentence(sub->get_description()),
                       column_width_);
  }
  std::string make_description(const CLI::App* app) const override {
    return WrapLines(Formatter::make_description(app));
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return WrapLines(Formatter::make_usage(app, std::move(name)));
  }
  std::string make_footer(const CLI::App* app) const override {
    return WrapLines(Formatter::make_footer(app));
  }
};

}  // namespace

void UseHelpFormat(CLI::App& app) { app.formatter(std::make_shared<HelpFormatter>()); }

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
