// The module in real windows, driven as a user drives it: a small Windows
// host that loads KQUSTGSAV_RST.dll by its path, hands it a real top-level
// host window, shows its Backup/Restore screen, makes a backup through the
// screen's controls (logo check box, logo source box, Backup, the question,
// the logo file dialog with its Browse, the save dialog, the result box),
// then a restore of that backup the same way onto a second printer (Browse,
// Restore, the question, the result box), taking pictures of the windows on
// the way. A second thread plays the user (tests/view/screen_user.h) while
// the user-interface thread runs the host's message loop and the module's
// commands.
//
// Like a real host it publishes nothing to the module: the module runs on
// its own platform (its window back end, the system clock, the system's
// files) and meets the host only through the host record, the printer port
// object and the windows. The printers are simulated inside this program
// ("sim:" ports) and restart in 150 ms, so the restore's mandated waits are
// real waits of a few seconds.
//
// Usage: real_window_host --module=KQUSTGSAV_RST.dll --languages=FOLDER
//          --language=0409 --screenshots=FOLDER
// Exit code 0 when the backup file was written and reads back sound, the
// restore reported success, the second printer holds the first one's
// settings and logo, and every picture was written; 1 otherwise (each
// failed check is named on standard output).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_file.h"
#include "frame/entry_points.h"
#include "host/plugin_host.h"
#include "hostapi/host_messages.h"
#include "lang/lang_res_mgr.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/program.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/screen.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/view/screen_user.h"

namespace kq::testing {
namespace {

namespace ui = platform::ui;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Control identifiers of the Backup/Restore view and the logo file dialog.
constexpr int32_t kViewId = 9;
constexpr int32_t kIdcBackup = 5004;
constexpr int32_t kIdcLogoCheck = 11002;
constexpr int32_t kIdcLogoSource = 11024;
constexpr int32_t kIdcFileName = 11005;
constexpr int32_t kIdcBrowse = 11006;
constexpr int32_t kIdcRestore = 11009;
constexpr int32_t kIdcDescription = 11018;
constexpr int32_t kIdcLogoFileName = 11020;
constexpr int32_t kIdcLogoBrowse = 11021;
// Buttons of dialogs and message boxes.
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdYes = 6;

constexpr wchar_t kBoxCaption[] = L"KQ-v42 Utility";
constexpr wchar_t kProposedBackupName[] = L"KQ-v42.BAK";
constexpr uint32_t kRestartMs = 150;
// How long the user waits for any one window or state; the restore, which
// the user waits for in one go, takes far less.
constexpr milliseconds kStepLimit{90000};
// The whole run ends the program after this, whatever hangs.
constexpr std::chrono::seconds kRunLimit{270};

// The pictures a run takes, by name (NAME.png).
constexpr const wchar_t* kPictures[] = {L"view",         L"backup-question",   L"logo-dialog",
                                        L"backup-done",  L"view-after-backup", L"restore-done",
                                        L"view-after-restore"};

struct Options {
  std::wstring module;
  std::wstring languages;
  int32_t language = 0x0409;
  std::wstring screenshots;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) return std::nullopt;
    const std::string key = a.substr(2, eq - 2);
    const std::wstring value = platform::Utf8ToWide(a.substr(eq + 1));
    if (key == "module") {
      o.module = value;
    } else if (key == "languages") {
      o.languages = value;
    } else if (key == "language") {
      o.language = static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 16));
    } else if (key == "screenshots") {
      o.screenshots = value;
    } else {
      return std::nullopt;
    }
  }
  if (o.module.empty() || o.languages.empty() || o.screenshots.empty()) return std::nullopt;
  return o;
}

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

double Seconds(steady_clock::duration d) {
  return std::chrono::duration_cast<milliseconds>(d).count() / 1000.0;
}

// The texts the module is to show, from the same language file.
struct ExpectedTexts {
  std::wstring ask_backup;      // message 0
  std::wstring backup_done;     // message 3
  std::wstring ask_restore;     // message 5
  std::wstring restore_done;    // message 7
  std::wstring logo_title;      // string 0 of the logo dialog
  std::wstring no_logo_item;    // the second logo source item
};

std::optional<ExpectedTexts> LoadExpectedTexts(const Options& o, std::string* error) {
  lang::CLangResMgr view;
  lang::CLangResMgr logo;
  if (view.FindLanguageFile(o.languages, o.language, o.language) != 2 ||
      logo.FindLanguageFile(o.languages, o.language, o.language) != 2) {
    *error = "no language file " + Utf8(lang::CLangResMgr::LanguageFileName(o.language)) +
             " in " + Utf8(o.languages);
    return std::nullopt;
  }
  view.LoadSection(L"KQUSTGSAV_RST_DLL");
  logo.LoadSection(L"BACKUP_LOGOSELECT_DLG");
  ExpectedTexts t;
  const bool found = view.GetText(view.m_mapMessage, 0, &t.ask_backup) == 0 &&
                     view.GetText(view.m_mapMessage, 3, &t.backup_done) == 0 &&
                     view.GetText(view.m_mapMessage, 5, &t.ask_restore) == 0 &&
                     view.GetText(view.m_mapMessage, 7, &t.restore_done) == 0 &&
                     logo.GetText(logo.m_mapString, 0, &t.logo_title) == 0;
  for (const auto& [id, item] : view.m_mapComboBox) {
    if (id == kIdcLogoSource && item.m_nItemData != 0) t.no_logo_item = item.m_strText;
  }
  if (!found || t.no_logo_item.empty()) {
    *error = "the language file lacks a text the run looks for";
    return std::nullopt;
  }
  return t;
}

// The module's plug-in entry points that a host calls to show its screen.
struct Module {
  std::unique_ptr<platform::Library> library;
  frame::FormViewInitializeFn* Initialize = nullptr;
  frame::FormViewChangeMenuStateFn* ChangeMenuState = nullptr;
  frame::FormViewFinalizeFn* Finalize = nullptr;
};

std::optional<Module> LoadModule(const std::wstring& path, std::string* error) {
  Module m;
  m.library = platform::Library::Load(path);
  if (!m.library) {
    *error = "cannot load " + Utf8(path) + " (error " + std::to_string(platform::GetLastError()) +
             ")";
    return std::nullopt;
  }
  m.Initialize = m.library->Function<frame::FormViewInitializeFn>("FORMVIEWDLL_Initialize");
  m.ChangeMenuState =
      m.library->Function<frame::FormViewChangeMenuStateFn>("FORMVIEWDLL_ChangeMenuState");
  m.Finalize = m.library->Function<frame::FormViewFinalizeFn>("FORMVIEWDLL_Finalize");
  if (m.Initialize == nullptr || m.ChangeMenuState == nullptr || m.Finalize == nullptr) {
    *error = Utf8(path) + " lacks a plug-in entry point";
    return std::nullopt;
  }
  return m;
}

// The outcome of the checks, printed as they are made.
class Checks {
 public:
  void Expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok     " : "FAILED ", what.c_str());
    std::fflush(stdout);
    failed_ = failed_ || !ok;
  }
  void Fail(const std::string& what) { Expect(false, what); }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

class RealWindowRun {
 public:
  explicit RealWindowRun(Options options) : o_(std::move(options)) {}

  int Run() {
    const steady_clock::time_point start = steady_clock::now();
    std::string error;
    if (!SetUp(&error)) {
      checks_.Fail("set-up: " + error);
      return 1;
    }
    std::printf("language %04X, module %s, pictures in %s\n", static_cast<unsigned>(o_.language),
                Utf8(o_.module).c_str(), Utf8(screenshots_).c_str());

    std::optional<Module> module = LoadModule(o_.module, &error);
    if (!module) {
      checks_.Fail(error);
      return 1;
    }
    hostapi::HostRecord* record = host_->record();
    const int32_t initialized = module->Initialize(host_->host_window()->NativeHandle(),
                                                   host_->parent_window()->NativeHandle(), record);
    checks_.Expect(initialized == 0, "FORMVIEWDLL_Initialize -> " + std::to_string(initialized));
    if (initialized != 0) return 1;
    checks_.Expect(module->ChangeMenuState(2) == 1, "the screen is shown");

    const steady_clock::time_point backup_start = steady_clock::now();
    const bool backed_up = Phase("backup", [this] { BackUpThroughTheScreen(); });
    const steady_clock::duration backup_time = steady_clock::now() - backup_start;

    bool restored = false;
    steady_clock::duration restore_time{};
    if (backed_up) {
      // The host switches to the second printer, as after the user picked
      // another printer, and comes back to the screen.
      checks_.Expect(module->ChangeMenuState(1) == 0, "the screen is left");
      host_->port_object().Close();
      checks_.Expect(host_->SetPortName(L"sim:" + printer_b_, &error), "the host takes printer B");
      host_->ConnectPrinter();
      checks_.Expect(module->ChangeMenuState(2) == 1, "the screen is shown again");
      const steady_clock::time_point restore_start = steady_clock::now();
      restored = Phase("restore", [this] { RestoreThroughTheScreen(); });
      restore_time = steady_clock::now() - restore_start;
    }

    module->ChangeMenuState(1);
    checks_.Expect(module->Finalize() == 0, "FORMVIEWDLL_Finalize");
    host_->WaitIdle();
    if (backed_up) CheckBackupFile();
    if (restored) CheckRestore();
    CheckScreenshots();
    module->library->Release();
    host_.reset();

    std::printf("backup %.1f s, restore %.1f s, whole run %.1f s\n", Seconds(backup_time),
                Seconds(restore_time), Seconds(steady_clock::now() - start));
    return checks_.failed() || !backed_up || !restored ? 1 : 0;
  }

 private:
  bool SetUp(std::string* error) {
    if (tmp_.path().empty()) {
      *error = "no temporary folder";
      return false;
    }
    std::optional<ExpectedTexts> texts = LoadExpectedTexts(o_, error);
    if (!texts) return false;
    texts_ = *texts;

    platform::FileSystem& files = platform::Files();
    wchar_t code[8];
    std::swprintf(code, 8, L"%04X", static_cast<unsigned>(o_.language));
    screenshots_ = platform::JoinPath(o_.screenshots, code);
    if ((!files.IsDirectory(o_.screenshots) && !files.CreateDirectory(o_.screenshots)) ||
        (!files.IsDirectory(screenshots_) && !files.CreateDirectory(screenshots_)) ||
        !files.CreateDirectory(tmp_.Join(L"settings")) ||
        !files.CreateDirectory(tmp_.Join(L"Documents"))) {
      *error = "cannot make the folders (error " + std::to_string(platform::GetLastError()) + ")";
      return false;
    }
    // Pictures of an earlier run must not stand in for this run's.
    for (const wchar_t* name : kPictures) {
      if (files.Exists(Picture(name)) && !files.Delete(Picture(name))) {
        *error = "cannot remove " + Utf8(Picture(name));
        return false;
      }
    }
    printer_a_ = tmp_.Join(L"a.json");
    printer_b_ = tmp_.Join(L"b.json");
    logo_file_ = tmp_.Join(L"mylogo.klg");
    backup_file_ = platform::JoinPath(tmp_.Join(L"Documents"), kProposedBackupName);
    state_a_ = sim::SeededState(5);
    const std::vector<uint8_t> logo = SampleLogoFile();
    if (!sim::SaveState(printer_a_, state_a_, error) ||
        !sim::SaveState(printer_b_, sim::FactoryState(), error) ||
        !platform::WriteFileAtomically(logo_file_, std::string(logo.begin(), logo.end()))) {
      if (error->empty()) *error = "cannot write the logo file";
      return false;
    }
    sim::SetEmbeddedRestartMs(kRestartMs);

    host::PluginHostSettings settings;
    settings.language_id = o_.language;
    settings.language_folder = o_.languages;
    settings.settings_folder = tmp_.Join(L"settings");
    settings.port_name = L"sim:" + printer_a_;
    host_ = host::PluginHost::Create(settings, error);
    if (!host_) return false;
    host_->ConnectPrinter();
    return true;
  }

  // Runs `steps` on the user's thread while this thread dispatches, until
  // the steps are done and the command they started has returned. False
  // when a step failed (it is reported; what it left up is dismissed).
  bool Phase(const std::string& name, const std::function<void()>& steps) {
    std::atomic<bool> done{false};
    std::string failure;
    std::thread user([&] {
      try {
        steps();
      } catch (const std::exception& e) {
        failure = e.what();
        user_.DismissAll();
      }
      done = true;
    });
    backend_.WaitDispatching([&] { return done.load(); });
    user.join();
    checks_.Expect(failure.empty(), name + " through the screen" +
                                        (failure.empty() ? std::string() : ": " + failure));
    return failure.empty();
  }

  // The view inside the host's parent window, once it is shown.
  ui::Window& View() {
    ui::Window* view = nullptr;
    user_.AwaitTrue("the view showing", [&] {
      view = host_->parent_window()->Child(kViewId);
      return view != nullptr && view->IsVisible();
    });
    return *view;
  }

  std::wstring Picture(const wchar_t* name) const {
    return platform::JoinPath(screenshots_, std::wstring(name) + L".png");
  }

  // Fails the step when a message box is up that the flow does not expect.
  void NoMessageBox() {
    for (void* native : ui::VisibleTopLevelWindows(ui::kDialogClass)) {
      ui::Window* w = backend_.AdoptNativeWindow(native);
      if (w != nullptr && w->GetText() == kBoxCaption) {
        throw StepFailed("unexpected message box: " + Utf8(user_.BoxText(*w)));
      }
    }
  }

  // Waits for the module's message box, checks its text and answers it
  // with `button`, taking its picture first when `picture` is given.
  void Answer(const std::wstring& text, int32_t button, const wchar_t* picture = nullptr) {
    ui::Window& box = user_.AwaitMessageBox(kBoxCaption);
    const std::wstring shown = user_.BoxText(box);
    if (shown != text) {
      throw StepFailed("the box says \"" + Utf8(shown) + "\", not \"" + Utf8(text) + "\"");
    }
    if (picture != nullptr) user_.Screenshot(box, Picture(picture));
    void* native = box.NativeHandle();
    user_.Click(user_.Control(box, button));
    user_.AwaitGone("the message box", native);
  }

  void BackUpThroughTheScreen() {
    ui::Window& view = View();
    user_.Screenshot(*host_->host_window(), Picture(L"view"));

    // "Stored logo data" on; its source box follows. The user looks at the
    // other source, then takes the logo file again.
    ui::Window& logo_check = user_.Control(view, kIdcLogoCheck);
    ui::Window& source = user_.Control(view, kIdcLogoSource);
    user_.Click(logo_check);
    user_.AwaitTrue("the logo check box checked and its source box enabled", [&] {
      return logo_check.GetCheck() == ui::kChecked && source.IsEnabled();
    });
    user_.SelectComboItem(view, kIdcLogoSource, 1);
    user_.AwaitTrue("the second logo source shown",
                    [&] { return source.GetText() == texts_.no_logo_item; });
    user_.SelectComboItem(view, kIdcLogoSource, 0);

    user_.Click(user_.Control(view, kIdcBackup));
    Answer(texts_.ask_backup, kIdYes, L"backup-question");

    // The logo file dialog: Browse to the logo file, then OK.
    ui::Window& logo = user_.AwaitDialogWith(kIdcLogoBrowse, texts_.logo_title);
    user_.Click(user_.Control(logo, kIdcLogoBrowse));
    ui::Window& open = user_.AwaitFileDialog();
    void* open_native = open.NativeHandle();
    user_.ChooseFile(open, logo_file_);
    user_.AwaitGone("the open dialog", open_native);
    ui::Window& logo_name = user_.Control(logo, kIdcLogoFileName);
    ui::Window& logo_ok = user_.Control(logo, kIdOk);
    user_.AwaitTrue("the logo file named in the dialog, OK enabled", [&] {
      return logo_name.GetText() == platform::NamePart(logo_file_) && logo_ok.IsEnabled();
    });
    user_.Screenshot(logo, Picture(L"logo-dialog"));
    void* logo_native = logo.NativeHandle();
    user_.Click(logo_ok);
    user_.AwaitGone("the logo file dialog", logo_native);

    // The save dialog proposes KQ-v42.BAK; the user keeps the name and
    // picks the folder.
    ui::Window& save = user_.AwaitFileDialog();
    const std::wstring proposed = user_.ProposedFileName(save);
    if (proposed != kProposedBackupName) {
      throw StepFailed("the save dialog proposes \"" + Utf8(proposed) + "\"");
    }
    void* save_native = save.NativeHandle();
    user_.ChooseFile(save, backup_file_);
    user_.AwaitGone("the save dialog", save_native);

    Answer(texts_.backup_done, kIdOk, L"backup-done");
    user_.AwaitTrue("the new backup file loaded in the view", [&] {
      NoMessageBox();
      return user_.Control(view, kIdcFileName).GetText() == kProposedBackupName &&
             user_.Control(view, kIdcRestore).IsEnabled() &&
             !user_.Control(view, kIdcDescription).GetText().empty();
    });
    user_.Screenshot(*host_->host_window(), Picture(L"view-after-backup"));
  }

  void RestoreThroughTheScreen() {
    ui::Window& view = View();
    user_.Click(user_.Control(view, kIdcBrowse));
    ui::Window& open = user_.AwaitFileDialog();
    void* open_native = open.NativeHandle();
    user_.ChooseFile(open, backup_file_);
    user_.AwaitGone("the open dialog", open_native);
    // The file is checked against printer B and loaded without a word.
    user_.AwaitIdle(view);
    NoMessageBox();
    if (user_.Control(view, kIdcFileName).GetText() != kProposedBackupName ||
        !user_.Control(view, kIdcRestore).IsEnabled()) {
      throw StepFailed("the backup file is not loaded for printer B");
    }

    user_.Click(user_.Control(view, kIdcRestore));
    Answer(texts_.ask_restore, kIdYes);
    Answer(texts_.restore_done, kIdOk, L"restore-done");
    user_.Screenshot(*host_->host_window(), Picture(L"view-after-restore"));
  }

  void CheckBackupFile() {
    hostapi::HostRecord* record = host_->record();
    std::wstring identity, checksum;
    const int32_t sound =
        backup::CheckBackupFile(record->pPort, &record->port, &identity, backup_file_, &checksum);
    checks_.Expect(sound == 0, "the backup file reads back sound (check " + std::to_string(sound) +
                                   ")");
    backup::LoadedBackup loaded;
    const int32_t read = backup::ReadBlocks(backup_file_, &loaded);
    std::vector<uint8_t> logo(backup::kDeleteGraphics.begin(), backup::kDeleteGraphics.end());
    const std::vector<uint8_t> sample = SampleLogoFile();
    logo.insert(logo.end(), sample.begin(), sample.end());
    checks_.Expect(read == 0 && loaded.logo_kind == backup::kLogoGraphics && loaded.logo == logo,
                   "the backup holds the chosen logo file");
    checks_.Expect(read == 0 && loaded.has_settings == 1 && !loaded.settings.empty(),
                   "the backup holds the printer settings");
    checksum_ = checksum;
  }

  void CheckRestore() {
    std::vector<uint32_t> numbers;
    for (const host::HostMessage& m : host_->Messages()) numbers.push_back(m.message);
    checks_.Expect(std::count(numbers.begin(), numbers.end(), hostapi::kMsgRestoreDone) == 1,
                   "the host heard once that the restore is done (1226)");
    checks_.Expect(!host_->CloseRequested(), "the host was not asked to close");

    std::string error;
    const std::optional<sim::PrinterState> b = sim::LoadState(printer_b_, &error);
    if (!b) {
      checks_.Fail("printer B's state: " + error);
      return;
    }
    const std::vector<std::string> differences = sim::DiffSettings(state_a_, *b);
    checks_.Expect(differences.empty(),
                   "printer B holds printer A's settings" +
                       (differences.empty() ? std::string() : " (first difference: " +
                                                                  differences.front() + ")"));
    checks_.Expect(b->graphics.size() == 1 && b->graphics.begin()->second == SampleLogoFile(),
                   "printer B holds the logo of the backup");
    std::string ini;
    platform::ReadWholeFile(platform::JoinPath(tmp_.Join(L"settings"), L"KQUSTGSAV_RST.INI"),
                            &ini);
    const std::string line = b->serial_number + "=" + Utf8(checksum_);
    checks_.Expect(!checksum_.empty() && ini.find(line) != std::string::npos,
                   "the settings file remembers the checksum restored to B (" + line + ")");
  }

  void CheckScreenshots() {
    for (const wchar_t* name : kPictures) {
      uint64_t size = 0;
      const std::wstring path = Picture(name);
      checks_.Expect(platform::Files().GetSize(path, &size) && size > 0,
                     "picture " + Utf8(path));
    }
  }

  Options o_;
  Checks checks_;
  ui::Backend& backend_ = ui::GetBackend();
  ScreenUser user_{backend_, kStepLimit};
  platform::TempDir tmp_;
  ExpectedTexts texts_;
  std::wstring screenshots_;
  std::wstring printer_a_, printer_b_, logo_file_, backup_file_;
  sim::PrinterState state_a_;
  std::wstring checksum_;
  std::unique_ptr<host::PluginHost> host_;
};

}  // namespace
}  // namespace kq::testing

int main(int argc, char** argv) {
  const std::optional<kq::testing::Options> options =
      kq::testing::ParseOptions(kq::platform::ProgramArguments(argc, argv));
  if (!options) {
    std::fprintf(stderr,
                 "usage: real_window_host --module=KQUSTGSAV_RST.dll --languages=FOLDER "
                 "--language=0409 --screenshots=FOLDER\n");
    return 2;
  }
  // Whatever hangs (a window nobody answers), the run ends.
  std::atomic<bool> finished{false};
  std::thread watchdog([&finished] {
    const auto end = std::chrono::steady_clock::now() + kq::testing::kRunLimit;
    while (!finished && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!finished) {
      std::printf("FAILED  the run did not end within %lld s\n",
                  static_cast<long long>(kq::testing::kRunLimit.count()));
      std::fflush(stdout);
      std::_Exit(3);
    }
  });
  int code = 1;
  {
    kq::testing::RealWindowRun run(*options);
    code = run.Run();
  }
  finished = true;
  watchdog.join();
  return code;
}
