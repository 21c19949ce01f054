/*
 * Quotes a CSV field only when its text would be misread bare.
 */
#include "cli/common/csv_field.h"

namespace kq::cli {

std::string CsvField(const std::string& text) {
  const bool plain = text.find_first_of(",\"\r\n#") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Doubles an inner quote: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace kq::cli
