// Help texts as the programs print them (--help, and the man pages made from
// the same command definitions): no line wider than kHelpWidth columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::cli {

inline constexpr size_t kHelpWidth = 79;

// Installs the project's help formatter on `app`; subcommands added after
// this inherit it. It wraps every line of descriptions, options, usage and
// footers at kHelpWidth and lists subcommands by the first sentence of their
// description (the whole description is in the subcommand's own --help).
void UseHelpFormat(CLI::App& app);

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
