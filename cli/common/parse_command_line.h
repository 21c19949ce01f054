// Parsing a program's command line with the answers every program gives the
// same way: --help, --help-all and --version are printed and end the run
// with success; any other parse fault is left to the program, which knows
// its own messages and exit codes. On Windows "/?" and "-?" ask for the help
// as --help does.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace kq::cli {

// Handles a parse fault: writes the program's message and returns its exit
// code.
using ParseErrorHandler = std::function<int(const CLI::ParseError&)>;

// Parses `argc`/`argv` into `app`. Empty when the command line parsed and
// the program goes on to run it. Otherwise the exit code to return at once:
// kExitOk after writing the help (--help: the commands' summary; --help-all:
// every command in full) or "<version>\n" (--version) to `out`, or what
// `on_error` returns for any other fault.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    std::ostream& out, const ParseErrorHandler& on_error);

}  // namespace kq::cli
