/*
 * Runs ParseCommandLine over a table of argument lists, each against a newly built CLI11 app with
 * one subcommand. An empty result lets the program go on; help and version give 0 with their text
 * on `out`; a parse fault gives whatever the handler returns.
 */
#include "cli/common/parse_command_line.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kq::cli {
namespace {

// Differs from the 0 of help and version, so the result shows that the handler's code was passed
// through.
constexpr int kHandlerCode = 42;

struct Case {
  std::vector<const char*> args;
  std::optional<int> result;
  const char* out_has;      // on `out` when the run ends at once
  bool handler_called;
};

TEST(ParseCommandLine, AnswersHelpAndVersionAndLeavesFaultsToTheProgram) {
  const Case cases[] = {
      {{"prog", "go", "--level", "3"}, std::nullopt, "", false},
      {{"prog", "--help"}, 0, "Usage:", false},
      {{"prog", "--help-all"}, 0, "--level", false},
      {{"prog", "--version"}, 0, "prog 9.8.7\n", false},
      {{"prog", "--no-such-option"}, kHandlerCode, "", true},
      {{"prog", "go", "--level", "not-a-number"}, kHandlerCode, "", true},
  };
  for (const Case& c : cases) {
    // Labels failures; the size check keeps a case holding just the program name from reading past
    // its end.
    const std::string line = c.args.size() > 1 ? c.args[1] : "";
    CLI::App app("test program", "prog");
    app.set_help_all_flag("--help-all", "every command in full");
    app.set_version_flag("--version", "prog 9.8.7");
    CLI::App* go = app.add_subcommand("go", "the go command's detail");
    int level = 0;
    // Belongs to `go`, so the --help-all case finds it only if subcommands are expanded.
    go->add_option("--level", level);
    std::ostringstream out;
    bool called = false;
    const std::optional<int> result =
        ParseCommandLine(app, static_cast<int>(c.args.size()), c.args.data(), out,
                         [&](const CLI::ParseError&) {
                           called = true;
                           return kHandlerCode;
                         });
    EXPECT_EQ(result, c.result) << line;
    EXPECT_EQ(called, c.handler_called) << line;
    EXPECT_NE(out.str().find(c.out_has), std::string::npos) << line << ": " << out.str();
    // Starting from 0, `level` is 3 only if the parse stored the option.
    if (!c.result) {
      EXPECT_EQ(level, 3);
    }
  }
}

}  // namespace
}  // namespace kq::cli
