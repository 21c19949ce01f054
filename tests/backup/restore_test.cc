/*
 * Runs the restore engine against a scripted printer port and a manual clock, and checks exactly
 * what comes out: bytes sent, waits, progress values, log lines, port calls and result codes. A
 * backup is built in memory, written to a temporary file and loaded by the CRstBakfile
 * constructor; Restore then sends the initialise, logo and settings blocks in that order.
 * Process-wide module state is reset around each test, because the engine takes its port and log
 * switch from there. Tests that loop over cases use a fresh port and clock per case so that counts
 * start at zero. Later tests call the restart wait, the reconnection and the chunked send directly
 * to pin their try and time limits.
 */
#include "backup/rst_bakfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/module_state.h"
#include "backup/restore_log.h"
#include "backup/result_codes.h"
#include "backup/stop_request.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/backup/engine_test_support.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using kq::testing::BackupBuilder;
using kq::testing::Bytes;
using kq::testing::HexBytes;
using kq::testing::ScriptedPort;
using platform::Fault;
using platform::FaultPoint;
using Waits = std::vector<uint32_t>;

// The block expected as the first Send of a restore that gets past opening the port. It is
// compared byte for byte, so a change to the engine's initialise sequence has to be made here too.
const Bytes kInit = HexBytes("1B 53 1D 54 00 1B 61 00 1B 21 00 1C 2E");

// A logo of the kind after which the printer has to restart. Compared with a graphics logo it adds
// a second 600 and a second 700 report and one more 1000 ms wait.
Bytes BitImageLogoFile() {
  return HexBytes("1C 71 01 01 00 01 00 5A 5A 5A 5A 5A 5A 5A 5A");
}

// The engine puts kDeleteGraphics in front of the stored logo bytes and sends both as one block,
// for either kind of logo.
Bytes LogoBlock(const Bytes& logo_file) {
  Bytes block(kDeleteGraphics.begin(), kDeleteGraphics.end());
  block.insert(block.end(), logo_file.begin(), logo_file.end());
  return block;
}

// Puts a block back together from the pieces it was sent in, so that it can be compared with the
// whole.
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the wait first and the count second, the reverse of the vector constructor. The
// parentheses matter: Waits{n, ms} would be a list of two elements.
Waits Repeat(uint32_t ms, size_t n) { return Waits(n, ms); }

// Lets the expected waits be written step by step and still be compared as one flat list.
Waits Join(std::initializer_list<Waits> parts) {
  Waits out;
  for (const Waits& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The context pointer is cast without a check, so whoever installs this callback must pass a
// std::vector<int32_t> as pProgressContext.
void KQ_HOST_API RecordRestoreProgress(int32_t value, void* context) {
  static_cast<std::vector<int32_t>*>(context)->push_back(value);
}

class RestoreTest : public ::testing::Test {
 protected:
  // The log switch is set after the module state is replaced, since the assignment would overwrite
  // it. The default port name is not a network one, so no 5000 ms pause is expected unless a test
  // changes it.
  RestoreTest() : use_clock_(&clock_), common_data_(common_.path()) {
    kq::testing::ScriptSamplePrinter(printer_);
    SetPortName(L"usb:lp0");
    Module() = ModuleState{};
    Module().log_switch = kLogOff;
  }
  // Module() outlives the test and may hold raw pointers to its ports and records. Resetting it
  // here, before the members are destroyed, keeps the next test from finding them.
  ~RestoreTest() override { Module() = ModuleState{}; }

  // The start of the name decides the timing: the cases with a "tcp:" name expect one 5000 ms
  // pause after the settings block, those with "usb:" or "sim:" none.
  void SetPortName(const std::wstring& name) {
    platform::CopyToField(record_.szPortName, hostapi::kTextChars, name);
  }

  // A switch value of 0 turns logging on. Call this before the restore, and expect longer waits
  // afterwards, since a logged line adds 1000 ms.
  void LogOn() {
    log_path_ = kq::testing::MakeLogFolder(common_.path());
    Module().log_switch = 0;
  }

  // Each call overwrites the same file. The write is checked with EXPECT because ASSERT can't be
  // used in a function that returns a value.
  const std::wstring& Store(const Bytes& file) {
    path_ = dir_.Join(L"restore.BAK");
    EXPECT_TRUE(kq::testing::WriteBytes(path_, file));
    return path_;
  }

  // The context holds raw pointers into the fixture, among them path_.c_str(). Set path_ through
  // Store or directly before calling this, and don't change it while the context is in use.
  RestoreContext Context() {
    RestoreContext context;
    // The value must be exactly 1: ProgressOnlyWhenSwitchedOn shows that 2 reports nothing.
    context.bProgress = 1;
    context.pfnProgress = &RecordRestoreProgress;
    context.pProgressContext = &progress_;
    context.pszBakPath = path_.c_str();
    context.pPort = printer_.port();
    context.pPortRecord = &record_;
    return context;
  }

  // Loads `file` and restores it; the waits and progress are those of the
  // restore alone.
  int32_t Run(const Bytes& file) {
    Store(file);
    // The engine is destroyed when Run returns, so the Close from its destructor is already in
    // printer_.calls when a test looks at them.
    CRstBakfile engine(Context());
    return engine.Restore();
  }

  std::vector<std::string> Log() { return kq::testing::LogMessages(log_path_); }

  // Declaration order matters here. clock_ and common_ come before the scoped objects built from
  // them, and are destroyed after them.
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_;
  platform::TempDir dir_;
  platform::TempDir common_;
  kq::testing::ScopedCommonData common_data_;
  std::wstring log_path_;
  ScriptedPort printer_;
  hostapi::PortRecord record_{};
  std::vector<int32_t> progress_;
  std::wstring path_;
};

// One backup and everything its restore is expected to produce. The lists are compared whole, so
// an additional wait, report or log line fails the case as surely as a missing one.
struct SequenceCase {
  const char* name;
  Bytes logo_file;  // empty: no logo block
  bool settings;
  const wchar_t* port_name;
  bool log;
  Waits waits;
  std::vector<int32_t> progress;
  std::vector<std::string> log_lines;
};

// A step writes one line when it starts and one with its result. The settings lines appear even
// when the backup has no settings: the logged graphics logo case expects six lines, and six line
// pauses plus two block pauses give its eight waits of 1000 ms.
const char kInitLine[] = "Try to Initialize the printer.";
const char kInitOk[] = "Try to Initialize the printer : Success";
const char kLogoLine[] = "Try to Restore Logo to the printer.";
const char kLogoOk[] = "Try to Restore Logo to the printer : Success";
const char kSettingsLine[] = "Try to Restore Settings to the printer.";
const char kSettingsOk[] = "Try to Restore Settings to the printer : Success";
const char kSettingsFail[] = "Try to Restore Settings to the printer : Fail";
const char kRebootLine[] = "Waiting for Reboot the printer.";
const char kRebootOk[] = "Waiting for Reboot the printer : Success";
const char kRebootFail[] = "Waiting for Reboot the printer : Fail";

// The progress lists follow from the steps. Initialising reports 50 and 100, the logo runs from
// 200 to 600, the settings from 700 to 900, and 1000 ends the restore. A restart wait reports its
// own start and end again, which gives 600, 600, 700, 700 after a bit-image logo and 900, 900,
// 1000, 1000 after settings. In the unlogged settings-only case the five waits are the initialise
// block, the settings block, two around closing the port and the first pause of the restart wait.
TEST_F(RestoreTest, SequencesOfWaitsProgressAndLog) {
  const Bytes graphics = kq::testing::SampleLogoFile();
  const Bytes bit_image = BitImageLogoFile();
  const std::vector<SequenceCase> cases = {
      {"graphics logo only", graphics, false, L"usb:lp0", false, {1000, 1000},
       {0, 50, 100, 200, 600, 700, 1000}, {}},
      {"graphics logo only, logged", graphics, false, L"usb:lp0", true,
       // each log line is followed by its pause
       Repeat(1000, 8), {0, 50, 100, 200, 600, 700, 1000},
       {kInitLine, kInitOk, kLogoLine, kLogoOk, kSettingsLine, kSettingsOk}},
      {"bit-image logo only", bit_image, false, L"usb:lp0", false, {1000, 1000, 1000},
       {0, 50, 100, 200, 600, 600, 700, 700, 1000}, {}},
      {"settings only", {}, true, L"usb:lp0", false, {1000, 1000, 1000, 1000, 1000},
       {0, 50, 100, 200, 700, 900, 900, 1000, 1000}, {}},
      {"settings only, network port", {}, true, L"tcp:192.0.2.7", false,
       {1000, 1000, 5000, 1000, 1000, 1000}, {0, 50, 100, 200, 700, 900, 900, 1000, 1000}, {}},
      {"graphics logo and settings", graphics, true, L"sim:sample", false,
       {1000, 1000, 1000, 1000, 1000, 1000}, {0, 50, 100, 200, 600, 700, 900, 900, 1000, 1000},
       {}},
      {"graphics logo and settings, network port", graphics, true, L"tcp:printer", false,
       {1000, 1000, 1000, 5000, 1000, 1000, 1000},
       {0, 50, 100, 200, 600, 700, 900, 900, 1000, 1000}, {}},
      {"bit-image logo and settings, network port, logged", bit_image, true, L"tcp:192.0.2.7",
       true,
       Join({{1000, 1000, 1000},           // initialise: line, block, line
             {1000, 1000, 1000},           // logo
             {1000, 1000, 1000},           // restart wait: line, first pause, line
             {1000, 1000, 1000},           // settings
             {5000, 1000, 1000},           // network pause, around closing
             {1000, 1000, 1000}}),         // restart wait
       {0, 50, 100, 200, 600, 600, 700, 700, 900, 900, 1000, 1000},
       {kInitLine, kInitOk, kLogoLine, kLogoOk, kRebootLine, kRebootOk, kSettingsLine,
        kSettingsOk, kRebootLine, kRebootOk}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A port of its own for the case, so that sent and calls hold nothing from the case before.
    ScriptedPort printer;
    kq::testing::ScriptSamplePrinter(printer);
    platform::ManualClock clock;
    // Takes the place of the fixture's clock until the end of the loop body, so Waits() starts
    // empty for this case.
    platform::ScopedClock use(&clock);
    platform::TempDir common;
    kq::testing::ScopedCommonData common_data(common.path());
    // The folder is made even for cases without logging, so an empty result means that nothing was
    // written there.
    const std::wstring log = kq::testing::MakeLogFolder(common.path());
    Module().log_switch = c.log ? 0 : kLogOff;
    SetPortName(c.port_name);
    // The progress list belongs to the fixture and would otherwise still hold the reports of the
    // previous case.
    progress_.clear();

    BackupBuilder builder;
    if (!c.logo_file.empty()) builder.LogoFile(c.logo_file);
    if (c.settings) builder.Settings(kq::testing::SmallSettingsBlock());
    Store(builder.Build());
    RestoreContext context = Context();
    context.pPort = printer.port();
    {
      // The inner scope destroys the engine before the checks, so what its destructor does to the
      // port and the clock is checked as well.
      CRstBakfile engine(context);
      EXPECT_EQ(engine.Restore(), kOk);
    }
    EXPECT_EQ(clock.Waits(), c.waits);
    EXPECT_EQ(progress_, c.progress);
    EXPECT_EQ(kq::testing::LogMessages(log), c.log_lines);

    // One entry per Send. These blocks are small enough to go out in a single piece;
    // BlocksGoOutInPiecesOf1024Bytes covers longer ones.
    std::vector<Bytes> sent = {kInit};
    if (!c.logo_file.empty()) sent.push_back(LogoBlock(c.logo_file));
    if (c.settings) sent.push_back(kq::testing::SmallSettingsBlock());
    EXPECT_EQ(printer.sent, sent);
    EXPECT_FALSE(printer.is_open);
    const bool finished = std::find(printer.calls.begin(), printer.calls.end(), "FinishSettings") !=
                          printer.calls.end();
    // FinishSettings is what makes the printer restart with its new settings, so it must be called
    // when a settings block was sent and must not be called after a logo alone.
    EXPECT_EQ(finished, c.settings);
  }
}

// Records the progress and requests a stop at the `occurrence`-th report of
// `stop_at`.
struct Stopper {
  int32_t stop_at;
  int occurrence;
  std::vector<int32_t> values;
};

void KQ_HOST_API StopAtReport(int32_t value, void* record) {
  auto* s = static_cast<Stopper*>(record);
  s->values.push_back(value);
  // The value has been appended already, so the count includes the current report. With stop_at
  // 600 and occurrence 2, the first 600 counts 1 and passes and the second counts 2 and requests
  // the stop. Testing for equality keeps later reports of the same value from requesting it again.
  if (value == s->stop_at &&
      std::count(s->values.begin(), s->values.end(), value) == s->occurrence) {
    RequestStop();
  }
}

// A stop requested while the restore runs (here: from its progress report
// `stop_at`) is honoured at the next safe point: before the logo, before the
// settings (once the logo block and its restart are done), or once the
// settings block has been sent and the printer is back. A block that has
// started is always sent whole.
TEST_F(RestoreTest, AStopRequestEndsTheRestoreAtTheNextSafePoint) {
  const Bytes graphics = kq::testing::SampleLogoFile();
  const Bytes bit_image = BitImageLogoFile();
  struct Case {
    const char* name;
    Bytes logo_file;
    bool settings;
    int32_t stop_at;
    int occurrence;  // of that report (the restart waits report their start again)
    StopPoint point;
    // The expected list of blocks is cut to this length, so 2 means initialise and logo.
    size_t blocks_sent;  // initialise, logo, settings
  };
  // The stop points are passed even when their block is absent. A backup with settings alone still
  // stops at kBeforeLogo, and one with a logo alone at kBeforeSettings. The report of 200 comes
  // before the logo bytes, yet two blocks are expected, because the stop is not looked at again
  // until the logo has gone out.
  const std::vector<Case> cases = {
      {"while initialising", graphics, true, 50, 1, StopPoint::kBeforeLogo, 1},
      {"as the logo block starts", graphics, true, 200, 1, StopPoint::kBeforeSettings, 2},
      {"in the restart after bit images", bit_image, true, 600, 2, StopPoint::kBeforeSettings,
       2},
      {"logo only", graphics, false, 200, 1, StopPoint::kBeforeSettings, 2},
      {"settings only, while initialising", {}, true, 100, 1, StopPoint::kBeforeLogo, 1},
      {"as the settings block starts", graphics, true, 700, 1, StopPoint::kAfterRestart, 3},
      {"in the settings restart", bit_image, true, 900, 1, StopPoint::kAfterRestart, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort printer;
    kq::testing::ScriptSamplePrinter(printer);
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    BackupBuilder builder;
    if (!c.logo_file.empty()) builder.LogoFile(c.logo_file);
    if (c.settings) builder.Settings(kq::testing::SmallSettingsBlock());
    Store(builder.Build());
    Stopper stopper{c.stop_at, c.occurrence, {}};
    RestoreContext context = Context();
    context.pPort = printer.port();
    context.pProgressContext = &stopper;
    context.pfnProgress = &StopAtReport;
    // The stop request belongs to no engine and stays set until it is cleared. It is cleared here
    // so that the case starts without one, and again afterwards so that later restores are not
    // interrupted.
    ClearStopRequest();
    {
      CRstBakfile engine(context);
      EXPECT_EQ(engine.Restore(), kInterrupted);
      EXPECT_EQ(engine.StoppedAt(), c.point);
    }
    ClearStopRequest();

    std::vector<Bytes> sent = {kInit};
    if (!c.logo_file.empty()) sent.push_back(LogoBlock(c.logo_file));
    if (c.settings) sent.push_back(kq::testing::SmallSettingsBlock());
    // std::min keeps resize from ever lengthening the list, which would add empty blocks to the
    // expectation.
    sent.resize(std::min(sent.size(), c.blocks_sent));
    EXPECT_EQ(printer.sent, sent) << "whole blocks only";
    const bool finished = std::find(printer.calls.begin(), printer.calls.end(),
                                    "FinishSettings") != printer.calls.end();
    EXPECT_EQ(finished, c.point == StopPoint::kAfterRestart);
    if (c.point == StopPoint::kAfterRestart) {
      // One 1000 is the end of the restart wait, the other the end of the restore. A stop that cut
      // the wait short would leave a single one.
      EXPECT_EQ(std::count(stopper.values.begin(), stopper.values.end(), 1000), 2)
          << "the restart wait ran to its end before the stop";
    }
    EXPECT_EQ(stopper.values.back(), 1000);
    EXPECT_FALSE(printer.is_open);
  }
}

// Pins the full call sequence. The constructor opens the port, Restore opens it afresh and the
// reconnection does so once more, each time with Close first, so a stale connection is dropped
// before the port is selected.
TEST_F(RestoreTest, SettingsRestoreCallsThePortInOrder) {
  ASSERT_EQ(Run(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build()), kOk);
  EXPECT_THAT(printer_.calls,
              ElementsAre("Close", "SelectPort", "Open", "CheckStatus",  // construction
                          "Close", "SelectPort", "Open", "CheckStatus",  // restore opens
                          "PrepareSend", "Send",                         // initialise
                          "PrepareSend", "Send",                         // settings
                          "FinishSettings", "Close",                     // printer restarts
                          "Close", "SelectPort", "Open", "CheckStatus",  // reconnection
                          "ReadModelName",                               // restart wait
                          "Close",                                       // end of the restore
                          "Close"));                                     // destruction
}

TEST_F(RestoreTest, WithoutAPortRecordThePortIsNeitherOpenedNorFinished) {
  Store(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  RestoreContext context = Context();
  // Without a record there is no port name to select, so opening, finishing and reconnecting are
  // skipped. The port object itself is still there and still receives both blocks.
  context.pPortRecord = nullptr;
  {
    CRstBakfile engine(context);
    EXPECT_EQ(engine.Restore(), kOk);
  }
  EXPECT_EQ(printer_.open_calls, 0);
  EXPECT_EQ(std::count(printer_.calls.begin(), printer_.calls.end(), "FinishSettings"), 0);
  EXPECT_EQ(printer_.sent.size(), 2u);
  // Not a network port without a record: no 5000 ms pause.
  EXPECT_EQ(clock_.Waits(), (Waits{1000, 1000, 1000, 1000, 1000}));
}

TEST_F(RestoreTest, BlocksGoOutInPiecesOf1024Bytes) {
  Bytes logo = HexBytes("1D 28 4C");
  // Three header bytes and 2487 filler bytes. The filler repeats every 90 bytes, which does not
  // divide 1024, so pieces sent twice or in the wrong order would not match the original block.
  for (int i = 0; logo.size() < 2490; ++i) logo.push_back(static_cast<uint8_t>(0x20 + i % 90));
  const Bytes block = LogoBlock(logo);
  // 2490 logo bytes and the 10 bytes of kDeleteGraphics.
  ASSERT_EQ(block.size(), 2500u);
  ASSERT_EQ(Run(BackupBuilder().LogoFile(logo).Build()), kOk);

  // Two full pieces with 200 ms each, the short rest with 1000 ms.
  EXPECT_EQ(clock_.Waits(), (Waits{1000, 200, 200, 1000}));
  // 200 + 400 * 1024 / 2500 = 363.84, 200 + 400 * 2048 / 2500 = 527.68
  EXPECT_THAT(progress_, ElementsAre(0, 50, 100, 200, 363, 527, 600, 700, 1000));
  // The initialise block and three pieces of the logo: 1024 + 1024 + 452 = 2500. The progress
  // values between 200 and 600 are cut to whole numbers, not rounded, so 363.84 is reported as
  // 363.
  ASSERT_EQ(printer_.sent.size(), 4u);
  EXPECT_EQ(printer_.sent[1].size(), 1024u);
  EXPECT_EQ(printer_.sent[2].size(), 1024u);
  EXPECT_EQ(printer_.sent[3].size(), 452u);
  EXPECT_EQ(Concat({printer_.sent[1], printer_.sent[2], printer_.sent[3]}), block);
}

TEST_F(RestoreTest, ProgressOnlyWhenSwitchedOn) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  // 2 is tried as well because a plain test for non-zero would wrongly report progress for it.
  for (int32_t flag : {0, 2}) {
    RestoreContext context = Context();
    context.bProgress = flag;
    CRstBakfile engine(context);
    EXPECT_EQ(engine.Restore(), kOk);
  }
  EXPECT_THAT(progress_, IsEmpty());
}

// A file whose blocks did not load is refused before anything is sent.
TEST_F(RestoreTest, LoadErrorsComeBeforeAnythingIsSent) {
  const BackupBuilder logo = BackupBuilder().LogoFile(kq::testing::SampleLogoFile());
  Bytes truncated = logo.Build();
  // One byte short is enough: the header still gives the full length.
  truncated.pop_back();
  struct Case {
    const char* name;
    std::optional<Bytes> file;  // none: no file at all
    std::optional<Fault> fault;
    int32_t result;
  };
  // Failures keep their cause. A refused open gives kErrOpen, but the invalid-access error gives
  // kErrNoMemory, and an out-of-paper error while reading is passed on as kErrOutOfPaper. A valid
  // file without blocks is kErrNotUsable, not a read error.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, std::nullopt, kErrFileNotFound},
      {"no blocks", BackupBuilder().Build(), std::nullopt, kErrNotUsable},
      {"blocks shorter than the header says", truncated, std::nullopt, kErrRead},
      {"short header", Bytes(100, 0), std::nullopt, kErrRead},
      {"cannot open", logo.Build(), Fault(FaultPoint::kOpenRead, platform::kErrorAccessDenied),
       kErrOpen},
      {"invalid access", logo.Build(), Fault(FaultPoint::kOpenRead, platform::kErrorInvalidAccess),
       kErrNoMemory},
      {"out of paper", logo.Build(), Fault(FaultPoint::kRead, platform::kErrorOutOfPaper),
       kErrOutOfPaper},
  };
  // Logging is on so that the empty log at the end shows that a refused file starts no step.
  LogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort printer;
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    path_ = dir_.Join(L"load.BAK");
    // Removes the file of the previous case, or the missing-file case could find one.
    platform::Files().Delete(path_);
    if (c.file) {
      ASSERT_TRUE(kq::testing::WriteBytes(path_, *c.file));
    }
    progress_.clear();
    RestoreContext context = Context();
    context.pPort = printer.port();
    std::unique_ptr<CRstBakfile> engine;
    {
      platform::FaultFileSystem faults;
      platform::ScopedFileSystem use_faults(&faults);
      // The fault is tied to the backup's name, so other files are not affected. It is in force
      // just while the engine is constructed, since that is when the backup is read.
      if (c.fault) faults.Inject(Fault(*c.fault).ForPaths(L"load.BAK"));
      engine = std::make_unique<CRstBakfile>(context);
    }
    EXPECT_EQ(engine->LoadResult(), c.result);
    EXPECT_TRUE(engine->Loaded().logo.empty());
    // Restore returns the stored load result. It still reports 0 and 1000, so a caller's progress
    // display reaches its end on a refused file too.
    EXPECT_EQ(engine->Restore(), c.result);
    EXPECT_THAT(printer.sent, IsEmpty());
    EXPECT_THAT(progress_, ElementsAre(0, 1000));
    EXPECT_THAT(clock.Waits(), IsEmpty());
  }
  EXPECT_THAT(Log(), IsEmpty());
}

// The loaded blocks do not outlast a restore. A second call on the same engine gets the result of
// a backup without blocks, so restoring again takes a new engine.
TEST_F(RestoreTest, ASecondRestoreHasNothingLeftToSend) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  CRstBakfile engine(Context());
  EXPECT_EQ(engine.Restore(), kOk);
  printer_.sent.clear();
  EXPECT_EQ(engine.Restore(), kErrNotUsable);
  EXPECT_THAT(printer_.sent, IsEmpty());
}

// The report of 50 is missing because it comes after the port has been opened. A failed SelectPort
// counts as a failure to open.
TEST_F(RestoreTest, PortThatDoesNotOpen) {
  printer_.fail_select = true;
  EXPECT_EQ(Run(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build()), kErrPortOpen);
  EXPECT_THAT(printer_.sent, IsEmpty());
  EXPECT_THAT(progress_, ElementsAre(0, 1000));
}

// With no record the opening step is skipped and counts as done, which is why CloseOnDestruction
// is true and 50 is reported. The missing port shows up at the first send, and the destructor then
// has to cope with a null port.
TEST_F(RestoreTest, NoPortObjectAtAll) {
  LogOn();
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  RestoreContext context = Context();
  context.pPort = nullptr;
  context.pPortRecord = nullptr;
  CRstBakfile engine(context);
  EXPECT_TRUE(engine.CloseOnDestruction());
  EXPECT_EQ(engine.Restore(), kErrSend);
  EXPECT_THAT(progress_, ElementsAre(0, 50, 1000));
  EXPECT_THAT(Log(), ElementsAre(kInitLine, "Try to Initialize the printer : Fail"));
}

TEST_F(RestoreTest, SendFailuresStopTheirStep) {
  struct Case {
    const char* name;
    size_t fail_from_send;  // Send calls before this one go through
    std::vector<std::string> log;
    Waits waits;
  };
  // A failing block is tried 20 times with 500 ms between tries, hence 19 pauses, and the fail
  // line adds a last 1000. Before that come the pauses of the steps that worked: for the settings
  // case three for initialising, three for the logo and one for the settings line, seven in all.
  const Case cases[] = {
      {"initialise", 0, {kInitLine, "Try to Initialize the printer : Fail"},
       Join({{1000}, Repeat(500, 19), {1000}})},
      {"logo", 1,
       {kInitLine, kInitOk, kLogoLine, "Try to Restore Logo to the printer : Fail"},
       Join({{1000, 1000, 1000, 1000}, Repeat(500, 19), {1000}})},
      {"settings", 2,
       {kInitLine, kInitOk, kLogoLine, kLogoOk, kSettingsLine, kSettingsFail},
       Join({Repeat(1000, 7), Repeat(500, 19), {1000}})},
  };
  const Bytes file = BackupBuilder()
                         .LogoFile(kq::testing::SampleLogoFile())
                         .Settings(kq::testing::SmallSettingsBlock())
                         .Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort printer;
    kq::testing::ScriptSamplePrinter(printer);
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    platform::TempDir common;
    kq::testing::ScopedCommonData common_data(common.path());
    const std::wstring log = kq::testing::MakeLogFolder(common.path());
    Module().log_switch = 0;
    size_t sends = 0;
    printer.on_call = [&](const std::string& op) {
      // Counts the Send calls and decides about the current one. With fail_from_send 1 the first
      // call sees 0 >= 1 and goes through; the second and all later ones fail.
      if (op == "Send") printer.fail_send = sends++ >= c.fail_from_send;
    };
    Store(file);
    RestoreContext context = Context();
    context.pPort = printer.port();
    CRstBakfile engine(context);
    EXPECT_EQ(engine.Restore(), kErrSend);
    EXPECT_EQ(kq::testing::LogMessages(log), c.log);
    EXPECT_EQ(clock.Waits(), c.waits);
    // The sends that worked plus the full set of tries for the failing block, so nothing is sent
    // after that block is given up.
    EXPECT_EQ(sends, c.fail_from_send + kSendTries);
    EXPECT_EQ(std::count(printer.calls.begin(), printer.calls.end(), "FinishSettings"), 0);
  }
}

// The wait reports its end, 700, even though it failed. The settings step would report 700 a
// second time, so the single 700 and the missing settings lines show that it never began.
TEST_F(RestoreTest, RestartAfterBitImageThatNeverEnds) {
  printer_.fail_model_name = true;
  LogOn();
  EXPECT_EQ(Run(BackupBuilder()
                    .LogoFile(BitImageLogoFile())
                    .Settings(kq::testing::SmallSettingsBlock())
                    .Build()),
            kErrQuery);
  EXPECT_EQ(std::count(printer_.calls.begin(), printer_.calls.end(), "ReadModelName"),
            kRestartTries);
  EXPECT_EQ(printer_.sent.size(), 2u) << "the settings are not sent";
  EXPECT_THAT(Log(), ElementsAre(kInitLine, kInitOk, kLogoLine, kLogoOk, kRebootLine, kRebootFail));
  EXPECT_EQ(clock_.Waits(), Join({Repeat(1000, 6),          // initialise and logo, logged
                                  {1000, 1000},             // reboot line, first pause
                                  Repeat(1000, 29),         // between the 30 tries
                                  {1000}}));                // fail line
  EXPECT_THAT(progress_, ElementsAre(0, 50, 100, 200, 600, 600, 700, 1000));
}

// Calls the restart wait and the reconnection directly on an engine whose port is already open.
// Since engine_ outlives the test body and its destructor still closes the port, an on_call
// handler must check the operation before it touches a captured local.
class RestartWaitTest : public RestoreTest {
 protected:
  void SetUp() override {
    Store(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
    engine_ = std::make_unique<CRstBakfile>(Context());
    // Drops the calls made during construction. open_calls is not reset, which is why the
    // reconnection tests add 1 to it.
    printer_.calls.clear();
  }
  int ModelNameCalls() const {
    return static_cast<int>(
        std::count(printer_.calls.begin(), printer_.calls.end(), "ReadModelName"));
  }
  std::unique_ptr<CRstBakfile> engine_;
};

TEST_F(RestartWaitTest, FailsWith14After30Tries) {
  printer_.fail_model_name = true;
  // The arguments are the progress values for the start and the end of the wait; both are reported
  // on failure too. Thirty tries take about 30 s on the manual clock, so the number of tries ends
  // the wait here, not the time limit.
  EXPECT_EQ(engine_->WaitForRestart(900, 1000), kErrQuery);
  EXPECT_EQ(ModelNameCalls(), 30);
  EXPECT_EQ(clock_.Waits(), Repeat(1000, 30));  // the first pause, then 29 between tries
  EXPECT_THAT(progress_, ElementsAre(900, 1000));
}

TEST_F(RestartWaitTest, FailsWith15After60Seconds) {
  // Each unanswered query takes 3 s: after the 16th, 16 * 3 + 15 = 63 s have passed.
  printer_.fail_model_name = true;
  printer_.on_call = [this](const std::string& op) {
    if (op == "ReadModelName") clock_.Advance(3000);
  };
  EXPECT_EQ(engine_->WaitForRestart(600, 700), kErrSend);
  // After the 15th query 15 * 3 + 14 = 59 s have passed, which is still allowed. The first pause
  // is not part of that time, but it is in the list of waits: 1 + 15 = 16.
  EXPECT_EQ(ModelNameCalls(), 16);
  EXPECT_EQ(clock_.Waits(), Repeat(1000, 16));
  EXPECT_THAT(progress_, ElementsAre(600, 700));
}

// The time is checked after a failed query and must be over 60 s to end the wait. At exactly 60 s
// the wait goes on, pauses 1 s and accepts the answer at 61 s; at 61 s after the first failure it
// gives up without a second query. The clock runs on from case to case, as the wait measures from
// its own start.
TEST_F(RestartWaitTest, SixtySecondsAreNotYetTooLong) {
  struct Case {
    uint32_t first_query_ms;
    int32_t result;
    int calls;
  };
  for (const Case& c : {Case{60000, kOk, 2}, Case{61000, kErrSend, 1}}) {
    SCOPED_TRACE(c.first_query_ms);
    printer_.calls.clear();
    int calls = 0;
    printer_.on_call = [&](const std::string& op) {
      if (op != "ReadModelName") return;
      if (calls == 0) clock_.Advance(c.first_query_ms);
      // Fails the first query and lets the later ones succeed. The clock is advanced before this
      // line because calls is still 0 there.
      printer_.fail_model_name = ++calls == 1;
    };
    EXPECT_EQ(engine_->WaitForRestart(600, 700), c.result);
    EXPECT_EQ(ModelNameCalls(), c.calls);
  }
}

TEST_F(RestartWaitTest, EndsWhenThePrinterAnswers) {
  int calls = 0;
  printer_.on_call = [&](const std::string& op) {
    // Queries 1 and 2 fail and the third succeeds, which gives the first pause and two pauses
    // between tries.
    if (op == "ReadModelName") printer_.fail_model_name = ++calls < 3;
  };
  EXPECT_EQ(engine_->WaitForRestart(900, 1000), kOk);
  EXPECT_EQ(ModelNameCalls(), 3);
  EXPECT_EQ(clock_.Waits(), (Waits{1000, 1000, 1000}));
}

// Unlike the restart wait, the reconnection tries at once and pauses after each failed try, the
// 30th included, so 30 tries also make 30 pauses.
TEST_F(RestartWaitTest, ReconnectionReturnsTheLastOpeningErrorAfter30Tries) {
  printer_.fail_open = true;
  EXPECT_EQ(engine_->Reconnect(), kErrPortOpen);
  EXPECT_EQ(printer_.open_calls, 1 + 30);  // construction, then the tries
  EXPECT_EQ(clock_.Waits(), Repeat(1000, 30));
}

TEST_F(RestartWaitTest, ReconnectionGivesUpAfter60Seconds) {
  printer_.fail_open = true;
  printer_.on_call = [this](const std::string& op) {
    // After the 10th try 10 * 5 + 9 = 59 s have passed, so an 11th is made. The time is checked
    // before the pause, which leaves 10 pauses for 11 tries.
    if (op == "Open") clock_.Advance(5000);
  };
  // After the 11th try 11 * 5 + 10 = 65 s have passed.
  EXPECT_EQ(engine_->Reconnect(), kErrSend);
  EXPECT_EQ(printer_.open_calls, 1 + 11);
  EXPECT_EQ(clock_.Waits(), Repeat(1000, 10));
}

TEST_F(RestartWaitTest, ReconnectionSucceedsOnALaterTry) {
  int opens = 0;
  printer_.on_call = [&](const std::string& op) {
    // The counter starts after construction, so it counts the reconnection's own tries: two fail
    // with a pause after each, and the third opens the port.
    if (op == "Open") printer_.fail_open = ++opens < 3;
  };
  EXPECT_EQ(engine_->Reconnect(), kOk);
  EXPECT_EQ(opens, 3);
  EXPECT_EQ(clock_.Waits(), (Waits{1000, 1000}));
}

TEST_F(RestoreTest, RestoreEndsWithTheReconnectionError) {
  // The printer never takes a connection again after its settings restart.
  printer_.on_call = [this](const std::string& op) {
    // The port starts failing at this point, not earlier, so that construction and the first
    // opening still work.
    if (op == "FinishSettings") printer_.fail_open = true;
  };
  LogOn();
  EXPECT_EQ(Run(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build()),
            kErrPortOpen);
  EXPECT_EQ(clock_.Waits(), Join({Repeat(1000, 6),    // initialise and settings, logged
                                  {1000, 1000},       // around closing
                                  Repeat(1000, 30)}));  // after each failed try
  EXPECT_THAT(Log(), ElementsAre(kInitLine, kInitOk, kSettingsLine, kSettingsOk));
  // The restart wait is not entered without a connection. That is also why 900 is reported once
  // and no reboot line is logged.
  EXPECT_EQ(std::count(printer_.calls.begin(), printer_.calls.end(), "ReadModelName"), 0);
  EXPECT_THAT(progress_, ElementsAre(0, 50, 100, 200, 700, 900, 1000));
}

TEST_F(RestoreTest, ChunkedSendRetries) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  // No two neighbouring bytes alike, so a byte sent twice shows.
  Bytes piece(1024);
  // 251 is below 256, so the remainder fits a byte unchanged, and it does not divide 1024, 400 or
  // 300, so a piece resumed at the wrong offset shows as well.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i % 251);
  struct Case {
    const char* name;
    // How Send behaves on call n (0-based): true = fail, otherwise it takes
    // at most `take` bytes.
    bool (*fails)(int n);
    // A negative value sets no limit.
    int32_t take;
    int32_t result;
    int sends;
    Waits waits;
    // What a failing call still takes (and reports sent).
    int32_t fail_take = 0;
  };
  // The byte counts explain the number of sends. Pieces of 400 need 400 + 400 + 224, three sends
  // with 100 ms between them. Failing calls that take 300 finish on the fourth, 3 * 300 + 124, and
  // the piece counts as sent although no call succeeded. Failing calls that take 10 reach 200
  // bytes in 20 tries and give up. In the case that fails, sends a part and then fails, one
  // failure, one part and 19 more failures make 21 sends.
  const Case cases[] = {
      {"all at once", [](int) { return false; }, -1, kOk, 1, {}},
      {"a little at a time", [](int) { return false; }, 400, kOk, 3, {100, 100}},
      {"failing", [](int) { return true; }, -1, kErrSend, 20, Repeat(500, 19)},
      {"taking nothing", [](int) { return false; }, 0, kErrSend, 20, Repeat(500, 19)},
      {"two failures, then through", [](int n) { return n < 2; }, -1, kOk, 3, {500, 500}},
      // One partial send restarts the count: 19 more failures are allowed.
      {"fail, part, then failing", [](int n) { return n != 1; }, 300, kErrSend, 21,
       Join({{500, 100}, Repeat(500, 18)})},
      // What a failing call took is not sent again; a failing call that
      // leaves nothing unsent ends the piece.
      {"failing calls that take part", [](int) { return true; }, -1, kOk, 4, {500, 500, 500},
       300},
      {"a failed part, then through", [](int n) { return n == 0; }, -1, kOk, 2, {500}, 300},
      // Progress on a failing call does not restart the count.
      {"failing calls that take little", [](int) { return true; }, -1, kErrSend, 20,
       Repeat(500, 19), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort printer;
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    RestoreContext context = Context();
    context.pPort = printer.port();
    CRstBakfile engine(context);
    // Removes the calls made during construction, so that the front of the list is the first call
    // of SendChunked.
    printer.calls.clear();
    int n = 0;
    printer.on_call = [&](const std::string& op) {
      if (op != "Send") return;
      // n is raised for Send alone, so it is the index of the send and not of the port call.
      printer.fail_send = c.fails(n++);
      printer.short_send = c.take;
      printer.failed_send_takes = c.fail_take;
    };
    EXPECT_EQ(engine.SendChunked(piece.data(), static_cast<int32_t>(piece.size())), c.result);
    EXPECT_EQ(n, c.sends);
    EXPECT_EQ(printer.calls.front(), "PrepareSend");
    EXPECT_EQ(clock.Waits(), c.waits);
    // The printer got the piece from its start, each byte once: all of it
    // after a success.
    Bytes all;
    for (const Bytes& b : printer.sent) all.insert(all.end(), b.begin(), b.end());
    // The shorter length keeps the slice inside piece. If more bytes than piece holds had arrived,
    // the comparison would still fail, because all would be longer than the slice.
    const size_t prefix = std::min(all.size(), piece.size());
    EXPECT_EQ(all, Bytes(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(prefix)));
    if (c.result == kOk) {
      EXPECT_EQ(all.size(), piece.size());
    }
  }
}

TEST_F(RestoreTest, ModuleWidePortIsReplacedOnlyByAContextValue) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  ScriptedPort other;
  hostapi::PortRecord other_record{};
  // Set before the engine is constructed, since the constructor decides there whether the context
  // replaces these values. A null field leaves the module's value in place and the restore then
  // goes through it.
  Module().port = other.port();
  Module().port_record = &other_record;
  {
    RestoreContext context = Context();
    context.pPort = nullptr;
    context.pPortRecord = nullptr;
    CRstBakfile engine(context);
    EXPECT_EQ(Module().port, other.port());
    EXPECT_EQ(Module().port_record, &other_record);
    EXPECT_EQ(engine.Restore(), kOk);
    // The initialise block and the logo block, both through the module's port.
    EXPECT_EQ(other.sent.size(), 2u);
  }
  {
    CRstBakfile engine(Context());
    EXPECT_EQ(Module().port, printer_.port());
    EXPECT_EQ(Module().port_record, &record_);
  }
  // The second engine was constructed but not run, so its port was opened without receiving a
  // block.
  EXPECT_THAT(printer_.sent, IsEmpty());
}

TEST_F(RestoreTest, ClosesOnDestructionOnlyWhenItOpenedThePort) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  {
    CRstBakfile engine(Context());
    EXPECT_TRUE(engine.CloseOnDestruction());
    // Leaves just the calls made by the destructor at the end of the scope.
    printer_.calls.clear();
  }
  EXPECT_THAT(printer_.calls, ElementsAre("Close"));

  // With a failed opening the engine has no connection of its own to close, so its destructor must
  // leave the port alone.
  printer_.fail_open = true;
  {
    CRstBakfile engine(Context());
    EXPECT_FALSE(engine.CloseOnDestruction());
    printer_.calls.clear();
  }
  EXPECT_THAT(printer_.calls, IsEmpty());
}

// The answers come from the sample printer's script. A failed model name query returns the port's
// own code here, whereas WaitForRestart turns the same failure into kErrQuery once its tries are
// used up.
TEST_F(RestoreTest, IdentityAndModelNameQueries) {
  Store(BackupBuilder().LogoFile(kq::testing::SampleLogoFile()).Build());
  CRstBakfile engine(Context());
  std::string text;
  EXPECT_EQ(engine.QueryIdentity('D', &text), kOk);
  EXPECT_EQ(text, "KQ42-0012345");
  EXPECT_EQ(engine.QueryModelName(&text), kOk);
  EXPECT_EQ(text, "KQ-v42");
  printer_.fail_model_name = true;
  EXPECT_EQ(engine.QueryModelName(&text), kPortExchangeFailed);
}

}  // namespace
}  // namespace kq::backup
