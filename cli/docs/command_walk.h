// What the man page and completion writers read from a CLI11 command tree:
// every command with its path, options and positionals, in definition order.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kq::cli::docs {

struct OptionDoc {
  std::vector<std::string> names;  // "-o", "--output" (short ones first); empty: a positional
  std::string positional;          // a positional's name ("FILE")
  std::string value;               // the value's name as help shows it ("PORT", "N"); empty: a
                                   // flag or a positional
  std::string kind;                // what kind of value it is (ValueKind: "FILE", "STATE", "N")
  std::vector<std::string> choices;  // the values an IsMember check allows
  std::string range;               // the numbers a Range check allows ("1 - 64")
  std::string default_value;
  std::string description;
  bool required = false;
  bool repeats = false;        // a positional that takes several values
  bool number = false;         // the value is a number (kind "N")
  bool takes_port = false;     // the value is a printer port name (tcp:, file:, sim:, serial:)
};

struct CommandDoc {
  std::vector<std::string> path;  // {"lang", "show"}; empty for the program itself
  std::string description;
  std::string footer;
  std::vector<OptionDoc> options;      // named options, --help and --version left out
  std::vector<OptionDoc> positionals;
  std::vector<std::string> subcommands;  // the names of the direct subcommands
};

// The program (first) and every subcommand below it, depth first.
std::vector<CommandDoc> WalkCommands(const CLI::App& app);

// "lang show" for {"lang", "show"}.
std::string JoinPath(const std::vector<std::string>& path, const std::string& separator = " ");

}  // namespace kq::cli::docs
