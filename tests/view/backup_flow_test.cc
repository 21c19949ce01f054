// The Backup command end to end: the view on a host whose printer is an
// embedded simulated printer, the writer on the runner's worker thread, the
// backup file, the settings file and what the user is shown.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_file.h"
#include "hostapi/host_messages.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/faults.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/view/view_fixture.h"

namespace kq::view {
namespace {

namespace ui = platform::ui;
using testing::Bytes;

class BackupFlowTest : public testing::ViewTest {
 protected:
  std::wstring Doc(const std::wstring& name) const {
    return documents_ + platform::PathSeparator() + name;
  }
  backup::Header HeaderOf(const std::wstring& path) {
    backup::HeaderBytes bytes{};
    EXPECT_EQ(backup::ReadHeader(path, &bytes), 0);
    return backup::DecodeHeader(bytes);
  }
  size_t Count(uint32_t message) {
    size_t n = 0;
    for (uint32_t m : HostMessages()) n += m == message ? 1 : 0;
    return n;
  }
  std::vector<uintptr_t> ProgressValues() const {
    std::vector<uintptr_t> values;
    for (const host::HostMessage& m : host_->Messages()) {
      if (m.window == host::HostWindowKind::kProgress) values.push_back(m.wparam);
    }
    return values;
  }
  // The modal driver that accepts whatever the logo dialog proposes.
  void AcceptLogoDialog() {
    backend_.SetModalDriver([this](ui::Window& dialog) {
      ++logo_dialogs_;
      backend_.Click(*dialog.Child(1));
    });
  }
  int logo_dialogs_ = 0;
};

TEST_F(BackupFlowTest, SettingsBackupBecomesTheRestoreFile) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(1));
  ASSERT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kUnchecked);  // no logo data in the printer
  BackupTo(Doc(L"KQ-v42.BAK"));

  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgBackupDone}));
  EXPECT_EQ(logo_dialogs_, 0);
  const std::vector<ui::FileDialogRecord> dialogs = backend_.FileDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].spec.open);
  EXPECT_EQ(dialogs[0].spec.file_name, L"KQ-v42.BAK");
  EXPECT_EQ(dialogs[0].spec.filter, L"Backup File(*.BAK)|*.BAK||");
  EXPECT_EQ(dialogs[0].spec.default_ext, L"*.BAK");
  EXPECT_EQ(dialogs[0].spec.initial_folder, documents_);
  EXPECT_EQ(dialogs[0].spec.options, ui::kOfnOverwritePrompt | ui::kOfnHideReadOnly |
                                         ui::kOfnPathMustExist | ui::kOfnNoReadOnlyReturn);

  const backup::Header header = HeaderOf(Doc(L"KQ-v42.BAK"));
  EXPECT_EQ(header.model_name, "KQ-v42\r\n");
  EXPECT_EQ(header.logo_kind, 0);
  EXPECT_EQ(header.has_settings, 1);
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), Doc(L"KQ-v42.BAK"));
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"KQ-v42.BAK");
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());
  const std::wstring description = Ctl(kIdcDescription).GetText();
  EXPECT_EQ(description.rfind(L"KQ-v42 ", 0), 0u) << platform::WideToUtf8(description);
  EXPECT_TRUE(description.ends_with(L"\r\n(Printer Settings)"));
  EXPECT_EQ(view.m_bFileLoaded, 1);

  // One run through the host: state, progress window, wait; progress in
  // percent up to 100.
  EXPECT_EQ(Count(hostapi::kMsgHostState), 1u);
  EXPECT_EQ(Count(hostapi::kMsgOpenProgress), 1u);
  EXPECT_EQ(Count(hostapi::kMsgWaitWorker), 1u);
  const std::vector<uintptr_t> progress = ProgressValues();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);
  for (uintptr_t v : progress) EXPECT_LE(v, 100u);

  // The file is one the screen accepts for this printer.
  EXPECT_EQ(view.CheckRestoreFile(nullptr, Doc(L"KQ-v42.BAK"), nullptr), kFileBackup);

  // The next backup proposes the remembered file, where it lies.
  backend_.QueueBoxAnswer(ui::kIdNo);
  backend_.QueueBoxAnswer(ui::kIdYes);
  backend_.QueueFileAnswer(std::nullopt);
  ASSERT_TRUE(Click(kIdcBackup));  // No: nothing
  ASSERT_TRUE(Click(kIdcBackup));  // Yes, then the dialog is cancelled
  ASSERT_EQ(backend_.FileDialogs().size(), 2u);
  EXPECT_EQ(backend_.FileDialogs()[1].spec.file_name, L"KQ-v42.BAK");
  EXPECT_EQ(backend_.FileDialogs()[1].spec.initial_folder, Doc(L"KQ-v42.BAK"));
}

TEST_F(BackupFlowTest, LogoFromTheLogoFileIsBackedUpAndRestored) {
  // Printers restart in real time here; the clock paces the module's waits.
  sim::SetEmbeddedRestartMs(150);
  platform::PacedClock paced;
  platform::ScopedClock scoped(&paced);
  const Bytes logo = testing::SampleLogoFile();
  WriteFileMakingFolders(DefaultLogoPath(), logo);
  AcceptLogoDialog();

  MakeHost(NewPrinter(sim::SeededState(5)));
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  OpenView();
  ASSERT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kChecked);
  BackupTo(Doc(L"logo.BAK"));
  EXPECT_EQ(logo_dialogs_, 1);
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgBackupDone}));
  EXPECT_EQ(view_->m_strLogoFilePath, DefaultLogoPath());
  EXPECT_EQ(view_->m_strLogoFileName, L"v42LOGO.klg");
  const backup::Header header = HeaderOf(Doc(L"logo.BAK"));
  EXPECT_EQ(header.logo_kind, backup::kLogoGraphics);
  EXPECT_EQ(header.logo_size, logo.size() + 10);
  EXPECT_TRUE(Ctl(kIdcDescription).GetText().ends_with(L"(Logo Data,Printer Settings)"));
  CloseView();

  // Restored onto another printer, which then holds the logo and the
  // settings of the first.
  std::shared_ptr<sim::Printer> target;
  MakeHost(NewPrinter(sim::SeededState(6), &target));
  OpenView();
  BrowseTo(Doc(L"logo.BAK"));
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgRestoreDone}));
  const sim::PrinterState after = target->State();
  ASSERT_EQ(after.graphics.size(), 1u);
  EXPECT_EQ(after.graphics.begin()->second, logo);
  EXPECT_TRUE(sim::DiffSettings(after, sim::SeededState(5)).empty());
}

// Nothing the user turns down is written or shown.
TEST_F(BackupFlowTest, TurningDownWritesNothing) {
  WriteFileMakingFolders(DefaultLogoPath(), testing::SampleLogoFile());
  struct Case {
    const char* what;
    int32_t answer;
    bool logo;            // the logo comes from a logo file
    bool cancel_logo;     // the logo dialog is cancelled
    size_t file_dialogs;  // shown
  };
  const Case cases[] = {
      {"No to the question", ui::kIdNo, true, false, 0},
      {"logo dialog cancelled", ui::kIdYes, true, true, 0},
      {"save dialog cancelled", ui::kIdYes, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logo_dialogs_ = 0;
    backend_.SetModalDriver([this, c](ui::Window& dialog) {
      ++logo_dialogs_;
      if (!c.cancel_logo) backend_.Click(*dialog.Child(1));  // else: ended with Cancel
    });
    MakeHost(NewPrinter(sim::SeededState(2)));
    if (c.logo) host_->PutDataItem(kLogoItem, LogoRecord(1));
    OpenView();
    const std::string ini = IniBytes();
    const size_t dialogs = FileDialogCount();
    NewBoxes();
    backend_.QueueBoxAnswer(c.answer);
    ASSERT_TRUE(Click(kIdcBackup));
    EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgBackupQuestion}));
    EXPECT_EQ(logo_dialogs_, c.answer == ui::kIdYes && c.logo ? 1 : 0);
    EXPECT_EQ(FileDialogCount() - dialogs, c.file_dialogs);
    EXPECT_EQ(IniBytes(), ini);
    EXPECT_TRUE(platform::ListFolder(documents_).empty());
    EXPECT_EQ(Count(hostapi::kMsgHostState), 0u);
    EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"");
    EXPECT_FALSE(Ctl(kIdcRestore).IsEnabled());
    CloseView();
  }
}

TEST_F(BackupFlowTest, FailedBackupKeepsTheRememberedFileAndTheOldBackup) {
  std::shared_ptr<sim::Printer> printer;
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(3), &printer);
  BackupTo(Doc(L"keep.BAK"));
  ASSERT_EQ(NewBoxes().back(), testing::kMsgBackupDone);
  const std::string old_backup = ReadBytes(Doc(L"keep.BAK"));
  const std::string ini = IniBytes();
  const std::wstring description = Ctl(kIdcDescription).GetText();

  sim::Faults faults;
  faults.refuse_connections = true;
  printer->SetFaults(faults);
  BackupTo(Doc(L"keep.BAK"));  // over the old one
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgBackupFailed}));
  EXPECT_EQ(ReadBytes(Doc(L"keep.BAK")), old_backup);
  EXPECT_EQ(platform::ListFolder(documents_), (std::vector<std::wstring>{L"keep.BAK"}));
  EXPECT_EQ(IniBytes(), ini);
  EXPECT_EQ(view.m_strRestorePath, Doc(L"keep.BAK"));
  EXPECT_EQ(view.m_strRestoreName, L"keep.BAK");
  EXPECT_EQ(Ctl(kIdcDescription).GetText(), description);
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());

  // A failed backup into a new file leaves no file and the old one current.
  BackupTo(Doc(L"other.BAK"));
  EXPECT_EQ(NewBoxes().back(), testing::kMsgBackupFailed);
  EXPECT_FALSE(platform::Files().Exists(Doc(L"other.BAK")));
  EXPECT_EQ(view.m_strRestorePath, Doc(L"keep.BAK"));
  EXPECT_EQ(view.m_strRestoreName, L"keep.BAK");
}

// When the host's hold on the printer cannot be released, the chosen file
// is not written and does not become the restore file the screen does not
// show.
TEST_F(BackupFlowTest, CloseFailingKeepsThePreviousRestoreFile) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(4));
  BackupTo(Doc(L"first.BAK"));
  ASSERT_EQ(NewBoxes().back(), testing::kMsgBackupDone);
  const size_t runs = Count(hostapi::kMsgHostState);

  testing::PortFaults faults(host_->record()->pPort);
  faults.close_result = -1;
  BackupTo(Doc(L"second.BAK"));
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgBackupQuestion}));
  EXPECT_EQ(Count(hostapi::kMsgHostState), runs);
  EXPECT_FALSE(platform::Files().Exists(Doc(L"second.BAK")));
  EXPECT_EQ(view.m_strRestorePath, Doc(L"first.BAK"));
  EXPECT_EQ(view.m_strRestoreName, L"first.BAK");
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"first.BAK");

  // Restore then works on the file the screen shows.
  faults.close_result = 0;
  RestoreAnswering();
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgRestoreQuestion, testing::kMsgRestoreDone}));
}

TEST_F(BackupFlowTest, UnreachablePrinterAfterTheRunSaysSoOnce) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(7));
  BackupTo(Doc(L"old.BAK"));
  ASSERT_EQ(NewBoxes().back(), testing::kMsgBackupDone);
  const std::string ini = IniBytes();
  testing::PortFaults faults(host_->record()->pPort);

  // The write succeeds, the reconnection does not: only the reconnection's
  // message; the settings file keeps the old file, the view the new path.
  {
    testing::FailReconnectionAfterRun fail(*host_, faults);
    BackupTo(Doc(L"new.BAK"));
  }
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgUnreachable}));
  EXPECT_TRUE(platform::Files().Exists(Doc(L"new.BAK")));
  EXPECT_EQ(IniBytes(), ini);
  EXPECT_EQ(view.m_strRestorePath, Doc(L"new.BAK"));

  // The write fails too: the path of the file that was not written is
  // dropped.
  BackupTo(Doc(L"never.BAK"));
  EXPECT_EQ(NewBoxes(),
            (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgUnreachable}));
  EXPECT_FALSE(platform::Files().Exists(Doc(L"never.BAK")));
  EXPECT_EQ(view.m_strRestorePath, Doc(L"new.BAK"));
  EXPECT_EQ(IniBytes(), ini);
}

// Without logo-source items the logo source is -1: a checked logo box then
// backs up no logo and asks for no logo file.
TEST_F(BackupFlowTest, LogoSourceWithoutItemsBacksUpNoLogo) {
  UseLanguageFile([](std::string& text) {
    ReplaceLine(text, "IDC_COMBO_LOGOSOURCE_11024=", "");
    ReplaceLine(text, "IDC_COMBO_LOGOSOURCE_11024=", "");
  });
  AcceptLogoDialog();
  MakeHost(NewPrinter(sim::SeededState(8)));
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  OpenView();
  ASSERT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kChecked);
  BackupTo(Doc(L"nologo.BAK"));
  EXPECT_EQ(logo_dialogs_, 0);
  EXPECT_EQ(HeaderOf(Doc(L"nologo.BAK")).logo_kind, 0);
}

// Runs `during` on the user-interface thread while the host waits for the
// worker (inside 1125), where the host dispatches what the user does.
class DuringTheRun : public host::PluginHostObserver {
 public:
  DuringTheRun(host::PluginHost& host, std::function<void()> during)
      : host_(host), during_(std::move(during)) {
    host_.SetObserver(this);
  }
  ~DuringTheRun() override { host_.SetObserver(nullptr); }
  DuringTheRun(const DuringTheRun&) = delete;
  DuringTheRun& operator=(const DuringTheRun&) = delete;
  void OnHostMessage(const host::HostMessage& m) override {
    if (m.window == host::HostWindowKind::kMain && m.message == hostapi::kMsgWaitWorker) during_();
  }

 private:
  host::PluginHost& host_;
  std::function<void()> during_;
};

// From the start of a command until its result box is closed the view is
// disabled and no second command starts, even one whose click reaches the
// view while the host dispatches (a click on Restore used to check the file
// against a printer the run held, and say "This file is not supported.").
TEST_F(BackupFlowTest, ViewIsHeldFromTheStartOfACommandToItsResultBox) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(4));
  BackupTo(Doc(L"first.BAK"));  // Restore now has a file
  ASSERT_TRUE(Ctl(kIdcRestore).IsEnabled());
  NewBoxes();
  Ctl(kIdcBackup).SetFocus();

  bool held = false;
  std::vector<int32_t> enabled_during;
  DuringTheRun run(*host_, [&] {
    held = !view.GetWindow()->IsEnabled();
    for (int32_t id : {kIdcLogoCheck, kIdcSettingsCheck, kIdcBackup, kIdcBrowse, kIdcRestore}) {
      if (Ctl(id).IsEnabled()) enabled_during.push_back(id);
    }
    // The user's click cannot reach a disabled control; a click that
    // reaches the view all the same starts nothing.
    EXPECT_FALSE(backend_.Click(Ctl(kIdcRestore)));
    view.GetWindow()->Send(ui::kWmCommand, (ui::kBnClicked << 16) | kIdcRestore,
                           reinterpret_cast<intptr_t>(Ctl(kIdcRestore).NativeHandle()));
    view.GetWindow()->Send(ui::kWmCommand, (ui::kBnClicked << 16) | kIdcSettingsCheck,
                           reinterpret_cast<intptr_t>(Ctl(kIdcSettingsCheck).NativeHandle()));
  });
  size_t dialogs_before = FileDialogCount();
  BackupTo(Doc(L"second.BAK"));

  EXPECT_TRUE(held);
  EXPECT_TRUE(enabled_during.empty());
  EXPECT_EQ(FileDialogCount(), dialogs_before + 1);  // the save dialog alone
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgBackupQuestion, testing::kMsgBackupDone}));
  EXPECT_EQ(view.m_nSettingsCheck, 1);
  // Afterwards the controls are as the command left them, the focus back.
  EXPECT_TRUE(view.GetWindow()->IsEnabled());
  for (int32_t id : {kIdcLogoCheck, kIdcSettingsCheck, kIdcBackup, kIdcBrowse, kIdcRestore}) {
    EXPECT_TRUE(Ctl(id).IsEnabled()) << id;
  }
  EXPECT_FALSE(Ctl(kIdcLogoSource).IsEnabled());  // the logo box is clear
  EXPECT_EQ(backend_.Focus(), &Ctl(kIdcBackup));
  EXPECT_EQ(view.m_strRestorePath, Doc(L"second.BAK"));
}

// A Restore that the Backup command enables is enabled once the command
// ends, though the controls were held meanwhile.
TEST_F(BackupFlowTest, ControlEnabledDuringTheCommandIsEnabledAfterIt) {
  CSTGSAV_RSTView& view = OpenViewOn(sim::SeededState(5));
  ASSERT_FALSE(Ctl(kIdcRestore).IsEnabled());  // no remembered file
  bool restore_enabled_in_box = true;
  backend_.QueueBoxAnswer(ui::kIdYes);
  backend_.QueueFileAnswer(Doc(L"new.BAK"));
  DuringTheRun run(*host_, [&] { restore_enabled_in_box = Ctl(kIdcRestore).IsEnabled(); });
  ASSERT_TRUE(Click(kIdcBackup));
  EXPECT_FALSE(restore_enabled_in_box);
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_EQ(view.m_bFileLoaded, 1);
}

// A host that destroys the screen's window while the run is on (its window
// closed meanwhile) gets its answer after the run: the view lives on until
// its command has ended, and the worker never writes into a freed view.
TEST_F(BackupFlowTest, WindowDestroyedDuringTheRunKeepsTheViewUntilTheCommandEnds) {
  OpenViewOn(sim::SeededState(6));
  ui::Window& backup = Ctl(kIdcBackup);
  CSTGSAV_RSTView* view = view_.release();  // owned by its window from now on
  view->m_bAutoDelete = 1;
  bool window_gone = false;
  DuringTheRun run(*host_, [&] {
    backend_.DestroyWindow(view->GetWindow());
    window_gone = view->GetWindow() == nullptr;
  });
  backend_.QueueBoxAnswer(ui::kIdYes);
  backend_.QueueFileAnswer(Doc(L"late.BAK"));
  ASSERT_TRUE(backend_.Click(backup));
  EXPECT_TRUE(window_gone);
  // The run ended as it would have: the file is written and reported.
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgBackupQuestion,
                                                   testing::kMsgBackupDone}));
  EXPECT_EQ(HeaderOf(Doc(L"late.BAK")).has_settings, 1);
}

// A host that finalises the module while a backup runs (its window closed
// meanwhile) gets the answer once the worker has ended, never while the
// worker still uses the printer and the record; the command then ends as it
// would have.
TEST_F(BackupFlowTest, FinalizeDuringTheRunAnswersOnceTheWorkerHasEnded) {
  OpenViewOn(sim::SeededState(7));
  ui::Window& backup = Ctl(kIdcBackup);
  CSTGSAV_RSTView* view = view_.release();  // the controller's from now on
  view->m_bAutoDelete = 1;
  ctrl_.m_arrViews.push_back(view);
  ctrl_.m_nActiveView = 0;
  ctrl_.m_bInitialized = 1;
  int32_t finalized = -100;
  bool worker_ended = false;
  DuringTheRun run(*host_, [&] {
    finalized = ctrl_.Finalize();
    platform::Thread* worker = view->m_comm.m_thread.get();
    worker_ended = worker != nullptr && worker->Wait(0) == platform::WaitResult::kSignalled;
  });
  backend_.QueueBoxAnswer(ui::kIdYes);
  backend_.QueueFileAnswer(Doc(L"final.BAK"));
  ASSERT_TRUE(backend_.Click(backup));
  EXPECT_EQ(finalized, 0);
  EXPECT_TRUE(worker_ended);
  EXPECT_TRUE(ctrl_.m_arrViews.empty());
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{testing::kMsgBackupQuestion,
                                                   testing::kMsgBackupDone}));
  EXPECT_EQ(HeaderOf(Doc(L"final.BAK")).has_settings, 1);
}

}  // namespace
}  // namespace kq::view
