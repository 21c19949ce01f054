/*
 * Runs WriteBackup against a scripted printer, a manual clock and temporary folders, then checks
 * the result code, the bytes left on disk, the progress reports and the state of the port. The
 * main fixture builds a host record from the printer, and its Write helper passes that record, the
 * target path and the progress record to the writer. Written files are read back with ReadHeader
 * and ReadBlocks, so writer and reader are held to the same layout. Failures come from switches on
 * the scripted port or from a fault file system installed for one scope. ReplaceTest starts with
 * an old backup already in place, and the last test raises a stop request from inside the progress
 * callback.
 */
#include "backup/backup_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/stop_request.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "tests/backup/engine_test_support.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using kq::testing::Bytes;
using kq::testing::Text;
using kq::testing::ScriptedPort;
using platform::Fault;
using platform::FaultPoint;

Bytes ReadBytes(const std::wstring& path) { return kq::testing::ReadFileBytes(path); }


// The record arrives untyped, so the cast holds only while pRecord points to a vector of int32_t.
// The stop test uses another record type and therefore brings its own callback.
int32_t RecordBackupProgress(int32_t percent, void* record) {
  static_cast<std::vector<int32_t>*>(record)->push_back(percent);
  return 1;
}

class BackupWriterTest : public ::testing::Test {
 protected:
  // use_clock_ takes the address of clock_, so clock_ has to stay declared before it; members are
  // destroyed in reverse order, which also ends the override before the clock goes away.
  BackupWriterTest() : use_clock_(&clock_) {
    kq::testing::ScriptSamplePrinter(printer_);
    kq::testing::FillSampleHost(host_.get(), printer_);
    progress_.pfnProgress = &RecordBackupProgress;
    progress_.pRecord = &percents_;
    target_ = dir_.Join(L"PRINTER.BAK");
  }

  // The logo sits in a folder of its own, so listings of the target folder show only what the
  // writer left there. A second call in one test overwrites the first logo. The check is EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::wstring Logo(const Bytes& bytes) {
    const std::wstring path = logo_dir_.Join(L"logo.bin");
    EXPECT_TRUE(kq::testing::WriteBytes(path, bytes));
    return path;
  }

  // Both switches stay integers, not bools, because the tests pass values such as 7, 2 and -1 to
  // pin how each one is read.
  int32_t Write(const std::wstring& logo_path, int32_t no_logo, int32_t settings_flag) {
    return WriteBackup(target_, host_.get(), L"KQ-v42", logo_path, no_logo, settings_flag,
                       &progress_);
  }

  // A failed read is recorded but does not end the test; the decoded header then means nothing,
  // and later mismatches follow from that first failure.
  Header WrittenHeader() {
    HeaderBytes bytes{};
    EXPECT_EQ(ReadHeader(target_, &bytes), kOk);
    return DecodeHeader(bytes);
  }

  platform::ManualClock clock_;
  platform::ScopedClock use_clock_;
  platform::TempDir dir_;
  platform::TempDir logo_dir_;
  ScriptedPort printer_;
  std::unique_ptr<hostapi::HostRecord> host_ = std::make_unique<hostapi::HostRecord>();
  // Grows with every report and is not reset between writes, so a test that writes more than once
  // must clear it before comparing.
  std::vector<int32_t> percents_;
  WriterProgress progress_;
  std::wstring target_;
};

TEST_F(BackupWriterTest, WritesTheSampleBackupFileExactly) {
  // The sample file was made from the same printer and logo at this date.
  clock_.SetLocalTime({2026, 12, 22, 9, 30, 41, 500});
  ASSERT_EQ(Write(Logo(kq::testing::SampleLogoFile()), 0, 1), kOk);

  // The comparison covers the whole file, including the date in the header, which is why the clock
  // is set before the write.
  EXPECT_EQ(ReadBytes(target_), kq::testing::SampleBackupFile());
  EXPECT_THAT(percents_, ElementsAre(0, 1, 20, 40, 60, 80, 100));
  EXPECT_EQ(CheckBackupFile(printer_.port(), &host_->port, nullptr, target_, nullptr), 0);
  // Opened the way the engine opens ports, closed at the end.
  EXPECT_THAT(std::vector<std::string>(printer_.calls.begin(), printer_.calls.begin() + 4),
              ElementsAre("Close", "SelectPort", "Open", "CheckStatus"));
  EXPECT_EQ(printer_.calls.back(), "Close");
  EXPECT_FALSE(printer_.is_open);
}

TEST_F(BackupWriterTest, HeaderTextsDateAndChecksum) {
  ASSERT_EQ(Write(L"", 1, 1), kOk);
  const Header h = WrittenHeader();
  EXPECT_EQ(h.model_name, "KQ-v42\r\n");
  EXPECT_EQ(h.printer_id_a, "FW 2.07\r\n");
  EXPECT_EQ(h.printer_id_e, "80mm thermal\r\n");
  EXPECT_EQ(h.backup_date, "01/02/2026 03:04\r\n");  // the manual clock's local time
  EXPECT_EQ(h.logo_kind, kLogoNone);
  EXPECT_EQ(h.logo_size, 0u);
  EXPECT_EQ(h.has_settings, 1);

  const Bytes file = ReadBytes(target_);
  // Must be fatal: the checksum and the slice below read settings_size bytes past the header and
  // would run off a shorter file. With no logo, everything after the header is the settings block,
  // so the checksum can be recomputed from it alone.
  ASSERT_EQ(file.size(), kHeaderSize + h.settings_size);
  EXPECT_EQ(h.checksum, Crc32(file.data() + kHeaderSize, h.settings_size));
  // Collecting again from the same host record must give the very bytes that were stored.
  std::vector<uint8_t> collected;
  ASSERT_EQ(CollectSettings(*host_, &collected), kOk);
  EXPECT_EQ(Bytes(file.begin() + kHeaderSize, file.end()), collected);
  EXPECT_THAT(percents_, ElementsAre(0, 1, 20, 40, 60, 80, 100));
}

TEST_F(BackupWriterTest, LongAndForeignModelNamesKeepTheirLineEnd) {
  ASSERT_EQ(WriteBackup(target_, host_.get(), L"KQ-v42 \u4e2d with a rather long model name", L"",
                        1, 0, &progress_),
            kOk);
  // The one foreign character becomes a single question mark. The text is cut to 27 characters,
  // which drops " model name", and the two line-end bytes follow, 29 in all. The cut is made
  // before the line end is added, so a long name cannot push it out.
  EXPECT_EQ(WrittenHeader().model_name, "KQ-v42 ? with a rather long\r\n");
}

TEST_F(BackupWriterTest, LogoKinds) {
  struct Case {
    const char* name;
    Bytes logo;
    int32_t result;
    uint8_t kind;
  };
  // The first bytes decide the kind: 1D 28 4C and 1D 38 4C are graphics, 1C 71 is a bit image. The
  // refused entries differ from these in one byte or are too short. 1C 71 alone matches its prefix
  // but is still refused, while one more byte makes it acceptable. The kind of a refused entry is
  // not compared.
  const Case cases[] = {
      {"graphics 1D 28 4C", kq::testing::SampleLogoFile(), kOk, kLogoGraphics},
      {"graphics 1D 38 4C", kq::testing::HexBytes("1D 38 4C 09 00 00 00 30 43 30 20 20 01"), kOk,
       kLogoGraphics},
      {"bit image 1C 71", kq::testing::HexBytes("1C 71 01 01 00 01 00 5A 5A 5A 5A 5A 5A 5A 5A"),
       kOk, kLogoBitImage},
      {"three bytes", kq::testing::HexBytes("1C 71 01"), kOk, kLogoBitImage},
      {"two bytes", kq::testing::HexBytes("1C 71"), kErrNotUsable, 0},
      {"empty", {}, kErrNotUsable, 0},
      {"other graphics command", kq::testing::HexBytes("1D 28 4D 00 00"), kErrNotUsable, 0},
      {"1D 48 4C", kq::testing::HexBytes("1D 48 4C 00 00"), kErrNotUsable, 0},
      {"1C 72", kq::testing::HexBytes("1C 72 00 00"), kErrNotUsable, 0},
      {"text", Text("hello"), kErrNotUsable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the empty listing after a refusal cannot be spoiled by
    // the file of an earlier accepted logo.
    platform::TempDir dir;
    target_ = dir.Join(L"LOGO.BAK");
    const std::wstring logo = Logo(c.logo);
    // A value that is no expected kind, so an accepted logo passes only if LogoFileKind really
    // stores its answer.
    uint8_t kind = 99;
    EXPECT_EQ(LogoFileKind(logo, &kind), c.result);
    EXPECT_EQ(Write(logo, 0, 0), c.result);
    if (c.result != kOk) {
      EXPECT_TRUE(platform::ListFolder(dir.path()).empty()) << "a refused logo writes nothing";
      EXPECT_EQ(printer_.calls.back(), "Close");
      continue;
    }
    EXPECT_EQ(kind, c.kind);
    const Header h = WrittenHeader();
    EXPECT_EQ(h.logo_kind, c.kind);
    EXPECT_EQ(h.has_settings, 0);
    // The stored block is the delete-graphics command followed by the logo file, for both kinds.
    // logo_size counts both parts, and ReadBlocks returns them together.
    Bytes block(kDeleteGraphics.begin(), kDeleteGraphics.end());
    block.insert(block.end(), c.logo.begin(), c.logo.end());
    EXPECT_EQ(h.logo_size, block.size());
    // The expected file is assembled from the header just read back, so this line proves the
    // layout of the blocks; the header fields that matter here are checked separately above.
    EXPECT_EQ(ReadBytes(target_), kq::testing::BackupBuilder().LogoBlock(block, c.kind).Assemble(h));
    LoadedBackup loaded;
    EXPECT_EQ(ReadBlocks(target_, &loaded), kOk);
    EXPECT_EQ(loaded.logo, block);
  }
}

TEST_F(BackupWriterTest, LogoFileLargerThan64MiBIsRefused) {
  const std::wstring logo = logo_dir_.Join(L"huge.bin");
  {
    // A sparse file: valid first bytes, one byte past 64 MiB.
    auto file = platform::Files().Open(logo, platform::OpenMode::kCreateAlways);
    ASSERT_TRUE(file);
    uint32_t written = 0;
    ASSERT_TRUE(file->Write("\x1D\x28\x4C", 3, &written));
    // One byte written at offset kMaxLogoFileSize gives a length of kMaxLogoFileSize + 1, the
    // smallest size over the limit.
    ASSERT_TRUE(file->Seek(kMaxLogoFileSize));
    ASSERT_TRUE(file->Write("", 1, &written));
  }
  // The first three bytes are a valid graphics start, so the size is what gets this file refused.
  EXPECT_EQ(Write(logo, 0, 0), kErrNotUsable);
  EXPECT_TRUE(platform::ListFolder(dir_.path()).empty());
}

TEST_F(BackupWriterTest, LogoFileFailures) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t result;
  };
  // The code depends on the step as well as on the system error: file-not-found gives
  // kErrFileNotFound when opening, but kErrRead when it comes from the size query or a read.
  // SkipCalls(1) lets the read of the first bytes pass, so the fault lands on the read of the
  // contents.
  const Case cases[] = {
      {"open, not found", Fault(FaultPoint::kOpenRead, platform::kErrorFileNotFound), kErrFileNotFound},
      {"open, denied", Fault(FaultPoint::kOpenRead, platform::kErrorAccessDenied), kErrOpen},
      {"open, invalid access", Fault(FaultPoint::kOpenRead, platform::kErrorInvalidAccess),
       kErrNoMemory},
      {"size", Fault(FaultPoint::kSize, platform::kErrorFileNotFound), kErrRead},
      {"first bytes", Fault(FaultPoint::kRead, platform::kErrorAccessDenied), kErrRead},
      {"rewind", Fault(FaultPoint::kSeek, platform::kErrorAccessDenied), kErrRead},
      {"contents", Fault(FaultPoint::kRead, platform::kErrorFileNotFound).SkipCalls(1), kErrRead},
  };
  // Written before any fault is installed, since the faults match this file by name.
  const std::wstring logo = Logo(kq::testing::SampleLogoFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FaultFileSystem faults;
    // Declared after faults, so the override ends before the object it points to is destroyed.
    platform::ScopedFileSystem use(&faults);
    faults.Inject(Fault(c.fault).ForPaths(L"logo.bin"));
    EXPECT_EQ(Write(logo, 0, 1), c.result);
    EXPECT_FALSE(platform::Files().Exists(target_));
  }
}

// The writer reports success and full progress although ReadBlocks refuses the result. A caller
// cannot take kOk to mean that the file holds something to restore.
TEST_F(BackupWriterTest, NoLogoAndNoSettingsWritesAHeaderTheReaderRejects) {
  ASSERT_EQ(Write(L"", 1, 0), kOk);
  EXPECT_THAT(percents_, ElementsAre(0, 1, 20, 40, 60, 80, 100));
  const Header h = WrittenHeader();
  EXPECT_EQ(h.logo_kind, 0);
  EXPECT_EQ(h.has_settings, 0);
  EXPECT_EQ(h.logo_size, 0u);
  EXPECT_EQ(h.settings_size, 0u);
  EXPECT_EQ(h.checksum, Crc32("", 0));
  EXPECT_EQ(ReadBytes(target_).size(), kHeaderSize);
  LoadedBackup loaded;
  EXPECT_EQ(ReadBlocks(target_, &loaded), kErrNotUsable);
}

// The two flags are read differently: settings are stored for the value 1 alone, while any
// non-zero no-logo value suppresses the logo.
TEST_F(BackupWriterTest, SettingsOnlyWhenTheFlagIsExactlyOne) {
  for (int32_t flag : {0, 2, -1}) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(Write(L"", 1, flag), kOk);
    EXPECT_EQ(WrittenHeader().has_settings, 0);
  }
  // Any non-zero no-logo flag leaves the logo out, even with a path given.
  ASSERT_EQ(Write(Logo(kq::testing::SampleLogoFile()), 7, 1), kOk);
  EXPECT_EQ(WrittenHeader().logo_kind, kLogoNone);
  EXPECT_EQ(WrittenHeader().has_settings, 1);
}

TEST_F(BackupWriterTest, PrinterFailures) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptedPort&, hostapi::HostRecord&);
    int32_t settings_flag;
    int32_t result;
    std::vector<int32_t> percents;
  };
  // The same receive failure gives kErrRead when settings are wanted and kErrQuery when they are
  // not, because without settings the identity query is what fails. A port that cannot be opened
  // stops the reports at 0; the later failures jump from 40 to the closing 100.
  const Case cases[] = {
      {"port does not open", [](ScriptedPort& p, hostapi::HostRecord&) { p.fail_open = true; }, 1,
       kErrPortOpen, {0}},
      {"port not ready", [](ScriptedPort& p, hostapi::HostRecord&) { p.port()->nReady = 0; }, 1,
       kErrPortOpen, {0}},
      {"settings not collected",
       [](ScriptedPort& p, hostapi::HostRecord&) { p.fail_receive = true; }, 1, kErrRead,
       {0, 1, 20, 40, 100}},
      {"identity A not answered",
       [](ScriptedPort& p, hostapi::HostRecord&) { p.fail_receive = true; }, 0, kErrQuery,
       {0, 1, 20, 40, 100}},
      {"no port object", [](ScriptedPort&, hostapi::HostRecord& h) { h.pPort = nullptr; }, 0,
       kErrQuery, {0, 1, 20, 40, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own printer and host, because the arranged failures would otherwise carry
    // over into the next one. That is also why WriteBackup is called directly here and not through
    // Write.
    ScriptedPort printer;
    kq::testing::ScriptSamplePrinter(printer);
    auto host = std::make_unique<hostapi::HostRecord>();
    kq::testing::FillSampleHost(host.get(), printer);
    c.arrange(printer, *host);
    percents_.clear();
    // A stale system error must not decide the code of a failed query.
    platform::SetLastError(platform::kErrorFileNotFound);
    EXPECT_EQ(WriteBackup(target_, host.get(), L"KQ-v42", L"", 1, c.settings_flag, &progress_),
              c.result);
    EXPECT_EQ(percents_, c.percents);
    EXPECT_FALSE(platform::Files().Exists(target_));
    EXPECT_FALSE(printer.is_open);
  }
}

// Identity E is optional: without an answer the write succeeds and the text is just the line end.
// Identity A is required, as the kErrQuery case in PrinterFailures shows.
TEST_F(BackupWriterTest, UnansweredIdentityEGivesAnEmptyText) {
  printer_.on_call = [this](const std::string& op) {
    if (op == "Receive") {
      // Worked out afresh at each Receive from the last bytes sent, so the switch goes back to
      // false and only the reply to 1D 49 45 is lost.
      printer_.fail_receive = printer_.sent.back() == Bytes{0x1D, 0x49, 0x45};
    }
  };
  ASSERT_EQ(Write(L"", 1, 0), kOk);
  EXPECT_EQ(WrittenHeader().printer_id_e, "\r\n");
  EXPECT_EQ(WrittenHeader().printer_id_a, "FW 2.07\r\n");
}

TEST_F(BackupWriterTest, NullProgressAndNullHost) {
  EXPECT_EQ(WriteBackup(target_, host_.get(), L"KQ-v42", L"", 1, 1, nullptr), kOk);
  // A missing host record gives the same code as a port that does not open.
  EXPECT_EQ(WriteBackup(target_, nullptr, L"KQ-v42", L"", 1, 1, &progress_), kErrPortOpen);
}

// Replacing an existing file: the new file goes to a temporary file of the
// writer's own and replaces the old one in one rename. Every failure leaves
// the old file as it was, removes the temporary file, and never touches an
// unrelated NAME.tmp.
class ReplaceTest : public BackupWriterTest {
 protected:
  // target_ is already set by the base constructor, so the old file lands exactly where the writer
  // will put the new one.
  void SetUp() override {
    ASSERT_TRUE(kq::testing::WriteBytes(target_, old_));
    ASSERT_TRUE(kq::testing::WriteBytes(unrelated_path_, unrelated_));
  }

  // The listing must match exactly, so a leftover temporary file fails the check whatever its
  // name. Reads go through the installed file system, so faults have to be cleared first.
  void ExpectOldFileIntact() {
    EXPECT_EQ(ReadBytes(target_), old_);
    EXPECT_EQ(ReadBytes(unrelated_path_), unrelated_);
    EXPECT_THAT(platform::ListFolder(dir_.path()),
                UnorderedElementsAre(L"PRINTER.BAK", L"PRINTER.BAK.tmp"));
  }

  const Bytes old_ = Text("the previous backup file");
  const Bytes unrelated_ = Text("somebody else's file");
  const std::wstring unrelated_path_ = dir_.Join(L"PRINTER.BAK.tmp");
};

TEST_F(ReplaceTest, ReplacesTheOldFile) {
  ASSERT_EQ(Write(L"", 1, 1), kOk);
  EXPECT_EQ(WrittenHeader().has_settings, 1);
  EXPECT_EQ(ReadBytes(unrelated_path_), unrelated_);
  EXPECT_THAT(platform::ListFolder(dir_.path()),
              UnorderedElementsAre(L"PRINTER.BAK", L"PRINTER.BAK.tmp"));
}

TEST_F(ReplaceTest, ReplacesAReadOnlyOldFile) {
  ASSERT_TRUE(platform::Files().SetReadOnly(target_, true));
  ASSERT_EQ(Write(L"", 1, 1), kOk);
  EXPECT_EQ(WrittenHeader().has_settings, 1);
  // Starts as true so that the check passes only if the call stores false: the new file does not
  // inherit the read-only attribute.
  bool read_only = true;
  ASSERT_TRUE(platform::Files().GetReadOnly(target_, &read_only));
  EXPECT_FALSE(read_only);
  EXPECT_EQ(ReadBytes(unrelated_path_), unrelated_);
  EXPECT_EQ(platform::ListFolder(dir_.path()).size(), 2u);
}

TEST_F(ReplaceTest, FailuresLeaveTheOldFile) {
  struct Case {
    const char* name;
    Fault fault;
    bool read_only;
    int32_t result;
  };
  // AfterBytes(300) lets part of the temporary file reach the disk before the error, so there is
  // something to remove. Once the new file is complete, a failed rename or a failed attribute call
  // gives kErrDeleteTemp when an old file exists.
  const Case cases[] = {
      {"disk full during the write",
       Fault(FaultPoint::kWrite, platform::kErrorDiskFull).AfterBytes(300), false, kErrWrite},
      {"disk full in the header", Fault(FaultPoint::kWrite, platform::kErrorDiskFull), false,
       kErrWrite},
      {"write out of paper", Fault(FaultPoint::kWrite, platform::kErrorOutOfPaper), false,
       kErrOutOfPaper},
      {"sync fails", Fault(FaultPoint::kSync, platform::kErrorGenFailure), false, kErrWrite},
      {"read-only folder", Fault(FaultPoint::kOpenWrite, platform::kErrorAccessDenied), false,
       kErrCreate},
      {"create, invalid access", Fault(FaultPoint::kOpenWrite, platform::kErrorInvalidAccess),
       false, kErrNoMemory},
      {"rename fails", Fault(FaultPoint::kReplace, platform::kErrorAccessDenied), false,
       kErrDeleteTemp},
      {"rename of a read-only file fails",
       Fault(FaultPoint::kReplace, platform::kErrorAccessDenied), true, kErrDeleteTemp},
      {"read-only attribute cannot be cleared",
       Fault(FaultPoint::kSetReadOnly, platform::kErrorAccessDenied), true, kErrDeleteTemp},
      {"read-only attribute cannot be read",
       Fault(FaultPoint::kGetReadOnly, platform::kErrorAccessDenied), false, kErrDeleteTemp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the fault file system is installed, or the kSetReadOnly case would fail
    // here and not in the writer.
    ASSERT_TRUE(platform::Files().SetReadOnly(target_, c.read_only));
    platform::FaultFileSystem faults;
    platform::ScopedFileSystem use(&faults);
    faults.Inject(c.fault);
    EXPECT_EQ(Write(L"", 1, 1), c.result);
    // Shows that the fault was really hit, so a case cannot pass because the writer never reached
    // that step.
    EXPECT_GT(faults.Failures(c.fault.point), 0u);
    faults.Clear();
    ExpectOldFileIntact();
    // Starts as the opposite of the expected value, so a call that stores nothing is noticed. The
    // old file must keep its attribute too, even when the failure comes after the writer has begun
    // dealing with it.
    bool read_only = !c.read_only;
    ASSERT_TRUE(platform::Files().GetReadOnly(target_, &read_only));
    EXPECT_EQ(read_only, c.read_only);
    ASSERT_TRUE(platform::Files().SetReadOnly(target_, false));
  }
}

TEST_F(BackupWriterTest, FailedRenameWithoutAnOldFileLeavesNothing) {
  platform::FaultFileSystem faults;
  platform::ScopedFileSystem use(&faults);
  faults.Inject(Fault(FaultPoint::kReplace, platform::kErrorAccessDenied));
  // The same rename fault gives kErrDeleteTemp in ReplaceTest; with no old file to replace, the
  // code is kErrCreate.
  EXPECT_EQ(Write(L"", 1, 1), kErrCreate);
  EXPECT_TRUE(platform::ListFolder(dir_.path()).empty());
}

TEST_F(BackupWriterTest, FailedWriteWithoutAnOldFileLeavesNothing) {
  platform::FaultFileSystem faults;
  platform::ScopedFileSystem use(&faults);
  // Ten bytes get through first, so the partly written file must be removed for the folder to be
  // empty.
  faults.Inject(Fault(FaultPoint::kWrite, platform::kErrorDiskFull).AfterBytes(10));
  EXPECT_EQ(Write(L"", 1, 1), kErrWrite);
  EXPECT_TRUE(platform::ListFolder(dir_.path()).empty());
}

// A stop request honoured at each of the writer's safe points: no new file,
// no temporary file left, an existing target byte for byte as it was, and
// the port closed. At 80 the new file is already written beside the target
// when the request is seen, so its removal is what is shown there.
TEST_F(BackupWriterTest, AStopRequestLeavesNoNewFileAndTheOldOneAsItWas) {
  struct Case {
    int32_t stop_at;  // the progress report during which the stop is requested
    bool old_file;
  };
  const std::vector<Case> cases = {{0, false}, {20, true}, {40, true}, {40, false},
                                   {60, true}, {80, true}, {80, false}};
  struct Stopper {
    int32_t stop_at;
    std::vector<int32_t> percents;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stop at " << c.stop_at << (c.old_file ? ", old file" : ""));
    platform::TempDir dir;
    const std::wstring target = dir.Join(L"PRINTER.BAK");
    const Bytes old = kq::testing::SampleBackupFile();
    if (c.old_file) {
      ASSERT_TRUE(kq::testing::WriteBytes(target, old));
    }
    ScriptedPort printer;
    kq::testing::ScriptSamplePrinter(printer);
    auto host = std::make_unique<hostapi::HostRecord>();
    kq::testing::FillSampleHost(host.get(), printer);
    Stopper stopper{c.stop_at, {}};
    WriterProgress progress;
    progress.pRecord = &stopper;
    // A lambda without captures converts to the plain function pointer, so its state travels
    // through pRecord. It returns 1 even when it requests the stop, so the interruption comes from
    // RequestStop and not from the return value.
    progress.pfnProgress = [](int32_t percent, void* record) -> int32_t {
      auto* s = static_cast<Stopper*>(record);
      s->percents.push_back(percent);
      if (percent == s->stop_at) RequestStop();
      return 1;
    };
    // The request is held outside the fixture and would outlast this write. It is cleared before,
    // so nothing left over counts, and straight after, before a failed check could leave it set
    // for later tests.
    ClearStopRequest();
    const int32_t rc = WriteBackup(target, host.get(), L"KQ-v42",
                                   Logo(kq::testing::SampleLogoFile()), 0, 1, &progress);
    ClearStopRequest();
    EXPECT_EQ(rc, kInterrupted);
    EXPECT_EQ(stopper.percents.back(), 100) << "the end is reported as always";
    if (c.old_file) {
      EXPECT_THAT(platform::ListFolder(dir.path()), ElementsAre(L"PRINTER.BAK"));
      EXPECT_EQ(ReadBytes(target), old);
    } else {
      EXPECT_TRUE(platform::ListFolder(dir.path()).empty());
    }
    EXPECT_FALSE(printer.is_open);
  }
}

}  // namespace
}  // namespace kq::backup
