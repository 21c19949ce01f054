// A host for the screen under a person's hands: it loads KQUSTGSAV_RST.dll,
// shows the Backup/Restore screen in a real host window and runs the host's
// own message loop, which, like a real host's, never hands a message to the
// dialog manager. It does nothing to the screen itself: a driver outside
// (tests/view/real_input_test.sh) types and clicks through the X server,
// and this program writes what a person would see to a log, one line per
// change, as it happens:
//
//   ready                          the screen is up
//   window L T R B                 the host window on the screen
//   rect ID L T R B                a control of the screen on the screen
//   clipped ID NEED HAVE TEXT      a text wider than its control shows
//   texts checked N                how many texts were measured
//   focus ID | focus none | focus other CLASS
//   view-enabled 0|1               the screen's form
//   enabled ID 0|1                 Backup, Restore, the logo source
//   check ID 0|1                   the two check boxes
//   selection 11024 N
//   dropped 11024 ROWS-SHOWN ITEMS | dropped 11024 0
//   box TEXT | dialog TITLE        a message box of the module, another dialog
//   closed TITLE
//   mouse-up X Y                   a button release taken off the queue
//   held | released                the host's wait for a backup held
//   sync N                         answers the file sync-N in the work folder
//   file NAME SIZE                 at the end: the backup written
//   done
//
// The driver steers it through files in the work folder: "hold" (hold the
// next run's wait until "release" appears), "sync-N", "quit".
//
// The screen starts with the logo box checked (the printer's logo store
// holds a logo) and a remembered backup file, so that every control of the
// form can take the focus.
//
// Usage: real_input_host --module=DLL --languages=FOLDER --language=0409
//          --work=FOLDER
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_writer.h"
#include "frame/entry_points.h"
#include "host/plugin_host.h"
#include "hostapi/host_messages.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/profile.h"
#include "platform/program.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "view/settings_file.h"

#undef MessageBox

namespace kq::testing {
namespace {

namespace ui = platform::ui;

constexpr int32_t kViewId = 9;
constexpr int kLogoCheck = 11002;
constexpr int kLogoSource = 11024;
constexpr int kSettingsCheck = 11004;
constexpr int kBackup = 5004;
constexpr int kRestore = 11009;
// The controls a person sees, in template order.
constexpr int kShownControls[] = {11010, 11017, 11002, 11024, 11004, 5004, 11011,
                                  11013, 11005, 11006, 11014, 11018, 11009};
constexpr wchar_t kBoxCaption[] = L"KQ-v42 Utility";
constexpr int32_t kLogoItem = 0x10002;
constexpr UINT kPollMs = 20;

struct Options {
  std::wstring module, languages, work;
  int32_t language = 0x0409;
};

std::optional<Options> Parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (args[i].rfind("--", 0) != 0 || eq == std::string::npos) return std::nullopt;
    const std::string key = args[i].substr(2, eq - 2);
    const std::wstring value = platform::Utf8ToWide(args[i].substr(eq + 1));
    if (key == "module") o.module = value;
    else if (key == "languages") o.languages = value;
    else if (key == "work") o.work = value;
    else if (key == "language") o.language = static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 16));
    else return std::nullopt;
  }
  if (o.module.empty() || o.languages.empty() || o.work.empty()) return std::nullopt;
  return o;
}

FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Utf8(const std::wstring& text) {
  std::string out = platform::WideToUtf8(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

// The width `text` takes in `hwnd`'s font, without mnemonic marks.
int TextWidth(HWND hwnd, std::wstring text) {
  std::wstring plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    plain.push_back(text[i]);
  }
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, plain.c_str(), static_cast<int>(plain.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

class Host {
 public:
  explicit Host(Options o) : o_(std::move(o)) {}

  int Run() {
    std::string error;
    if (!SetUp(&error)) {
      Log("error " + error);
      return 1;
    }
    library_ = platform::Library::Load(o_.module);
    if (!library_) {
      Log("error cannot load the module");
      return 1;
    }
    auto* initialize = library_->Function<frame::FormViewInitializeFn>("FORMVIEWDLL_Initialize");
    auto* change = library_->Function<frame::FormViewChangeMenuStateFn>("FORMVIEWDLL_ChangeMenuState");
    auto* finalize = library_->Function<frame::FormViewFinalizeFn>("FORMVIEWDLL_Finalize");
    if (initialize == nullptr || change == nullptr || finalize == nullptr) {
      Log("error the module lacks an entry point");
      return 1;
    }
    if (initialize(host_->host_handle(), host_->parent_handle(), host_->record()) != 0 ||
        change(2) != 1) {
      Log("error the screen cannot be shown");
      return 1;
    }
    main_ = static_cast<HWND>(host_->host_handle());
    view_ = GetDlgItem(static_cast<HWND>(host_->parent_handle()), kViewId);
    if (view_ == nullptr) {
      Log("error no view");
      return 1;
    }
    SetForegroundWindow(main_);
    SetActiveWindow(main_);
    CheckTexts();
    RECT r{};
    GetWindowRect(main_, &r);
    Log("window " + RectText(r));
    for (int id : kShownControls) {
      GetWindowRect(GetDlgItem(view_, id), &r);
      Log("rect " + std::to_string(id) + " " + RectText(r));
    }
    self_ = this;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, &MouseHook, nullptr, GetCurrentThreadId());
    timer_ = SetTimer(nullptr, 0, kPollMs, &Tick);
    Poll();
    Log("ready");

    // The host's own loop: no IsDialogMessage for the plug-in's form.
    ui::GetBackend().WaitDispatching([this] { return quit_; });

    KillTimer(nullptr, timer_);
    UnhookWindowsHookEx(hook_);
    change(1);
    const int32_t finalized = finalize();
    Log("finalized " + std::to_string(finalized));
    host_->WaitIdle();
    uint64_t size = 0;
    if (platform::Files().GetSize(Work(L"KQ-v42.BAK"), &size)) {
      Log("file KQ-v42.BAK " + std::to_string(size));
    }
    library_->Release();
    host_.reset();
    Log("done");
    return 0;
  }

 private:
  std::wstring Work(const std::wstring& name) const { return platform::JoinPath(o_.work, name); }

  bool SetUp(std::string* error) {
    platform::FileSystem& files = platform::Files();
    const std::wstring settings = Work(L"settings");
    if (!files.IsDirectory(settings) && !files.CreateDirectory(settings)) {
      *error = "cannot make the settings folder";
      return false;
    }
    const std::wstring printer = Work(L"printer.json");
    if (!sim::SaveState(printer, sim::SeededState(3), error)) return false;
    sim::SetEmbeddedRestartMs(100);

    host::PluginHostSettings s;
    s.language_id = o_.language;
    s.language_folder = o_.languages;
    s.settings_folder = settings;
    s.port_name = L"sim:" + printer;
    host_ = host::PluginHost::Create(s, error);
    if (!host_) return false;
    host_->ConnectPrinter();

    // A backup the screen remembers: Restore can take the focus.
    const std::wstring seed = Work(L"seed.BAK");
    if (backup::WriteBackup(seed, host_->record(), L"KQ-v42", L"", 2, 1, nullptr) != 0) {
      *error = "cannot write the remembered backup";
      return false;
    }
    host_->port_object().Close();
    host_->ConnectPrinter();
    const std::wstring port = view::NormalizePort(s.port_name);
    const std::wstring ini = view::SettingsFilePath(settings);
    platform::ProfileWriteString(ini, view::kPortListSection, view::kPortKey, port);
    platform::ProfileWriteString(ini, view::SectionOf(port), view::kRestoreFileKey, seed);

    // The printer's logo store holds a logo: the logo box starts checked.
    std::vector<uint8_t> logo(48, 0);
    logo[44] = 1;
    host_->PutDataItem(kLogoItem, logo);

    // The progress window opens at the top left: the host window keeps
    // clear of it, as the screen must stay in sight during a run.
    observer_.host = this;
    host_->SetObserver(&observer_);
    HWND main = static_cast<HWND>(host_->host_handle());
    RECT r{};
    GetWindowRect(main, &r);
    MoveWindow(main, 0, 500, r.right - r.left, r.bottom - r.top, TRUE);
    return true;
  }

  // Every text of the form against the room its control gives it.
  void CheckTexts() {
    int checked = 0;
    for (int id : kShownControls) {
      HWND control = GetDlgItem(view_, id);
      if (control == nullptr || !IsWindowVisible(control)) continue;
      RECT client{};
      GetClientRect(control, &client);
      const int width = client.right;
      const std::wstring cls = ClassOf(control);
      const LONG style = GetWindowLongW(control, GWL_STYLE);
      std::vector<std::wstring> texts;
      int room = width;
      if (cls == L"ComboBox") {
        const int count = static_cast<int>(SendMessageW(control, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
          wchar_t item[256] = {};
          SendMessageW(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
          texts.push_back(item);
        }
        room = width - GetSystemMetrics(SM_CXVSCROLL) - 6;
      } else if (cls == L"Button") {
        const LONG kind = style & BS_TYPEMASK;
        if (kind == BS_GROUPBOX) room = width - 16;
        else if (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX) room = width - GetSystemMetrics(SM_CXMENUCHECK) - 4;
        else room = width - 8;
        texts.push_back(TextOf(control));
      } else if (cls == L"Static" && id != 11018) {
        texts.push_back(TextOf(control));
      }
      for (const std::wstring& text : texts) {
        if (text.empty()) continue;
        ++checked;
        const int need = TextWidth(control, text);
        if (need > room) {
          Log("clipped " + std::to_string(id) + " " + std::to_string(need) + " " +
              std::to_string(room) + " " + Utf8(text));
        }
      }
    }
    Log("texts checked " + std::to_string(checked));
  }

  void Change(const std::string& key, const std::string& value) {
    auto& last = state_[key];
    if (last == value) return;
    last = value;
    Log(key + (value.empty() ? "" : " " + value));
  }

  std::string FocusText() {
    HWND focus = GetFocus();
    if (focus == nullptr) return "none";
    if (IsChild(view_, focus) && GetParent(focus) == view_) return std::to_string(GetDlgCtrlID(focus));
    if (IsChild(view_, focus)) return std::to_string(GetDlgCtrlID(GetParent(focus)));
    if (focus == view_) return "view";
    return "other " + Utf8(ClassOf(focus));
  }

  static BOOL CALLBACK Collect(HWND hwnd, LPARAM context) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
      reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    }
    return TRUE;
  }

  void PollDialogs() {
    std::vector<HWND> shown;
    EnumWindows(&Collect, reinterpret_cast<LPARAM>(&shown));
    std::map<HWND, std::wstring> now;
    for (HWND dialog : shown) {
      const std::wstring title = TextOf(dialog);
      now[dialog] = title;
      if (dialogs_.count(dialog) != 0) continue;
      if (title == kBoxCaption) {
        Log("box " + Utf8(TextOf(GetDlgItem(dialog, 0xFFFF))));
      } else {
        Log("dialog " + Utf8(title));
      }
    }
    for (const auto& [dialog, title] : dialogs_) {
      if (now.count(dialog) == 0) Log("closed " + Utf8(title));
    }
    dialogs_ = std::move(now);
  }

  void Poll() {
    PollDialogs();
    Change("focus", FocusText());
    Change("view-enabled", IsWindowEnabled(view_) ? "1" : "0");
    for (int id : {kBackup, kRestore, kLogoSource}) {
      Change("enabled " + std::to_string(id), IsWindowEnabled(GetDlgItem(view_, id)) ? "1" : "0");
    }
    for (int id : {kLogoCheck, kSettingsCheck}) {
      Change("check " + std::to_string(id),
             std::to_string(SendMessageW(GetDlgItem(view_, id), BM_GETCHECK, 0, 0)));
    }
    HWND combo = GetDlgItem(view_, kLogoSource);
    Change("selection 11024", std::to_string(SendMessageW(combo, CB_GETCURSEL, 0, 0)));
    std::string dropped = "0";
    if (SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) {
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      RECT list{};
      if (GetComboBoxInfo(combo, &info) && info.hwndList != nullptr &&
          GetClientRect(info.hwndList, &list)) {
        const int item = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        dropped = std::to_string(item > 0 ? list.bottom / item : 0) + " " + std::to_string(count);
      }
    }
    Change("dropped 11024", dropped);

    platform::FileSystem& files = platform::Files();
    for (int n = 0; n < 100; ++n) {
      const std::wstring sync = Work(L"sync-" + std::to_wstring(n));
      if (files.Exists(sync)) {
        files.Delete(sync);
        Log("sync " + std::to_string(n));
      }
    }
    if (files.Exists(Work(L"quit"))) quit_ = true;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (self_ != nullptr) self_->Poll();
  }

  static LRESULT CALLBACK MouseHook(int code, WPARAM removed, LPARAM lparam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && removed == PM_REMOVE && msg != nullptr &&
        msg->message == WM_LBUTTONUP) {
      Log("mouse-up " + std::to_string(msg->pt.x) + " " + std::to_string(msg->pt.y));
    }
    return CallNextHookEx(nullptr, code, removed, lparam);
  }

  // Holds the host's wait for a worker while "hold" was asked for: the
  // screen is then in the middle of a run, and the host takes messages.
  void OnWaitBegins() {
    platform::FileSystem& files = platform::Files();
    if (!files.Exists(Work(L"hold"))) return;
    files.Delete(Work(L"hold"));
    Poll();
    Log("held");
    ui::GetBackend().WaitDispatching([&] { return files.Exists(Work(L"release")) || quit_; });
    files.Delete(Work(L"release"));
    Log("released");
  }

  struct Observer : host::PluginHostObserver {
    Host* host = nullptr;
    void OnHostMessage(const host::HostMessage& m) override {
      if (m.message == hostapi::kMsgWaitWorker) host->OnWaitBegins();
    }
  };

  static inline Host* self_ = nullptr;
  Options o_;
  Observer observer_;
  std::unique_ptr<host::PluginHost> host_;
  std::unique_ptr<platform::Library> library_;
  HWND main_ = nullptr;
  HWND view_ = nullptr;
  HHOOK hook_ = nullptr;
  UINT_PTR timer_ = 0;
  bool quit_ = false;
  std::map<std::string, std::string> state_;
  std::map<HWND, std::wstring> dialogs_;
};

}  // namespace
}  // namespace kq::testing

int main(int argc, char** argv) {
  const std::optional<kq::testing::Options> options =
      kq::testing::Parse(kq::platform::ProgramArguments(argc, argv));
  if (!options) {
    std::fprintf(stderr, "usage: real_input_host --module=DLL --languages=FOLDER --language=0409 "
                         "--work=FOLDER\n");
    return 2;
  }
  const std::wstring log = kq::platform::JoinPath(options->work, L"host.log");
  kq::testing::g_log = _wfopen(log.c_str(), L"wb");
  if (kq::testing::g_log == nullptr) return 2;
  int code = 1;
  {
    kq::testing::Host host(*options);
    code = host.Run();
  }
  std::fclose(kq::testing::g_log);
  return code;
}
