/*
 * Gives the exit codes their wording for help and sorts the stop codes from the rest. A bare code
 * becomes an ExitCodeText through the constructor, which looks up the general meaning unless the
 * command passes its own. ExitCodesHelp then lays such entries out as one block of text.
 */
#include "cli/common/exit_codes.h"

#include <fmt/format.h>

#include "platform/program.h"

namespace kq::cli {
namespace {

const char* GeneralMeaning(int code) {
  switch (code) {
    case kExitOk: return "success";
    // kExitLangIncomplete has the same value, 1, so this text speaks for both; a case of its own
    // would be a duplicate label and would not compile.
    case kExitDiffer: return "diff: the two sides differ; lang check: something to mend";
    case kExitUsage: return "bad command line";
    case kExitFileError: return "a file is missing, unreadable or cannot be written";
    case kExitNotUsable: return "not a usable backup file, or not one for this printer";
    case kExitChecksum: return "the backup file's checksum does not match its data";
    case kExitUnreachable: return "the printer cannot be reached";
    case kExitPrinter: return "the printer failed or did not come back";
    case kExitVerifyFailed: return "--verify: a setting did not take";
    case kExitBadInventory: return "fleet: the inventory is not valid";
    case kExitFleetFailed: return "fleet: one or more printers failed";
    case kExitInternal: return "an unexpected internal error";
    case kExitHangUp:
      return platform::IsWindows()
                 ? "stopped: the console window was closed, or the user logged off or Windows "
                   "shut down"
                 : "stopped by SIGHUP (the terminal or session went away)";
    case kExitInterrupted:
      return platform::IsWindows() ? "interrupted by Ctrl+C or Ctrl+Break"
                                   : "interrupted by SIGINT (Ctrl+C)";
    case kExitTerminated:
      return platform::IsWindows() ? "stopped by a request to end the program"
                                   : "stopped by SIGTERM";
    default: return "";
  }
}

}  // namespace

// A code that GeneralMeaning does not list, such as 9, gets an empty meaning.
ExitCodeText::ExitCodeText(int code_in, const char* meaning_in)
    : code(code_in), meaning(meaning_in != nullptr ? meaning_in : GeneralMeaning(code_in)) {}

const std::vector<ExitCodeText>& KqstgsavExitCodes() {
  static const std::vector<ExitCodeText> codes = {
      kExitOk,          kExitDiffer,      kExitUsage,       kExitFileError,
      kExitNotUsable,   kExitChecksum,    kExitUnreachable, kExitPrinter,
      kExitVerifyFailed, kExitBadInventory, kExitFleetFailed, kExitInternal,
      kExitHangUp,      kExitInterrupted, kExitTerminated};
  return codes;
}

int ExitCodeOfSignal(int number) {
  switch (number) {
    case 1: return kExitHangUp;
    case 15: return kExitTerminated;
    default: return kExitInterrupted;
  }
}

bool IsInterruptExit(int code) {
  return code == kExitHangUp || code == kExitInterrupted || code == kExitTerminated;
}

// Naming the vector type picks the other overload; passing `codes` on unchanged would call this
// one again without end.
std::string ExitCodesHelp(std::initializer_list<ExitCodeText> codes) {
  return ExitCodesHelp(std::vector<ExitCodeText>(codes));
}

std::string ExitCodesHelp(const std::vector<ExitCodeText>& codes) {
  std::string text = "Exit codes:";
  // Padding to five columns after two spaces starts a meaning at column 7. For codes of up to
  // three digits that leaves the gap of two spaces by which WrapLines finds the text column.
  for (const ExitCodeText& c : codes) text += fmt::format("\n  {:<5}{}", c.code, c.meaning);
  return text;
}

}  // namespace kq::cli
