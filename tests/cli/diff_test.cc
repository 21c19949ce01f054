// kqstgsav diff: two backup files, a file and a printer, or two printers.
// Simulated printers that differ in chosen settings are compared in every
// pairing of sides; each pairing lists exactly the changed settings, by row
// name and with both values, in table order. Bad sides fail with their own
// exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/kqstgsav/diff_command.h"
#include "cli/common/exit_codes.h"
#include "platform/text.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/system_words.h"

namespace kq::cli::e2e {
namespace {

using Lines = std::vector<std::string>;

// Every line gets its own newline, the last included, so an empty list gives an empty text: what
// diff prints for equal sides.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Swaps the two values of each difference line and keeps the setting's name, giving what diff
// should print with its sides reversed. Each line must hold both ": " and " -> "; the first of
// each is taken, so a value containing either one would be cut in the wrong place.
Lines Mirrored(const Lines& lines) {
  Lines out;
  for (const std::string& l : lines) {
    // In "memory switch 05: 00000000 -> 10000001" the colon is at 16 and the arrow at 26: the
    // right value starts at 30, the left one is the 8 characters from 18.
    const size_t colon = l.find(": ");
    const size_t arrow = l.find(" -> ");
    out.push_back(l.substr(0, colon + 2) + l.substr(arrow + 4) + " -> " +
                  l.substr(colon + 2, arrow - colon - 2));
  }
  return out;
}

// Embedded printers and their backups in a folder of their own.
class DiffFixture {
 public:
  DiffFixture() { EXPECT_FALSE(dir_.path().empty()); }

  // The fixture owns the printer until the test ends. The reference stays good when more printers
  // are added, since the vector moves only the pointers. The name also picks the .json path, so
  // the calls within one test use different names.
  TestPrinter& Printer(const std::wstring& name, const sim::PrinterState& state) {
    printers_.push_back(Embed(state, dir_.Join(name + L".json")));
    EXPECT_TRUE(printers_.back());
    return *printers_.back();
  }

  // A backup file of a printer holding `state`.
  std::string Backup(const std::wstring& name, const sim::PrinterState& state) {
    // The file comes from the program's own backup command, run against a live printer. A failed
    // backup is reported here, with its error text, and not only as a puzzling diff result later.
    TestPrinter& p = Printer(name, state);
    const std::string bak = Utf8(dir_.Join(name + L".BAK"));
    const RunResult r = Kqstgsav({"backup", "--port", p.PortName(), "-o", bak, "-q"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return bak;
  }

  // Only builds the path; nothing is created, which the missing-file cases rely on.
  std::string Path(const std::wstring& name) const { return Utf8(dir_.Join(name)); }

 private:
  // Members are destroyed in reverse order: the printers go first, while the paced time and the
  // folder with their files still exist. Keep the printers last.
  platform::TempDir dir_;
  PacedTime time_;
  std::vector<std::unique_ptr<TestPrinter>> printers_;
};

// ---- Differences in every pairing of sides ----------------------------------

struct ChangeCase {
  const char* name;
  // Gets two equal states, so whatever it touches is the whole difference between the sides.
  std::function<void(sim::PrinterState& left, sim::PrinterState& right)> change;
  // In table order; an empty list means the sides are equal and also selects the expected exit
  // code.
  Lines expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failure messages
// in place of the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// The values index kPairingNames, so both lists must keep the same order and length.
enum class Pairing { kFiles, kFileAndPort, kPorts };
const char* const kPairingNames[] = {"Files", "FileAndPort", "Ports"};

// The cases that change a setting fix its state on both sides where the seeded value would
// otherwise show, so the expected lines hold whatever the seed produces.
const ChangeCase kChanges[] = {
    {"Equal", [](sim::PrinterState&, sim::PrinterState&) {}, {}},
    {"MemorySwitch",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       l.memory_switches[0x05] = "00000000";
       r.memory_switches[0x05] = "10000001";
     },
     {"memory switch 05: 00000000 -> 10000001"}},
    {"CustomisedValue6F",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       l.customised_values[0x6F] = 3;
       r.customised_values[0x6F] = 47;
     },
     {"customised value 6F: 3 -> 47"}},
    {"InterfaceTextEmptied",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       l.interface_text31 = "PRN-1";
       r.interface_text31 = "";
     },
     {"interface text 31: \"PRN-1\" -> \"\""}},
    {"UserTableEmptied",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       l.user_table0 = sim::PrinterState::UserTable0{"ABC", 7};
       // An absent table is still a setting with a state, shown as "cleared", unlike the
       // unsupported function below, which shows as "(not set)".
       r.user_table0.reset();
     },
     {"user table 0: \"ABC\" 7 -> cleared"}},
    {"OptionalFunctionOnOneSideOnly",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       l.extended_values[0x06] = 500;
       // The right printer lacks the function altogether, so the setting is missing on that side
       // and must still be listed as a difference.
       r.supports_6206 = false;
     },
     {"extended value 06: 500 -> (not set)"}},
    {"TwoSettingsInTableOrder",
     [](sim::PrinterState& l, sim::PrinterState& r) {
       // The digit setting is changed first but expected last: the order of the output comes from
       // the table of settings, not from the order of the changes.
       l.digit_setting = '2';
       r.digit_setting = '7';
       l.user_values[0x40] = 'A';
       r.user_values[0x40] = 'b';
     },
     {"user value 40: \"A\" -> \"b\"", "digit setting 01: \"2\" -> \"7\""}},
};

class DiffChanges : public ::testing::TestWithParam<std::tuple<ChangeCase, Pairing>> {};

TEST_P(DiffChanges, ListsExactlyTheChangedSettings) {
  const auto& [c, pairing] = GetParam();
  sim::PrinterState left = sim::SeededState(5);
  sim::PrinterState right = left;
  c.change(left, right);

  DiffFixture f;
  std::vector<std::string> args = {"diff"};
  // Only the ports pairing has a printer on the left; the other two start with a backup file. For
  // kFileAndPort the arguments become: diff, left.BAK, --port, right printer.
  if (pairing == Pairing::kPorts) {
    args.insert(args.end(), {"--port", f.Printer(L"left", left).PortName()});
  } else {
    args.push_back(f.Backup(L"left", left));
  }
  if (pairing == Pairing::kFiles) {
    args.push_back(f.Backup(L"right", right));
  } else {
    args.insert(args.end(), {"--port", f.Printer(L"right", right).PortName()});
  }

  const RunResult r = Kqstgsav(args);
  // Differing sides have an exit code of their own but are not an error, so standard error must
  // stay empty in that case too.
  EXPECT_EQ(r.code, c.expected.empty() ? kExitOk : kExitDiffer) << r.err;
  EXPECT_EQ(r.out, Joined(c.expected));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Sides, DiffChanges,
    ::testing::Combine(::testing::ValuesIn(kChanges),
                       ::testing::Values(Pairing::kFiles, Pairing::kFileAndPort,
                                         Pairing::kPorts)),
    [](const ::testing::TestParamInfo<std::tuple<ChangeCase, Pairing>>& info) {
      // Gives names such as "MemorySwitchFileAndPort". GoogleTest needs them unique and made of
      // letters and digits, which also binds the case names in the table.
      return std::string(std::get<0>(info.param).name) +
             kPairingNames[static_cast<int>(std::get<1>(info.param))];
    });

TEST(Diff, SidesKeepTheOrderTheyWereGivenIn) {
  sim::PrinterState left = sim::SeededState(8);
  sim::PrinterState right = left;
  // Picks a value that differs from the left one whatever the seed gave; a fixed value could
  // happen to be equal and leave nothing to list.
  right.memory_switches[0x0A] = left.memory_switches[0x0A] == "11111111" ? "00000000" : "11111111";
  // The sum is an int, so it is cast back to 16 bits; even if it wrapped round it would differ
  // from the left value.
  right.customised_values[0x03] = static_cast<uint16_t>(left.customised_values[0x03] + 1);
  DiffFixture f;
  const std::string bak = f.Backup(L"left", left);
  const std::string port = f.Printer(L"right", right).PortName();

  const RunResult forward = Kqstgsav({"diff", bak, "--port", port});
  // The same file and port with only the argument order changed, so the lines must be the same
  // with their values swapped.
  const RunResult backward = Kqstgsav({"diff", "--port", port, bak});
  EXPECT_EQ(forward.code, kExitDiffer);
  EXPECT_EQ(backward.code, kExitDiffer);
  const Lines expected = {
      "memory switch 0A: " + left.memory_switches[0x0A] + " -> " + right.memory_switches[0x0A],
      "customised value 03: " + std::to_string(left.customised_values[0x03]) + " -> " +
          std::to_string(right.customised_values[0x03])};
  EXPECT_EQ(forward.out, Joined(expected));
  EXPECT_EQ(backward.out, Joined(Mirrored(expected)));
}

TEST(Diff, JsonNamesBothSidesAndMarksAMissingSettingAsNull) {
  sim::PrinterState left = sim::SeededState(9);
  sim::PrinterState right = left;
  left.extended_values[0x06] = 1234;
  right.supports_6206 = false;
  right.interface_char49 = left.interface_char49 == 'Z' ? 'Y' : 'Z';
  DiffFixture f;
  const std::string bak = f.Backup(L"left", left);
  const std::string port = f.Printer(L"right", right).PortName();

  const RunResult r = Kqstgsav({"diff", bak, "--port", port, "--json"});
  EXPECT_EQ(r.code, kExitDiffer);
  EXPECT_EQ(r.json["exit_code"], kExitDiffer);
  EXPECT_EQ(r.json["equal"], false);
  EXPECT_EQ(r.json["left"], nlohmann::json({{"file", bak}}));
  EXPECT_EQ(r.json["right"], nlohmann::json({{"port", port}}));
  // One-character strings, since the setting is compared as text. They are pasted into the JSON
  // below without escaping, so a seed that yields a quote or a backslash would break the parse.
  const std::string c49(1, static_cast<char>(left.interface_char49));
  const std::string r49(1, static_cast<char>(right.interface_char49));
  // A file against a printer: the sides by what they are; values as data
  // (a text without its display quotes, a number as a number).
  EXPECT_EQ(r.json["differences"],
            nlohmann::json::parse(R"([{"name": "interface text 49", "file": ")" + c49 +
                                  R"(", "printer": ")" + r49 + R"("},
                                      {"name": "extended value 06", "file": 1234,
                                       "printer": null}])"));
}

// --clone leaves the interface settings out on both sides: two printers that
// differ only in their identities are equal then, any other difference stays.
TEST(Diff, CloneLeavesTheInterfaceSettingsOut) {
  sim::PrinterState left = sim::SeededState(19);
  sim::PrinterState right = left;
  right.interface_char49 = left.interface_char49 == 'Z' ? 'Y' : 'Z';
  // Appending a character makes the texts differ whatever the seeded text is, even if it is empty.
  right.interface_text31 = left.interface_text31 + "x";
  DiffFixture f;
  const std::string bak = f.Backup(L"left", left);
  const std::string port = f.Printer(L"right", right).PortName();

  // First without --clone, to prove that both differences are really seen; otherwise the equal
  // result below would show nothing.
  const RunResult whole = Kqstgsav({"diff", bak, "--port", port, "--json"});
  EXPECT_EQ(whole.code, kExitDiffer);
  EXPECT_EQ(whole.json["differences"].size(), 2u) << whole.out;
  EXPECT_EQ(whole.json["message"], "2 settings differ");

  const RunResult clone = Kqstgsav({"diff", bak, "--port", port, "--clone", "--json"});
  EXPECT_EQ(clone.code, kExitOk) << clone.err;
  EXPECT_EQ(clone.json["equal"], true);
  EXPECT_EQ(clone.json["message"], "equal");
  EXPECT_EQ(clone.json["differences"], nlohmann::json::array());

  // Starts from the right state, so both interface differences are still there and --clone must
  // drop them while keeping the memory switch.
  sim::PrinterState drifted = right;
  drifted.memory_switches[0x05] = left.memory_switches[0x05] == "11111111" ? "00000000"
                                                                          : "11111111";
  const std::string drifted_port = f.Printer(L"drifted", drifted).PortName();
  const RunResult one = Kqstgsav({"diff", "--port", drifted_port, bak, "--clone", "--json"});
  EXPECT_EQ(one.code, kExitDiffer);
  ASSERT_EQ(one.json["differences"].size(), 1u) << one.out;
  EXPECT_EQ(one.json["differences"][0]["name"], "memory switch 05");
  EXPECT_EQ(one.json["message"], "1 setting differs");
}

// ---- Sides that cannot be compared -------------------------------------------

enum class BadSide {
  // Each value picks how the second side is spoiled; the last two spoil the number of sides
  // instead.
  kMissingFile, kNotABackup, kChecksum, kBadPortName, kUnreachable, kCollectionFails,
  kOneSide, kThreeSides,
};

struct ErrorCase {
  const char* name;
  BadSide bad;
  int exit_code;
  // Looked for in the first line of standard error only.
  std::string message_part;
  const char* cause;  // the JSON "cause"
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DiffErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DiffErrors, FailWithTheirCodeAndOneLine) {
  const ErrorCase& c = GetParam();
  DiffFixture f;
  // The first side is a valid backup in every case, so a failure can come only from what is added
  // after it.
  const std::string good = f.Backup(L"good", sim::SeededState(3));
  std::vector<std::string> args = {"diff", good};
  // The second side is a printer showing `faults`.
  auto faulty = [&](const sim::Faults& faults) {
    TestPrinter& p = f.Printer(L"faulty", sim::SeededState(3));
    // Set before diff runs, and left in place so that the second run with --json meets the same
    // faults.
    p.printer().SetFaults(faults);
    args.insert(args.end(), {"--port", p.PortName()});
  };
  sim::Faults faults;
  switch (c.bad) {
    case BadSide::kMissingFile: args.push_back(f.Path(L"missing.BAK")); break;
    case BadSide::kNotABackup: {
      const std::string path = f.Path(L"short.BAK");
      ASSERT_TRUE(WriteBytes(platform::Utf8ToWide(path), Bytes(40, 0x41)));
      args.push_back(path);
      break;
    }
    case BadSide::kChecksum: {
      Bytes bytes = ReadBytes(platform::Utf8ToWide(good));
      ASSERT_GT(bytes.size(), 300u);
      // Flips a single bit and keeps the length, so that the file is refused for its checksum and
      // not for its size. The assertion above keeps the index within the file.
      bytes[300] ^= 0x01;
      const std::string path = f.Path(L"corrupt.BAK");
      ASSERT_TRUE(WriteBytes(platform::Utf8ToWide(path), bytes));
      args.push_back(path);
      break;
    }
    case BadSide::kBadPortName: args.insert(args.end(), {"--port", "lpt9"}); break;
    case BadSide::kUnreachable:
      faults.refuse_connections = true;
      faulty(faults);
      break;
    case BadSide::kCollectionFails:
      // One setting query is answered with garbage.
      faults.garbage_query = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x14};
      faulty(faults);
      break;
    case BadSide::kOneSide: break;
    // With the good file already in the arguments this makes three sides.
    case BadSide::kThreeSides: args.insert(args.end(), {good, good}); break;
  }
  const RunResult r = Kqstgsav(args);
  EXPECT_EQ(r.code, c.exit_code) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kqstgsav: ", 0), 0u) << r.err;
  // Usage errors may carry a hint after the message, so the message is looked for in the first
  // line alone.
  const std::string first_line = r.err.substr(0, r.err.find('\n'));
  EXPECT_NE(first_line.find(c.message_part), std::string::npos) << r.err;

  args.push_back("--json");
  const RunResult j = Kqstgsav(args);
  EXPECT_EQ(j.code, c.exit_code) << j.err;
  EXPECT_EQ(j.json["exit_code"], c.exit_code) << j.out;
  EXPECT_EQ(j.json["cause"], c.cause) << j.out;
  // With --json, standard error is exactly one line built from the same message as the object, so
  // the two cannot drift apart.
  EXPECT_EQ(j.err, "kqstgsav: diff: " + j.json["message"].get<std::string>() + "\n");
  if (c.exit_code == kExitUsage) {
    EXPECT_NE(r.err.find("(see kqstgsav diff --help)"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, DiffErrors,
    ::testing::Values(
        ErrorCase{"MissingFile", BadSide::kMissingFile, kExitFileError,
                  "missing.BAK': " + testing::NoSuchFileWords(), "file"},
        ErrorCase{"NotABackup", BadSide::kNotABackup, kExitNotUsable, "not a usable backup file",
                  "bad_file"},
        ErrorCase{"Checksum", BadSide::kChecksum, kExitChecksum, "fails its checksum",
                  "checksum"},
        ErrorCase{"BadPortName", BadSide::kBadPortName, kExitUsage, "cannot use port 'lpt9'",
                  "usage"},
        ErrorCase{"Unreachable", BadSide::kUnreachable, kExitUnreachable,
                  "': connection refused", "refused"},
        ErrorCase{"CollectionFails", BadSide::kCollectionFails, kExitPrinter,
                  "the reply to customised value 14 was not understood", "bad_reply"},
        ErrorCase{"OneSide", BadSide::kOneSide, kExitUsage, "diff takes two sides", "usage"},
        ErrorCase{"ThreeSides", BadSide::kThreeSides, kExitUsage, "diff takes two sides",
                  "usage"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Diff, JsonErrorIsOneObjectWithTheExitCode) {
  DiffFixture f;
  // Both sides are missing, yet only one error may be reported: one object and one line on
  // standard error.
  const RunResult r = Kqstgsav({"diff", f.Path(L"nothing.BAK"), f.Path(L"nothing.BAK"), "--json"});
  EXPECT_EQ(r.code, kExitFileError);
  EXPECT_EQ(r.json["exit_code"], kExitFileError);
  EXPECT_NE(r.json["message"].get<std::string>().find("nothing.BAK"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace kq::cli::e2e
