// Exit codes of the kqstgsav program. Scripts rely on them: keep their values.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace kq::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDiffer = 1;           // diff: the two sides differ
inline constexpr int kExitLangIncomplete = 1;   // lang check: files are incomplete
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitFileError = 3;    // a file is missing, unreadable or cannot be written
inline constexpr int kExitNotUsable = 4;    // not a usable backup file
inline constexpr int kExitChecksum = 5;     // the stored checksum does not match the data
inline constexpr int kExitUnreachable = 6;  // the printer cannot be reached
inline constexpr int kExitPrinter = 7;      // the printer failed or did not come back
inline constexpr int kExitVerifyFailed = 8;     // --verify: a setting did not take
inline constexpr int kExitBadInventory = 10;    // fleet: the inventory is not valid
inline constexpr int kExitFleetFailed = 11;     // fleet: one or more printers failed
inline constexpr int kExitInternal = 70;    // an unexpected internal error
// Stopped by a termination request: 128 + the signal's number, as a shell
// reports a program that a signal ended.
inline constexpr int kExitHangUp = 129;        // SIGHUP (the terminal or SSH session went away)
inline constexpr int kExitInterrupted = 130;   // SIGINT (Ctrl+C)
inline constexpr int kExitTerminated = 143;    // SIGTERM
// The exit code of a stop asked for by signal `number` (1, 2 or 15).
int ExitCodeOfSignal(int number);
// Whether `code` is one of the three above.
bool IsInterruptExit(int code);

// An exit code as a command's help lists it. Built from a bare code, it
// carries that code's meaning from KqstgsavExitCodes; a command whose code
// means something narrower gives its own text.
struct ExitCodeText {
  ExitCodeText(int code_in, const char* meaning_in = nullptr);  // NOLINT: a bare code converts
  int code;
  std::string meaning;
};

// Every exit code of kqstgsav with its general meaning, lowest first.
const std::vector<ExitCodeText>& KqstgsavExitCodes();

// The "Exit codes:" block of a command's help (its footer): a heading line,
// then one line per code, "  CODE  MEANING", in the order given.
std::string ExitCodesHelp(std::initializer_list<ExitCodeText> codes);
std::string ExitCodesHelp(const std::vector<ExitCodeText>& codes);

}  // namespace kq::cli
