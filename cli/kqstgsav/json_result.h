// The one JSON object that every `--json` run of a kqstgsav command prints,
// whether it succeeds, fails or has a bad command line: `exit_code`,
// `message` and `cause` (null where unknown), and every other key of that
// command, null where the run did not get that far. Scripts read the same
// keys in every case.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kq::cli {

// The keys of a command's object in their order ("backup", "restore",
// "check", "info", "diff", "fleet", "logo make", "logo show", "logo info",
// "lang show", "lang check", "facts", "discover"); for any other name just exit_code, message and
// cause.
std::span<const char* const> JsonKeysOf(std::string_view command);

// `j` with every key of `command` that it lacks set to null, the keys of the
// command first in their order, then any others it holds.
nlohmann::ordered_json CompleteJson(std::string_view command, nlohmann::ordered_json j);

// The object of a run that ended before it began: a bad command line.
nlohmann::ordered_json ErrorJson(std::string_view command, int exit_code,
                                 const std::string& message, std::string_view cause);

// A cause for JSON: null when empty.
nlohmann::ordered_json CauseJson(std::string_view cause);

// Prints `j` completed for `command`, as the programs print JSON (two
// spaces, invalid UTF-8 replaced, invisible characters as \u escapes).
void PrintJson(std::ostream& out, std::string_view command, nlohmann::ordered_json j);

}  // namespace kq::cli
