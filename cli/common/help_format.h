// Help texts as the programs print them (--help, and the man pages made from
// the same command definitions): no line wider than kHelpWidth columns, no
// parser syntax (value names say what goes there), and parse faults in the
// programs' own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
class Option;
class ParseError;
}  // namespace CLI

namespace kq::cli {

inline constexpr size_t kHelpWidth = 79;

// Installs the project's help formatter on `app`, with the help flag
// "-h,--help"; subcommands added after this inherit both. It reflows
// descriptions and footers (ReflowProse) and wraps every line at kHelpWidth,
// shows each option with its value name (ValueName) and its default, writes
// the usage line with the required options and the value names, and lists
// subcommands under "Commands:" by the first sentence of their description
// (the whole description is in the subcommand's own --help).
void UseHelpFormat(CLI::App& app);

// What the user writes for the value of `option`, for help, usage lines and
// man pages: empty for a flag; a positional's own name ("FILE"); the type
// name the option was given ("PORT", "N|auto"); otherwise "N" for a number
// and the long name in capitals for text ("--model" -> "MODEL"). Never the
// parser's own syntax ("TEXT", "UINT:UINT in [1 - 64]", ":{a,b}").
std::string ValueName(const CLI::Option& option);

// What kind of value `option` takes, for shell completion: the type name it
// was given, else "N" for a number, else ValueName. A positional named "A"
// with the type name "STATE" is of kind "STATE".
std::string ValueKind(const CLI::Option& option);

// The one-line message for a parse fault, in the programs' words
// ("unexpected argument 'b.BAK'", "ACTION: 'x' is not one of backup,
// restore") rather than the parser's.
std::string ParseErrorText(const CLI::ParseError& error);

// The command list of `app`: its description, usage line and commands,
// without options or footer (a program run without a command prints it).
std::string CommandList(const CLI::App& app);

// `text` with the lines of each prose paragraph joined, so that it can be
// wrapped once: a line at column 0 continues the line above when that is at
// column 0 too and neither is blank or a heading ("Exit codes:", "SCRIPT").
// Indented lines (lists, tables, examples) are kept as they are.
std::string ReflowProse(std::string_view text);

// Whether `line` is a heading of a help text: at column 0 and ending in ":"
// ("Exit codes:"), or at column 0 with a first word of three or more
// capitals ("ENVIRONMENT", "EXIT CODES").
bool IsHeadingLine(std::string_view line);

// `text` with every line wider than `width` broken at spaces. A continuation
// is indented to its line's text column: past the leading spaces, or past a
// leading term followed by two or more spaces ("  -o FILE    the file"), so
// option descriptions and code lists stay in their column. A word longer than
// the room left stays whole. Lines that fit are kept as they are.
std::string WrapLines(std::string_view text, size_t width = kHelpWidth);

// The first sentence of `text` (up to the first ". "), its line breaks made
// spaces; all of it when it has no sentence end inside.
std::string FirstSentence(std::string_view text);

}  // namespace kq::cli
