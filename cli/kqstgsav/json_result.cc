/*
 * Gives the JSON result of each command a fixed set of keys in a fixed order. JsonKeysOf maps a
 * command name to one of the key tables, CompleteJson rebuilds an object along that table, and
 * PrintJson writes the completed object as text. ErrorJson goes the same way for a command line
 * that was refused, so such a run has the same keys as one that worked. The order of a table is
 * the order of the output, since ordered_json keeps keys as they were inserted.
 */
#include "cli/kqstgsav/json_result.h"

#include <nlohmann/json.hpp>
#include <array>
#include <utility>

#include "platform/text.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

constexpr std::array kCommonKeys = {"exit_code", "message", "cause"};
constexpr std::array kPrinterKeys = {"result",     "exit_code", "message", "cause", "step",
                                     "elapsed_ms", "waited_ms", "file",    "verify"};
// The keys of kPrinterKeys in the same order, then three more; a key added to one table is not
// carried over to the other.
constexpr std::array kRestoreKeys = {"result",     "exit_code", "message", "cause",
                                     "step",       "elapsed_ms", "waited_ms", "file",
                                     "verify",     "changed",   "outcome",   "differences"};
constexpr std::array kInfoKeys = {
    "exit_code",     "message",         "cause",      "model",         "firmware",
    "date",          "information",     "logo_kind",  "logo_size",
    "has_settings",  "settings_size",   "checksum_stored", "checksum_computed",
    "checksum_ok",   "commands",        "unrecognised_bytes", "error"};
constexpr std::array kDiffKeys = {"exit_code", "message", "cause",      "equal",
                                  "left",      "right",   "differences"};
constexpr std::array kFleetKeys = {"action",     "inventory",   "jobs",      "printers",
                                   "succeeded",  "failed",      "interrupted",
                                   "finished_before_interrupt", "elapsed_ms",
                                   "peak_rss_kb", "exit_code",  "message",   "cause"};
constexpr std::array kLogoKeys = {"exit_code", "message", "cause", "file", "output"};
constexpr std::array kLogoInfoKeys = {"exit_code", "message",  "cause",   "file",
                                      "output",    "from_backup", "pictures", "deletes",
                                      "other_commands"};
constexpr std::array kLangShowKeys = {"exit_code", "message", "cause",   "file",
                                      "lang_id",   "found",   "section", "containers"};
constexpr std::array kFactsKeys = {"exit_code",   "message",         "cause",
                                   "port",        "model",           "firmware",
                                   "serial",      "information",     "settings_digest",
                                   "settings_count", "clone"};
constexpr std::array kDiscoverKeys = {"exit_code", "message",    "cause",     "printers",
                                      "probed",    "unanswered", "inventory", "elapsed_ms"};
constexpr std::array kLangCheckKeys = {"exit_code", "message", "cause", "folder", "files"};

}  // namespace

// The spans point at constants of this file, so they stay valid for the whole run. A bare "logo"
// is listed because a command line with a wrong second word is reported under its first word
// alone.
std::span<const char* const> JsonKeysOf(std::string_view command) {
  if (command == "backup" || command == "check") return kPrinterKeys;
  if (command == "restore") return kRestoreKeys;
  if (command == "info") return kInfoKeys;
  if (command == "diff") return kDiffKeys;
  if (command == "fleet") return kFleetKeys;
  if (command == "logo info") return kLogoInfoKeys;
  if (command == "logo make" || command == "logo show" || command == "logo") {
    return kLogoKeys;
  }
  if (command == "lang show") return kLangShowKeys;
  if (command == "facts") return kFactsKeys;
  if (command == "discover") return kDiscoverKeys;
  if (command == "lang check") return kLangCheckKeys;
  return kCommonKeys;
}

// For "diff" and {"x": 1, "equal": true} the result has exit_code, message and cause as null,
// equal true, left, right and differences null, and x last. Anything but an object is treated as
// an empty one.
ordered_json CompleteJson(std::string_view command, ordered_json j) {
  if (!j.is_object()) j = ordered_json::object();
  ordered_json complete = ordered_json::object();
  for (const char* key : JsonKeysOf(command)) {
    const auto it = j.find(key);
    complete[key] = it != j.end() ? std::move(*it) : ordered_json(nullptr);
  }
  // Values moved out above leave their keys behind in `j`; the test for the key keeps those
  // emptied values from overwriting the real ones.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!complete.contains(it.key())) complete[it.key()] = std::move(it.value());
  }
  return complete;
}

ordered_json ErrorJson(std::string_view command, int exit_code, const std::string& message,
                       std::string_view cause) {
  return CompleteJson(command, {{"exit_code", exit_code},
                                {"message", message},
                                {"cause", CauseJson(cause)}});
}

// An empty string would look like a cause to a script; null says there is none.
ordered_json CauseJson(std::string_view cause) {
  return cause.empty() ? ordered_json(nullptr) : ordered_json(std::string(cause));
}

void PrintJson(std::ostream& out, std::string_view command, ordered_json j) {
  // The replace handler matters: by default dump throws on invalid UTF-8, which a file name or a
  // printer's reply may hold. The escaping works on the finished text.
  out << platform::EscapeInvisibleInJson(
             CompleteJson(command, std::move(j))
                 .dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
      << "\n";
}

}  // namespace kq::cli
