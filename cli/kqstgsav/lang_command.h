// `kqstgsav lang`: what the language files hold, for translators and checks.
//
//   kqstgsav lang show --folder DIR --lang ID SECTION [--json]
//   kqstgsav lang check --folder DIR [--json]
#pragma once

#include "cli/common/exit_codes.h"

#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kq::cli {

// Exit code of `lang check` when a language file lacks or adds something.

class LangCommand {
 public:
  // Adds the "lang" subcommand with "show" and "check" to `app`.
  explicit LangCommand(CLI::App& app);
  LangCommand(const LangCommand&) = delete;
  LangCommand& operator=(const LangCommand&) = delete;

  // True when the command line chose "lang".
  bool Parsed() const;
  // Runs the chosen subcommand; returns the exit code.
  int Run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* lang_ = nullptr;
  CLI::App* show_ = nullptr;
  CLI::App* check_ = nullptr;
  std::string folder_;
  std::string lang_id_ = "0x0409";
  std::string section_;
  bool json_ = false;
};

// `lang show`: looks the language file up as a language manager does
// (English fallback), loads `section` and prints the seven containers.
int RunLangShow(const std::string& folder_utf8, const std::string& lang_id,
                const std::string& section_utf8, bool json, std::ostream& out, std::ostream& err);

// `lang check`: compares every language file of the folder with 0409.DAT and
// lists missing or extra sections and identifiers, texts whose "%s" count
// differs and combo-box items whose item data differ. 0 when every file is
// complete, kExitLangIncomplete when not, kExitFileError without 0409.DAT.
// With `json` one object (folder, files: [{file, complete, problems}]).
int RunLangCheck(const std::string& folder_utf8, bool json, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
