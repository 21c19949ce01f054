// Backup of one simulated printer and restore onto another over serial
// lines: each printer served on a pseudo-terminal pair that checks the
// speed the port set, through the kqstgsav commands. The second printer
// ends with the first one's settings and the logo file's pieces, `kqsim
// diff` finds their state files equal, and both terminals are left as they
// were.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/common/exit_codes.h"
#include "tests/cli/e2e_support.h"

namespace kq::cli::e2e {
namespace {

// The seed feeds both printers' starting states and the logo, while the speed goes to the line and
// the logo kind picks which half of the final checks runs.
struct SerialCase {
  const char* name;
  uint32_t baud;
  uint8_t logo_kind;
  uint64_t seed;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialRoundTrip : public ::testing::TestWithParam<SerialCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  platform::TempDir dir_;
  PacedTime time_;
};

TEST_P(SerialRoundTrip, RestoreMakesTheOtherPrinterEqualAndLeavesBothTerminalsAsTheyWere) {
  const SerialCase& c = GetParam();
  sim::PtyServerOptions line;
  // One set of options serves both printers. The speed also appears in the port name as baud=N, so
  // the commands open the port at the speed that the line checks.
  line.check_baud = c.baud;
  const std::wstring a_path = dir_.Join(L"a.json"), b_path = dir_.Join(L"b.json");
  const sim::PrinterState original = sim::SeededState(c.seed);
  // The state files are written before the printers are served, so that the diff below has two
  // files to read. Its exit code 1 proves that they differ at the start; without that, the 0 at
  // the end would show nothing.
  ASSERT_TRUE(sim::SaveState(a_path, original, nullptr));
  ASSERT_TRUE(sim::SaveState(b_path, OtherPrinter(c.seed), nullptr));
  ASSERT_EQ(Kqsim({"diff", Utf8(a_path), Utf8(b_path)}).code, 1);
  std::unique_ptr<TestPrinter> a = ServeOverPty(original, kRestartMs, line, a_path);
  std::unique_ptr<TestPrinter> b = ServeOverPty(OtherPrinter(c.seed), kRestartMs, line, b_path);
  // Getting neither terminal means that the system has none, and the test is skipped. Getting just
  // one is a failure, caught by the next line.
  if (a == nullptr && b == nullptr) GTEST_SKIP() << "no pseudo-terminals on this system";
  ASSERT_TRUE(a && b);
  // Taken before a command opens either port, since this is the mode that must be back after the
  // commands have closed them.
  const platform::TerminalMode a_before = TerminalModeOf(*a), b_before = TerminalModeOf(*b);

  const Bytes logo = c.logo_kind == backup::kLogoGraphics
                         ? GraphicsLogoFile(c.seed)
                         : BitImageLogoFile(c.seed, {{8, 16}, {3, 8}, {1, 4}});
  const std::wstring logo_path = dir_.Join(L"logo.klg");
  ASSERT_TRUE(WriteBytes(logo_path, logo));
  const std::string bak = Utf8(dir_.Join(L"printer.BAK"));

  const RunResult backup = Kqstgsav(
      {"backup", "--port", a->PortName(), "-o", bak, "--logo", Utf8(logo_path), "--json"});
  ASSERT_EQ(backup.code, kExitOk) << backup.err << backup.out;
  EXPECT_EQ(backup.json["file"]["checksum_ok"], true);
  EXPECT_EQ(a->State(), original) << "a backup changes nothing in the printer";

  const RunResult restore = Kqstgsav({"restore", "--port", b->PortName(), bak, "--json"});
  ASSERT_EQ(restore.code, kExitOk) << restore.err << restore.out;
  EXPECT_EQ(restore.json["step"], "done");

  const sim::PrinterState restored = b->State();
  EXPECT_EQ(sim::DiffSettings(original, restored), std::vector<std::string>{});
  if (c.logo_kind == backup::kLogoGraphics) {
    const std::map<uint16_t, Bytes> pieces = GraphicsDefinitions(logo);
    // An empty result from the parser would equal a printer that lost its graphics, so the count
    // is fixed first.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(restored.graphics, pieces) << "every piece of the logo, the old graphics gone";
    EXPECT_EQ(b->printer().Restarts(), 1);
  } else {
    // The whole logo file is compared, so a missing image, a changed order or a cut last image
    // would show.
    EXPECT_EQ(restored.bit_images, logo) << "all three images";
    EXPECT_EQ(b->printer().Restarts(), 2) << "bit images, then leaving setting mode";
  }

  // The same two files gave 1 before the restore, so a 0 here also shows that the second printer's
  // new state reached its file while it was still being served.
  const RunResult diff = Kqsim({"diff", Utf8(a_path), Utf8(b_path)});
  EXPECT_EQ(diff.code, 0) << diff.out << diff.err;
  // The snapshots cover what opening and closing the port did to each terminal: the first was used
  // by the backup, the second by the restore.
  EXPECT_EQ(TerminalModeOf(*a).snapshot, a_before.snapshot);
  EXPECT_EQ(TerminalModeOf(*b).snapshot, b_before.snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialRoundTrip,
    ::testing::Values(SerialCase{"At9600Graphics", 9600, backup::kLogoGraphics, 21},
                      SerialCase{"At115200Graphics", 115200, backup::kLogoGraphics, 22},
                      SerialCase{"At115200BitImages", 115200, backup::kLogoBitImage, 23}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

// A port at another speed than the printer's reaches nothing: the printer
// sees garbage, the backup stops, and no file is written.
TEST(SerialRoundTripSpeeds, ABackupAtTheWrongSpeedFailsAndWritesNothing) {
  platform::TempDir dir;
  PacedTime time;
  sim::PtyServerOptions line;
  // The line checks 19200, and the port name is then rewritten to ask for 9600, so the two ends
  // disagree.
  line.check_baud = 19200;
  std::unique_ptr<TestPrinter> a = ServeOverPty(sim::SeededState(5), kRestartMs, line);
  if (a == nullptr) GTEST_SKIP() << "no pseudo-terminals on this system";
  std::string port = a->PortName();
  // The 10 is the length of "baud=19200". If the name did not hold that text, find would give npos
  // and replace would throw, so the test cannot go on at the right speed by mistake.
  port.replace(port.find("baud=19200"), 10, "baud=9600");
  const std::string bak = Utf8(dir.Join(L"wrong.BAK"));
  const RunResult backup = Kqstgsav({"backup", "--port", port, "-o", bak, "--no-logo", "-q"});
  EXPECT_EQ(backup.code, kExitUnreachable) << backup.err;
  EXPECT_TRUE(ReadBytes(dir.Join(L"wrong.BAK")).empty());
}

}  // namespace
}  // namespace kq::cli::e2e
