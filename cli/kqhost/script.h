// The script language of kqhost: one command a line, parsed before anything
// runs, and the escaping of texts in its transcript.
//
// Blank lines and lines whose first non-blank character is "#" are skipped.
// A line may end with CR LF. Words are separated by one or more spaces; the
// text argument of `type` and `expect` is the rest of the line after one
// separating space, kept as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"

namespace kq::cli::kqhost {

enum class CommandKind {
  kRecord,        // record KEY=VALUE
  kHost,          // host KEY=VALUE (state=N, progress=accept|refuse)
  kData,          // data KEY FILE
  kInit,          // FORMVIEWDLL_Initialize
  kEngine,        // FORMVIEWDLL_InitializeEngine
  kShow,          // FORMVIEWDLL_ChangeMenuState(2)
  kFocus,         // (3)
  kLeave,         // (1)
  kMenu,          // menu N: FORMVIEWDLL_ChangeMenuState(N)
  kFinalize,      // FORMVIEWDLL_Finalize
  kPluginInfo,    // FORMVIEWDLL_GetPluginInfo
  kActiveView,    // FORMVIEWDLL_GetActiveView
  kReadSettings,  // FORMVIEWDLL_ReadPrinterSettings
  kDefaultData,   // default_data N: FORMVIEWDLL_SetDefaltDataToPluginDataMgr
  kDependData,    // depend_data KEY: FORMVIEWDLL_GetDependPluginData
  kClick,         // click ID
  kSelect,        // select ID N
  kCheck,         // check ID 0|1
  kType,          // type ID TEXT
  kAnswer,        // answer yes|no|ok|cancel
  kFile,          // file PATH|cancel
  kWait,          // wait
  kDump,          // dump [ID ...]
  kExpect,        // expect TEXT
  kPrinter,       // printer normal | FAULT...: faults of the simulated printer
};

// The record keys.
enum class RecordKey {
  kLanguageId,
  kLanguageFolder,
  kSettingsFolder,
  kPort,
  kInterfaceKind,
  kInterfaceDescription,
  kModel,
  kFlags,
};

struct Command {
  int line = 0;        // 1-based line number in the script
  std::string source;  // the line as written (without its line end)
  CommandKind kind = CommandKind::kWait;
  RecordKey record_key = RecordKey::kModel;  // kRecord
  std::string host_key;                      // kHost: "state" or "progress"
  // kRecord: the value as written (flags: split at commas into `list`);
  // kData: the file; kFile: the path; kType, kExpect: the text.
  std::string text;
  std::vector<std::string> list;  // kRecord flags
  int32_t id = 0;       // control id (click, select, check, type); data key; depend key
  int32_t number = 0;   // select index; check state; menu kind; default_data value;
                        // record language_id / interface_kind; host state; answer (kId*)
  bool cancel = false;  // kFile: cancel the dialog; kHost progress=refuse
  sim::Faults faults;   // kPrinter: the faults the printer shows from then on
  std::vector<int32_t> ids;  // kDump: the controls to dump, in this order (none: all)
};

struct ParseError {
  int line = 0;
  std::string message;
};

// Parses one line. nullopt with `*error` set for a bad line; nullopt with
// `*error` empty for a blank line or a comment.
std::optional<Command> ParseLine(std::string_view line, int line_number, std::string* error);

// Parses a whole script; false with the first bad line in `*error`.
bool ParseScript(std::string_view script, std::vector<Command>* commands, ParseError* error);

// A text as the transcript writes it, on one line: CR LF and a lone LF as
// "\n", a lone CR as "\r", a tab as "\t", any other control character below
// 0x20 as "\xHH"; everything else (quotes and backslashes included) as it is.
std::string EscapeText(std::wstring_view text);

// The name of a command for messages ("record", "click", ...).
std::string_view CommandName(CommandKind kind);

}  // namespace kq::cli::kqhost
