// The desktop program's own Win32 shell: the main window with its menus,
// the port bar, the pane the module's view lives in and the status line;
// the modal progress window; the message loop. The module is loaded from
// KQUSTGSAV_RST.dll and meets this program only through the host record,
// the printer port object, the data store, the lock and the window
// messages, as in any host.
//
// This file is the program's shell, not part of the window layer: menus,
// the progress bar control and a top-level message loop with dialog
// keyboard navigation are this program's alone, and the module never sees
// them.
#include <windows.h>
#include <commctrl.h>
// The platform layer has a function of this name; the system macro would
// rename it.
#undef GetEnvironmentVariable

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/language_folder.h"
#include "desktop/desktop_options.h"
#include "frame/entry_points.h"
#include "frame/form_view_ctrl.h"
#include "host/data_store.h"
#include "host/discovery.h"
#include "host/port_object.h"
#include "host/record_setup.h"
#include "hostapi/host_messages.h"
#include "hostapi/host_record.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui/backend.h"

#ifndef KQ_BUILD_PLUGIN_DIR
// Without a build setting this is empty, and LoadModule skips empty folders, so a build folder is
// searched only when the build names one.
#define KQ_BUILD_PLUGIN_DIR L""
#endif

namespace kq::desktop {
namespace {

constexpr wchar_t kTitle[] = L"KQ-v42 Backup/Restore";
constexpr wchar_t kMainClass[] = L"KqStgsavMain";
constexpr wchar_t kPaneClass[] = L"KqStgsavPane";
constexpr wchar_t kProgressClass[] = L"KqStgsavProgress";
// Posted to the main window by the network search with its ScanReport.
constexpr UINT kMsgScanDone = WM_APP + 1;

// Controls of the port bar and the status line.
enum : int {
  // Buttons, boxes and menu items of the main window all arrive in the one WM_COMMAND switch of
  // OnMain, which looks at the number alone. Two of them with the same value could not be told
  // apart there.
  kIdcKindLabel = 100,
  kIdcKind = 101,
  kIdcHostLabel = 102,
  kIdcHost = 103,
  kIdcTcpPortLabel = 104,
  kIdcTcpPort = 105,
  kIdcComLabel = 106,
  kIdcCom = 107,
  kIdcBaudLabel = 108,
  kIdcBaud = 109,
  kIdcNetworkLabel = 110,
  kIdcFound = 111,
  kIdcNetwork = 115,
  kIdcSearch = 112,
  kIdcConnect = 113,
  kIdcStatus = 114,
  kIdcPane = 0xE900,
  // Progress window.
  kIdcStep = 201,
  kIdcBar = 202,
  kIdcPercent = 203,
  // Menu commands.
  kIdmExit = 301,
  // English and German must stay neighbours: CheckMenuRadioItem is given the two as the first and
  // last of a range and clears the mark on everything between.
  kIdmEnglish = 302,
  kIdmGerman = 303,
  kIdmAbout = 304,
};

// The size of the module's form in dialog units.
constexpr int kPaneWidthDu = 380;
// Everything below the pane is placed from this height, and the window's client area is computed
// from it in Run, so a change here moves the status line and resizes the window together.
constexpr int kPaneHeightDu = 263;

// The program's own texts, English and German.
struct Texts {
  // The two tables below fill these fields by position. A field added or moved here needs the same
  // change in both tables, or every text after it lands in the wrong field.
  const wchar_t* file;
  const wchar_t* exit;
  const wchar_t* language;
  const wchar_t* help;
  const wchar_t* about;
  const wchar_t* kind;
  const wchar_t* kind_tcp;
  const wchar_t* kind_com;
  const wchar_t* kind_found;
  const wchar_t* host;
  const wchar_t* tcp_port;
  const wchar_t* com;
  const wchar_t* baud;
  const wchar_t* network;
  const wchar_t* search;
  const wchar_t* connect;
  const wchar_t* not_connected;
  // Connect fills the four places in the order port name, model, firmware, serial number. A
  // translation has to keep that order, since the places are not numbered.
  const wchar_t* connected;  // model, firmware, serial, port
  // Takes one argument, the port name.
  const wchar_t* no_answer;
  const wchar_t* backup;
  const wchar_t* restore;
  const wchar_t* progress_title;
  // Shown from the table of the language just chosen, not from that of the running window.
  const wchar_t* restart_note;
  const wchar_t* restored;
  const wchar_t* searching;
  const wchar_t* found_none;
  // Takes one argument, the number of printers as text.
  const wchar_t* found_some;
};

// The letter after & is the Alt key of a text. The menu bar takes F, L and H first, and the port
// bar uses T, S, P, M, D, W, E and C. A port bar letter that a menu title also used would open the
// menu and never reach Mnemonic.
constexpr Texts kEnglishTexts = {
    L"&File", L"E&xit", L"&Language", L"&Help", L"&About...", L"&Type:",
    L"TCP printer", L"COM port", L"Found on the network", L"Ho&st:", L"&Port:", L"CO&M port:",
    L"Spee&d:", L"Net&work:", L"S&earch", L"&Connect", L"Not connected.",
    L"Connected to %ls: %ls, firmware %ls, serial number %ls",
    L"%ls does not answer as a printer; the screen will try again.",
    L"Backup: reading the printer's settings", L"Restore: writing the settings to the printer",
    L"KQ-v42 Backup/Restore - working", L"The language changes at the next start.",
    L"Restored; the printer restarts.", L"Searching the local network...",
    L"No printer found on the local network.", L"Printers found: %ls. Choose one and press Connect."};

// The menu titles take D, S and H here, the port bar A, T, P, M, G, Z, U and V; the same rule of
// no shared letters applies as in the English table.
constexpr Texts kGermanTexts = {
    L"&Datei", L"&Beenden", L"&Sprache", L"&Hilfe", L"\u00dc&ber...", L"&Art:",
    L"TCP-Drucker", L"COM-Anschluss", L"Im Netzwerk gefunden", L"Hos&t:", L"&Port:",
    L"CO&M-Anschluss:", L"&Geschwindigkeit:", L"Net&zwerk:", L"S&uchen", L"&Verbinden",
    L"Nicht verbunden.", L"Verbunden mit %ls: %ls, Firmware %ls, Seriennummer %ls",
    L"%ls antwortet nicht als Drucker; die Maske versucht es erneut.",
    L"Sicherung: Einstellungen des Druckers lesen",
    L"Wiederherstellung: Einstellungen zum Drucker schreiben",
    L"KQ-v42 Backup/Restore - in Arbeit", L"Die Sprache wechselt beim n\u00e4chsten Start.",
    L"Wiederhergestellt; der Drucker startet neu.", L"Lokales Netzwerk wird durchsucht...",
    L"Kein Drucker im lokalen Netzwerk gefunden.",
    L"Gefundene Drucker: %ls. Einen w\u00e4hlen und Verbinden dr\u00fccken."};

// Returns one of two constant tables that live as long as the program, so a caller may keep the
// address, as texts_ does.
const Texts& TextsFor(int32_t language) {
  return language == kGerman ? kGermanTexts : kEnglishTexts;
}

// Handles one or four arguments, the counts the texts use. The number passed must equal the number
// of %ls in the text, because swprintf reads one argument for each of them. With another count the
// text is returned with its places unfilled.
std::wstring Format(const wchar_t* format, const std::vector<std::wstring>& args) {
  wchar_t buffer[1024];
  switch (args.size()) {
    case 1: std::swprintf(buffer, 1024, format, args[0].c_str()); break;
    case 4:
      std::swprintf(buffer, 1024, format, args[0].c_str(), args[1].c_str(), args[2].c_str(),
                    args[3].c_str());
      break;
    default: return format;
  }
  return buffer;
}

// The length leaves out the closing null, but GetWindowTextW writes one, hence the extra character
// that is cut off again: COM3 has length 4, is read into 5 characters and comes back with 4. An
// empty control gives an empty string.
std::wstring ControlText(HWND control) {
  const int n = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(control, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

// The module's entry points that a host calls.
struct Module {
  // The four pointers below lead into this library's code, so they are kept together with it and
  // are of use only while it stays loaded.
  std::unique_ptr<platform::Library> library;
  frame::FormViewInitializeFn* Initialize = nullptr;
  frame::FormViewChangeMenuStateFn* ChangeMenuState = nullptr;
  frame::FormViewFinalizeFn* Finalize = nullptr;
  frame::FormViewGetPluginInfoFn* GetPluginInfo = nullptr;
};

// Tries the program's own folder, then the one in KQ_LIBRARY_PATH, then the build folder. The
// first file that loads is used; one that exists but does not load sends the search on to the next
// folder. The result is either a module with all its entry points or nullptr with an error text.
std::unique_ptr<Module> LoadModule(std::wstring* error) {
  const std::wstring file = L"KQUSTGSAV_RST.dll";
  std::vector<std::wstring> folders;
  folders.push_back(platform::FolderPart(platform::Utf8ToWide(platform::CurrentExecutablePath())));
  std::wstring env;
  // The variable is taken whole as one folder, not split into a list.
  if (platform::GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &env)) folders.push_back(env);
  folders.push_back(KQ_BUILD_PLUGIN_DIR);
  auto m = std::make_unique<Module>();
  for (const std::wstring& folder : folders) {
    if (folder.empty() || !platform::Files().Exists(platform::JoinPath(folder, file))) continue;
    m->library = platform::Library::Load(platform::JoinPath(folder, file));
    if (m->library) break;
  }
  if (!m->library) {
    *error = L"Cannot load " + file + L" (looked beside kqstgsav-gui.exe and in KQ_LIBRARY_PATH).";
    return nullptr;
  }
  m->Initialize = m->library->Function<frame::FormViewInitializeFn>("FORMVIEWDLL_Initialize");
  m->ChangeMenuState =
      m->library->Function<frame::FormViewChangeMenuStateFn>("FORMVIEWDLL_ChangeMenuState");
  m->Finalize = m->library->Function<frame::FormViewFinalizeFn>("FORMVIEWDLL_Finalize");
  m->GetPluginInfo = m->library->Function<frame::FormViewGetPluginInfoFn>("FORMVIEWDLL_GetPluginInfo");
  // Callers use the four pointers without testing them, so a module lacking even one is refused
  // here.
  if (!m->Initialize || !m->ChangeMenuState || !m->Finalize || !m->GetPluginInfo) {
    *error = file + L" lacks a plug-in entry point.";
    return nullptr;
  }
  return m;
}

// Owns the windows, the module and the objects the module works with, and runs the program from
// Run until the window is gone. Its members are used on the thread that called Run; the search
// thread gets copies and answers with a message. Connect starts the module on its first success
// and shows its view, the module then drives runs through messages to OnMain, and FinishModule
// takes it down.
class DesktopHost {
 public:
  DesktopHost(const Options& options, Remembered remembered, int32_t language)
      : options_(options), remembered_(std::move(remembered)), language_(language),
        chosen_language_(language), texts_(&TextsFor(language)), record_(std::make_unique<hostapi::HostRecord>()) {
    // The record starts as zero bytes throughout, so whatever SetUpRecord and Connect do not fill
    // in reads as zero or null in the module.
    std::memset(record_.get(), 0, sizeof *record_);
  }

  int Run(HINSTANCE instance);

 private:
  // Window procedures have no object of their own, so this one finds it through g_host and hands
  // the message to OnMain.
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool SetUpRecord(std::wstring* error);
  void CreateControls();
  HWND AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y,
                  int cx, int cy);
  void ShowKindFields();
  void FillFields(const PortFields& fields);
  PortFields ReadFields() const;
  void Connect();
  void Search();
  void OnScanDone(host::ScanReport* report);
  void About();
  void ChooseLanguage(int32_t language);
  intptr_t OpenProgress();
  void WaitForWorker(const hostapi::WorkerStartRecord* start);
  void CloseProgress();
  bool Mnemonic(wchar_t key);
  void SetStatus(const std::wstring& text) { SetWindowTextW(status_, text.c_str()); }
  void RequestClose();
  void FinishModule();

  Options options_;
  Remembered remembered_;
  int32_t language_;          // the language of this start
  int32_t chosen_language_;   // the one the next start takes (Language menu)
  const Texts* texts_;
  // The module is given this address in Initialize, and the record in turn points to port_, store_
  // and lock_ below. All of them must stay in place until Finalize has been called.
  std::unique_ptr<hostapi::HostRecord> record_;
  host::PortObject port_;
  host::MemoryDataStore store_;
  platform::CriticalSection lock_;
  // Declared after the port, the store and the lock, and so destroyed before them: members go in
  // reverse order.
  std::unique_ptr<Module> module_;
  // True from a successful Initialize until FinishModule, so that later connections reuse the
  // started module and Finalize is not called without a start.
  bool initialized_ = false;
  // True while the module's view is up, that is after ChangeMenuState(2) and until FinishModule.
  // It guards the calls of ChangeMenuState(1), which take the view down.
  bool shown_ = false;
  // True only while WaitForWorker waits for a worker. It makes Connect return at once, makes the
  // host state answer busy, and holds back a close.
  bool running_ = false;
  // Set by RequestClose and acted on in the loop of Run, which may be some time later when a run
  // is under way.
  bool close_pending_ = false;
  HINSTANCE instance_ = nullptr;
  HWND main_ = nullptr;
  HWND pane_ = nullptr;
  HWND status_ = nullptr;
  // Null when no progress window is open; CloseProgress and WaitForWorker test for that.
  HWND progress_ = nullptr;
  HFONT font_ = nullptr;
  std::wstring port_name_;
  // The network search: its thread, and the port names of what it found
  // (the found list's item data are indexes into them).
  std::thread scan_;
  // Set and cleared on the window's thread alone, before the search starts and when its message
  // arrives, so it needs no lock.
  bool scanning_ = false;
  std::vector<std::wstring> found_ports_;
};

// The object MainProc passes messages to. Run sets it before the first window is created and
// clears it at the end, so there can be one running host at a time.
DesktopHost* g_host = nullptr;

// Fills everything in the record that does not depend on the chosen port; the port name and the
// interface kind follow in Connect. It must succeed before the module is started, since the module
// gets its folders, language, port object, store and lock from here.
bool DesktopHost::SetUpRecord(std::wstring* error) {
  hostapi::HostRecord& r = *record_;
  host::SetRecordLanguage(r, language_);
  const std::wstring languages = lang::DefaultLanguageFolder();
  std::wstring settings = platform::FolderPart(RememberedFile());
  // Without a roaming folder the current folder stands in, so the record does not carry an empty
  // path.
  if (settings.empty()) settings = L".";
  if (!host::SetRecordText(r.szLanguageFolder, languages) ||
      !host::SetRecordText(r.szSettingsFolder, settings) ||
      !host::SetRecordText(r.szModelName, L"KQ-v42")) {
    *error = L"The language or settings folder's path is too long.";
    return false;
  }
  r.pPort = port_.port();
  r.pDataStore = store_.store();
  r.pLock = lock_.Native();
  host::EnableAllFilters(r);
  // Put in the store here, before the module is loaded, so that the item is there from the
  // module's first call.
  store_.Put(host::kFilterItemKey, host::DefaultFilterItem());
  return true;
}

// Positions are in dialog units and converted here, so the layout follows the font size. The
// control becomes a child of main_, which must already exist, and for a child window the menu
// argument carries the control's number.
HWND DesktopHost::AddControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x,
                             int y, int cx, int cy) {
  const platform::ui::Rect r = platform::ui::GetBackend().DialogUnitsToPixels(x, y, cx, cy);
  HWND w = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.Width(),
                           r.Height(), main_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                           instance_, nullptr);
  // Without this message a control draws in the old system font and not in the message font chosen
  // in Run.
  SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return w;
}

// The fields of the three printer kinds lie over one another in the same strip, and ShowKindFields
// leaves one set visible. The order of creation is the order in which Tab visits the controls.
void DesktopHost::CreateControls() {
  const Texts& t = *texts_;
  AddControl(L"Static", t.kind, SS_RIGHT, kIdcKindLabel, 4, 6, 30, 10);
  HWND kind = AddControl(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VSCROLL,
                         kIdcKind, 36, 4, 96, 80);
  // The position in this list is the value of PortKind: 0 TCP, 1 COM, 2 found. ReadFields casts
  // the selected index straight to the enum, so both orders must change together.
  for (const wchar_t* item : {t.kind_tcp, t.kind_com, t.kind_found}) {
    SendMessageW(kind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendMessageW(kind, CB_SETCURSEL, 0, 0);
  // TCP printer.
  AddControl(L"Static", t.host, SS_RIGHT, kIdcHostLabel, 136, 6, 28, 10);
  AddControl(L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, kIdcHost, 166, 4,
             96, 12);
  AddControl(L"Static", t.tcp_port, SS_RIGHT, kIdcTcpPortLabel, 264, 6, 24, 10);
  AddControl(L"Edit", L"9100", WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP | WS_GROUP,
             kIdcTcpPort, 290, 4, 32, 12);
  // COM port.
  AddControl(L"Static", t.com, SS_RIGHT, kIdcComLabel, 136, 6, 40, 10);
  HWND com = AddControl(L"ComboBox", L"", CBS_DROPDOWN | WS_TABSTOP | WS_GROUP | WS_VSCROLL,
                        kIdcCom, 178, 4, 50, 100);
  // Fills in COM1 to COM16 as suggestions. The box is of the editable kind, so a higher port can
  // be typed.
  for (int i = 1; i <= 16; ++i) {
    const std::wstring name = L"COM" + std::to_wstring(i);
    SendMessageW(com, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  SendMessageW(com, CB_SETCURSEL, 0, 0);
  AddControl(L"Static", t.baud, SS_RIGHT, kIdcBaudLabel, 230, 6, 40, 10);
  HWND baud = AddControl(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VSCROLL,
                         kIdcBaud, 272, 4, 50, 100);
  for (const std::wstring& speed : ComSpeeds()) {
    SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(speed.c_str()));
  }
  // The -1 starts the search at the top of the list. Selecting by text keeps the default right
  // when speeds are added to ComSpeeds.
  SendMessageW(baud, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"9600"));
  // A printer found on the network.
  AddControl(L"Static", t.network, SS_RIGHT, kIdcNetworkLabel, 134, 6, 34, 10);
  AddControl(L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, kIdcNetwork, 170,
             4, 56, 12);
  AddControl(L"Button", t.search, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, kIdcSearch, 228, 3, 34,
             14);
  AddControl(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VSCROLL, kIdcFound,
             264, 4, 58, 100);
  AddControl(L"Button", t.connect, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, kIdcConnect, 326, 3,
             50, 14);

  const platform::ui::Rect pane =
      platform::ui::GetBackend().DialogUnitsToPixels(0, 20, kPaneWidthDu, kPaneHeightDu);
  // WS_EX_CONTROLPARENT lets Tab go down into the module's controls inside the pane; without it
  // the pane would count as a single control.
  pane_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPaneClass, L"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, pane.left, pane.top,
                          pane.Width(), pane.Height(), main_,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdcPane)), instance_,
                          nullptr);
  // The line starts at 20 + 263 + 1 = 284 and is 11 high, which ends it at 295, the client height
  // Run asks for.
  status_ = AddControl(L"Static", t.not_connected, SS_LEFTNOWORDWRAP | SS_SUNKEN, kIdcStatus, 0,
                       20 + kPaneHeightDu + 1, kPaneWidthDu, 11);
  ShowKindFields();
}

// Hidden fields are passed over by Tab and by Mnemonic, so hiding a set also takes its keys away.
// Their contents stay, and switching back shows them again.
void DesktopHost::ShowKindFields() {
  const LRESULT kind = SendDlgItemMessageW(main_, kIdcKind, CB_GETCURSEL, 0, 0);
  const auto show = [&](std::initializer_list<int> ids, bool on) {
    for (int id : ids) ShowWindow(GetDlgItem(main_, id), on ? SW_SHOW : SW_HIDE);
  };
  show({kIdcHostLabel, kIdcHost, kIdcTcpPortLabel, kIdcTcpPort}, kind == 0);
  show({kIdcComLabel, kIdcCom, kIdcBaudLabel, kIdcBaud}, kind == 1);
  show({kIdcNetworkLabel, kIdcNetwork, kIdcSearch, kIdcFound}, kind == 2);
}

// Gets its fields from FieldsOf, so the kind is TCP or COM here.
void DesktopHost::FillFields(const PortFields& f) {
  SendDlgItemMessageW(main_, kIdcKind, CB_SETCURSEL, static_cast<WPARAM>(f.kind), 0);
  SetDlgItemTextW(main_, kIdcHost, f.host.c_str());
  SetDlgItemTextW(main_, kIdcTcpPort, f.tcp_port.c_str());
  // For a TCP port the COM name is empty, and writing it would wipe the COM1 selected at the
  // start.
  if (f.kind == PortKind::kCom) {
    SetDlgItemTextW(main_, kIdcCom, f.com.c_str());
    SendDlgItemMessageW(main_, kIdcBaud, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(f.baud.c_str()));
  }
  // Needed because a selection made with CB_SETCURSEL sends no CBN_SELCHANGE, the notice that
  // otherwise switches the fields.
  ShowKindFields();
}

// Reads every field whatever the kind is; PortNameOf looks only at those of the selected kind and
// does the checking.
PortFields DesktopHost::ReadFields() const {
  PortFields f;
  f.kind = static_cast<PortKind>(SendDlgItemMessageW(main_, kIdcKind, CB_GETCURSEL, 0, 0));
  f.host = ControlText(GetDlgItem(main_, kIdcHost));
  f.tcp_port = ControlText(GetDlgItem(main_, kIdcTcpPort));
  f.com = ControlText(GetDlgItem(main_, kIdcCom));
  f.baud = ControlText(GetDlgItem(main_, kIdcBaud));
  HWND found = GetDlgItem(main_, kIdcFound);
  const LRESULT index = SendMessageW(found, CB_GETCURSEL, 0, 0);
  // With nothing found yet there is no selection, the name stays empty, and PortNameOf asks the
  // user to search first.
  if (index != CB_ERR) {
    const LRESULT item = SendMessageW(found, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    if (item >= 0 && static_cast<size_t>(item) < found_ports_.size()) {
      f.found = found_ports_[static_cast<size_t>(item)];
    }
  }
  return f;
}

// Takes the view down and closes the old port, records the new name, asks the printer who it is,
// opens the port and puts the view up again. The probe runs on this thread, so the window does not
// react until it has answered or given up. A silent printer does not end the connection attempt:
// the status line says so and the view is shown all the same.
void DesktopHost::Connect() {
  if (running_) return;
  std::string error;
  const std::optional<std::wstring> name = PortNameOf(ReadFields(), &error);
  if (!name) {
    MessageBoxW(main_, platform::Utf8ToWide(error).c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
  // The view goes down before its port is closed, so that it is not showing while the connection
  // under it changes.
  if (shown_) module_->ChangeMenuState(1);
  // The old connection has to be released before the probe, which opens its own: Windows lets a
  // COM port be opened by one holder at a time, and reconnecting to the same port is common.
  port_.Close();
  if (!host::SetRecordText(record_->port.szPortName, *name)) {
    MessageBoxW(main_, L"The port name is too long.", kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  record_->nInterfaceKind = host::InterfaceKindOfPort(*name);
  port_name_ = *name;
  // The printer's identity for the status line, on a connection of its own.
  const host::ProbeResult probe = host::ProbePort(platform::WideToUtf8(*name), 3000);
  if (probe.outcome == host::ProbeOutcome::kPrinter) {
    const host::PrinterIdentity& id = probe.identity;
    SetStatus(Format(texts_->connected,
                     {*name, platform::Utf8ToWide(id.model),
                      platform::Utf8ToWide(id.firmware.value_or("?")),
                      platform::Utf8ToWide(id.serial.value_or("?"))}));
  } else {
    SetStatus(Format(texts_->no_answer, {*name}));
  }
  // A failure here is not reported separately; the view comes up in either case, as it does when
  // the probe got no answer.
  if (port_.SelectPort(&record_->port) == host::kPortOk) port_.Open(0);
  // Saved whether or not the printer answered, so the next start offers the port that was last
  // tried.
  remembered_.port = *name;
  remembered_.language = chosen_language_;
  SaveRemembered(RememberedFile(), remembered_);

  // Only the first connection starts the module. After a failed start the flag is still false, and
  // the next press of Connect tries again.
  if (!initialized_) {
    const int32_t rc = module_->Initialize(main_, pane_, record_.get());
    if (rc != 0) {
      SetCursor(previous);
      MessageBoxW(main_, (L"The module did not start (" + std::to_wstring(rc) + L").").c_str(),
                  kTitle, MB_OK | MB_ICONERROR);
      return;
    }
    initialized_ = true;
  }
  module_->ChangeMenuState(2);
  shown_ = true;
  SetCursor(previous);
}

// Checks the network field on this thread, where a message box can report a mistake, and only then
// starts the thread. Until OnScanDone has run, the button is disabled and a second call returns at
// once.
void DesktopHost::Search() {
  if (scanning_) return;
  std::string error;
  const std::optional<ScanRequest> request =
      ParseScanField(ControlText(GetDlgItem(main_, kIdcNetwork)), &error);
  if (!request) {
    MessageBoxW(main_, platform::Utf8ToWide(error).c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  const host::ExpandedTargets expanded = host::ExpandTargets(request->targets);
  if (expanded.error != host::TargetError::kNone) {
    MessageBoxW(main_, platform::Utf8ToWide(expanded.message).c_str(), kTitle,
                MB_OK | MB_ICONWARNING);
    return;
  }
  SetStatus(texts_->searching);
  EnableWindow(GetDlgItem(main_, kIdcSearch), FALSE);
  scanning_ = true;
  // A std::thread that is still joinable must not be assigned to; that would end the program. The
  // previous search has already posted its report by now, so the wait is short.
  if (scan_.joinable()) scan_.join();
  // The scan runs beside the window, which stays usable; its result comes
  // back as a posted message.
  const std::vector<host::Candidate> candidates =
      host::NetworkCandidates(expanded.addresses, request->port);
  HWND target = main_;
  // The thread captures copies of the candidate list and the window handle and touches no member
  // of this object.
  scan_ = std::thread([candidates, target] {
    auto* report = new host::ScanReport(host::ScanCandidates(candidates, 1000, 64));
    // A successful post hands the report over to OnScanDone. When the post fails, as it does when
    // the window no longer exists, nobody will receive the report and it is deleted here.
    if (!PostMessageW(target, kMsgScanDone, 0, reinterpret_cast<LPARAM>(report))) delete report;
  });
}

// Runs on the window's thread when the report arrives. It takes over the report, which is freed on
// return, and so copies the port names into found_ports_.
void DesktopHost::OnScanDone(host::ScanReport* report) {
  std::unique_ptr<host::ScanReport> owned(report);
  scanning_ = false;
  EnableWindow(GetDlgItem(main_, kIdcSearch), TRUE);
  HWND found = GetDlgItem(main_, kIdcFound);
  SendMessageW(found, CB_RESETCONTENT, 0, 0);
  // Emptied together with the list, because the item data of the entries are indexes into it.
  found_ports_.clear();
  for (const host::FoundPrinter& p : report->printers) {
    found_ports_.push_back(platform::Utf8ToWide(p.where.port));
    const std::string address = p.where.port.substr(p.where.port.find(':') + 1);
    const std::wstring text = platform::Utf8ToWide(p.identity.model + " " + address);
    const LRESULT index =
        SendMessageW(found, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The name was just added, so its index is the size less one: 0 for the first printer.
    SendMessageW(found, CB_SETITEMDATA, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(found_ports_.size() - 1));
  }
  // Selects the first printer, so Connect can be pressed straight away. On an empty list the
  // message fails and nothing is selected.
  SendMessageW(found, CB_SETCURSEL, 0, 0);
  // The list shows whole entries, wider than the box.
  SendMessageW(found, CB_SETDROPPEDWIDTH,
               static_cast<WPARAM>(platform::ui::GetBackend().DialogUnitsToPixels(0, 0, 120, 0).Width()),
               0);
  if (report->printers.empty()) {
    SetStatus(texts_->found_none);
  } else {
    SetStatus(Format(texts_->found_some, {std::to_wstring(report->printers.size())}));
    SetFocus(found);
  }
}

void DesktopHost::About() {
  frame::PluginInfo info{};
  std::wstring text = L"kqstgsav-gui " + platform::Utf8ToWide(KQ_VERSION) +
                      L"\nKQ-v42 settings backup and restore\n\n";
  if (module_->GetPluginInfo(&info) == 0) {
    wchar_t line[160];
    // The version holds two numbers of 16 bits: 0x00010002 is shown as 1.2.
    std::swprintf(line, 160, L"Module KQUSTGSAV_RST.dll: plug-in id 0x%08X, version %u.%u",
                  static_cast<unsigned>(info.nId), static_cast<unsigned>(info.nVersion >> 16),
                  static_cast<unsigned>(info.nVersion & 0xFFFF));
    text += line;
  }
  MessageBoxW(main_, text.c_str(), texts_->about[0] == L'&' ? texts_->about + 1 : texts_->about,
              MB_OK | MB_ICONINFORMATION);
}

void DesktopHost::ChooseLanguage(int32_t language) {
  HMENU menu = GetMenu(main_);
  // The mark is set before the early return below, so the menu agrees with the choice in either
  // case.
  CheckMenuRadioItem(menu, kIdmEnglish, kIdmGerman,
                     language == kGerman ? kIdmGerman : kIdmEnglish, MF_BYCOMMAND);
  if (language == chosen_language_) return;
  chosen_language_ = language;
  remembered_.language = language;
  SaveRemembered(RememberedFile(), remembered_);
  // The module's screen takes its language when it starts, as this window
  // does: both change at the next start.
  if (language != language_) {
    MessageBoxW(main_, TextsFor(language).restart_note, kTitle, MB_OK | MB_ICONINFORMATION);
  }
}

// Returns the window handle for the module, or 0 when the window cannot be created. In that case
// the main window has not been disabled yet and stays usable.
intptr_t DesktopHost::OpenProgress() {
  // A window left from an earlier run is closed first, so there is never more than one and the
  // main window is enabled again.
  CloseProgress();
  const platform::ui::Rect r = platform::ui::GetBackend().DialogUnitsToPixels(0, 0, 220, 58);
  RECT frame = {0, 0, r.Width(), r.Height()};
  // Grows the client rectangle by border and caption. The left and top edges become negative,
  // which is why the size is taken as a difference below.
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION, FALSE, WS_EX_DLGMODALFRAME);
  RECT owner;
  GetWindowRect(main_, &owner);
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  // Centred on the main window: with edges at 100 and 900 and a width of 400, the left edge is
  // (100 + 900 - 400) / 2 = 300, which leaves 200 on each side.
  progress_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, texts_->progress_title,
                              WS_POPUP | WS_CAPTION, (owner.left + owner.right - w) / 2,
                              (owner.top + owner.bottom - h) / 2, w, h, main_, nullptr,
                              instance_, nullptr);
  if (progress_ == nullptr) return 0;
  const auto add = [&](const wchar_t* cls, DWORD style, int id, int x, int y, int cx, int cy) {
    const platform::ui::Rect c = platform::ui::GetBackend().DialogUnitsToPixels(x, y, cx, cy);
    HWND ctl = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, c.left, c.top,
                               c.Width(), c.Height(), progress_,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance_,
                               nullptr);
    SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  };
  add(L"Static", SS_LEFT, kIdcStep, 8, 8, 204, 10);
  add(PROGRESS_CLASSW, 0, kIdcBar, 8, 22, 204, 12);
  add(L"Static", SS_RIGHT, kIdcPercent, 8, 40, 204, 10);
  // The range equals the percentages that arrive with kMsgProgress, so ProgressProc can set the
  // position without converting.
  SendDlgItemMessageW(progress_, kIdcBar, PBM_SETRANGE32, 0, 100);
  SetDlgItemTextW(progress_, kIdcPercent, L"0 %");
  // Modal: the main window takes no input until the run ends.
  EnableWindow(main_, FALSE);
  ShowWindow(progress_, SW_SHOW);
  // Paints the window now and does not wait for the message loop to become idle.
  UpdateWindow(progress_);
  return reinterpret_cast<intptr_t>(progress_);
}

// Keeps the caller waiting until the worker thread ends, yet goes on handling messages, so that
// the progress window is painted and the worker's messages to it are answered. A plain wait would
// block both threads as soon as the worker sent a message. Without a start record or a thread
// handle it returns at once.
void DesktopHost::WaitForWorker(const hostapi::WorkerStartRecord* start) {
  HANDLE worker = start != nullptr && start->thread != nullptr ? *start->thread : nullptr;
  if (progress_ != nullptr && start != nullptr) {
    SetDlgItemTextW(progress_, kIdcStep,
                    start->operation == hostapi::kOperationBackup ? texts_->backup
                                                                  : texts_->restore);
  }
  if (worker == nullptr) return;
  running_ = true;
  bool quit = false;
  WPARAM quit_code = 0;
  // The worker sends 1127 to the progress window meanwhile: messages are
  // dispatched until its thread has ended.
  for (;;) {
    // With one handle the result WAIT_OBJECT_0 means the worker has ended, and the next value up
    // means messages have arrived.
    const DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
    // A handle that cannot be waited on ends the wait rather than hanging it.
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    MSG msg;
    // The queue is emptied completely each time, because the wait wakes only for messages that
    // came in after the last look at the queue.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A quit request must not end the wait while the worker is running. It is kept, the loop
      // goes on, and it is posted again below for the loop in Run.
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
        continue;
      }
      if (progress_ == nullptr || !IsDialogMessageW(progress_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  running_ = false;
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

// Does nothing when no window is open, so it may be called before opening one and after each wait.
void DesktopHost::CloseProgress() {
  if (progress_ == nullptr) return;
  // The owner is enabled before the progress window goes, so that the
  // activation returns to it.
  EnableWindow(main_, TRUE);
  DestroyWindow(progress_);
  progress_ = nullptr;
  SetActiveWindow(main_);
}

// Alt+letter of the port bar from anywhere in the window. While the focus is
// in the module's screen, the screen's own key routing passes an Alt+letter
// it does not know to the window's menu bar, which asks the window about a
// letter it has no item for (WM_MENUCHAR): the port bar's letters are
// looked for there. True when one was found:
// a label focuses the box after it (its text selected), a button is pressed.
bool DesktopHost::Mnemonic(wchar_t key) {
  struct Pair {
    int label;
    int target;
  };
  // Label and box, in pairs; a button carries its own letter and so stands on both sides. A new
  // field with an Alt letter needs an entry here to be reachable from the module's screen.
  static constexpr Pair kPairs[] = {
      {kIdcKindLabel, kIdcKind}, {kIdcHostLabel, kIdcHost}, {kIdcTcpPortLabel, kIdcTcpPort},
      {kIdcComLabel, kIdcCom},   {kIdcBaudLabel, kIdcBaud}, {kIdcNetworkLabel, kIdcNetwork},
      {kIdcSearch, kIdcSearch},  {kIdcConnect, kIdcConnect}};
  const wchar_t wanted = static_cast<wchar_t>(std::towlower(key));
  for (const Pair& p : kPairs) {
    HWND label = GetDlgItem(main_, p.label);
    // Labels of the kinds not selected are hidden, and their letters do nothing.
    if (label == nullptr || !IsWindowVisible(label)) continue;
    const std::wstring text = ControlText(label);
    const size_t amp = text.find(L'&');
    // A text without & has no letter, nor has one that ends with it. In "Ho&st:" the sign is at 2
    // and the letter is the s at 3.
    if (amp == std::wstring::npos || amp + 1 >= text.size()) continue;
    const wchar_t letter = static_cast<wchar_t>(std::towlower(text[amp + 1]));
    if (letter != wanted) continue;
    HWND target = GetDlgItem(main_, p.target);
    if (p.label == p.target) {
      // Goes through OnMain as a real click would, so the checks in Search and Connect apply here
      // too.
      SendMessageW(main_, WM_COMMAND, MAKEWPARAM(p.target, BN_CLICKED),
                   reinterpret_cast<LPARAM>(target));
    } else {
      SetFocus(target);
      SendMessageW(target, EM_SETSEL, 0, -1);
    }
    return true;
  }
  return false;
}

// A close (File, Exit; the close box; WM_CLOSE from the module or from
// another program) is carried out by the program's own message loop, never
// inside a message: a run or a box of the module may be under way, and the
// module's view must not go while its command is on the stack. The window
// closes once no run is going on and the module's command has returned.
void DesktopHost::RequestClose() {
  close_pending_ = true;
  // The loop tests the flag only after GetMessageW returns, so without a message the close would
  // wait for the user's next input.
  PostMessageW(main_, WM_NULL, 0, 0);  // wakes the loop
}

// Undoes Connect in reverse: the view first, then the module. The flags are cleared at the end,
// which makes a second call do nothing; Run depends on that, as it can call this both in the loop
// and after it.
void DesktopHost::FinishModule() {
  // The module's view goes before the windows it lives in.
  if (shown_) module_->ChangeMenuState(1);
  if (initialized_) module_->Finalize();
  shown_ = false;
  initialized_ = false;
}

LRESULT CALLBACK DesktopHost::ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == hostapi::kMsgProgress) {
    // WPARAM is unsigned, so a negative number from the sender looks very large and is cut to 100
    // as well.
    const int percent = static_cast<int>(wparam > 100 ? 100 : wparam);
    SendDlgItemMessageW(hwnd, kIdcBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    SetDlgItemTextW(hwnd, kIdcPercent, (std::to_wstring(percent) + L" %").c_str());
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // the run ends it
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK DesktopHost::MainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Reached by messages that come when no host is running; they get the default handling.
  if (g_host == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return g_host->OnMain(hwnd, message, wparam, lparam);
}

// A case that returns has dealt with the message, and one that breaks out of the switch leaves it
// to DefWindowProcW. The messages from hostapi are the module's side of a run: it asks for the
// host's state, has the progress window opened, and hands over its worker to be waited for.
LRESULT DesktopHost::OnMain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case hostapi::kMsgHostState:
      // Idle and ready for a run; a run already going on is refused.
      if (wparam != 0) *reinterpret_cast<int32_t*>(wparam) = running_ ? 1 : 100;
      return running_ ? 1 : 100;
    case hostapi::kMsgOpenProgress:
      return OpenProgress();
    case hostapi::kMsgWaitWorker:
      // This case returns only when the worker has ended, so the sender is held up for the whole
      // run while messages are handled inside the call.
      WaitForWorker(reinterpret_cast<const hostapi::WorkerStartRecord*>(wparam));
      CloseProgress();
      // A close asked for during the run was held back by running_, and its wake-up message may
      // already be used up, so the loop is woken again.
      if (close_pending_) PostMessageW(hwnd, WM_NULL, 0, 0);
      return 0;
    case hostapi::kMsgRestoreDone:
      SetStatus(texts_->restored);
      return 0;
    case hostapi::kMsgExitNotice:
      return 0;
    case kMsgScanDone:
      OnScanDone(reinterpret_cast<host::ScanReport*>(lparam));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        // IsDialogMessageW turns Enter into IDOK when the window names no default button, so Enter
        // in a field connects.
        case IDOK:
        case kIdcConnect:
          Connect();
          return 0;
        case kIdcSearch:
          Search();
          return 0;
        case kIdcKind:
          // The list sends other notices as well, for example when it opens or gets the focus;
          // only a changed selection switches the fields.
          if (HIWORD(wparam) == CBN_SELCHANGE) ShowKindFields();
          return 0;
        case kIdmExit:
          RequestClose();
          return 0;
        case kIdmEnglish:
          ChooseLanguage(kEnglish);
          return 0;
        case kIdmGerman:
          ChooseLanguage(kGerman);
          return 0;
        case kIdmAbout:
          About();
          return 0;
        default:
          break;
      }
      break;
    case WM_NEXTDLGCTL: {
      // The dialog manager's focus moves (Tab, Shift+Tab, Alt+letter of a
      // label) in this window, which is no dialog: to the control given, or
      // to the next or previous tab stop (into the module's screen too).
      HWND next = LOWORD(lparam) != 0 ? reinterpret_cast<HWND>(wparam)
                                      : GetNextDlgTabItem(hwnd, GetFocus(), wparam != 0);
      if (next != nullptr) {
        SetFocus(next);
        // Only a control that says it has selectable text, such as an edit box, gets its text
        // selected, as in a dialog.
        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
          SendMessageW(next, EM_SETSEL, 0, -1);
        }
      }
      return 0;
    }
    case WM_MENUCHAR:
      // A letter the menu bar has no item for: the port bar's, when it has it.
      if (Mnemonic(static_cast<wchar_t>(LOWORD(wparam)))) return MAKELRESULT(0, MNC_CLOSE);
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked out. The test of
      // lparam leaves out Alt alone (0) and Alt+Space (32), which go on to open the menu bar and
      // the window menu.
      if ((wparam & 0xFFF0) == SC_KEYMENU && lparam > L' ' &&
          Mnemonic(static_cast<wchar_t>(lparam))) {
        return 0;
      }
      break;
    case WM_CLOSE:
      // Not passed on, because the default handling would destroy the window on the spot, with the
      // module's view still in it.
      RequestClose();
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW in Run return 0, which ends the loop.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The popups belong to the bar once they are appended, and the bar belongs to the window it is
// given to, so they are destroyed with the window. The two language names are the same in both
// tables' menus, so each user can find their own.
HMENU MakeMenu(const Texts& t, int32_t language) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kIdmExit, t.exit);
  HMENU lang = CreatePopupMenu();
  AppendMenuW(lang, MF_STRING, kIdmEnglish, L"&English");
  AppendMenuW(lang, MF_STRING, kIdmGerman, L"&Deutsch");
  CheckMenuRadioItem(lang, kIdmEnglish, kIdmGerman, language == kGerman ? kIdmGerman : kIdmEnglish,
                     MF_BYCOMMAND);
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, kIdmAbout, t.about);
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), t.file);
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(lang), t.language);
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), t.help);
  return bar;
}

// Sets up the record and the module, creates the windows, runs the message loop and takes
// everything down again. Returns 1 when the module or the main window cannot be had, otherwise the
// code of the quit message.
int DesktopHost::Run(HINSTANCE instance) {
  instance_ = instance;
  g_host = this;
  // The progress bar's window class exists only after this call; OpenProgress could not create the
  // bar without it.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  std::wstring error;
  // Both are done before any window exists, so a failure shows one message and leaves nothing to
  // take down.
  if (!SetUpRecord(&error) || !(module_ = LoadModule(&error))) {
    MessageBoxW(nullptr, error.c_str(), kTitle, MB_OK | MB_ICONERROR);
    return 1;
  }
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = MainProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);
  // The same structure serves all three classes; only the procedure and the name change. The pane
  // needs no handling of its own, as the module fills it.
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kPaneClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = ProgressProc;
  wc.lpszClassName = kProgressClass;
  RegisterClassExW(&wc);

  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // Has to be there before CreateControls, which gives it to each control.
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);

  // In height 20 for the port bar, 263 for the pane and 12 for the status line, 295 dialog units
  // in all.
  const platform::ui::Rect client = platform::ui::GetBackend().DialogUnitsToPixels(
      0, 0, kPaneWidthDu, 20 + kPaneHeightDu + 12);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  HMENU menu = MakeMenu(*texts_, language_);
  RECT frame = {0, 0, client.Width(), client.Height()};
  // The TRUE adds room for the menu bar; without it the client area would be too low by that
  // height and the status line cut off.
  AdjustWindowRectEx(&frame, style, TRUE, WS_EX_CONTROLPARENT);
  main_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainClass, kTitle, style, CW_USEDEFAULT,
                          CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                          nullptr, menu, instance, nullptr);
  if (main_ == nullptr) return 1;
  CreateControls();
  // A port from the command line goes before the remembered one. When neither can be shown, the
  // fields keep the defaults from CreateControls.
  const std::wstring port = options_.port.value_or(remembered_.port);
  if (const std::optional<PortFields> fields = FieldsOf(port)) FillFields(*fields);
  ShowWindow(main_, SW_SHOW);
  UpdateWindow(main_);
  SetFocus(GetDlgItem(main_, options_.port ? kIdcConnect : kIdcHost));
  // Only a port given on the command line is connected to at once; a remembered one just fills the
  // fields and waits for the user.
  if (options_.port) Connect();

  MSG msg;
  // The comparison with 0 also ends the loop on -1, which GetMessageW returns for an error.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(main_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Here no message is being handled: a close asked for is carried out.
    if (close_pending_ && !running_) {
      close_pending_ = false;
      // The order matters: the module takes its view out of the pane while the pane still exists,
      // and destroying the main window then leads to WM_DESTROY and the end of the loop.
      FinishModule();
      DestroyWindow(main_);
    }
  }
  remembered_.language = chosen_language_;
  SaveRemembered(RememberedFile(), remembered_);
  FinishModule();  // when the loop ended otherwise than by Quit
  port_.Close();
  // Waits for a search still going on, which can delay the exit. A std::thread destroyed while
  // joinable would end the program abnormally.
  if (scan_.joinable()) scan_.join();
  // A search that ended after the window went left its report behind.
  MSG left;
  while (PeekMessageW(&left, nullptr, kMsgScanDone, kMsgScanDone, PM_REMOVE)) {
    delete reinterpret_cast<host::ScanReport*>(left.lParam);
  }
  g_host = nullptr;
  return static_cast<int>(msg.wParam);
}

}  // namespace
}  // namespace kq::desktop

int main(int argc, char** argv) {
  using namespace kq;
  std::vector<std::wstring> args;
  for (const std::string& a : platform::ProgramArguments(argc, argv)) {
    args.push_back(platform::Utf8ToWide(a));
  }
  // The first argument is the program's own name, which ParseOptions would report as an unknown
  // option.
  if (!args.empty()) args.erase(args.begin());
  std::string error;
  const std::optional<desktop::Options> options = desktop::ParseOptions(args, &error);
  // Help and mistakes are both settled here, before settings are read or a window is made. The
  // exit code is 0 for help and 2 for a bad command line, which keeps the latter apart from the 1
  // of a failed start.
  if (!options || options->help) {
    const std::wstring text =
        options ? desktop::UsageText() : platform::Utf8ToWide(error) + L"\n\n" + desktop::UsageText();
    MessageBoxW(nullptr, text.c_str(), L"kqstgsav-gui",
                MB_OK | (options ? MB_ICONINFORMATION : MB_ICONERROR));
    return options ? 0 : 2;
  }
  desktop::Remembered remembered = desktop::LoadRemembered(desktop::RememberedFile());
  // Settled once, before the host is built, because the window texts and the module's record both
  // take it from there.
  const int32_t language =
      desktop::StartLanguage(*options, remembered, GetUserDefaultUILanguage());
  desktop::DesktopHost host(*options, remembered, language);
  return host.Run(GetModuleHandleW(nullptr));
}
