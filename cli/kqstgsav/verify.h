// Printing what a verification compared (backup/settings_verify.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "backup/settings_verify.h"

namespace kq::cli {

// The mismatches on one line: "memory switch 05 (printer 00000000, file
// 10100000); ...".
std::string DescribeMismatches(const backup::Verification& v);
// {"checked": N, "not_taken": [{"name", "file", "printer"}...]} and, for a
// failed query, "query_failed": NAME.
nlohmann::ordered_json VerificationToJson(const backup::Verification& v);

}  // namespace kq::cli
