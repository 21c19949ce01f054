#include "cli/docs/man_page.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>

#include "cli/common/help_format.h"
#include "cli/docs/command_walk.h"

namespace kq::cli::docs {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

size_t Indent(const std::string& line) {
  const size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Bold(const std::string& s) { return "\\fB" + RoffText(s) + "\\fR"; }
std::string Italic(const std::string& s) { return "\\fI" + RoffText(s) + "\\fR"; }

bool IsHeading(const std::string& line) { return IsHeadingLine(line); }

struct Block {
  std::string heading;  // empty: text before the first heading
  std::vector<std::string> lines;
};

std::vector<Block> Blocks(const std::string& text) {
  std::vector<Block> blocks(1);
  for (const std::string& line : Lines(text)) {
    if (IsHeading(line)) {
      blocks.push_back({line, {}});
    } else {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

// Prose: paragraphs filled by the formatter, a blank line between them.
void Prose(const std::vector<std::string>& lines, std::ostream& out) {
  bool paragraph_open = false;
  for (const std::string& line : lines) {
    if (Trim(line).empty()) {
      paragraph_open = false;
      continue;
    }
    if (!paragraph_open) out << ".PP\n";
    paragraph_open = true;
    out << RoffText(Trim(line)) << "\n";
  }
}

// "  TERM  TEXT" lines (exit codes, variables, files) and "  TERM" lines
// followed by deeper indented text (examples): a tagged paragraph each. A
// paragraph at column 0 among them (after the exit codes, what `cause`
// means) is prose, filled as one paragraph.
void TaggedList(const std::vector<std::string>& lines, bool bold_terms, std::ostream& out) {
  size_t term_indent = std::string::npos;
  bool in_prose = false;
  for (const std::string& line : lines) {
    if (Trim(line).empty()) {
      in_prose = false;
      continue;
    }
    const size_t indent = Indent(line);
    if (indent == 0) {
      if (!in_prose) out << ".PP\n";
      in_prose = true;
      out << RoffText(Trim(line)) << "\n";
      continue;
    }
    if (in_prose) {
      // An indented line right under prose is still the prose's.
      out << RoffText(Trim(line)) << "\n";
      continue;
    }
    if (term_indent == std::string::npos) term_indent = indent;
    if (indent > term_indent) {  // the text of the term above
      out << RoffText(Trim(line)) << "\n";
      continue;
    }
    const std::string body = Trim(line);
    const size_t gap = body.find("  ");
    const std::string term = gap == std::string::npos ? body : body.substr(0, gap);
    out << ".TP\n" << (bold_terms ? Bold(term) : RoffText(term)) << "\n";
    if (gap != std::string::npos) out << RoffText(Trim(body.substr(gap))) << "\n";
  }
}

// Laid-out text (columns, tables) as it is, in no-fill mode; lines wrapped
// (in their columns) to what a terminal shows right of the section indent.
void Verbatim(const std::vector<std::string>& lines, std::ostream& out) {
  out << ".nf\n";
  for (const std::string& line : lines) {
    for (const std::string& part : Lines(WrapLines(line, kHelpWidth - 8))) {
      out << RoffText(part) << "\n";
    }
  }
  out << ".fi\n";
}

void Options(const std::vector<OptionDoc>& options, std::ostream& out) {
  for (const OptionDoc& o : options) {
    out << ".TP\n";
    if (!o.positional.empty()) {
      out << Italic(o.positional) << (o.repeats ? "..." : "");
    } else {
      for (size_t i = 0; i < o.names.size(); ++i) out << (i > 0 ? ", " : "") << Bold(o.names[i]);
      if (!o.value.empty()) out << " " << Italic(o.value);
    }
    out << "\n";
    std::string text = o.description;
    std::vector<std::string> notes;
    if (o.required) notes.push_back("required");
    if (!o.choices.empty()) {
      std::string list;
      for (const std::string& c : o.choices) list += (list.empty() ? "" : ", ") + c;
      notes.push_back("one of: " + list);
    }
    if (!o.range.empty()) {
      std::string range = o.range;
      if (const size_t dash = range.find(" - "); dash != std::string::npos) {
        range = range.substr(0, dash) + " to " + range.substr(dash + 3);
      }
      notes.push_back("from " + range);
    }
    if (!o.default_value.empty()) notes.push_back("default: " + o.default_value);
    if (!notes.empty()) {
      text += " (";
      for (size_t i = 0; i < notes.size(); ++i) text += (i > 0 ? "; " : "") + notes[i];
      text += ")";
    }
    for (const std::string& line : Lines(text)) out << RoffText(Trim(line)) << "\n";
  }
}

std::string Synopsis(const std::string& program, const CommandDoc& c) {
  std::string s = ".B " + RoffText(JoinPath([&] {
                    std::vector<std::string> p = {program};
                    p.insert(p.end(), c.path.begin(), c.path.end());
                    return p;
                  }()));
  s += "\n";
  bool optional = false;
  for (const OptionDoc& o : c.options) {
    if (!o.required) {
      optional = true;
      continue;
    }
    s += Bold(o.names.back()) + (o.value.empty() ? "" : " " + Italic(o.value)) + "\n";
  }
  if (optional) s += "[" + Italic("OPTIONS") + "]\n";
  for (const OptionDoc& p : c.positionals) {
    const std::string name = Italic(p.positional) + (p.repeats ? "..." : "");
    s += (p.required ? name : "[" + name + "]") + "\n";
  }
  if (!c.subcommands.empty()) s += Italic("COMMAND") + " ...\n";
  return s;
}

// A footer inside a command's subsection: its blocks with bold headings.
void CommandFooter(const std::string& footer, std::ostream& out) {
  for (const Block& b : Blocks(footer)) {
    if (!b.heading.empty()) out << ".PP\n" << Bold(b.heading) << "\n";
    if (b.heading.empty()) {
      Prose(b.lines, out);
    } else {
      out << ".RS\n";
      TaggedList(b.lines, false, out);
      out << ".RE\n";
    }
  }
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ManPage(const CLI::App& app, const ManPageInfo& info) {
  const std::vector<CommandDoc> commands = WalkCommands(app);
  const CommandDoc& top = commands.front();
  std::ostringstream out;
  out << ".\\\" Made by kqdocs from the program's command definitions; do not edit.\n";
  out << ".TH " << Upper(info.program) << " 1 \"\" \"" << RoffText(info.version)
      << "\" \"User Commands\"\n";
  // Left-aligned and unhyphenated: option names and paths stay whole.
  out << ".ad l\n.nh\n";
  out << ".SH NAME\n" << RoffText(info.program) << " \\- " << RoffText(info.summary) << "\n";

  out << ".SH SYNOPSIS\n";
  bool first = true;
  for (const CommandDoc& c : commands) {
    if (!c.subcommands.empty() && !c.path.empty()) continue;  // its leaves are listed
    if (c.path.empty() && !c.subcommands.empty()) continue;
    if (!first) out << ".br\n";
    first = false;
    out << Synopsis(info.program, c);
  }
  if (first) out << Synopsis(info.program, top);
  out << ".br\n.B " << RoffText(info.program) << "\n" << Bold("--help") << " | "
      << Bold("--version") << "\n";

  out << ".SH DESCRIPTION\n";
  Prose(Lines(top.description), out);
  const std::vector<Block> top_blocks = Blocks(top.footer);
  if (!top_blocks.front().lines.empty()) Prose(top_blocks.front().lines, out);

  out << ".SH OPTIONS\n";
  out << ".TP\n" << Bold("-h") << ", " << Bold("--help") << "\n"
      << "print the help of the program, or of the command it follows, and exit\n";
  if (app.get_version_ptr() != nullptr) {
    out << ".TP\n" << Bold("--version") << "\nprint the version and exit\n";
  }
  Options(top.positionals, out);
  Options(top.options, out);

  if (commands.size() > 1) {
    out << ".SH COMMANDS\n";
    for (size_t i = 1; i < commands.size(); ++i) {
      const CommandDoc& c = commands[i];
      out << ".SS \"" << RoffText(info.program + " " + JoinPath(c.path)) << "\"\n";
      Prose(Lines(c.description), out);
      if (!c.subcommands.empty()) {
        std::string list;
        for (const std::string& s : c.subcommands) list += (list.empty() ? "" : ", ") + s;
        out << ".PP\nCommands: " << RoffText(list) << ".\n";
      }
      Options(c.positionals, out);
      Options(c.options, out);
      CommandFooter(c.footer, out);
    }
  }

  for (const Block& b : top_blocks) {
    if (b.heading.empty()) continue;
    const std::string heading = Upper(Trim(b.heading.back() == ':'
                                               ? b.heading.substr(0, b.heading.size() - 1)
                                               : b.heading));
    if (heading == "EXIT CODES") {
      out << ".SH \"EXIT STATUS\"\n";
    } else {
      out << ".SH \"" << RoffText(heading) << "\"\n";
    }
    if (heading == "EXIT CODES" || heading == "EXAMPLES" || heading == "ENVIRONMENT" ||
        heading == "FILES") {
      TaggedList(b.lines, heading == "EXAMPLES" || heading == "ENVIRONMENT", out);
    } else {
      Verbatim(b.lines, out);
    }
  }

  if (!info.see_also.empty()) {
    out << ".SH \"SEE ALSO\"\n";
    for (size_t i = 0; i < info.see_also.size(); ++i) {
      const std::string& ref = info.see_also[i];
      const size_t paren = ref.find('(');
      out << ".BR " << RoffText(ref.substr(0, paren)) << " " << ref.substr(paren)
          << (i + 1 < info.see_also.size() ? "," : "") << "\n";
    }
  }
  return out.str();
}

}  // namespace kq::cli::docs
