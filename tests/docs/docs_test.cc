// The help texts, man pages and shell completion of the three programs,
// read from the programs' own command trees: every line fits the width,
// every command lists the exit codes it can end with, and the man pages and
// completion cover every command and option.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/command_tree.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_format.h"
#include "cli/docs/command_walk.h"
#include "cli/docs/completion.h"
#include "cli/docs/man_page.h"
#include "cli/kqhost/kqhost_app.h"
#include "cli/kqsim/kqsim_app.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/program.h"

namespace kq::cli::docs {
namespace {

enum class Program { kKqstgsav, kKqsim, kKqhost };

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

Run RunProgram(Program program, std::vector<std::string> args) {
  const char* names[] = {"kqstgsav", "kqsim", "kqhost"};
  args.insert(args.begin(), names[static_cast<int>(program)]);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  Run r;
  const int argc = static_cast<int>(argv.size());
  switch (program) {
    case Program::kKqstgsav: r.code = RunKqstgsav(argc, argv.data(), out, err); break;
    case Program::kKqsim: r.code = sim::RunKqsim(argc, argv.data(), out, err); break;
    case Program::kKqhost: r.code = kqhost::RunKqhost(argc, argv.data(), in, out, err); break;
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Calls `use` with the program's command tree.
void WithTree(Program program, const std::function<void(const CLI::App&)>& use) {
  bool visited = false;
  {
    ScopedCommandTreeVisitor visitor([&](const CLI::App& app) {
      visited = true;
      use(app);
    });
    EXPECT_EQ(RunProgram(program, {}).code, 0);
  }
  EXPECT_TRUE(visited);
}

std::vector<CommandDoc> Commands(Program program) {
  std::vector<CommandDoc> commands;
  WithTree(program, [&](const CLI::App& app) { commands = WalkCommands(app); });
  return commands;
}

std::string HelpOf(Program program, const std::vector<std::string>& path) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  const Run r = RunProgram(program, args);
  EXPECT_EQ(r.code, 0) << JoinPath(path);
  return r.out;
}

// The exit codes an "Exit codes:" (or "EXIT CODES") block of `help` lists:
// the number at the start of each of its lines.
std::vector<int> ListedExitCodes(const std::string& help) {
  std::vector<int> codes;
  size_t at = help.find("Exit codes:");
  if (at == std::string::npos) at = help.find("EXIT CODES");
  if (at == std::string::npos) return codes;
  std::istringstream lines(help.substr(at));
  std::string line;
  std::getline(lines, line);  // the heading
  static const std::regex kCodeLine(R"(^  (\d+) +\S.*)");
  while (std::getline(lines, line) && (line.empty() || line[0] == ' ')) {
    std::smatch m;
    if (std::regex_match(line, m, kCodeLine)) codes.push_back(std::stoi(m[1]));
  }
  return codes;
}

TEST(WrapLines, BreaksLongLinesIntoTheirTextColumn) {
  const struct {
    const char* name;
    std::string text;
    size_t width;
    std::string wrapped;
  } cases[] = {
      {"a line that fits is kept", "  short line", 20, "  short line"},
      {"prose continues under its first word", "  one two three four five", 14,
       "  one two\n  three four\n  five"},
      {"a term's text continues in its column", "  --port TEXT   the printer to ask", 30,
       "  --port TEXT   the printer to\n                ask"},
      {"a term too wide for its text continues near the margin",
       "  --port TEXT   the printer to ask", 24, "  --port TEXT   the\n  printer to ask"},
      {"an exit code's meaning continues under it", "  130  interrupted by a signal", 20,
       "  130  interrupted\n       by a signal"},
      {"a word wider than the room stays whole", "  see /a/very/long/path/name here", 12,
       "  see\n  /a/very/long/path/name\n  here"},
      {"line breaks are kept, each line wrapped alone", "ab cd\nef gh ij", 5,
       "ab cd\nef gh\nij"},
      {"no space to break at", "abcdefghij", 4, "abcdefghij"},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapLines(c.text, c.width), c.wrapped) << c.name;
}

TEST(HelpText, EveryCommandOfEveryProgramFitsTheWidth) {
  for (Program program : {Program::kKqstgsav, Program::kKqsim, Program::kKqhost}) {
    for (const CommandDoc& command : Commands(program)) {
      const std::string help = HelpOf(program, command.path);
      std::istringstream lines(help);
      std::string line;
      while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), kHelpWidth) << JoinPath(command.path) << ": " << line;
      }
    }
  }
}

// Each command's --help lists every exit code the command can end with.
TEST(HelpText, ListsTheExitCodesOfEachCommand) {
  const struct {
    Program program;
    std::vector<std::string> path;
    std::vector<int> codes;
  } cases[] = {
      {Program::kKqstgsav, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 70, 130}},
      {Program::kKqstgsav, {"info"}, {0, 2, 3, 4, 5}},
      {Program::kKqstgsav, {"backup"}, {0, 2, 3, 4, 5, 6, 7, 8, 130}},
      {Program::kKqstgsav, {"restore"}, {0, 2, 3, 4, 5, 6, 7, 8, 130}},
      {Program::kKqstgsav, {"check"}, {0, 2, 3, 4, 5, 6, 7, 130}},
      {Program::kKqstgsav, {"diff"}, {0, 1, 2, 3, 4, 5, 6, 7, 130}},
      {Program::kKqstgsav, {"lang", "show"}, {0, 2, 3}},
      {Program::kKqstgsav, {"lang", "check"}, {0, 1, 2, 3}},
      {Program::kKqstgsav, {"logo", "make"}, {0, 2, 3, 4}},
      {Program::kKqstgsav, {"fleet"}, {0, 1, 2, 3, 10, 11, 130}},
      {Program::kKqstgsav, {"facts"}, {0, 2, 6, 7}},
      {Program::kKqstgsav, {"discover"}, {0, 2, 3, 6}},
      {Program::kKqsim, {}, {0, 1, 2, 3}},
      {Program::kKqhost, {}, {0, 1, 2, 3, 4, 70}},
  };
  for (const auto& c : cases) {
    const std::vector<int> listed = ListedExitCodes(HelpOf(c.program, c.path));
    for (int code : c.codes) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end())
          << JoinPath(c.path) << " does not list exit code " << code;
    }
  }
}

// "/?" and "-?" are the help on Windows, as --help is, up to a "--"; elsewhere
// they are no option.
TEST(HelpText, QuestionMarkAsksForHelpOnWindows) {
  const struct {
    Program program;
    std::vector<std::string> path;
  } cases[] = {
      {Program::kKqstgsav, {}},
      {Program::kKqstgsav, {"backup"}},
      {Program::kKqstgsav, {"logo", "make"}},
      {Program::kKqsim, {"serve"}},
  };
  for (const auto& c : cases) {
    const std::string help = HelpOf(c.program, c.path);
    for (const char* ask : {"/?", "-?"}) {
      std::vector<std::string> args = c.path;
      args.push_back(ask);
      const auto r = RunProgram(c.program, args);
      if (platform::IsWindows()) {
        EXPECT_EQ(r.code, 0) << JoinPath(c.path) << " " << ask << ": " << r.err;
        EXPECT_EQ(r.out, help) << JoinPath(c.path) << " " << ask;
      } else {
        EXPECT_NE(r.code, 0) << JoinPath(c.path) << " " << ask;
      }
    }
  }
  // After "--" a "/?" is a value: here the backup file that info reads.
  const auto after = RunProgram(Program::kKqstgsav, {"info", "--", "/?"});
  EXPECT_NE(after.code, 0);
  EXPECT_EQ(after.out.find("Usage:"), std::string::npos) << after.out;
}

// Help names the system's own libraries, variables, keys and devices.
TEST(HelpText, NamesThisSystemsThings) {
  const bool windows = platform::IsWindows();
  const struct {
    Program program;
    std::vector<std::string> path;
    const char* windows_words;
    const char* posix_words;
  } cases[] = {
      {Program::kKqstgsav, {"discover"}, "COM1", "/dev/usb/lp*"},
      {Program::kKqstgsav, {"backup"}, "Ctrl+Break", "SIGINT"},
      {Program::kKqstgsav, {"lang", "check"}, "%KQ_LANG_DIR%", "$KQ_LANG_DIR"},
      {Program::kKqsim, {"serve"}, "Ctrl+C or Ctrl+Break", "SIGINT/SIGTERM"},
      {Program::kKqhost, {}, "KQUSTGSAV_RST.dll", "libKQUSTGSAV_RST.so"},
      {Program::kKqhost, {}, "%APPDATA%", "XDG_CONFIG_HOME"},
  };
  for (const auto& c : cases) {
    const std::string help = HelpOf(c.program, c.path);
    const std::string want = windows ? c.windows_words : c.posix_words;
    const std::string other = windows ? c.posix_words : c.windows_words;
    EXPECT_NE(help.find(want), std::string::npos) << JoinPath(c.path) << " lacks " << want;
    EXPECT_EQ(help.find(other), std::string::npos) << JoinPath(c.path) << " names " << other;
  }
}

TEST(HelpText, LogoMakeShowsItsDefaults) {
  const std::string help = HelpOf(Program::kKqstgsav, {"logo", "make"});
  EXPECT_NE(help.find("=floyd-steinberg"), std::string::npos) << help;
  EXPECT_NE(help.find("=graphics"), std::string::npos) << help;
}

TEST(ManPage, HasASectionPerCommandWithItsOptionsAndEveryExitCode) {
  for (Program program : {Program::kKqstgsav, Program::kKqsim, Program::kKqhost}) {
    const char* name = program == Program::kKqstgsav ? "kqstgsav"
                       : program == Program::kKqsim  ? "kqsim"
                                                     : "kqhost";
    std::string page;
    WithTree(program, [&](const CLI::App& app) {
      page = ManPage(app, {name, std::string(name) + " 1.2.3", "a summary", {"other(1)"}});
    });
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH \"EXIT STATUS\"", ".SH \"SEE ALSO\""}) {
      EXPECT_NE(page.find(section), std::string::npos) << name << " lacks " << section;
    }
    const std::vector<CommandDoc> commands = Commands(program);
    for (const CommandDoc& c : commands) {
      size_t at = 0;
      if (!c.path.empty()) {
        const std::string heading =
            ".SS \"" + RoffText(std::string(name) + " " + JoinPath(c.path)) + "\"";
        at = page.find(heading);
        ASSERT_NE(at, std::string::npos) << name << " lacks " << heading;
      }
      // The options of the section, before the next one starts.
      const size_t end = page.find(".SS ", at + 1);
      const std::string section = page.substr(at, end == std::string::npos ? end : end - at);
      for (const OptionDoc& o : c.options) {
        EXPECT_NE(section.find("\\fB" + RoffText(o.names.back()) + "\\fR"), std::string::npos)
            << name << " " << JoinPath(c.path) << " lacks " << o.names.back();
      }
    }
    // Every exit code of the program's help is in EXIT STATUS.
    const std::string status = page.substr(page.find(".SH \"EXIT STATUS\""));
    for (int code : ListedExitCodes(HelpOf(program, {}))) {
      EXPECT_NE(status.find(".TP\n" + std::to_string(code) + "\n"), std::string::npos)
          << name << " EXIT STATUS lacks " << code;
    }
  }
}

TEST(ManPage, EscapesWhatRoffWouldTakeAsCommands) {
  EXPECT_EQ(RoffText("--port"), "\\-\\-port");
  EXPECT_EQ(RoffText("C:\\path"), "C:\\epath");
  EXPECT_EQ(RoffText(".BAK files"), "\\&.BAK files");
  EXPECT_EQ(RoffText("'quoted'"), "\\&'quoted'");
}

// The zsh file has a function per command that names each of its options
// and, for a command with subcommands, dispatches to each of them.
TEST(Completion, ZshCoversEveryCommandAndOption) {
  std::string zsh;
  WithTree(Program::kKqstgsav, [&](const CLI::App& app) { zsh = ZshCompletion(app, "kqstgsav"); });
  EXPECT_EQ(zsh.rfind("#compdef kqstgsav\n", 0), 0u);
  for (const CommandDoc& c : Commands(Program::kKqstgsav)) {
    const std::string function = "_kqstgsav" + (c.path.empty() ? "" : "_" + JoinPath(c.path, "_"));
    const size_t at = zsh.find("\n" + function + "() {");
    ASSERT_NE(at, std::string::npos) << function;
    const std::string body = zsh.substr(at, zsh.find("\n}\n", at) - at);
    for (const OptionDoc& o : c.options) {
      for (const std::string& n : o.names) {
        EXPECT_NE(body.find(n), std::string::npos) << function << " lacks " << n;
      }
    }
    for (const std::string& s : c.subcommands) {
      EXPECT_NE(body.find("        " + s + ") " + function + "_" + s + " ;;"), std::string::npos)
          << function << " does not dispatch " << s;
    }
  }
}

}  // namespace
}  // namespace kq::cli::docs
