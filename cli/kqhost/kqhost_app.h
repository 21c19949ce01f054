// kqhost, the scriptable headless plug-in host, as a function: tests run it
// in-process; kqhost_main.cc runs it on the process's streams.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace kq::cli::kqhost {

// Runs kqhost with its command line (argv[0] is the program's name); the
// script comes from the file named on the command line, or from `in` when
// none (or "-") is named. Returns the exit code (runner.h).
int RunKqhost(int argc, const char* const* argv, std::istream& in, std::ostream& out,
              std::ostream& err);

// The language folder used when the script sets none: the programs' default
// (lang/language_folder.h): $KQ_LANG_DIR, the installed share/kqstgsav/lang,
// or the source tree's data/lang.
std::wstring DefaultLanguageFolder();
// The settings folder used when the script sets none: "kqhost" in the
// user's roaming application data (platform::RoamingAppDataFolder),
// created when `init` needs it; the current folder when there is no such
// place.
std::wstring DefaultSettingsFolder();

}  // namespace kq::cli::kqhost
