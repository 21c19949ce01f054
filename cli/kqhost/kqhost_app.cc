/*
 * Turns a command line into one run of a script against the plug-in module and gives back an exit
 * code. RunKqhost parses the options, reads and checks the whole script, and only then sets up
 * what the module runs on: clock, window back end, host, library. A ScriptRunner carries out the
 * commands, and the pieces are taken down in the reverse order. The helpers before it prepare
 * single inputs: help text, start time, default folders, script text, clock and library path. The
 * order of the local objects matters, because code in the module may still use the clock, the
 * windows and the host while the library is being unloaded.
 */
#include "cli/kqhost/kqhost_app.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/common/command_tree.h"
#include "lang/language_folder.h"
#include "cli/common/help_format.h"
#include "cli/common/version.h"
#include "cli/kqhost/backend.h"
#include "cli/kqhost/plugin.h"
#include "cli/kqhost/runner.h"
#include "cli/kqhost/script.h"
#include "host/plugin_host.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/shell_folders.h"
#include "platform/text.h"
#include "platform/ui/backend.h"

#ifndef KQ_BUILD_PLUGIN_DIR
// The build can define this as the folder that holds a freshly built module. It has to be a wide
// string literal, since it is handed to PluginLibrary::Load as the fallback folder, which is tried
// after the installed places and before the system's own search.
#define KQ_BUILD_PLUGIN_DIR L""
#endif

namespace kq::cli::kqhost {
namespace {

constexpr const char* kDescription =
    "Load the Setting Backup/Restore plug-in module and drive it from a script, as a\n"
    "plug-in host with no screen would: kqhost plays the host (its record, printer\n"
    "port, data store, lock and windows) and the user (clicks, answers to message\n"
    "boxes and file dialogs), and writes what happens as a transcript on stdout.";

// A raw string, so a \n or \xHH in it reaches the user as those very characters and line breaks
// are the ones typed here. ScriptHelp searches this text for the XDG_CONFIG_HOME paragraph and for
// the first "$KQ_LANG_DIR"; whoever rewords either has to change the search strings there too.
constexpr const char* kScriptHelp = R"(SCRIPT
  One command a line; blank lines and lines starting with # are skipped. Every
  line is checked before the first one runs. Numbers are decimal or 0x
  hexadecimal. TEXT, FILE and PATH are the rest of the line; relative paths are
  taken from the current folder.

  Host record (before init; all have defaults):
    record language_id=N            language identifier, e.g. 1033 (default 1033)
    record language_folder=PATH     the language files (default: $KQ_LANG_DIR, else
                                    ../share/kqstgsav/lang from kqhost's folder, else
                                    data/lang next to kqhost or up to four folders
                                    above it)
    record settings_folder=PATH     the settings folder (default: kqhost in the
                                    user's roaming application data, made when
                                    needed; the current folder when it is not known)
    record port=PORT                tcp:HOST[:PORT], file:PATH, serial:PATH[?baud=N]
                                    or sim:STATE.json (default: sim: with
                                    kqhost-printer.json in the settings folder)
    record interface_kind=N         4 = network (default: 4 for tcp: ports, else 1)
    record interface_description=TEXT
    record model=TEXT               the model name (default KQ-v42)
    record flags=OFFSET=V,...       host filter fields as kqstgsav's --flags (0x2f74,
                                    0x2f78, 0x2f7c, 0x2f98, 0x2fa0, 0x2fa4, 10012);
                                    all are 1 by default
    host state=N                    the state message 1225 reports (default 100)
    host progress=accept|refuse     refuse: message 1124 answers 0 (no progress window)
    data KEY FILE                   a plug-in data item KEY holding the bytes of FILE
                                    (texts inside items are UTF-16LE)

  Entry points (each writes a "call" line):
    init                 FORMVIEWDLL_Initialize(host window, parent window, record);
                         the first init or engine first selects and opens the
                         record's port, as a host holds its printer ("port open")
    engine               FORMVIEWDLL_InitializeEngine(record)
    show | focus | leave FORMVIEWDLL_ChangeMenuState(2 | 3 | 1)
    menu N               FORMVIEWDLL_ChangeMenuState(N)
    finalize             FORMVIEWDLL_Finalize
    plugin_info          FORMVIEWDLL_GetPluginInfo (adds id=, version=, size=)
    active_view          FORMVIEWDLL_GetActiveView
    read_settings        FORMVIEWDLL_ReadPrinterSettings
    default_data N       FORMVIEWDLL_SetDefaltDataToPluginDataMgr(N)
    depend_data KEY      FORMVIEWDLL_GetDependPluginData(KEY) (adds out=)

  The user (on the innermost modal dialog when one is up, else on the active view):
    click ID             click button ID (a check box toggles)
    select ID N          select item N (from 0) of combo box ID
    check ID 0|1         set check box ID by clicking it when it differs
    type ID TEXT         replace the text of edit ID
    answer yes|no|ok|cancel   queue the answer of the next message box; a box with
                         nothing suitable queued gets its default button (OK, or No
                         when it has one)
    file PATH|cancel     queue the answer of the next file dialog; none queued: cancel
    wait                 wait until a running worker ended, deliver pending messages
    dump [ID ...]        write the dump of the modal dialog or the active view, or
                         only that of its controls ID ... (in that order, each with
                         its items)
    expect TEXT          fail (exit 1) unless the last message box said TEXT, written
                         as the transcript writes it (\n for a line break)

  The simulated printer (of a sim: port; every port naming its state file shares it):
    printer normal       no faults from now on
    printer FAULT...     exactly these faults from the next printer command on (they
                         replace the earlier ones), named as kqsim serve's options:
                         refuse, never-back, silent, offline, drop-after-bytes=N,
                         latency-ms=N

  Modal dialogs: while the module runs one, the lines that follow are carried out
  inside it until it is ended; one still open when the script ends is cancelled.
  Posted messages are delivered after every command; a WM_CLOSE is written to
  the transcript and the script goes on (it may still finalize).

TRANSCRIPT (stdout, one event a line)
  box KIND "CAPTION" "TEXT" -> ANSWER[ (default)]   KIND info, warning, question,
                                                    error or plain; ANSWER ok, cancel,
                                                    yes or no
  dialog open|save "FILTER" -> PATH|cancel[ (default)]
  host MESSAGE WPARAM LPARAM -> ANSWER[ (parent window)]
                        every host window message in decimal: 1225 state, 1124 open
                        progress window, 1125 wait for the worker, 1127 progress
                        (percent), 1226 restore done, 1227 exit notice, 16 WM_CLOSE
  call ENTRYPOINT -> RESULT[ DETAILS]
  port open -> RESULT   the host opened its printer port (0 = ok)
  modal ID "TITLE" / modal ID cancelled (end of script) / modal ID end -> RESULT
  the lines of dump
  Texts are written as they are, except CR LF and LF as \n, CR as \r, a tab as \t
  and other control characters as \xHH. Pointers are written as ptr (null as 0).

CLOCK
  --clock system (the default) lets the module's waits take their time.
  --clock manual and --clock paced give the module a virtual clock that each
  wait advances at once by its full time: manual waits no real time at all
  (for printers that restart at once, KQ_SIM_RESTART_MS=0); paced also waits a
  hundredth of each wait in real time (at least 1 ms), so a simulated printer
  that restarts in 100 ms real time is back after a few of the module's
  1000 ms waits. The manual clock starts at 2026-01-02 03:04:05 local time, so
  that dates written into backup files are the same on every run; the paced
  clock starts at the real local time, so that the files it writes carry the
  real date. --start-time sets either start. Simulated printers, message waits
  between threads and the script itself keep real time.

ENVIRONMENT
  KQ_LANG_DIR          the default language folder
  KQ_LIBRARY_PATH      a folder searched for the plug-in library; kqhost sets it
                       to the library's folder when unset, so that the module
                       finds its own libraries (the image engine) next to it
  KQ_SIM_RESTART_MS    the restart time of simulated printers (sim: ports)
  XDG_CONFIG_HOME      the user's roaming application data, which holds the
                       default settings folder (else ~/.config; on Windows the
                       roaming AppData folder)

EXIT CODES
  0   the script ran and every expect held
  1   an expect failed (stderr says which)
  2   a bad script line, a bad option or a command that could not be carried out
      (stderr: "kqhost: line N: REASON"; nothing after it runs)
  3   the script file cannot be read
  4   the library cannot be loaded or lacks an entry point
  70  an internal error)";

// The script help with the environment of this system: Windows names the
// roaming folder by its own variable.
std::string ScriptHelp() {
  // Works on a copy, because the constant stays in its POSIX wording and only Windows needs
  // replacements.
  std::string help = kScriptHelp;
  if (!platform::IsWindows()) return help;
  // Has to match the paragraph in kScriptHelp character for character, spaces and line ends
  // included. With any difference the search finds nothing and the help keeps the POSIX paragraph,
  // with no error.
  const std::string posix =
      "  XDG_CONFIG_HOME      the user's roaming application data, which holds the\n"
      "                       default settings folder (else ~/.config; on Windows the\n"
      "                       roaming AppData folder)\n";
  const std::string windows =
      "  APPDATA              the user's roaming application data, which holds the\n"
      "                       default settings folder (%APPDATA%\\kqhost)\n";
  // Both replacements are skipped when their text is not found, as replace throws
  // std::out_of_range for a position of npos.
  const size_t at = help.find(posix);
  if (at != std::string::npos) help.replace(at, posix.size(), windows);
  // Only the first occurrence is replaced, the one in the language_folder entry; the ENVIRONMENT
  // list names the variable without a dollar sign. The 12 is the length of "$KQ_LANG_DIR" and has
  // to follow it if the name changes.
  const size_t variable = help.find("$KQ_LANG_DIR");
  if (variable != std::string::npos) help.replace(variable, 12, "%KQ_LANG_DIR%");
  return help;
}

// "2026-01-02 03:04:05" (or with a T between date and time) as a local time.
std::optional<platform::LocalTime> ParseLocalTime(const std::string& text) {
  // The length is tested first, so the fixed positions read after it, up to index 16 here and 18
  // in the numbers below, exist. For "2026-01-02 03:04:05" the dashes are at 4 and 7, the
  // separator at 10 and the colons at 13 and 16.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // Reads n digits from position `at`. Signs and blanks are refused, unlike with the standard
  // conversions, and *out is written only when all the characters were digits. "07" gives 0 * 10 +
  // 0 = 0, then 0 * 10 + 7 = 7.
  auto number = [&text](size_t at, size_t n, int* out) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  platform::LocalTime t{};
  if (!number(0, 4, &t.year) || !number(5, 2, &t.month) || !number(8, 2, &t.day) ||
      !number(11, 2, &t.hour) || !number(14, 2, &t.minute) || !number(17, 2, &t.second)) {
    return std::nullopt;
  }
  // Hour, minute and second need no lower bound, as digits alone cannot give a negative number.
  // Month and day do, since "00" parses as 0. A second of 60 is refused.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59) {
    return std::nullopt;
  }
  return t;
}

}  // namespace

// The qualification is needed: without lang:: the function would call itself.
std::wstring DefaultLanguageFolder() { return lang::DefaultLanguageFolder(); }

// Only works out the path. The folder is made later, by ScriptRunner::ConnectHost, and only if the
// script has not chosen another one by then.
std::wstring DefaultSettingsFolder() {
  const std::wstring roaming = platform::RoamingAppDataFolder();
  if (roaming.empty()) return L".";
  return platform::JoinPath(roaming, L"kqhost");
}

namespace {

// A command line the parser refused, as one line: an option kqhost does not
// know is named; otherwise the parser's words, control characters blanked.
std::string ParseFailureLine(CLI::App& app, const CLI::ParseError& e, int argc,
                             const char* const* argv) {
  // The parser's own words are the fallback; the loop below replaces them when it finds an option
  // the app does not have.
  std::string line = ParseErrorText(e);
  // Starts at 1 to pass over the program's name, and stops at the first unknown option, so one
  // line names one option.
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // After "--" the words are plain arguments even when they start with a dash.
    if (word == "--") break;
    // Passes over file names and the single "-" that stands for standard input.
    if (word.size() < 2 || word[0] != '-') continue;
    // Cuts off a value attached with "=", so "--clok=manual" is looked up and reported as
    // "--clok". Without a "=", find gives npos and the whole word is kept.
    word = word.substr(0, word.find('='));
    if (app.get_option_no_throw(word) == nullptr) {
      line = "unknown option '" + word + "'";
      break;
    }
  }
  // Keeps the message on one line whatever the arguments held. The cast matters where char is
  // signed: the bytes of a UTF-8 letter would be negative there, count as less than 0x20 and be
  // blanked.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line;
}

// The script's text from `script_path`, or from `in` for none or "-";
// false, with the line said on `err`, when it cannot be read.
bool ReadScriptText(const std::string& script_path, std::istream& in, std::string* text,
                    std::ostream& err) {
  if (script_path.empty() || script_path == "-") {
    // Stream buffer iterators take every byte as it is; formatted input would drop the blanks and
    // line ends that the script parser needs.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      err << "kqhost: cannot read the script from standard input\n";
      return false;
    }
  } else if (!platform::ReadWholeFile(platform::Utf8ToWide(script_path), text)) {
    err << fmt::format("kqhost: cannot read the script '{}': {}\n", script_path,
                       platform::LastErrorText());
    return false;
  }
  return true;
}

// The module's clock for --clock `name`: none for the system's, a manual
// clock, or a paced one that starts at the real time; `start` sets the
// local time it starts at.
std::unique_ptr<platform::ManualClock> MakeModuleClock(
    const std::string& name, const std::optional<platform::LocalTime>& start) {
  // Stays null for "system". Other names than the three do not get here, as the option's IsMember
  // check refuses them during parsing.
  std::unique_ptr<platform::ManualClock> clock;
  if (name == "manual") clock = std::make_unique<platform::ManualClock>();
  if (name == "paced") {
    // The real time as the start: the dates of what it writes are real.
    clock = std::make_unique<platform::PacedClock>(100, 1000, platform::SystemClock().Seconds());
    // A manual clock keeps its built-in start, while a paced one is set to the present local time
    // here.
    clock->SetLocalTime(platform::SystemClock().Now());
  }
  // Comes last so that --start-time wins over the start chosen above, for the manual and the paced
  // clock alike.
  if (clock && start) clock->SetLocalTime(*start);
  return clock;
}

// The module loads its own libraries (the image engine) by name; with
// kqhost's copy of the loader serving it, they are looked for next to
// kqhost and in $KQ_LIBRARY_PATH, so point that at the module's folder.
void PointLibraryPathAt(const std::wstring& folder) {
  std::wstring library_env;
  // An empty folder means that the system's search found the library, so there is no folder to
  // point at. A KQ_LIBRARY_PATH that the user has set is left alone; its value is fetched only to
  // learn whether it exists.
  if (!folder.empty() && !platform::GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &library_env)) {
    platform::SetEnvironmentVariable(L"KQ_LIBRARY_PATH", &folder);
  }
}

}  // namespace

// Works in stages, each with its own exit code: options, script text, host, library, then the run
// itself. Nothing of the module is loaded before the command line and the script have been
// accepted, so those errors come without side effects from the plug-in.
int RunKqhost(int argc, const char* const* argv, std::istream& in, std::ostream& out,
              std::ostream& err) {
  // Covers the setup as well as the run. When an exception passes through, the locals are
  // destroyed in reverse order: the runner, the library, the host, the back end and last the
  // clock, which is the same order as in a normal end.
  try {
    CLI::App app{kDescription, "kqhost"};
    UseHelpFormat(app);
    app.set_version_flag("--version", VersionLine("kqhost"), "print the version and exit");
    // Options are "--name" on every system: "/tmp/x.BAK" is a path, not an
    // option, also on Windows (where the parser would take "/" for options).
    app.allow_windows_style_options(false);
    app.footer(ScriptHelp());
    std::string script_path;
    std::string library_path;
    bool echo = false;
    std::string clock_name = "system";
    app.add_option("SCRIPT", script_path, "the script file; none or - reads standard input")
        ->type_name("FILE");
    app.add_option("--library", library_path,
                   platform::IsWindows()
                       ? "the plug-in library file (default: KQUSTGSAV_RST.dll next to "
                         "kqhost.exe, in %KQ_LIBRARY_PATH%, in the build tree, then the "
                         "system's search)"
                       : "the plug-in library file (default: libKQUSTGSAV_RST.so next to "
                         "kqhost, in $KQ_LIBRARY_PATH, in ../lib/kqstgsav from kqhost's "
                         "folder (as installed), in the build tree, then the system's "
                         "search)")
        ->type_name("FILE");
    app.add_flag("--echo", echo, "write each command as \"> LINE\" before it runs");
    // The check limits the value to the three names MakeModuleClock tells apart, and a wrong name
    // is reported as a parse error.
    app.add_option("--clock", clock_name,
                   "the module's clock: system, manual or paced (see CLOCK)")
        ->check(CLI::IsMember({"system", "manual", "paced"}))
        ->type_name("KIND");
    std::string start_time;
    app.add_option("--start-time", start_time,
                   "with --clock manual or paced: the local time the clock starts at, "
                   "YYYY-MM-DD HH:MM:SS (see CLOCK)")
        ->type_name("WHEN");
    // Stands after the last option has been added, so that the app it gets is complete, and before
    // parsing. When it returns true the run is over with exit code 0.
    if (OfferCommandTree(app)) return kExitOk;
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers have to come before the general one. Otherwise --help would be written to stderr as
    // a refused command line.
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e, out, err) == 0 ? kExitOk : kExitBadScript;
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e, out, err) == 0 ? kExitOk : kExitBadScript;
    } catch (const CLI::CallForVersion& e) {
      return app.exit(e, out, err) == 0 ? kExitOk : kExitBadScript;
    } catch (const CLI::ParseError& e) {
      // ParseFailureLine gets the raw arguments as well, because it looks through them again for
      // an option the app does not know.
      err << "kqhost: " << ParseFailureLine(app, e, argc, argv) << " (see kqhost --help)\n";
      return kExitBadScript;
    }

    std::optional<platform::LocalTime> start;
    // An empty value counts as no start time given.
    if (!start_time.empty()) {
      start = ParseLocalTime(start_time);
      if (!start) {
        err << "kqhost: --start-time takes YYYY-MM-DD HH:MM:SS, not '" << start_time << "'\n";
        return kExitBadScript;
      }
      // Only a virtual clock can be set to a start time. The combination is refused here, since
      // MakeModuleClock returns no clock for "system" and the option would go unnoticed.
      if (clock_name == "system") {
        err << "kqhost: --start-time goes with --clock manual or --clock paced\n";
        return kExitBadScript;
      }
    }

    std::string text;
    if (!ReadScriptText(script_path, in, &text, err)) return kExitScriptUnreadable;
    std::vector<Command> commands;
    ParseError parse_error;
    // The whole script is checked before anything is loaded. A typing error in the last line
    // therefore ends the run before the first command has had an effect.
    if (!ParseScript(text, &commands, &parse_error)) {
      err << fmt::format("kqhost: line {}: {}\n", parse_error.line, parse_error.message);
      return kExitBadScript;
    }

    // Installed before anything runs and kept until the library has been
    // unloaded: the module's waits, on any of its threads, ask this clock.
    std::unique_ptr<platform::ManualClock> virtual_clock = MakeModuleClock(clock_name, start);
    // Declared after virtual_clock and so destroyed before it: the clock object outlives its
    // installation. For --clock system the pointer is null.
    platform::ScopedClock installed_clock(virtual_clock.get());

    // Declared first, so that it outlives everything that has windows.
    KqhostBackend backend;
    // Destroyed before `backend`, which it refers to. It has to be in place before the host is
    // created, as the host has windows of its own.
    platform::ui::ScopedBackend installed(backend);

    // These are only starting values. Record commands change them in the host later, and the
    // runner gets the default settings folder separately to be able to tell whether it is still in
    // use.
    host::PluginHostSettings settings;
    settings.language_folder = DefaultLanguageFolder();
    settings.settings_folder = DefaultSettingsFolder();
    std::string error;
    std::unique_ptr<host::PluginHost> plugin_host = host::PluginHost::Create(settings, &error);
    if (!plugin_host) {
      err << "kqhost: " << error << '\n';
      return kExitInternal;
    }

    // The library is declared after plugin_host, so on an early return or an exception it is also
    // unloaded while the host still exists.
    std::unique_ptr<PluginLibrary> library =
        PluginLibrary::Load(platform::Utf8ToWide(library_path), KQ_BUILD_PLUGIN_DIR, &error);
    if (!library) {
      err << "kqhost: " << error << '\n';
      return kExitNoLibrary;
    }
    // The folder is known only after loading, and the variable has to be set before the runner
    // calls the first entry point, because the module looks for its own libraries by name.
    PointLibraryPathAt(library->folder());

    RunnerOptions options;
    options.echo = echo;
    // ConnectHost compares the folder in use with this one and creates it only when they are
    // equal.
    options.default_settings_folder = settings.settings_folder;
    int code = kExitOk;
    {
      // The inner block ends the runner before the library is unloaded. Its destructor takes it
      // off the host and the back end, so whatever the module does while it is being unloaded
      // cannot call a runner that no longer exists. The runner also holds the library's entry
      // points, which are invalid after Unload.
      ScriptRunner runner(std::move(commands), library->entries(), *plugin_host, backend, out,
                          err, options);
      code = runner.Run();
    }
    // The module's application object ends with the library and destroys
    // what it still holds, while the host's record and windows still exist.
    library->Unload();
    // The host goes only after the module has let go of its record and windows, and before the
    // back end that its windows belong to.
    plugin_host.reset();
    return code;
  } catch (const std::exception& e) {
    // The last resort for anything thrown above, so that a caller in the same process gets an exit
    // code instead of an exception.
    err << "kqhost: internal error: " << e.what() << '\n';
    return kExitInternal;
  }
}

}  // namespace kq::cli::kqhost
