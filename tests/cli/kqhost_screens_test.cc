// The Backup/Restore screen end to end: kqhost runs the module on the
// screen_*.kqs scripts of tests/cli/scripts against embedded simulated
// printers, with its paced clock so that the module's mandated waits cost
// almost no real time, started at a fixed time so that backup dates are the
// same on every run. Each
// transcript must equal its .expected file; then what the flow left behind
// is checked: the settings file, the backup files (read back, and restored
// with the real kqstgsav onto other simulated printers) and the printers'
// state files (compared with the real kqsim).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backup/backup_file.h"
#include "cli/kqhost/runner.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"
#include "sim/firmware.h"
#include "sim/printer_state.h"
#include "tests/cli/e2e_support.h"
#include "tests/cli/kqhost_program.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/sample_printer.h"

namespace kq::cli::kqhost {
namespace {

using Bytes = std::vector<uint8_t>;

class KqhostScreens : public KqhostProgram {
 protected:
  void SetUp() override {
    KqhostProgram::SetUp();
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"Documents")));
    // The screen's printer holds settings of its own, so that a restore
    // onto a factory-fresh printer changes every one of them.
    SaveState(L"printer.json", sim::SeededState(5));
  }

  // Runs tests/cli/scripts/NAME.kqs and compares its transcript with
  // NAME.expected (placeholders put in, also those of `more`); kqhost must
  // end with 0 and write nothing on stderr.
  void RunScreen(const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& more = {}) {
    const ProgramRun run = Run({"--clock", "paced", "--start-time", "2026-01-02 03:04:05",
                                "--library", KQ_MODULE_PATH,
                                WriteScript(Substituted(name + ".kqs"))});
    std::string expected = Substituted(name + ".expected");
    for (const auto& [from, to] : more) Replace(&expected, from, to);
    EXPECT_EQ(run.out, expected) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.code, kExitOk) << name;
  }

  // `text` with @TMP@ put in.
  std::string Expand(std::string text) const {
    Replace(&text, "@TMP@", platform::WideToUtf8(tmp_.path()));
    return text;
  }

  std::wstring IniPath() const { return Path(L"settings/KQUSTGSAV_RST.INI"); }
  std::string Ini() const {
    std::string text;
    platform::ReadWholeFile(IniPath(), &text);
    return text;
  }
  void WriteIni(const std::string& text) const {
    ASSERT_TRUE(platform::WriteFileAtomically(IniPath(), Expand(text)));
  }

  void SaveState(const std::wstring& name, const sim::PrinterState& state) const {
    std::string error;
    ASSERT_TRUE(sim::SaveState(Path(name), state, &error)) << error;
  }
  sim::PrinterState State(const std::wstring& name) const {
    std::string error;
    const std::optional<sim::PrinterState> state = sim::LoadState(Path(name), &error);
    EXPECT_TRUE(state) << error;
    return state.value_or(sim::PrinterState{});
  }

  void Write(const std::wstring& name, const Bytes& bytes) const {
    ASSERT_TRUE(testing::WriteBytes(Path(name), bytes));
  }
  std::string FileBytes(const std::wstring& name) const {
    std::string bytes;
    platform::ReadWholeFile(Path(name), &bytes);
    return bytes;
  }
  backup::Header HeaderOf(const std::wstring& name) const {
    backup::HeaderBytes bytes{};
    EXPECT_EQ(backup::ReadHeader(Path(name), &bytes), 0) << platform::WideToUtf8(name);
    return backup::DecodeHeader(bytes);
  }
  // A header text without the line end the writer gives it.
  static std::string Field(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // kqsim diff of two state files of the test's folder: its exit code.
  int Diff(const std::wstring& a, const std::wstring& b) const {
    const ProgramRun run = RunProgram(KQ_KQSIM_PATH, {"diff", Utf8Path(a), Utf8Path(b)});
    EXPECT_EQ(run.err, "");
    return run.code;
  }
  // A backup of the printer of `state` (a file of the test's folder) made by
  // kqstgsav into `file`.
  void KqstgsavBackup(const std::wstring& state, const std::wstring& file) const {
    const ProgramRun run = RunProgram(
        KQ_KQSTGSAV_PATH, {"backup", "--port", "sim:" + Utf8Path(state), "-o", Utf8Path(file), "-q"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
  }

  // The screen printer's port as the settings file names it, and its section.
  std::string Port() const { return Expand("pipe://KQ/sim:@TMP@/printer.json"); }
  std::string Section() const { return "[BackupRestore" + Port() + "]"; }
  // The settings file listing only the screen printer's port ...
  std::string JustListed() const { return "[PortList]\r\nPort=" + Port() + "\r\n"; }
  // ... and remembering `file` (of the test's folder, named as the scripts
  // name it: @TMP@/file) for it, then `more`.
  std::string Remembering(const std::wstring& file, const std::string& more = "") const {
    return JustListed() + Section() + "\r\nRestoreFileName=" +
           Expand("@TMP@/" + platform::WideToUtf8(file)) + "\r\n" + more;
  }

  // The path of the default logo file in the roaming application data.
  std::wstring DefaultLogo() const { return Path(L"config/VELNA/KQv42UTL/v42LOGO.klg"); }
  void WriteDefaultLogo() const {
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"config/VELNA")));
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"config/VELNA/KQv42UTL")));
    ASSERT_TRUE(testing::WriteBytes(DefaultLogo(), testing::SampleLogoFile()));
  }

  static Bytes SoundBackup() {
    return testing::BackupBuilder().Settings(testing::SmallSettingsBlock()).Build();
  }
  static Bytes Firmware(const std::string& version) {
    sim::FirmwareImage image;
    image.model = "KQ-v42";
    image.version = version;
    image.payload = Bytes(300, 0x5A);
    return sim::EncodeFirmware(image);
  }
};

// The port joins "PortList" (created, or appended to another port) and its
// section forgets the remembered restore file; a port already listed
// changes nothing. The screen shows no restore file in every case.
TEST_F(KqhostScreens, FirstStartOnANewPortListsItAndForgetsItsRestoreFile) {
  Write(L"old.BAK", SoundBackup());  // would be loaded if it were still remembered

  // No settings file yet.
  RunScreen("screen_first_start");
  EXPECT_EQ(Ini(), JustListed());

  // Another port listed, and a restore file remembered in this port's
  // section from an earlier life.
  WriteIni(
      "[PortList]\r\nPort=tcp:192.0.2.9\r\n"
      "[BackupRestorepipe://KQ/sim:@TMP@/printer.json]\r\n"
      "RestoreFileName=@TMP@/old.BAK\r\nKQ42-S0000005=77\r\n");
  RunScreen("screen_first_start");
  const std::string listed = "[PortList]\r\nPort=tcp:192.0.2.9," + Port() + "\r\n" + Section() +
                             "\r\nKQ42-S0000005=77\r\n";
  EXPECT_EQ(Ini(), listed);

  // Now the port is known: nothing is written.
  RunScreen("screen_first_start");
  EXPECT_EQ(Ini(), listed);
}

// Backups with and without the logo, each then restored by kqstgsav onto a
// factory-fresh printer, which ends up with the screen printer's settings
// (and its logo only from the backup that holds one).
TEST_F(KqhostScreens, BackupsWithAndWithoutLogoRestoreOntoAnotherPrinter) {
  WriteDefaultLogo();
  RunScreen("screen_backup");
  EXPECT_EQ(Ini(), Remembering(L"Documents/plain.BAK"));

  const backup::Header with_logo = HeaderOf(L"Documents/logo.BAK");
  EXPECT_EQ(with_logo.logo_kind, backup::kLogoGraphics);
  EXPECT_EQ(with_logo.logo_size, testing::SampleLogoFile().size() + backup::kDeleteGraphics.size());
  EXPECT_EQ(with_logo.has_settings, 1);
  const backup::Header without = HeaderOf(L"Documents/plain.BAK");
  EXPECT_EQ(without.logo_kind, backup::kLogoNone);
  EXPECT_EQ(without.logo_size, 0u);
  EXPECT_EQ(without.has_settings, 1);

  // Both files restored by kqstgsav onto factory-fresh printers, in this
  // process on a paced clock, so that the restores' mandated waits are virtual.
  auto restore = [this](const std::wstring& target, const std::wstring& file) {
    const std::unique_ptr<e2e::TestPrinter> printer = e2e::Embed(sim::FactoryState(), Path(target));
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(Diff(L"printer.json", target), 1);
    e2e::PacedTime time;
    const e2e::RunResult run = e2e::Kqstgsav({"restore", "--quiet", "--port",
                                              printer->PortName(), Utf8Path(file)});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  };
  restore(L"logo-target.json", L"Documents/logo.BAK");
  restore(L"plain-target.json", L"Documents/plain.BAK");

  EXPECT_EQ(Diff(L"printer.json", L"logo-target.json"), 0);
  EXPECT_EQ(Diff(L"printer.json", L"plain-target.json"), 0);
  // The logo file's graphics definition went to the printer as it is.
  const sim::PrinterState logo_target = State(L"logo-target.json");
  ASSERT_EQ(logo_target.graphics.size(), 1u);
  EXPECT_EQ(logo_target.graphics.begin()->second, testing::SampleLogoFile());
  EXPECT_TRUE(State(L"plain-target.json").graphics.empty());
}

// On the paced clock without a start time the module's waits stay virtual
// but the backups it writes carry the real date and time, not the clock's
// fixed test start.
TEST_F(KqhostScreens, PacedClockDatesBackupsWithTheRealTime) {
  WriteDefaultLogo();
  auto shown = [](const platform::LocalTime& t) {
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", t.month, t.day, t.year, t.hour, t.minute);
  };
  const std::string before = shown(platform::SystemClock().Now());
  const ProgramRun run = Run({"--clock", "paced", "--library", KQ_MODULE_PATH,
                              WriteScript(Substituted("screen_backup.kqs"))});
  const std::string after = shown(platform::SystemClock().Now());
  ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
  for (const wchar_t* file : {L"Documents/logo.BAK", L"Documents/plain.BAK"}) {
    const std::string date = Field(HeaderOf(file).backup_date);
    EXPECT_TRUE(date == before || date == after)
        << platform::WideToUtf8(file) << ": " << date << ", the time is " << after;
  }
}

// A start time is a whole local time and goes with a virtual clock only;
// anything else is refused before the script runs.
TEST_F(KqhostScreens, StartTimeIsCheckedBeforeTheScriptRuns) {
  const std::string script = WriteScript("plugin_info\n");
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--clock", "paced", "--start-time", "2026-13-02 03:04:05"}, "--start-time takes"},
      {{"--clock", "manual", "--start-time", "2026-01-02"}, "--start-time takes"},
      {{"--clock", "manual", "--start-time", "2026-01-02 3:04:05"}, "--start-time takes"},
      {{"--start-time", "2026-01-02 03:04:05"}, "goes with --clock manual or --clock paced"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--library", KQ_MODULE_PATH, script});
    const ProgramRun run = Run(arguments);
    EXPECT_EQ(run.code, kExitBadScript) << c.arguments.back();
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.arguments.back();
  }
}

TEST_F(KqhostScreens, BrowseRefusesAnotherModelAndAChangedFile) {
  Write(L"good.BAK", SoundBackup());
  Write(L"other-model.BAK",
        testing::BackupBuilder().Model("KQ-v99").Settings(testing::SmallSettingsBlock()).Build());
  Bytes changed = SoundBackup();
  changed.back() ^= 0x01;
  Write(L"changed.BAK", changed);
  RunScreen("screen_other_model");
  EXPECT_EQ(Ini(), Remembering(L"good.BAK"));
}

TEST_F(KqhostScreens, BrowseWhileThePrinterCannotBeReached) {
  Write(L"good.BAK", SoundBackup());
  RunScreen("screen_unreachable");
  // Only the browse that reached the printer remembered the file.
  EXPECT_EQ(Ini(), Remembering(L"good.BAK"));
}

// Printer A backed up by kqstgsav, restored through the screen onto printer
// B: B then has A's settings, and the settings file names the checksum
// restored to B by B's serial number.
TEST_F(KqhostScreens, RestoreOfAnotherPrintersBackup) {
  SaveState(L"a.json", sim::SeededState(11));
  ASSERT_EQ(Diff(L"a.json", L"printer.json"), 1);
  KqstgsavBackup(L"a.json", L"a.BAK");
  const backup::Header header = HeaderOf(L"a.BAK");
  // kqstgsav dates its backup by the real clock.
  RunScreen("screen_restore", {{"@A_DATE@", Field(header.backup_date)}});

  EXPECT_EQ(Diff(L"a.json", L"printer.json"), 0);
  const std::string serial = sim::SeededState(5).serial_number;
  EXPECT_EQ(Ini(),
            Remembering(L"a.BAK", serial + "=" + std::to_string(header.checksum) + "\r\n"));
}

TEST_F(KqhostScreens, FirmwareRestoreWhosePrinterComesBack) {
  Write(L"new.MOT", Firmware("9.87"));
  RunScreen("screen_firmware");
  EXPECT_EQ(State(L"printer.json").firmware_version, "9.87");
  // A firmware file names no checksum.
  EXPECT_EQ(Ini(), Remembering(L"new.MOT"));
}

TEST_F(KqhostScreens, FirmwareRestoreWhosePrinterNeverComesBackClosesTheHost) {
  Write(L"new.MOT", Firmware("9.88"));
  RunScreen("screen_firmware_never_back");
  // The printer took the firmware before it went away.
  EXPECT_EQ(State(L"printer.json").firmware_version, "9.88");
  EXPECT_EQ(Ini(), Remembering(L"new.MOT"));
}

// With the default logo file present the dialog proposes it; cancelling the
// dialog or the save dialog after it writes nothing.
TEST_F(KqhostScreens, LogoDialogWithTheDefaultLogoFileAndCancels) {
  WriteDefaultLogo();
  // The host's logo record: its count of stored logos (byte 44) is 1.
  Bytes record(144448, 0);
  record[44] = 1;
  Write(L"logo-record.bin", record);
  RunScreen("screen_logo_dialog");
  EXPECT_EQ(Ini(), JustListed());
  EXPECT_FALSE(platform::Files().Exists(Path(L"Documents/KQ-v42.BAK")));
}

// Without the default logo file OK waits for Browse; a text file named .klg
// is refused, a logo file goes into the backup.
TEST_F(KqhostScreens, LogoDialogWithoutTheDefaultLogoFile) {
  ASSERT_TRUE(platform::WriteFileAtomically(Path(L"notes.klg"), "not a logo\r\n"));
  Write(L"mylogo.klg", testing::SampleLogoFile());
  RunScreen("screen_logo_dialog_browse");
  const backup::Header header = HeaderOf(L"Documents/mine.BAK");
  EXPECT_EQ(header.logo_kind, backup::kLogoGraphics);
  EXPECT_EQ(header.logo_size, testing::SampleLogoFile().size() + backup::kDeleteGraphics.size());
  EXPECT_FALSE(platform::Files().Exists(DefaultLogo()));
}

// A failed backup keeps the remembered file and the existing backup as they
// were and leaves no new file; cancelled commands write nothing.
TEST_F(KqhostScreens, FailedBackupAndCancelledCommandsChangeNothing) {
  Write(L"Documents/kept.BAK", SoundBackup());
  const std::string kept = FileBytes(L"Documents/kept.BAK");
  RunScreen("screen_backup_failed");
  EXPECT_EQ(FileBytes(L"Documents/kept.BAK"), kept);
  EXPECT_FALSE(platform::Files().Exists(Path(L"Documents/new.BAK")));
  EXPECT_FALSE(platform::Files().Exists(Path(L"Documents/KQ-v42.BAK")));
  EXPECT_EQ(Ini(), Remembering(L"Documents/kept.BAK"));
}

}  // namespace
}  // namespace kq::cli::kqhost
