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

// Runs the three programs in-process through their Run functions, with string streams in place of
// the console, and checks the text that comes back. Data takes two paths: HelpOf runs a program
// with --help and returns its printed help, while WithTree catches the command tree during a run
// without arguments and hands it to WalkCommands, ManPage or ZshCompletion. The tests then hold
// one path against the other, so a command found in the tree must also turn up in the help, man
// page and completion. The enumerators' order matters: RunProgram and NameOf use their values as
// array indexes.
enum class Program { kKqstgsav, kKqsim, kKqhost };

// The code starts at -1, which differs from the 0 that the tests take for success, so a run that
// set no code could not be mistaken for a good one.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Takes the arguments without the program's name and by value, because the name is put in front of
// them here as argv[0]. Both output streams are kept apart so that tests can check that a failure
// went to standard error and left standard output empty.
ProgramRun RunProgram(Program program, std::vector<std::string> args) {
  // Indexed by the enumerator's value: kKqsim is 1 and picks "kqsim". A new program needs its name
  // at the same place here and in NameOf.
  const char* names[] = {"kqstgsav", "kqsim", "kqhost"};
  args.insert(args.begin(), names[static_cast<int>(program)]);
  // Holds pointers into the strings of args, so args must not be changed or resized between this
  // loop and the end of the run.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  // An empty input: should kqhost read from it, it meets the end of the stream at once instead of
  // waiting for a console.
  std::istringstream in;
  ProgramRun r;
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

std::string NameOf(Program program) {
  const char* names[] = {"kqstgsav", "kqsim", "kqhost"};
  return names[static_cast<int>(program)];
}

// Calls `use` with the program's command tree.
void WithTree(Program program, const std::function<void(const CLI::App&)>& use) {
  // Proves that the callback ran. Without this check a program that never handed over its tree
  // would leave the callers with empty lists, and their loops over commands would pass without
  // testing anything.
  bool visited = false;
  {
    // The callback runs inside the RunProgram call below and gets the tree by reference, so a
    // caller copies what it needs into its own variable, as Commands does. The inner block ends
    // the visitor's scope before the result is checked, so later runs in the same test are not
    // visited by it.
    ScopedCommandTreeVisitor visitor([&](const CLI::App& app) {
      visited = true;
      use(app);
    });
    EXPECT_EQ(RunProgram(program, {}).code, 0);
  }
  EXPECT_TRUE(visited);
}

// The list holds the program itself as well as its commands: its entry has an empty path and comes
// first, which ShowsTheCommandListOrACommandsHelp relies on when it takes front().
std::vector<CommandDoc> Commands(Program program) {
  std::vector<CommandDoc> commands;
  WithTree(program, [&](const CLI::App& app) { commands = WalkCommands(app); });
  return commands;
}

// An empty path gives the program's own help, and {"logo", "make"} runs "logo make --help". A
// failed run is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever was printed.
std::string HelpOf(Program program, const std::vector<std::string>& path) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  const ProgramRun r = RunProgram(program, args);
  EXPECT_EQ(r.code, 0) << JoinPath(path);
  return r.out;
}

// The exit codes an "Exit codes:" (or "EXIT CODES") block of `help` lists:
// the number at the start of each of its lines.
std::vector<int> ListedExitCodes(const std::string& help) {
  std::vector<int> codes;
  // Help text and man-page style spell the heading differently, so the second spelling is tried
  // when the first is missing. With neither, the list is empty rather than an error, and the
  // caller's own expectations have to notice.
  size_t at = help.find("Exit codes:");
  if (at == std::string::npos) at = help.find("EXIT CODES");
  if (at == std::string::npos) return codes;
  std::istringstream lines(help.substr(at));
  std::string line;
  std::getline(lines, line);  // the heading
  // Exactly two spaces, the number, then the meaning. "  130  interrupted" yields 130, while a
  // wrapped meaning such as "       by a signal" has a space where the digit must be and is passed
  // over, so a number within a continuation line is not taken for a code.
  static const std::regex kCodeLine(R"(^  (\d+) +\S.*)");
  // Empty lines stay inside the block; the first line that starts at the margin, such as the next
  // heading, ends it.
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
    // The width is inclusive: "ab cd" has 5 characters and stays whole at width 5. In the prose
    // case at width 14, "  one two" has 9 and adding " three" would make 15, so the line breaks
    // there.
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
        // size() counts bytes, so a character outside ASCII takes up more than one place of the
        // width here.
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
      {Program::kKqstgsav, {"help"}, {0, 2}},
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
    // Checks one direction: each code in the table must be listed, while a listed code that the
    // table lacks does not fail. A command that gains an exit code therefore needs a new entry
    // here to be covered.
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
        // On Windows the output must equal that of --help to the byte, so the short forms cannot
        // drift into a help of their own.
        EXPECT_EQ(r.out, help) << JoinPath(c.path) << " " << ask;
      } else {
        EXPECT_NE(r.code, 0) << JoinPath(c.path) << " " << ask;
      }
    }
  }
  // After "--" a "/?" is a value: here the backup file that info reads.
  const auto after = RunProgram(Program::kKqstgsav, {"info", "--", "/?"});
  EXPECT_NE(after.code, 0);
  // A non-zero exit alone would not show how "/?" was read; the absence of a usage line shows that
  // it was not answered with help.
  EXPECT_EQ(after.out.find("Usage:"), std::string::npos) << after.out;
}

// Help names the system's own libraries, variables, keys and devices.
TEST(HelpText, NamesThisSystemsThings) {
  const bool windows = platform::IsWindows();
  const struct {
    Program program;
    std::vector<std::string> path;
    // The two wordings of a case must not contain one another, because the test wants the one for
    // this system present and the other absent. "%KQ_LANG_DIR%" and "$KQ_LANG_DIR" meet this, as
    // they differ in their first character.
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
    // Help that names both systems' things fails here even though it holds the right one: on
    // Windows, discover must show COM1 and must not show /dev/usb/lp*.
    EXPECT_EQ(help.find(other), std::string::npos) << JoinPath(c.path) << " names " << other;
  }
}

TEST(HelpText, LogoMakeShowsItsDefaults) {
  const std::string help = HelpOf(Program::kKqstgsav, {"logo", "make"});
  // The phrase is searched as one piece, so it also has to stay on one line when the help is
  // wrapped.
  EXPECT_NE(help.find("(default: floyd-steinberg)"), std::string::npos) << help;
  EXPECT_NE(help.find("(default: graphics)"), std::string::npos) << help;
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
        // The closing quote makes the match exact: the heading for "kqstgsav logo" is not found in
        // the one for "kqstgsav logo make".
        const std::string heading =
            ".SS \"" + RoffText(std::string(name) + " " + JoinPath(c.path)) + "\"";
        at = page.find(heading);
        ASSERT_NE(at, std::string::npos) << name << " lacks " << heading;
      }
      // The options of the section, before the next one starts.
      const size_t end = page.find(".SS ", at + 1);
      // The program's own entry keeps at = 0, so its section runs from the top of the page to the
      // first .SS. For a command the search for the end starts at at + 1, past its own heading;
      // without that the section would be empty. The last section reaches the end of the page.
      const std::string section = page.substr(at, end == std::string::npos ? end : end - at);
      for (const OptionDoc& o : c.options) {
        // Looks for the last of the option's names in bold, escaped as the page escapes it: --port
        // is sought as \fB\-\-port\fR.
        EXPECT_NE(section.find("\\fB" + RoffText(o.names.back()) + "\\fR"), std::string::npos)
            << name << " " << JoinPath(c.path) << " lacks " << o.names.back();
      }
    }
    // Every exit code of the program's help is in EXIT STATUS.
    const std::string status = page.substr(page.find(".SH \"EXIT STATUS\""));
    // The codes come from the program's printed help, so help and man page are compared with each
    // other. ListsTheExitCodesOfEachCommand makes sure that this list is not empty.
    for (int code : ListedExitCodes(HelpOf(program, {}))) {
      // The line breaks on both sides make the code a whole line, so 1 is not found in 10 or 130.
      EXPECT_NE(status.find(".TP\n" + std::to_string(code) + "\n"), std::string::npos)
          << name << " EXIT STATUS lacks " << code;
    }
  }
}

// Roff takes a line that starts with a dot or an apostrophe as a request, and a backslash as the
// start of an escape. The zero-width \& guards the first character, so the closing apostrophe of
// 'quoted' stays as it is.
TEST(ManPage, EscapesWhatRoffWouldTakeAsCommands) {
  EXPECT_EQ(RoffText("--port"), "\\-\\-port");
  EXPECT_EQ(RoffText("C:\\path"), "C:\\epath");
  EXPECT_EQ(RoffText(".BAK files"), "\\&.BAK files");
  EXPECT_EQ(RoffText("'quoted'"), "\\&'quoted'");
}

// The zsh file has a function per command that names each of its options
// and, for a command with subcommands, dispatches to each of them.
TEST(Completion, ZshCoversEveryCommandAndOption) {
  for (Program program : {Program::kKqstgsav, Program::kKqsim, Program::kKqhost}) {
    const std::string name = NameOf(program);
    std::string zsh;
    WithTree(program, [&](const CLI::App& app) { zsh = ZshCompletion(app, name); });
    // rfind with position 0 tests the start of the text: zsh's completion system reads the
    // #compdef tag from a file's first line.
    EXPECT_EQ(zsh.rfind("#compdef " + name + "\n", 0), 0u);
    for (const CommandDoc& c : Commands(program)) {
      // The path is joined with underscores, so "logo make" becomes _kqstgsav_logo_make; the
      // program itself has the bare _kqstgsav.
      const std::string function = "_" + name + (c.path.empty() ? "" : "_" + JoinPath(c.path, "_"));
      const size_t at = zsh.find("\n" + function + "() {");
      ASSERT_NE(at, std::string::npos) << function;
      // The body ends at a closing brace alone on its line. Limiting the search to it keeps an
      // option of another function from standing in for a missing one here.
      const std::string body = zsh.substr(at, zsh.find("\n}\n", at) - at);
      for (const OptionDoc& o : c.options) {
        for (const std::string& n : o.names) {
          EXPECT_NE(body.find(n), std::string::npos) << function << " lacks " << n;
        }
      }
      for (const std::string& s : c.subcommands) {
        // The exact case line is expected, with its indent: for logo that is "logo) _kqstgsav_logo
        // ;;" after eight spaces.
        EXPECT_NE(body.find("        " + s + ") " + function + "_" + s + " ;;"), std::string::npos)
            << function << " does not dispatch " << s;
      }
    }
  }
}

// A value completes by its kind: files for a file, nothing for a model name,
// flags, a speed or a discover target.
TEST(Completion, ZshCompletesValuesByKind) {
  std::string zsh;
  WithTree(Program::kKqstgsav, [&](const CLI::App& app) { zsh = ZshCompletion(app, "kqstgsav"); });
  const struct {
    const char* function;
    const char* definition;  // the start of the option's definition
    bool files;
  } cases[] = {
      {"_kqstgsav_backup", "'--model=[", false},
      {"_kqstgsav_backup", "'--flags=[", false},
      {"_kqstgsav_discover", "'--baud=[", false},
      {"_kqstgsav_discover", "'*:TARGET:", false},
      {"_kqstgsav_backup", "'--logo=[", true},
      {"_kqstgsav_fleet", "'--inventory=[", true},
  };
  for (const auto& c : cases) {
    const size_t at = zsh.find(std::string("\n") + c.function + "() {");
    ASSERT_NE(at, std::string::npos) << c.function;
    const std::string body = zsh.substr(at, zsh.find("\n}\n", at) - at);
    const size_t def = body.find(c.definition);
    ASSERT_NE(def, std::string::npos) << c.function << " " << c.definition << "\n" << body;
    // Cut to the one line of this definition, so that a _files belonging to a neighbouring option
    // does not count.
    const std::string line = body.substr(def, body.find('\n', def) - def);
    // Compares two booleans, so both mistakes fail: --logo without _files, and --model with it.
    EXPECT_EQ(line.find("_files") != std::string::npos, c.files) << line;
  }
}

// ---- Help as a user reads it ----------------------------------------------------

// The lines of `help` that show options and usage: from "Usage:" to the
// first heading of the footer.
std::vector<std::string> OptionLines(const std::string& help) {
  std::vector<std::string> lines;
  // The help must contain "Usage:"; without it find returns npos and substr throws, which fails
  // the test.
  std::istringstream in(help.substr(help.find("Usage:")));
  std::string line;
  while (std::getline(in, line)) {
    // These three headings belong to the part wanted and are kept; any other heading ends it.
    if (IsHeadingLine(line) && line != "Options:" && line != "Arguments:" && line != "Commands:") {
      break;
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(HelpText, NamesValuesByWhatGoesThereNotByTheParsersTypes) {
  // Whole words in capitals are the type names CLI11 prints, and ":{" and " in [" are how it shows
  // a set of choices and a range. The word boundaries let SIGINT pass although it ends in INT.
  static const std::regex kParserSyntax(R"(\b(TEXT|UINT|INT|FLOAT|BOOLEAN|REQUIRED)\b|:\{| in \[)");
  for (Program program : {Program::kKqstgsav, Program::kKqsim, Program::kKqhost}) {
    for (const CommandDoc& command : Commands(program)) {
      for (const std::string& line : OptionLines(HelpOf(program, command.path))) {
        EXPECT_FALSE(std::regex_search(line, kParserSyntax))
            << NameOf(program) << " " << JoinPath(command.path) << ": " << line;
      }
    }
  }
  const struct {
    Program program;
    std::vector<std::string> path;
    // Searched with a line break in front, so it has to start a line. The space at the end of the
    // option entries closes the value's name: "  --out DIR " would not match a longer name that
    // begins with DIR.
    std::string line_start;
  } cases[] = {
      {Program::kKqstgsav, {"fleet"}, "  -j, --jobs N "},
      {Program::kKqstgsav, {"fleet"}, "  ACTION "},
      {Program::kKqstgsav, {"fleet"}, "  --inventory FILE "},
      {Program::kKqstgsav, {"fleet"}, "  --out DIR "},
      {Program::kKqstgsav, {"fleet"}, "Usage: kqstgsav fleet --inventory FILE [OPTIONS] ACTION"},
      {Program::kKqstgsav, {"backup"}, "  --port PORT "},
      {Program::kKqstgsav, {"backup"}, "  -o, --output FILE "},
      {Program::kKqstgsav, {"backup"}, "  --flags OFFSET=V,... "},
      {Program::kKqstgsav, {"backup"}, "Usage: kqstgsav backup --port PORT --output FILE [OPTIONS]"},
      {Program::kKqstgsav, {"discover"}, "  --baud N|auto "},
      {Program::kKqstgsav, {"discover"}, "Usage: kqstgsav discover [OPTIONS] [TARGET...]"},
      {Program::kKqstgsav, {"logo", "make"}, "  --width N "},
      {Program::kKqstgsav, {}, "Usage: kqstgsav [OPTIONS] COMMAND"},
      {Program::kKqsim, {"serve"}, "  --listen HOST:PORT "},
      {Program::kKqsim, {"diff"}, "Usage: kqsim diff A B"},
      {Program::kKqhost, {}, "  --clock KIND "},
  };
  for (const auto& c : cases) {
    const std::string help = HelpOf(c.program, c.path);
    EXPECT_NE(help.find("\n" + c.line_start), std::string::npos)
        << NameOf(c.program) << " " << JoinPath(c.path) << " lacks '" << c.line_start << "'\n"
        << help;
  }
}

// Options defined later, without a value name of their own, still get one
// from their definition: numbers N, text the option's name; checks and
// defaults are told in words.
TEST(HelpText, OptionsWithoutAValueNameGetOneFromTheirDefinition) {
  CLI::App app("A test program.", "prog");
  // Comes before any option is added, which is the case under test: the format has to reach
  // options that do not exist yet.
  UseHelpFormat(app);
  // capture_default_str takes the variable's value at the time of the call, so this 5 is the
  // "default: 5" expected below. The bound variables are declared in the test itself because CLI11
  // keeps references to them.
  int timeout = 5;
  std::string ident;
  std::string mode;
  std::string file;
  bool flag = false;
  app.add_option("--timeout-ms", timeout, "wait this long")
      ->check(CLI::Range(1, 60000))
      ->capture_default_str();
  app.add_option("--syslog-ident", ident, "the name in the log");
  app.add_option("--mode", mode, "how")->check(CLI::IsMember({"fast", "slow"}));
  app.add_option("FILE", file, "the file")->required();
  app.add_flag("--no-syslog", flag, "log nothing");
  const std::string help = app.help();
  // Descriptions start in column 26, counted from 0. "  --timeout-ms N" has 16 characters and is
  // padded with 10 spaces; "  --syslog-ident SYSLOG-IDENT" has 29, does not leave room, and so
  // ends its line before the description.
  for (const char* expected :
       {"\n  --timeout-ms N          wait this long (from 1 to 60000; default: 5)\n",
        "\n  --syslog-ident SYSLOG-IDENT\n", "\n  --mode MODE             how\n",
        "\n  FILE                    the file\n", "\n  --no-syslog             log nothing\n",
        "Usage: prog [OPTIONS] FILE\n"}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected << "\n" << help;
  }
}

// A description is filled once: no line of a paragraph ends where the next
// line's first word would still have fitted ("every printer\nof\nan").
TEST(HelpText, DescriptionsAreFilledOnce) {
  for (Program program : {Program::kKqstgsav, Program::kKqsim, Program::kKqhost}) {
    for (const CommandDoc& command : Commands(program)) {
      const std::string help = HelpOf(program, command.path);
      std::istringstream in(help.substr(0, help.find("Usage:")));
      std::vector<std::string> lines;
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& next = lines[i + 1];
        // Empty lines part paragraphs and indented lines are set by hand or by column, so a break
        // next to either is intended and is not judged.
        if (lines[i].empty() || next.empty() || next[0] == ' ' || lines[i][0] == ' ') continue;
        const size_t word = next.find(' ') == std::string::npos ? next.size() : next.find(' ');
        // The line, one space and the next line's first word together must be too long. A line
        // "of" followed by "an" gives 2 + 1 + 2 = 5, which would have fitted, and is reported.
        EXPECT_GT(lines[i].size() + 1 + word, kHelpWidth)
            << NameOf(program) << " " << JoinPath(command.path) << ": '" << lines[i]
            << "' is broken before '" << next << "'";
      }
    }
  }
}

TEST(ParseErrors, AreToldInTheProgramsOwnWords) {
  const struct {
    Program program;
    std::vector<std::string> args;
    // Compared in full, so a second message or a usage text after the first line fails too. The
    // option is named by its long form even when the short one was typed: "-j abc" is told as
    // --jobs.
    std::string err;  // the whole of standard error
  } cases[] = {
      {Program::kKqstgsav, {"info", "a.BAK", "b.BAK"},
       "kqstgsav: unexpected argument 'b.BAK' (see kqstgsav info --help)\n"},
      {Program::kKqstgsav, {"fleet", "frobnicate", "--inventory", "i.csv"},
       "kqstgsav: ACTION: 'frobnicate' is not one of backup, restore, verify, check, diff "
       "(see kqstgsav fleet --help)\n"},
      {Program::kKqstgsav, {"fleet", "backup", "--inventory", "i.csv", "-j", "abc"},
       "kqstgsav: --jobs: 'abc' is not a number from 1 to 4096 (see kqstgsav fleet --help)\n"},
      {Program::kKqstgsav, {"backup", "--port"},
       "kqstgsav: --port needs a value (see kqstgsav backup --help)\n"},
      {Program::kKqstgsav, {"backup", "--port", "x", "-o", "y", "--logo", "l", "--no-logo"},
       "kqstgsav: --logo and --no-logo cannot be used together (see kqstgsav backup --help)\n"},
      {Program::kKqsim, {"diff", "a", "b", "c"},
       "kqsim: unexpected argument 'c' (see kqsim diff --help)\n"},
      {Program::kKqhost, {"--clock", "sundial"},
       "kqhost: --clock: 'sundial' is not one of system, manual, paced (see kqhost --help)\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = RunProgram(c.program, c.args);
    // The files named in the arguments are not created by the test, so these messages have to come
    // from parsing, before a missing file could be reported instead.
    EXPECT_NE(r.code, 0) << JoinPath(c.args);
    EXPECT_EQ(r.err, c.err) << JoinPath(c.args);
  }
}

TEST(HelpCommand, ShowsTheCommandListOrACommandsHelp) {
  // A bare kqstgsav and `kqstgsav help`: the command list, and success.
  const ProgramRun bare = RunProgram(Program::kKqstgsav, {});
  const ProgramRun help = RunProgram(Program::kKqstgsav, {"help"});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, bare.out);
  const std::vector<CommandDoc> commands = Commands(Program::kKqstgsav);
  // The first entry is the program itself, so its subcommands are the top-level commands that the
  // bare list has to show.
  for (const std::string& command : commands.front().subcommands) {
    EXPECT_NE(bare.out.find("\n  " + command + " "), std::string::npos) << command;
  }
  // This sets the bare list apart from --help, whose text must list the program's exit codes.
  EXPECT_EQ(bare.out.find("Exit codes:"), std::string::npos) << "the list alone";

  const struct {
    std::vector<std::string> words;
    std::vector<std::string> same_as;
  } same[] = {
      {{"help", "fleet"}, {"fleet", "--help"}},
      {{"help", "logo", "make"}, {"logo", "make", "--help"}},
      {{"help", "lang"}, {"lang", "--help"}},
  };
  for (const auto& c : same) {
    const ProgramRun r = RunProgram(Program::kKqstgsav, c.words);
    EXPECT_EQ(r.code, 0) << JoinPath(c.words);
    // HelpOf adds --help itself, so the last word of same_as is dropped; an entry therefore must
    // not be empty.
    EXPECT_EQ(r.out, HelpOf(Program::kKqstgsav,
                            std::vector<std::string>(c.same_as.begin(), c.same_as.end() - 1)))
        << JoinPath(c.words);
  }

  const struct {
    std::vector<std::string> words;
    // The message names the deepest command that was still known: "logo nope" is blamed on
    // kqstgsav logo, "nope" on the program as a whole.
    std::string err;
  } unknown[] = {
      {{"help", "nope"}, "kqstgsav: unknown command 'nope' (see kqstgsav help --help)\n"},
      {{"help", "logo", "nope"},
       "kqstgsav: kqstgsav logo has no command 'nope' (see kqstgsav help --help)\n"},
  };
  for (const auto& c : unknown) {
    const ProgramRun r = RunProgram(Program::kKqstgsav, c.words);
    EXPECT_EQ(r.code, kExitUsage) << JoinPath(c.words);
    EXPECT_EQ(r.err, c.err);
    // The failed lookup must not fall back to printing the command list.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace kq::cli::docs
