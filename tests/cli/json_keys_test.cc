// Every --json run prints one object with the same keys, whether the command
// succeeds, fails or is given a bad command line: scripts need no special
// cases. And words the program does not know are named, with the help to
// read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/json_result.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/temp_dir.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/sample_printer.h"

namespace kq::cli::e2e {
namespace {

// The keys docs/json.md writes down: the backticked words of the first
// column of its tables.
std::set<std::string> DocumentedKeys() {
  std::string text;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void. A
  // failed read is recorded here and the function still returns its set, which the caller asserts
  // is not empty.
  EXPECT_TRUE(platform::ReadWholeFile(platform::Utf8ToWide(KQ_DOCS_DIR "/json.md"), &text));
  std::set<std::string> keys;
  size_t at = 0;
  while (at < text.size()) {
    // The last line may lack a newline: find then gives npos, the minimum clamps it to the text's
    // size, and `at` ends one past the size, which stops the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // rfind with position 0 is a prefix test. Heading rows, separator rows and prose do not start
    // with a bar, a space and a backtick, so they are skipped.
    if (line.rfind("| `", 0) != 0) continue;
    // The cell is what lies between the first two bars. For "| `a`, `b` | text |" the second bar
    // is at 11, so 10 characters from index 1 give " `a`, `b` ".
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    // One cell may name several keys. In " `a`, `b` " the first pair is at 1 and 3 and yields "a";
    // the search resumes at 4, past the closing backtick, so that it is not taken for an opening
    // one, and finds "b" next.
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
      const size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) break;
      keys.insert(cell.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return keys;
}

// Every key of `j`, of the objects inside it too.
void CollectKeys(const nlohmann::json& j, std::set<std::string>* keys) {
  // Strings, numbers, booleans and null match neither branch, which ends the recursion.
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      keys->insert(it.key());
      CollectKeys(it.value(), keys);
    }
  } else if (j.is_array()) {
    for (const nlohmann::json& item : j) CollectKeys(item, keys);
  }
}

// Unlike CollectKeys this stays at the top level, so two results compare equal even when a key
// holds null in one and a filled object in the other.
std::set<std::string> KeysOf(const nlohmann::json& j) {
  std::set<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  return keys;
}

// One row of the table below: three argument lists for the same command, written without --json,
// which the loop appends. `command` only labels failures.
struct CommandRuns {
  const char* command;
  std::vector<std::string> success;
  std::vector<std::string> failure;
  std::vector<std::string> usage;
};

TEST(JsonObjects, HaveTheSameKeysOnSuccessFailureAndUsageError) {
  platform::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Has to outlive the runs below: on the paced clock the waits a restore must make are virtual.
  PacedTime time;
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(sim::SeededState(4), kRestartMs);
  const std::string port = printer->PortName();
  // Port 0 lets the system pick a free port. Closing the listener again leaves an address where
  // nothing answers, so commands given `closed` fail on the connection and not on their arguments.
  std::unique_ptr<platform::TcpListener> listener = platform::TcpListen("127.0.0.1", 0);
  const std::string closed = "tcp:127.0.0.1:" + std::to_string(listener->Port());
  listener->Close();

  const std::string bak = Utf8(dir.Join(L"printer.BAK"));
  // Made before the table runs, since the info, restore, check and diff rows all read this file.
  ASSERT_EQ(Kqstgsav({"backup", "--port", port, "-o", bak, "-q"}).code, kExitOk);
  const std::string missing = Utf8(dir.Join(L"missing.BAK"));
  const std::string logo = Utf8(dir.Join(L"logo.klg"));
  ASSERT_TRUE(WriteBytes(dir.Join(L"logo.klg"), GraphicsLogoFile(2)));
  const std::wstring lang = dir.Join(L"lang");
  ASSERT_TRUE(platform::Files().CreateDirectory(lang));
  // A single section header is enough for the lang rows: `lang show` asks for this very section.
  ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(lang, L"0409.DAT"),
                                            "[KQUSTGSAV_RST_DLL]\n"));
  const std::string lang_dir = Utf8(lang);
  // The folder above `lang`: it exists but holds no language file itself, so the lang commands
  // fail on what they find and not on a bad option.
  const std::string no_lang = Utf8(dir.path());

  // In each row the second list is well formed but names a missing file, an unreachable printer or
  // a folder without languages. The third is wrong as a command line: a required argument is left
  // out or an option is unknown.
  const std::vector<CommandRuns> runs = {
      {"info", {"info", bak}, {"info", missing}, {"info", "--bogus"}},
      {"backup",
       {"backup", "--port", port, "-o", Utf8(dir.Join(L"new.BAK"))},
       {"backup", "--port", closed, "-o", Utf8(dir.Join(L"new.BAK"))},
       {"backup", "--port", port}},
      {"restore", {"restore", "--port", port, bak}, {"restore", "--port", port, missing},
       {"restore", "--port", port}},
      {"check", {"check", "--port", port, bak}, {"check", "--port", closed, bak},
       {"check", bak}},
      {"diff", {"diff", bak, bak}, {"diff", bak, missing}, {"diff", bak}},
      {"facts", {"facts", "--port", port}, {"facts", "--port", closed}, {"facts"}},
      {"logo info", {"logo", "info", logo}, {"logo", "info", missing}, {"logo", "info"}},
      {"logo show",
       {"logo", "show", logo, "-o", Utf8(dir.Join(L"logo.png"))},
       {"logo", "show", missing, "-o", Utf8(dir.Join(L"logo.png"))},
       {"logo", "show", logo}},
      {"lang show",
       {"lang", "show", "--folder", lang_dir, "KQUSTGSAV_RST_DLL"},
       {"lang", "show", "--folder", no_lang, "KQUSTGSAV_RST_DLL"},
       {"lang", "show", "--folder", lang_dir}},
      {"lang check", {"lang", "check", "--folder", lang_dir},
       {"lang", "check", "--folder", no_lang}, {"lang", "check", "--bogus"}},
  };
  std::set<std::string> seen;
  for (const CommandRuns& run : runs) {
    SCOPED_TRACE(run.command);
    std::vector<nlohmann::json> objects;
    // Copied by value because --json is appended; the table itself is const.
    for (std::vector<std::string> args : {run.success, run.failure, run.usage}) {
      args.push_back("--json");
      const RunResult r = Kqstgsav(args);
      // ASSERT and not EXPECT: objects[0] to objects[2] are indexed below, so all three runs must
      // have been stored.
      ASSERT_TRUE(r.json.is_object()) << args[0] << ": " << r.out << r.err;
      EXPECT_EQ(r.json["exit_code"], r.code) << r.out;
      EXPECT_TRUE(r.json["message"].is_string()) << r.out;
      // Only presence is checked here, because the value is null on success and a string
      // otherwise.
      EXPECT_TRUE(r.json.contains("cause")) << r.out;
      objects.push_back(r.json);
    }
    EXPECT_EQ(objects[0]["exit_code"], kExitOk) << objects[0];
    EXPECT_TRUE(objects[0]["cause"].is_null()) << objects[0];
    EXPECT_NE(objects[1]["exit_code"], kExitOk) << objects[1];
    // A failure that came back as a usage error would mean the row tests its third case twice.
    EXPECT_NE(objects[1]["exit_code"], kExitUsage) << objects[1];
    EXPECT_TRUE(objects[1]["cause"].is_string()) << objects[1];
    EXPECT_EQ(objects[2]["exit_code"], kExitUsage) << objects[2];
    EXPECT_EQ(objects[2]["cause"], "usage") << objects[2];
    EXPECT_EQ(KeysOf(objects[1]), KeysOf(objects[0])) << "failure and success";
    EXPECT_EQ(KeysOf(objects[2]), KeysOf(objects[0])) << "usage error and success";
    for (const nlohmann::json& o : objects) CollectKeys(o, &seen);
  }
  // The keys the vocabulary writes down are the ones the commands use: the
  // runs above, runs with nested results, and every command's keys.
  PacedTime more_time;
  // Exit codes are not looked at here; these runs only add the keys they print.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"diff", "--port", port, bak},
           {"restore", "--port", port, bak, "--if-different"},
           {"restore", "--port", port, bak, "--verify"},
           {"backup", "--port", port, "-o", Utf8(dir.Join(L"v.BAK")), "--verify"},
       }) {
    args.push_back("--json");
    CollectKeys(Kqstgsav(args).json, &seen);
  }
  // Adds the declared keys of commands that are not run above, such as fleet, logo make and
  // discover.
  for (const char* command : {"backup", "restore", "check", "info", "diff", "fleet", "logo make",
                              "logo show", "logo info", "lang show", "lang check", "facts",
                              "discover"}) {
    for (const char* key : JsonKeysOf(command)) seen.insert(key);
  }
  const std::set<std::string> documented = DocumentedKeys();
  ASSERT_FALSE(documented.empty());
  // The check goes one way: a documented key that was not seen is not reported. EXPECT lets one
  // run list all the undocumented keys.
  for (const std::string& key : seen) {
    EXPECT_EQ(documented.count(key), 1u) << "'" << key << "' is not in docs/json.md";
  }
}

// No message carries the engine's code: it is in `result`.
TEST(JsonObjects, MessagesAreWordsWithoutTheEnginesCode) {
  platform::TempDir dir;
  PacedTime time;
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(sim::SeededState(4), kRestartMs);
  sim::Faults faults;
  faults.never_back = true;
  const std::string bak = Utf8(dir.Join(L"p.BAK"));
  ASSERT_EQ(Kqstgsav({"backup", "--port", printer->PortName(), "-o", bak, "-q"}).code, kExitOk);
  // Set only after the backup, which needs a printer that still answers. The restore then meets
  // the fault and ends with the printer's exit code.
  printer->printer().SetFaults(faults);
  const RunResult r = Kqstgsav({"restore", "--port", printer->PortName(), bak, "--json"});
  EXPECT_EQ(r.code, kExitPrinter);
  EXPECT_EQ(r.json["result"], -13);
  EXPECT_EQ(r.json["message"].get<std::string>().find("engine code"), std::string::npos)
      << r.json["message"];
}

// ---- Words the program does not know --------------------------------------------

TEST(UnknownWords, AreNamedWithTheHelpToRead) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  };
  // The help named is that of the innermost command recognised, so "logo make" gets its own and a
  // bare "bogus" gets the program's. An option written as --bogus=1 is named without its value.
  const Case cases[] = {
      {{"bogus"}, "kqstgsav: unknown command 'bogus' (see kqstgsav --help)\n"},
      {{"restore", "--bogus"}, "kqstgsav: unknown option '--bogus' (see kqstgsav restore --help)\n"},
      {{"logo", "make", "--bogus=1", "x"},
       "kqstgsav: unknown option '--bogus' (see kqstgsav logo make --help)\n"},
      {{"restore", "x.BAK"}, "kqstgsav: --port is required (see kqstgsav restore --help)\n"},
      {{"logo"}, "kqstgsav: no command given (see kqstgsav logo --help)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Kqstgsav(c.args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A value the parser refuses: its own words, and the command's help.
  const RunResult range = Kqstgsav({"fleet", "backup", "--inventory", "i.csv", "--jobs", "0"});
  // Only the start and the help are pinned, leaving the parser's wording in between free to
  // change.
  EXPECT_EQ(range.err.rfind("kqstgsav: --jobs: ", 0), 0u) << range.err;
  EXPECT_NE(range.err.find("(see kqstgsav fleet --help)\n"), std::string::npos) << range.err;
  // With --json the same line is the object's message.
  const RunResult j = Kqstgsav({"bogus", "--json"});
  // The text lacks the "kqstgsav: " prefix and the newline that standard error carries.
  EXPECT_EQ(j.json["message"], "unknown command 'bogus' (see kqstgsav --help)");
  EXPECT_EQ(j.json["cause"], "usage");
}

// A port name that cannot be used is named once, with what a port name is
// and the help of the command it was given to.
TEST(UnknownWords, ABadPortNameIsNamedOnce) {
  platform::TempDir dir;
  const std::string bak = Utf8(dir.Join(L"a.BAK"));
  // A valid backup, so that the port is the only thing wrong in the check run.
  ASSERT_TRUE(WriteBytes(dir.Join(L"a.BAK"), testing::SampleBackupFile()));
  const std::string port = "usb:/dev/usb/lp0";
  // The diff run gives a second, usable port after the bad one; only the bad one is counted below.
  const std::vector<std::vector<std::string>> runs = {
      {"backup", "--port", port, "-o", Utf8(dir.Join(L"b.BAK"))},
      {"check", "--port", port, bak},
      {"diff", "--port", port, "--port", "tcp:127.0.0.1"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.front());
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitUsage) << r.err;
    size_t named = 0;
    // Counts each occurrence, so a message that wraps another one already naming the port would
    // give 2 and fail.
    for (size_t at = r.err.find(port); at != std::string::npos; at = r.err.find(port, at + 1)) {
      ++named;
    }
    EXPECT_EQ(named, 1u) << r.err;
    EXPECT_NE(r.err.find("tcp:HOST[:PORT], file:PATH, serial:PATH[?baud=N] or sim:STATE.json"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(see kqstgsav " + args.front() + " --help)"), std::string::npos)
        << r.err;
  }
}

TEST(UnknownWords, KqsimNamesThemToo) {
  const RunResult bogus = Kqsim({"bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err, "kqsim: unknown command 'bogus' (see kqsim --help)\n");
  // Here the unknown option belongs to a subcommand, so the help must be that of "show". Only
  // these two parts of the message are pinned.
  const RunResult inner = Kqsim({"show", "--bogus", "x.json"});
  EXPECT_EQ(inner.code, 2);
  EXPECT_NE(inner.err.find("--bogus"), std::string::npos) << inner.err;
  EXPECT_NE(inner.err.find("(see kqsim show --help)"), std::string::npos) << inner.err;
}

}  // namespace
}  // namespace kq::cli::e2e
