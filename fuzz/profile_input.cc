/*
 * Turns fuzzer input into profile file bytes, either copied as they are or re-encoded with a byte
 * order mark.
 */
#include "fuzz/profile_input.h"

#include <string_view>

#include "platform/text.h"

namespace kq::fuzz {

std::string ProfileFileBytes(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) return std::string(rest);
  const std::u16string utf16 = platform::WideToUtf16(platform::Utf8ToWide(rest));
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + 2 * utf16.size());
  for (char16_t unit : utf16) {
    // Low byte first: the unit 20AC is written as AC 20.
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

}  // namespace kq::fuzz
