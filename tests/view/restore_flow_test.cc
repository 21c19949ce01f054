// The Browse and Restore commands end to end: restore files checked against
// an embedded simulated printer, restores from backup files and firmware
// updates on the runner's worker thread, the waits for the printer on the
// manual clock, and what the user and the host are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "hostapi/host_messages.h"
#include "platform/text.h"
#include "sim/faults.h"
#include "sim/firmware.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/firmware_file.h"
#include "tests/view/view_fixture.h"

namespace kq::view {
namespace {

namespace ui = platform::ui;
using testing::BackupBuilder;
using testing::Bytes;
using testing::FirmwareFile;

// Notes how often the port was opened when the restore question was asked.
struct OpensAtQuestion : ui::HeadlessObserver {
  explicit OpensAtQuestion(testing::PortFaults* f) : faults(f) {}
  void OnMessageBox(const ui::BoxRecord& box) override {
    if (box.text == testing::kMsgRestoreQuestion) opens = faults->opens;
  }
  testing::PortFaults* faults;
  int32_t opens = -1;
};

class RestoreFlowTest : public testing::ViewTest {
 protected:
  std::wstring Path(const std::wstring& name) const { return dir_.Join(name); }
  std::wstring Write(const std::wstring& name, const Bytes& bytes) {
    const std::wstring path = Path(name);
    EXPECT_TRUE(testing::WriteBytes(path, bytes));
    return path;
  }
  // A backup file of the printer `state`, written through the screen on a
  // printer of its own (its host is then replaced by the next MakeHost).
  std::wstring BackupOf(const sim::PrinterState& state, const std::wstring& name) {
    OpenViewOn(state);
    const std::wstring path = Path(name);
    BackupTo(path);
    EXPECT_EQ(NewBoxes().back(), testing::kMsgBackupDone);
    CloseView();
    return path;
  }
  size_t Count(uint32_t message) {
    size_t n = 0;
    for (uint32_t m : HostMessages()) n += m == message ? 1 : 0;
    return n;
  }
  std::vector<uint32_t> WaitsSince(size_t from) const {
    const std::vector<uint32_t> all = clock_.Waits();
    return std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  static sim::PrinterState WithSerial(sim::PrinterState state, const std::string& serial) {
    state.serial_number = serial;
    return state;
  }
};

TEST_F(RestoreFlowTest, BrowseAcceptsOrRejectsByTheConnectedPrinter) {
  const Bytes sound = BackupBuilder().Settings(testing::SmallSettingsBlock()).Build();
  const std::wstring good = Write(L"good.bak", sound);
  const std::wstring other_model =
      Write(L"other.BAK",
            BackupBuilder().Model("KQ-v99").Settings(testing::SmallSettingsBlock()).Build());
  Bytes changed = sound;
  changed.back() ^= 1;
  const std::wstring bad_checksum = Write(L"changed.BAK", changed);
  const std::wstring firmware_txt = Write(L"fw.txt", FirmwareFile("3.01"));
  const std::wstring text_txt = Write(L"notes.txt", Bytes{'h', 'i'});
  const std::wstring no_dot = Write(L"nodot", sound);

  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(1));
  // Rejected with nothing loaded: the name box is emptied.
  BrowseTo(other_model);
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgNotSupported}));
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"");
  EXPECT_FALSE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), L"(absent)");

  // A lower-case extension is a backup file.
  BrowseTo(good);
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"good.bak");
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), good);
  const std::wstring good_description = Ctl(kIdcDescription).GetText();
  EXPECT_TRUE(good_description.ends_with(L"(Printer Settings)"));
  const std::vector<ui::FileDialogRecord> dialogs = backend_.FileDialogs();
  EXPECT_TRUE(dialogs.back().spec.open);
  EXPECT_EQ(dialogs.back().spec.filter, L"Backup File(*.BAK)|*.BAK|All Files(*.*)|*.*||");
  EXPECT_EQ(dialogs.back().spec.options, ui::kOfnFileMustExist | ui::kOfnHideReadOnly);

  // Rejected files keep the loaded one current.
  for (const std::wstring& rejected : {other_model, bad_checksum, text_txt, no_dot}) {
    SCOPED_TRACE(platform::WideToUtf8(rejected));
    BrowseTo(rejected);
    EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgNotSupported}));
    EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"good.bak");
    EXPECT_EQ(view.m_strRestorePath, good);
    EXPECT_EQ(Ctl(kIdcDescription).GetText(), good_description);
    EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());
    EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), good);
  }
  // The next dialog starts at the remembered file.
  EXPECT_EQ(backend_.FileDialogs().back().spec.initial_folder, good);
  EXPECT_EQ(backend_.FileDialogs().back().spec.file_name, L"good.bak");

  // Any other extension goes to the port object, whose text describes it.
  BrowseTo(firmware_txt);
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"fw.txt");
  EXPECT_EQ(Ctl(kIdcDescription).GetText(), L"KQ-v42 firmware version 3.01");
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), firmware_txt);

  // Cancelling writes nothing, shows nothing and leaves the controls.
  const std::string ini = IniBytes();
  backend_.QueueFileAnswer(std::nullopt);
  ASSERT_TRUE(Click(kIdcBrowse));
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(IniBytes(), ini);
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"fw.txt");
  EXPECT_EQ(view.m_strRestorePath, firmware_txt);
}

TEST_F(RestoreFlowTest, BrowseWhileThePrinterCannotBeReached) {
  const std::wstring good =
      Write(L"good.BAK", BackupBuilder().Settings(testing::SmallSettingsBlock()).Build());
  std::shared_ptr<sim::Printer> printer;
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(2), &printer);
  sim::Faults faults;
  faults.refuse_connections = true;
  printer->SetFaults(faults);
  BrowseTo(good);
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgCommError}));
  EXPECT_EQ(view.m_bFileLoaded, 0);
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"");
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), L"(absent)");
}

// A reconnection that failed has told the user that the printer cannot be
// reached: no second message about the same.
TEST_F(RestoreFlowTest, FailedReconnectionIsTheOnlyMessage) {
  const std::wstring good =
      Write(L"good.BAK", BackupBuilder().Settings(testing::SmallSettingsBlock()).Build());
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(3));
  BrowseTo(good);
  ASSERT_EQ(view.m_bFileLoaded, 1);
  testing::PortFaults faults(host_->record()->pPort);
  faults.fail_open = true;

  BrowseTo(good);
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgUnreachable}));
  const size_t runs = Count(hostapi::kMsgHostState);
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgUnreachable}));
  EXPECT_EQ(Count(hostapi::kMsgHostState), runs);
}

TEST_F(RestoreFlowTest, RestoreFromAnotherPrintersBackup) {
  const std::wstring file = BackupOf(sim::SeededState(11), L"source.BAK");
  std::shared_ptr<sim::Printer> target;
  CSTGSAV_RSTView& view = OpenViewOn(WithSerial(sim::SeededState(12), "ABC123"), &target);
  ASSERT_FALSE(sim::DiffSettings(target->State(), sim::SeededState(11)).empty());
  BrowseTo(file);
  const std::wstring description = Ctl(kIdcDescription).GetText();
  const std::string ini = IniBytes();

  // No to the question starts and reconnects nothing.
  testing::PortFaults faults(host_->record()->pPort);
  OpensAtQuestion seen(&faults);
  backend_.SetObserver(&seen);
  RestoreAnswering(ui::kIdNo);
  backend_.SetObserver(nullptr);
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgRestoreQuestion}));
  EXPECT_EQ(Count(hostapi::kMsgHostState), 0u);
  EXPECT_EQ(faults.opens, seen.opens);
  const int32_t opens = faults.opens;

  const int32_t restarts = target->Restarts();
  RestoreAnswering();
  EXPECT_GT(faults.opens, opens);
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgRestoreDone}));
  EXPECT_TRUE(sim::DiffSettings(target->State(), sim::SeededState(11)).empty());
  EXPECT_EQ(target->Restarts() - restarts, 1);
  EXPECT_EQ(backend_.WaitCursorDepth(), 0);
  EXPECT_GE(backend_.WaitCursorBegins(), 1);

  // The host heard of the run and of the success, in that order.
  const std::vector<uint32_t> messages = HostMessages();
  const std::vector<uint32_t> expected = {hostapi::kMsgHostState, hostapi::kMsgOpenProgress,
                                          hostapi::kMsgWaitWorker, hostapi::kMsgRestoreDone};
  EXPECT_EQ(messages, expected);

  // The printer's serial number now names the checksum restored to it;
  // nothing else of the settings file changed, nor the screen.
  backup::HeaderBytes header{};
  ASSERT_EQ(backup::ReadHeader(file, &header), 0);
  EXPECT_EQ(IniRead(Section(), L"ABC123"), std::to_wstring(backup::DecodeHeader(header).checksum));
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), file);
  EXPECT_EQ(view.m_strRestorePath, file);
  EXPECT_EQ(Ctl(kIdcDescription).GetText(), description);
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_NE(IniBytes(), ini);
}

// The serial number a printer reports becomes a key of the settings file
// only when it cannot break the file.
TEST_F(RestoreFlowTest, SerialNumberKeysThatWouldBreakTheFileAreNotWritten) {
  const std::wstring file = BackupOf(sim::SeededState(13), L"source.BAK");
  struct Case {
    std::string serial;
    bool written;
  };
  // A serial number that names the remembered restore file's key, in any
  // case and with blanks around it, would overwrite that path.
  for (const Case& c : {Case{"KQ42=1", false}, Case{"[KQ]42", false}, Case{";KQ42", false},
                        Case{"RestoreFileName", false}, Case{"RESTOREFILENAME", false},
                        Case{" RestoreFileName ", false}, Case{"KQ 42-7", true}}) {
    SCOPED_TRACE(c.serial);
    OpenViewOn(WithSerial(sim::SeededState(14), c.serial));
    BrowseTo(file);
    const std::string ini = IniBytes();
    RestoreAnswering();
    EXPECT_EQ(NewBoxes().back(), testing::kMsgRestoreDone);
    if (c.written) {
      EXPECT_NE(IniRead(Section(), platform::Utf8ToWide(c.serial)), L"(absent)");
    } else {
      EXPECT_EQ(IniBytes(), ini);
    }
    EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), file);
    CloseView();
  }
}

TEST_F(RestoreFlowTest, RestoreOfAFileThatWentBadIsRefusedBeforeAsking) {
  const std::wstring file = BackupOf(sim::SeededState(15), L"source.BAK");
  OpenViewOn(sim::SeededState(16));
  BrowseTo(file);
  std::string bytes = ReadBytes(file);
  bytes.back() ^= 0x40;
  ASSERT_TRUE(platform::WriteFileAtomically(file, bytes));
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgNotSupported}));
  EXPECT_EQ(Count(hostapi::kMsgHostState), 0u);
  EXPECT_EQ(backend_.WaitCursorDepth(), 0);
}

TEST_F(RestoreFlowTest, CloseFailingEndsTheRestoreSilently) {
  const std::wstring file = BackupOf(sim::SeededState(17), L"source.BAK");
  OpenViewOn(sim::SeededState(18));
  BrowseTo(file);
  testing::PortFaults faults(host_->record()->pPort);
  faults.close_result = 5;
  OpensAtQuestion seen(&faults);
  backend_.SetObserver(&seen);
  RestoreAnswering();
  backend_.SetObserver(nullptr);
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgRestoreQuestion}));
  EXPECT_EQ(Count(hostapi::kMsgHostState), 0u);
  EXPECT_EQ(faults.opens, seen.opens);  // no reconnection after the question
}

TEST_F(RestoreFlowTest, FailedReconnectionAfterTheRunReplacesTheResult) {
  const std::wstring file = BackupOf(sim::SeededState(19), L"source.BAK");
  OpenViewOn(sim::SeededState(20));
  BrowseTo(file);
  testing::PortFaults faults(host_->record()->pPort);
  {
    testing::FailReconnectionAfterRun fail(*host_, faults);
    RestoreAnswering();
  }
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgUnreachable}));
  EXPECT_EQ(Count(hostapi::kMsgRestoreDone), 0u);
}

TEST_F(RestoreFlowTest, FirmwareRestoreWaitsForThePrinter) {
  const std::wstring fw = Write(L"new.MOT", FirmwareFile("9.87"));
  std::shared_ptr<sim::Printer> printer;
  OpenViewOn(sim::SeededState(21), &printer);
  BrowseTo(fw);
  EXPECT_EQ(Ctl(kIdcDescription).GetText(), L"KQ-v42 firmware version 9.87");
  testing::PortFaults faults(host_->record()->pPort);

  // The printer answers the third probe.
  faults.failing_probes = 2;
  const size_t waits = clock_.Waits().size();
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgRestoreDone}));
  EXPECT_EQ(printer->State().firmware_version, "9.87");
  EXPECT_EQ(faults.probes, 3);
  // Twice 500 ms first (1000 ms for a printer that is not on the network),
  // then the interval after each failed probe; the printer is ready at once.
  EXPECT_EQ(WaitsSince(waits), (std::vector<uint32_t>{500, 500, 1000, 1000}));
  EXPECT_EQ(Count(hostapi::kMsgRestoreDone), 1u);
  EXPECT_EQ(Count(hostapi::kMsgExitNotice), 0u);
  // The progress of the firmware update reaches the host in percent.
  size_t progress = 0;
  for (const host::HostMessage& m : host_->Messages()) {
    if (m.window != host::HostWindowKind::kProgress) continue;
    ++progress;
    EXPECT_LE(m.wparam, 100u);
  }
  EXPECT_GT(progress, 0u);
}

// A printer on a wireless network gets 15 s to restart before the first
// probe.
TEST_F(RestoreFlowTest, NetworkPrinterGetsALongerFirstWait) {
  const std::wstring fw = Write(L"new.MOT", FirmwareFile("9.86"));
  OpenViewOn(sim::SeededState(29));
  host_->SetInterfaceKind(4);
  std::string error;
  ASSERT_TRUE(host_->SetInterfaceDescription(L"KQ Wi-Fi adapter", &error)) << error;
  BrowseTo(fw);
  const size_t waits = clock_.Waits().size();
  RestoreAnswering();
  EXPECT_EQ(NewBoxes().back(), testing::kMsgRestoreDone);
  EXPECT_EQ(WaitsSince(waits), std::vector<uint32_t>(30, 500));
}

TEST_F(RestoreFlowTest, PrinterThatNeverComesBackClosesTheUtility) {
  const std::wstring fw = Write(L"new.MOT", FirmwareFile("9.88"));
  std::shared_ptr<sim::Printer> printer;
  OpenViewOn(sim::SeededState(22), &printer);
  BrowseTo(fw);
  sim::Faults never;
  never.never_back = true;
  printer->SetFaults(never);
  testing::PortFaults faults(host_->record()->pPort);
  const size_t waits = clock_.Waits().size();
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgExitNotice}));
  std::vector<uint32_t> expected_waits = {500, 500};
  expected_waits.insert(expected_waits.end(), 30, 1000);
  EXPECT_EQ(WaitsSince(waits), expected_waits);
  EXPECT_EQ(faults.probes, 30);
  // The host is told, then asked to close.
  const std::vector<uint32_t> messages = HostMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], hostapi::kMsgExitNotice);
  EXPECT_EQ(messages.back(), ui::kWmClose);
  EXPECT_TRUE(host_->CloseRequested());
  EXPECT_EQ(Count(hostapi::kMsgRestoreDone), 0u);
}

// The 45-second limit only cuts in when the probes themselves take long.
TEST_F(RestoreFlowTest, SlowProbesEndTheWaitAfterFortyFiveSeconds) {
  const std::wstring fw = Write(L"new.MOT", FirmwareFile("9.89"));
  std::shared_ptr<sim::Printer> printer;
  OpenViewOn(sim::SeededState(23), &printer);
  BrowseTo(fw);
  sim::Faults never;
  never.never_back = true;
  printer->SetFaults(never);
  testing::PortFaults faults(host_->record()->pPort);
  faults.on_probe = [this] { clock_.Advance(2000); };
  RestoreAnswering();
  EXPECT_EQ(NewBoxes().back(), testing::kMsgExitNotice);
  // Each try takes 3 s (2 s probe, 1 s interval): the sixteenth probe ends
  // at 47 s, past the limit.
  EXPECT_EQ(faults.probes, 16);
}

TEST_F(RestoreFlowTest, ExitNoticeTextIsFilledAsPlainText) {
  struct Case {
    const char* what;
    std::string line;  // MSG_9 of the language file; empty: no message 9
    std::wstring shown;
  };
  const Case cases[] = {
      {"placeholders and printf directives", "MSG_9=%n%s closes, %s restarts, %s %d %%",
       L"%nKQ-v42 closes, KQ-v42 restarts, %s %d %%"},
      {"no message 9", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseLanguageFile([&](std::string& text) { ReplaceLine(text, "MSG_9=", c.line); });
    const std::wstring fw = Write(L"new.MOT", FirmwareFile("9.90"));
    std::shared_ptr<sim::Printer> printer;
    OpenViewOn(sim::SeededState(24), &printer);
    BrowseTo(fw);
    sim::Faults never;
    never.never_back = true;
    printer->SetFaults(never);
    RestoreAnswering();
    const std::vector<ui::BoxRecord> boxes = backend_.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, c.shown);
    EXPECT_EQ(boxes.back().caption, L"KQ-v42 Utility");
    EXPECT_EQ(boxes.back().type & ui::kMbIconMask, ui::kMbIconWarning);
    HostMessages();
    EXPECT_TRUE(host_->CloseRequested());
    CloseView();
  }
}

TEST_F(RestoreFlowTest, FirmwareRefusedByThePortObjectIsAFailure) {
  const std::wstring fw = Write(L"other.MOT", FirmwareFile("1.00", "KQ-v99"));
  OpenViewOn(sim::SeededState(25));
  BrowseTo(fw);
  ASSERT_TRUE(Ctl(kIdcRestore).IsEnabled());
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgRestoreFailed}));
  EXPECT_EQ(Count(hostapi::kMsgRestoreDone), 0u);
  EXPECT_FALSE(host_->CloseRequested());
}

TEST_F(RestoreFlowTest, PrinterReadyWait) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(26));
  testing::PortFaults faults(host_->record()->pPort);
  struct Case {
    const char* what;
    int32_t status;  // -1: the printer's own
    bool fail;
    int32_t result;
    size_t polls;  // waits of 200 ms
  };
  const Case cases[] = {
      {"the printer's ready status", -1, false, kPrinterReady, 0},
      {"status 18", 18, false, kPrinterReady, 0},
      {"status 0", 0, false, kPrinterReady, 0},
      {"status unreadable", -1, true, kPrinterNotReady, 0},
      {"offline for a minute", 0x1A, false, kPrinterNotReady, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults.status = c.status;
    faults.fail_status = c.fail;
    const size_t waits = clock_.Waits().size();
    EXPECT_EQ(view.PrinterReadyWait(), c.result);
    EXPECT_EQ(WaitsSince(waits), std::vector<uint32_t>(c.polls, 200));
  }
}

// The ready wait does not change the outcome: a printer that stays offline
// after the restore still gives success.
TEST_F(RestoreFlowTest, SuccessEvenWhenThePrinterStaysNotReady) {
  const std::wstring file = BackupOf(sim::SeededState(27), L"source.BAK");
  OpenViewOn(sim::SeededState(28));
  BrowseTo(file);
  testing::PortFaults faults(host_->record()->pPort);
  faults.status = 0x1A;
  const size_t waits = clock_.Waits().size();
  RestoreAnswering();
  EXPECT_EQ(NewBoxes().back(), testing::kMsgRestoreDone);
  const std::vector<uint32_t> after = WaitsSince(waits);
  ASSERT_GE(after.size(), 300u);
  EXPECT_EQ(std::vector<uint32_t>(after.end() - 300, after.end()), std::vector<uint32_t>(300, 200));
  EXPECT_EQ(Count(hostapi::kMsgRestoreDone), 1u);
}

}  // namespace
}  // namespace kq::view
