#include "cli/kqstgsav/verify.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

namespace kq::cli {

std::string DescribeMismatches(const backup::Verification& v) {
  std::string text;
  for (const backup::SettingMismatch& m : v.mismatches) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{} (printer {}, file {})", m.name, m.held, m.wanted);
  }
  return text;
}

nlohmann::ordered_json VerificationToJson(const backup::Verification& v) {
  nlohmann::ordered_json j = {{"checked", v.checked}};
  nlohmann::ordered_json not_taken = nlohmann::ordered_json::array();
  for (const backup::SettingMismatch& m : v.mismatches) {
    not_taken.push_back({{"name", m.name}, {"file", m.wanted}, {"printer", m.held}});
  }
  j["not_taken"] = std::move(not_taken);
  if (!v.answered) j["query_failed"] = v.failed_query;
  return j;
}

}  // namespace kq::cli
