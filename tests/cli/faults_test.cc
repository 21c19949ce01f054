// Backups and restores through the kqstgsav commands when things go wrong:
// the printer drops the connection, answers garbage, never comes back, the
// disk is full or the target folder read-only, the backup file is unusable.
// Each failure has its exit code, step and message; a failed backup leaves
// an existing file as it was and no temporary file; a failed restore never
// reports success; a refused file leaves the printer untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/common/exit_codes.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/sample_printer.h"

namespace kq::cli::e2e {
namespace {

using platform::Fault;
using platform::FaultPoint;
using kq::testing::kModelQuery;

// The last byte, 0x14, is the value asked for. The messages print it in hexadecimal too, so their
// "customised value 14" is 20 in decimal.
const Bytes kCustomisedValue14Query = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x14};

// A folder whose files cannot be created, moved, replaced or deleted. The
// mode bits are cleared; when that does not stop writing (the tests run with
// the rights of the super-user), `faults` refuses the same calls as a
// read-only file system would.
class ReadOnlyFolder {
 public:
  // Clears the mode bits, then tries to create a file to learn whether that had an effect. If the
  // probe cannot be opened, the bits are enough and nothing is injected. Otherwise the refusals
  // come from `faults`, which therefore has to be the file system in use while the command runs.
  ReadOnlyFolder(const std::wstring& folder, platform::FaultFileSystem* faults)
      : folder_(folder) {
    EXPECT_TRUE(platform::Files().SetReadOnly(folder_, true));
    const std::wstring probe = platform::JoinPath(folder_, L"probe");
    if (platform::Files().Open(probe, platform::OpenMode::kCreateAlways) != nullptr) {
      // The probe has to go before the loop: once kDelete is injected for this folder it could no
      // longer be removed, and the folder listing at the end of the test would show it beside
      // printer.BAK.
      platform::Files().Delete(probe);
      for (FaultPoint p : {FaultPoint::kOpenWrite, FaultPoint::kMove, FaultPoint::kReplace,
                           FaultPoint::kDelete, FaultPoint::kSetReadOnly,
                           FaultPoint::kCreateDirectory}) {
        // Limited to this folder, so that files elsewhere, such as the embedded printer's
        // printer.json one level up, can still be written.
        faults->Inject(Fault(p, platform::kErrorAccessDenied).ForPaths(folder_));
      }
    }
  }
  // Goes straight to the system's file system, because the injected kSetReadOnly fault would
  // refuse this very call. The folder must be writable again before the fixture's temporary
  // directory is removed, which happens later.
  ~ReadOnlyFolder() { platform::SystemFileSystem().SetReadOnly(folder_, false); }

 private:
  std::wstring folder_;
};

// ---- Backup ------------------------------------------------------------------

enum class BackupFault { kDropInSettings, kGarbageReply, kTruncatedReply, kGarbageModelName,
                         kRefused, kDiskFull, kReadOnlyFolder };

// One row of the table below. The test body is the same for each row; only the transport, the
// fault and the expected outcome vary.
struct BackupCase {
  const char* name;
  bool tcp;
  BackupFault fault;
  int exit_code;
  // The engine's negative code. Where a row spells out its message to the end, the "(engine code
  // ...)" there is this same number.
  int32_t result;
  const char* step;
  const char* message;  // the start of the one-line message
  const char* cause;    // the JSON "cause"
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class BackupFaults : public ::testing::TestWithParam<BackupCase> {
 protected:
  // Puts a sound backup at the target before each case, so that every run is an attempt to
  // overwrite. The file gets a folder of its own: anything else listed there afterwards was left
  // by the command, as the printer's state file lives in the parent folder.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    out_ = dir_.Join(L"out");
    ASSERT_TRUE(platform::Files().CreateDirectory(out_));
    target_ = platform::JoinPath(out_, L"printer.BAK");
    ASSERT_TRUE(WriteBytes(target_, previous_));
  }

  platform::TempDir dir_;
  PacedTime time_;
  std::wstring out_;
  std::wstring target_;
  const Bytes previous_ = testing::SampleBackupFile();
};

TEST_P(BackupFaults, FailsWithItsCodeAndLeavesTheExistingFile) {
  const BackupCase& c = GetParam();
  std::unique_ptr<TestPrinter> printer =
      c.tcp ? ServeOverTcp(sim::SeededState(21), kRestartMs)
            : Embed(sim::SeededState(21), dir_.Join(L"printer.json"));
  ASSERT_TRUE(printer);
  sim::Faults faults;
  platform::FaultFileSystem files;
  platform::ScopedFileSystem use_files(&files);
  std::optional<ReadOnlyFolder> read_only;
  switch (c.fault) {
    case BackupFault::kDropInSettings:
      // The model-name check takes 6 bytes; the backup's own connection
      // then sends a status query and the setting queries of 7 bytes.
      faults.drop_after_bytes = 3 + 7 * 20;
      break;
    case BackupFault::kGarbageReply: faults.garbage_query = kCustomisedValue14Query; break;
    case BackupFault::kTruncatedReply:
      faults.garbage_query = kCustomisedValue14Query;
      faults.truncate_instead_of_garbage = true;
      break;
    case BackupFault::kGarbageModelName: faults.garbage_query = kModelQuery; break;
    case BackupFault::kRefused: faults.refuse_connections = true; break;
    case BackupFault::kDiskFull:
      files.Inject(Fault(FaultPoint::kWrite, platform::kErrorDiskFull).ForPaths(out_).AfterBytes(300));
      break;
    case BackupFault::kReadOnlyFolder: read_only.emplace(out_, &files); break;
  }
  printer->printer().SetFaults(faults);

  const RunResult r =
      Kqstgsav({"backup", "--port", printer->PortName(), "-o", Utf8(target_), "--json"});
  EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.json["exit_code"], c.exit_code);
  EXPECT_EQ(r.json["result"], c.result);
  EXPECT_EQ(r.json["step"], c.step);
  const std::string message = r.json["message"].get<std::string>();
  EXPECT_TRUE(StartsWith(message, c.message)) << message;
  EXPECT_EQ(r.json["cause"], c.cause) << message;
  EXPECT_EQ(r.err, "kqstgsav: " + message + "\n");
  if (c.fault == BackupFault::kDiskFull) {
    EXPECT_GE(files.Failures(FaultPoint::kWrite), 1u) << "the disk filled up";
  }

  EXPECT_EQ(ReadBytes(target_), previous_) << "the existing backup file is unchanged";
  EXPECT_EQ(platform::ListFolder(out_), std::vector<std::wstring>{L"printer.BAK"})
      << "no temporary file is left";
  EXPECT_EQ(printer->printer().Restarts(), 0);
  EXPECT_TRUE(time_.Waits().empty()) << FormatWaits(time_.Waits());
}

constexpr char kCollectionLost[] =
    "collecting settings failed: the connection was lost";
constexpr char kValue14NotUnderstood[] =
    "collecting settings failed: the reply to customised value 14 was not understood";

INSTANTIATE_TEST_SUITE_P(
    Printers, BackupFaults,
    ::testing::Values(
        BackupCase{"TcpDropInSettings", true, BackupFault::kDropInSettings, kExitPrinter, -4,
                   "collecting settings", kCollectionLost, "lost"},
        BackupCase{"EmbeddedDropInSettings", false, BackupFault::kDropInSettings, kExitPrinter,
                   -4, "collecting settings", kCollectionLost, "lost"},
        BackupCase{"TcpGarbageReply", true, BackupFault::kGarbageReply, kExitPrinter, -4,
                   "collecting settings", kValue14NotUnderstood, "bad_reply"},
        BackupCase{"EmbeddedTruncatedReply", false, BackupFault::kTruncatedReply, kExitPrinter,
                   -4, "collecting settings", kValue14NotUnderstood, "bad_reply"},
        BackupCase{"EmbeddedGarbageModelName", false, BackupFault::kGarbageModelName,
                   kExitPrinter, -14, "reading the model name",
                   "reading the model name failed: the reply to the model name query was not "
                   "understood",
                   "bad_reply"},
        BackupCase{"TcpRefused", true, BackupFault::kRefused, kExitUnreachable, -13,
                   "opening the port", "cannot reach the printer on 'tcp:127.0.0.1:", "refused"},
        BackupCase{"TcpDiskFull", true, BackupFault::kDiskFull, kExitFileError, -5,
                   "writing the backup file",
                   "writing the backup file failed: the backup file could not be written: '",
                   "file"},
        // A folder that takes no new file is found before the printer is asked.
        BackupCase{"EmbeddedReadOnlyFolder", false, BackupFault::kReadOnlyFolder,
                   kExitFileError, -2, "checking the files",
                   "cannot write the backup file '", "file"}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.name); });

// ---- Restore -----------------------------------------------------------------

class RestoreFaults : public ::testing::TestWithParam<bool /*tcp*/> {
 protected:
  // Printer A is embedded in both variants and only supplies the backup; the parameter chooses how
  // B, the target of the restore, is reached. B starts from another state, so that a restore has
  // something to change.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    a_ = Embed(sim::SeededState(31), dir_.Join(L"a.json"));
    ASSERT_TRUE(a_);
    b_ = GetParam() ? ServeOverTcp(OtherPrinter(31), kRestartMs)
                    : Embed(OtherPrinter(31), dir_.Join(L"b.json"));
    ASSERT_TRUE(b_);
  }

  // A sound backup of printer A, with a logo file when one is given.
  std::string MakeBackup(const Bytes& logo = {}) {
    const std::string bak = Utf8(dir_.Join(L"a.BAK"));
    std::vector<std::string> args = {"backup", "--port", a_->PortName(), "-o", bak, "-q"};
    if (!logo.empty()) {
      const std::wstring logo_path = dir_.Join(L"logo.klg");
      // A function that returns a value cannot use the ASSERT macros, so failures here and below
      // are recorded and the test goes on.
      EXPECT_TRUE(WriteBytes(logo_path, logo));
      args.push_back("--logo");
      args.push_back(Utf8(logo_path));
    }
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    // Forgets the waits of the backup, so that the exact counts in the tests below belong to the
    // restore alone.
    time_.clock().ClearWaits();
    return bak;
  }

  // Restores `bak` onto B and checks that a failure is never reported as
  // success.
  RunResult Restore(const std::string& bak) {
    // Makes the checks common to every failed restore and hands the result back, so each test adds
    // only its own code, step and message.
    RunResult r = Kqstgsav({"restore", "--port", b_->PortName(), bak, "--json"});
    EXPECT_NE(r.code, kExitOk) << r.out;
    EXPECT_NE(r.json["result"], 0);
    EXPECT_EQ(r.json["exit_code"], r.code);
    EXPECT_FALSE(StartsWith(r.json["message"].get<std::string>(), "restored ")) << r.out;
    return r;
  }

  platform::TempDir dir_;
  PacedTime time_;
  std::unique_ptr<TestPrinter> a_;
  std::unique_ptr<TestPrinter> b_;
};

TEST_P(RestoreFaults, ConnectionDroppedDuringTheSettingsBlockFails) {
  const std::string bak = MakeBackup();
  const backup::Header header = [&] {
    backup::HeaderBytes h{};
    const Bytes file = ReadBytes(platform::Utf8ToWide(bak));
    std::copy_n(file.begin(), h.size(), h.begin());
    return backup::DecodeHeader(h);
  }();
  ASSERT_GT(header.settings_size, 500u);
  const sim::PrinterState before = b_->State();
  sim::Faults faults;
  // The restore's connection: a status query, the 13 initialising bytes,
  // then the settings block, dropped near its end, long after its entry
  // into setting mode. Later connections send fewer bytes (status, model
  // name, the setting queries of 7 bytes) and are not dropped.
  faults.drop_after_bytes = 3 + 13 + 450;
  b_->printer().SetFaults(faults);

  const RunResult r = Restore(bak);
  EXPECT_EQ(r.code, kExitPrinter);
  if (b_->IsTcp()) {
    // The whole block fits in one piece, handed to the socket before the
    // printer dropped the connection: the loss shows when the printer is
    // asked for its settings afterwards.
    EXPECT_EQ(r.json["result"], -14);
    EXPECT_EQ(r.json["step"], "confirming the settings");
    EXPECT_TRUE(StartsWith(r.json["message"].get<std::string>(),
                           "the printer on '" + b_->PortName() +
                               "' does not hold the restored settings: "))
        << r.json["message"];
    EXPECT_EQ(r.json["cause"], "differs");
  } else {
    EXPECT_EQ(r.json["result"], -15);
    EXPECT_EQ(r.json["step"], "settings");
    EXPECT_EQ(r.json["message"], "settings failed: the connection was lost");
    EXPECT_EQ(r.json["cause"], "lost");
    // Every one of the tries failed, with the retry wait after all but the last.
    const std::vector<uint32_t> waits = time_.Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 500u), 19) << FormatWaits(waits);
  }
  EXPECT_EQ(b_->printer().Restarts(), 0) << "setting mode was never left";
  const sim::PrinterState after = b_->State();
  EXPECT_EQ(after.memory_switches, before.memory_switches) << "setting-mode changes discarded";
  EXPECT_EQ(after.customised_values, before.customised_values);
}

TEST_P(RestoreFaults, PrinterNeverBackAfterTheSettingsRestartFails) {
  const std::string bak = MakeBackup();
  sim::Faults faults;
  faults.never_back = true;
  b_->printer().SetFaults(faults);

  const RunResult r = Restore(bak);
  EXPECT_EQ(r.code, kExitPrinter) << "the printer did not come back";
  EXPECT_EQ(r.json["result"], -13);
  EXPECT_EQ(r.json["step"], "waiting for restart");
  EXPECT_EQ(r.json["message"],
            "the printer on '" + b_->PortName() +
                "' did not come back after its restart: connection refused");
  EXPECT_EQ(r.json["cause"], "refused");
  EXPECT_EQ(b_->printer().Restarts(), 1);
  const std::vector<uint32_t> waits = time_.Waits();
  // Every reconnection try was made, with a step wait after each.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 1000u), 2 + 2 + 30) << FormatWaits(waits);
}

// --restart-timeout-s bounds the wait for a printer that never comes back:
// a shorter limit gives up sooner than the default 60 s, a longer one keeps
// trying past the default's 30 tries; the progress shows the limit.
TEST_P(RestoreFaults, TheRestartTimeOutBoundsTheWaitForThePrinter) {
  const std::string bak = MakeBackup();
  sim::Faults faults;
  faults.never_back = true;
  struct Case {
    std::vector<std::string> extra;
    int tries_from, tries_to;  // the restart wait's tries (a step of 1 s after each)
    uint32_t gives_up_s;
  };
  const Case cases[] = {
      {{"--restart-timeout-s", "5"}, 5, 7, 5},
      {{}, 30, 30, 60},
      {{"--restart-timeout-s", "90"}, 88, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gives_up_s);
    b_ = GetParam() ? ServeOverTcp(OtherPrinter(31), kRestartMs)
                    : Embed(OtherPrinter(31),
                            dir_.Join(L"b" + std::to_wstring(c.gives_up_s) + L".json"));
    ASSERT_TRUE(b_);
    b_->printer().SetFaults(faults);
    time_.clock().ClearWaits();
    std::vector<std::string> args = {"restore", "--port", b_->PortName(), bak, "--json",
                                     "--progress-json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitPrinter) << r.out;
    EXPECT_EQ(r.json["step"], "waiting for restart");
    const std::vector<uint32_t> waits = time_.Waits();
    const auto steps = std::count(waits.begin(), waits.end(), 1000u) - 4;
    EXPECT_GE(steps, c.tries_from) << FormatWaits(waits);
    EXPECT_LE(steps, c.tries_to) << FormatWaits(waits);
    EXPECT_NE(r.err.find("\"gives_up_s\":" + std::to_string(c.gives_up_s)), std::string::npos)
        << r.err;
  }
}

// --timeout-ms is how long one reply may take: a printer slower than that
// fails the backup with cause timeout, and the message says the limit.
TEST_P(RestoreFaults, TheReplyTimeOutIsTheOneGiven) {
  if (!GetParam()) GTEST_SKIP() << "replies of an embedded printer take no time";
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(sim::SeededState(31), kRestartMs);
  ASSERT_TRUE(printer);
  sim::Faults slow;
  slow.reply_latency_ms = 400;
  printer->printer().SetFaults(slow);
  const std::string bak = Utf8(dir_.Join(L"slow.BAK"));
  const RunResult r = Kqstgsav({"backup", "--port", printer->PortName(), "-o", bak, "--json",
                                "--timeout-ms", "100"});
  EXPECT_NE(r.code, kExitOk) << r.out;
  EXPECT_EQ(r.json["cause"], "timeout") << r.out;
  EXPECT_NE(r.json["message"].get<std::string>().find("no answer within 0.1 s"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(platform::Files().Exists(dir_.Join(L"slow.BAK")));
}

TEST_P(RestoreFaults, PrinterNeverBackAfterStoringBitImagesFails) {
  const std::string bak = MakeBackup(BitImageLogoFile(3, {{2, 2}}));
  sim::Faults faults;
  faults.never_back = true;
  b_->printer().SetFaults(faults);

  const RunResult r = Restore(bak);
  EXPECT_EQ(r.code, kExitPrinter);
  EXPECT_EQ(r.json["result"], -14);
  EXPECT_EQ(r.json["step"], "logo");
  EXPECT_EQ(r.json["message"], "logo failed: connection refused");
  EXPECT_EQ(r.json["cause"], "refused");
  EXPECT_EQ(b_->printer().Restarts(), 1) << "the settings were never sent";
  EXPECT_EQ(b_->State().bit_images, BitImageLogoFile(3, {{2, 2}}));
}

TEST_P(RestoreFaults, PrinterThatDropsOneSettingFails) {
  const std::string bak = MakeBackup();
  // Sending succeeds in this test, so only the comparison after the restart can notice the fault.
  sim::Faults faults;
  // Memory switch 05 is answered as taken and not stored.
  faults.ignore_set_command = {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05};
  b_->printer().SetFaults(faults);

  const RunResult r = Restore(bak);
  EXPECT_EQ(r.code, kExitPrinter);
  EXPECT_EQ(r.json["result"], -14);
  EXPECT_EQ(r.json["step"], "confirming the settings");
  // Both values are computed from the seeds: B still holds the switch of OtherPrinter(31), while
  // the file carries that of SeededState(31), which is printer A.
  EXPECT_EQ(r.json["message"],
            "the printer on '" + b_->PortName() +
                "' does not hold the restored settings: memory switch 05 is " +
                OtherPrinter(31).memory_switches.at(0x05) + ", the file sets " +
                sim::SeededState(31).memory_switches.at(0x05));
  // Compares the whole of A's settings with B's, so a second setting lost on the way would fail
  // here even if the message named only the first.
  const std::vector<std::string> diff = sim::DiffSettings(a_->State(), b_->State());
  ASSERT_EQ(diff.size(), 1u) << "every other setting was restored";
  EXPECT_TRUE(StartsWith(diff[0], "memory switch 05: ")) << diff[0];
}

INSTANTIATE_TEST_SUITE_P(Printers, RestoreFaults, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Tcp" : "Embedded");
                         });

// ---- Refused backup files ----------------------------------------------------

enum class BadFile { kNotABackup, kBothBlocksEmpty, kOtherModel, kChecksum, kPrinterOtherModel };

// Here `message_part` may stand anywhere in the message, unlike the prefix in BackupCase, because
// the temporary path in front of "bad.BAK" changes from run to run.
struct RefusedCase {
  const char* name;
  bool tcp;
  BadFile bad;
  int exit_code;
  const char* step;
  const char* message_part;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFiles : public ::testing::TestWithParam<RefusedCase> {
 protected:
  platform::TempDir dir_;
  PacedTime time_;
};

// Starts from a sound backup, spoils one property and writes the header back, so that each file is
// refused for a single reason.
Bytes BadBackup(BadFile bad) {
  Bytes file = testing::SampleBackupFile();
  backup::HeaderBytes hb{};
  std::copy_n(file.begin(), hb.size(), hb.begin());
  backup::Header h = backup::DecodeHeader(hb);
  switch (bad) {
    // Returns early, since encoding the header at the end would give these 300 equal bytes a
    // proper start.
    case BadFile::kNotABackup: return Bytes(300, 0x41);
    case BadFile::kBothBlocksEmpty:
      // Both flags and both sizes go to zero and the file is cut down to its header, so the header
      // agrees with the data that is left. The case is refused as not usable, not for its
      // checksum.
      h.logo_kind = 0;
      h.has_settings = 0;
      h.logo_size = 0;
      h.settings_size = 0;
      file.resize(backup::kHeaderSize);
      h.checksum = 0;
      break;
    // In the header the name ends with a carriage return and line feed; the expected message shows
    // it without them, as "(KQ-v99)".
    case BadFile::kOtherModel: h.model_name = "KQ-v99\r\n"; break;
    // Flips one bit of the last byte, which lies behind the header. The stored checksum is encoded
    // again unchanged and no longer matches the data.
    case BadFile::kChecksum: file.back() ^= 0x01; break;
    case BadFile::kPrinterOtherModel: break;
  }
  const backup::HeaderBytes encoded = backup::EncodeHeader(h);
  std::copy(encoded.begin(), encoded.end(), file.begin());
  return file;
}

TEST_P(RefusedFiles, LeaveThePrinterUntouched) {
  const RefusedCase& c = GetParam();
  sim::PrinterState state = OtherPrinter(41);
  // In this case the file is sound and the printer is the odd one, so the refusal comes at
  // "checking the printer", after its model name has been asked for.
  if (c.bad == BadFile::kPrinterOtherModel) state.model_name = "KQ-v43";
  std::unique_ptr<TestPrinter> printer =
      c.tcp ? ServeOverTcp(state, kRestartMs) : Embed(state, dir_.Join(L"printer.json"));
  ASSERT_TRUE(printer);
  const std::wstring bak = dir_.Join(L"bad.BAK");
  ASSERT_TRUE(WriteBytes(bak, BadBackup(c.bad)));

  const RunResult r = Kqstgsav({"restore", "--port", printer->PortName(), Utf8(bak), "--json"});
  EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.json["exit_code"], c.exit_code);
  EXPECT_NE(r.json["result"], 0);
  EXPECT_EQ(r.json["step"], c.step);
  const std::string message = r.json["message"].get<std::string>();
  EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  EXPECT_NE(message.find("the printer was not touched"), std::string::npos) << message;

  EXPECT_EQ(printer->State(), state);
  EXPECT_EQ(printer->printer().Restarts(), 0);
  // Equal state alone would miss bytes that change nothing lasting, such as printed characters or
  // commands the printer did not understand; the counters catch those.
  const sim::ProtocolCounters counters = printer->printer().Counters();
  EXPECT_EQ(counters.print_bytes, 0u);
  EXPECT_EQ(counters.ignored_sets, 0u);
  EXPECT_EQ(counters.unknown_commands, 0u);
  EXPECT_EQ(counters.malformed_commands, 0u);
  // A printer of another model has to be asked for its name, so it does see a connection and is
  // left out. A negative Clients() is not compared either.
  if (c.bad != BadFile::kPrinterOtherModel && printer->Clients() >= 0) {
    EXPECT_EQ(printer->Clients(), 0) << "a file refused offline never reaches the printer";
  }
  EXPECT_TRUE(time_.Waits().empty()) << FormatWaits(time_.Waits());
}

// The checksum case runs over both transports and has an exit code of its own, kExitChecksum; the
// other refusals share kExitNotUsable.
INSTANTIATE_TEST_SUITE_P(
    Printers, RefusedFiles,
    ::testing::Values(
        RefusedCase{"TcpNotABackup", true, BadFile::kNotABackup, kExitNotUsable,
                    "checking the backup file", "bad.BAK"},
        RefusedCase{"EmbeddedBothBlocksEmpty", false, BadFile::kBothBlocksEmpty,
                    kExitNotUsable, "checking the backup file", "bad.BAK"},
        RefusedCase{"TcpOtherModel", true, BadFile::kOtherModel, kExitNotUsable,
                    "checking the backup file", "another printer model (KQ-v99)"},
        RefusedCase{"EmbeddedChecksum", false, BadFile::kChecksum, kExitChecksum,
                    "checking the backup file", "bad.BAK"},
        RefusedCase{"TcpChecksum", true, BadFile::kChecksum, kExitChecksum,
                    "checking the backup file", "bad.BAK"},
        RefusedCase{"TcpPrinterOfAnotherModel", true, BadFile::kPrinterOtherModel,
                    kExitNotUsable, "checking the printer", "does not belong to the printer"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::cli::e2e
