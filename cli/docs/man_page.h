// A program's man page (roff, man macros) made from its command tree: the
// same descriptions, options and footers as its --help.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kq::cli::docs {

struct ManPageInfo {
  std::string program;  // "kqstgsav"
  std::string version;  // the version line, "kqstgsav 0.2.0 (commit abc1234)"
  std::string summary;  // the NAME line after the dash
  std::vector<std::string> see_also;  // "kqsim(1)"
};

// The page of section 1: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS (a
// subsection per subcommand at every depth, with its options and its exit
// codes), then the sections of the program's footer: its "Exit codes:" block
// as EXIT STATUS, "Examples:" as EXAMPLES, a heading in capitals (SCRIPT,
// ENVIRONMENT, ...) as a section of that name; then SEE ALSO.
std::string ManPage(const CLI::App& app, const ManPageInfo& info);

// `text` safe as roff text: backslashes and minus signs escaped, a line
// starting with "." or "'" protected.
std::string RoffText(const std::string& text);

}  // namespace kq::cli::docs
