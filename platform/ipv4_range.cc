/*
 * Converts IPv4 addresses between dotted text and 32-bit numbers whose top byte is the first part.
 * Parsing a range cuts the text at the slash, reads the address with ParseIpv4 and clears the host
 * bits, so Host can reach an address by adding its index to the network. No state is kept between
 * calls.
 */
#include "platform/ipv4_range.h"

namespace kq::platform {

bool ParseIpv4(const std::string& text, uint32_t* value) {
  uint32_t result = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t begin = i;
    uint32_t n = 0;
    // Three digits at most keep n below 1000. A fourth digit fails the next dot test or the final
    // length test.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
      n = n * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    const size_t length = i - begin;
    if (length == 0 || n > 255 || (length > 1 && text[begin] == '0')) return false;
    result = (result << 8) | n;
  }
  if (i != text.size()) return false;
  *value = result;
  return true;
}

std::string FormatIpv4(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

uint64_t Ipv4Range::HostCount() const {
  // 64 bits are needed because a /0 holds 2^32 addresses. A /24 gives 256 - 2 = 254.
  const uint64_t size = uint64_t{1} << (32 - prefix);
  return prefix <= 30 ? size - 2 : size;
}

uint32_t Ipv4Range::Host(uint64_t i) const {
  return static_cast<uint32_t>(network + (prefix <= 30 ? 1 : 0) + i);
}

std::optional<Ipv4Range> ParseIpv4Range(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Ipv4Range> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const std::string shown = text.size() > 60 ? text.substr(0, 60) + "..." : text;
  const size_t slash = text.find('/');
  uint32_t base = 0;
  // Without a slash, substr(0, npos) is the whole text and the prefix stays 32.
  if (!ParseIpv4(text.substr(0, slash), &base)) {
    return fail("'" + shown + "' is not an IPv4 address or range such as 10.0.0.0/24");
  }
  Ipv4Range range;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    int prefix = 0;
    bool ok = !digits.empty() && digits.size() <= 2;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      prefix = prefix * 10 + (c - '0');
    }
    if (!ok || prefix > 32) return fail("'" + shown + "': the prefix after / is 0..32");
    range.prefix = prefix;
  }
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately. A /24 gives
  // 0xFFFFFF00.
  const uint32_t mask = range.prefix == 0 ? 0 : ~uint32_t{0} << (32 - range.prefix);
  range.network = base & mask;
  return range;
}

}  // namespace kq::platform
