/*
 * Runs the kqsim command line inside the test process through RunKqsim and checks its exit codes,
 * its two output streams and the state files it leaves. A typical test has `init` write a file in
 * a temporary folder, runs another command on it, and compares the result with a state computed
 * directly by FactoryState or SeededState. The exit codes tell outcomes apart: 0 for success, 1
 * for a diff that found differences, 2 for bad arguments and 3 for a state file that cannot be
 * read or written.
 */
#include "cli/kqsim/kqsim_app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer_state.h"

namespace kq::sim {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// The program name goes in front, as in main's argv, so an empty `args` still runs with argc 1.
Outcome Kqsim(std::vector<std::string> args) {
  args.insert(args.begin(), "kqsim");
  std::vector<const char*> argv;
  // The pointers borrow from the strings in `args`, so the loop takes references (a copy would
  // leave them dangling) and `args` must stay unchanged until RunKqsim returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// Counts newline characters, so an unterminated last line is not counted: "a\nb" gives 1.
size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class KqsimTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return platform::WideToUtf8(dir.Join(platform::Utf8ToWide(name))); }
  // A failed load is recorded as a test failure and a default state returned, because gtest's
  // ASSERT macros need a function returning void.
  PrinterState Load(const std::string& path) const {
    std::string error;
    std::optional<PrinterState> s = LoadState(platform::Utf8ToWide(path), &error);
    EXPECT_TRUE(s.has_value()) << error;
    return s.value_or(PrinterState{});
  }
  void Write(const std::string& path, const std::string& text) const {
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(platform::WriteFileAtomically(platform::Utf8ToWide(path), text));
  }

  platform::TempDir dir;
};

TEST_F(KqsimTest, InitMakesFactorySeededAndReducedPrintersAndOverwrites) {
  const std::string path = File("a.json");
  Outcome r = Kqsim({"init", path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Load(path), FactoryState());

  // The same path on purpose: the factory state written above must be replaced.
  r = Kqsim({"init", path, "--seed", "42"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Load(path), SeededState(42));

  // The option stands before the path here and after it above; both orders must work.
  r = Kqsim({"init", "--without-optional", path});
  EXPECT_EQ(r.code, 0) << r.err;
  PrinterState reduced = FactoryState();
  reduced.supports_0e5c = false;
  reduced.supports_6206 = false;
  EXPECT_EQ(Load(path), reduced);
}

TEST_F(KqsimTest, ShowPrintsEverySettingOrTheJson) {
  const std::string path = File("a.json");
  ASSERT_EQ(Kqsim({"init", path, "--seed", "7"}).code, 0);
  const PrinterState s = SeededState(7);

  Outcome r = Kqsim({"show", path});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const auto& [name, value] : SettingLines(s)) {
    // The newline ends the match, so a value of "1" is not satisfied by a printed "10".
    EXPECT_NE(r.out.find(name + ": " + value + "\n"), std::string::npos) << name;
  }
  EXPECT_NE(r.out.find("serial number: \"" + s.serial_number + "\""), std::string::npos);

  r = Kqsim({"show", path, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string error;
  EXPECT_EQ(FromJson(r.out, &error), s) << error;
}

TEST_F(KqsimTest, DiffExitsZeroWhenEqualOneWithALinePerDifference) {
  const std::string a = File("a.json");
  const std::string b = File("b.json");
  ASSERT_EQ(Kqsim({"init", a, "--seed", "3"}).code, 0);
  ASSERT_EQ(Kqsim({"init", b, "--seed", "3"}).code, 0);
  Outcome r = Kqsim({"diff", a, b});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");

  PrinterState changed = SeededState(3);
  // Each new value depends on the seeded one so that it is sure to differ: a customised value of 1
  // becomes 2, anything else becomes 1.
  changed.memory_switches[0x0C] = changed.memory_switches[0x0C] == "11111111" ? "00000001" : "11111111";
  changed.customised_values[0x70] = changed.customised_values[0x70] == 1 ? 2 : 1;
  changed.serial_number = "not a setting";
  std::string error;
  ASSERT_TRUE(SaveState(platform::Utf8ToWide(b), changed, &error));
  r = Kqsim({"diff", a, b});
  EXPECT_EQ(r.code, 1);
  std::string expected;
  for (const std::string& line : DiffSettings(SeededState(3), changed)) expected += line + "\n";
  EXPECT_EQ(r.out, expected);
  // The expected text comes from DiffSettings itself, so this count checks it independently: one
  // switch and one customised value, with the serial number left out.
  EXPECT_EQ(Lines(r.out), 2u);
}

TEST_F(KqsimTest, UnreadableOrInvalidStateFilesExitThreeWithOneLine) {
  const std::string good = File("good.json");
  const std::string bad = File("bad.json");
  const std::string torn = File("torn.json");
  ASSERT_EQ(Kqsim({"init", good}).code, 0);
  Write(bad, "{\"model_name\": \"KQ-v42\"}");
  // Valid JSON cut after 100 characters, whereas `bad` is well-formed JSON that lacks the rest of
  // a state.
  Write(torn, ToJson(FactoryState()).substr(0, 100));
  const std::string missing = File("missing.json");
  const std::vector<std::vector<std::string>> cases = {
      {"show", missing},      {"show", bad},         {"show", torn, "--json"},
      {"diff", good, missing}, {"diff", bad, good},  {"diff", good, torn},
      {"init", File("no/such/folder/x.json")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = Kqsim(args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("(error"), std::string::npos) << "a reason in words: " << r.err;
  }
#ifndef _WIN32
  // A file the system cannot give names the path and the system's reason.
  EXPECT_EQ(Kqsim({"show", missing}).err,
            "kqsim: cannot read " + missing + ": No such file or directory\n");
  EXPECT_EQ(Kqsim({"init", File("no/such/folder/x.json")}).err,
            "kqsim: cannot write " + File("no/such/folder/x.json") +
                ": No such file or directory\n");
#endif
}

TEST_F(KqsimTest, BadArgumentsExitTwoWithOneLine) {
  const std::string a = File("a.json");
  // The largest seed tried, 18446744073709551616, is 2^64, one more than 64 unsigned bits can
  // hold.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"init"},
      {"init", a, "--seed", "abc"},
      {"init", a, "--seed", "-1"},
      {"init", a, "--seed", "18446744073709551616"},
      {"init", a, "extra"},
      {"show"},
      {"show", a, "--colour"},
      {"diff", a},
      {"diff", a, a, a},
      {"--verbose"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = Kqsim(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  // None of the rejected `init` calls wrote the file. So `show` with an unknown option gave 2 and
  // not 3 although its file is absent: arguments are judged before files.
  EXPECT_FALSE(platform::Files().Exists(platform::Utf8ToWide(a)));
  EXPECT_EQ(Kqsim({"frobnicate"}).err, "kqsim: unknown command 'frobnicate' (see kqsim --help)\n");
  EXPECT_NE(Kqsim({"show", a, "--colour"}).err.find("(see kqsim show --help)"), std::string::npos);
}

TEST_F(KqsimTest, HelpDescribesTheProgramAndEverySubcommand) {
  Outcome r = Kqsim({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* sub : {"init", "show", "diff", "serve"}) {
    EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
  }
  // `says` is a piece of text that the help of `sub` must contain; the wording around it is free
  // to change.
  struct Case {
    const char* sub;
    const char* says;
  };
  for (const Case& c : {Case{"init", "--seed"}, Case{"init", "--without-optional"},
                        Case{"show", "--json"}, Case{"diff", "differs"},
                        Case{"serve", "--listen"}, Case{"serve", "one client at a time"},
                        Case{"serve", "restart"}, Case{"serve", "--ignore-set"}}) {
    r = Kqsim({c.sub, "--help"});
    EXPECT_EQ(r.code, 0) << c.sub;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.sub << ": " << r.out;
  }
}

}  // namespace
}  // namespace kq::sim
