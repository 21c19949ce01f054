/*
 * Turns the result of a settings verification into output: one function builds a single line of
 * text, the other an ordered JSON object. Both walk the same list of mismatches in its order and
 * change nothing in it.
 */
#include "cli/kqstgsav/verify.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/kqstgsav/backup_facts.h"

namespace kq::cli {

std::string DescribeMismatches(const backup::Verification& v) {
  std::string text;
  for (const backup::SettingMismatch& m : v.mismatches) {
    // Text is empty only before the first entry, so separators fall between entries.
    if (!text.empty()) text += "; ";
    text += fmt::format("{} (printer {}, file {})", m.name, m.held, m.wanted);
  }
  return text;
}

nlohmann::ordered_json VerificationToJson(const backup::Verification& v) {
  nlohmann::ordered_json j = {{"checked", v.checked}};
  // Made an array explicitly, so that no mismatches gives [] and not null.
  nlohmann::ordered_json not_taken = nlohmann::ordered_json::array();
  for (const backup::SettingMismatch& m : v.mismatches) {
    // A value the printer does not report is null.
    not_taken.push_back({{"name", m.name},
                         {"file", SettingValueJson(std::string_view(m.wanted))},
                         {"printer", m.held == "(not reported)"
                                         ? nlohmann::ordered_json(nullptr)
                                         : SettingValueJson(std::string_view(m.held))}});
  }
  j["not_taken"] = std::move(not_taken);
  if (!v.answered) j["query_failed"] = v.failed_query;
  return j;
}

}  // namespace kq::cli
