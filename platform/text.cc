// Text conversions that are the same on every system.
#include "platform/text.h"

#include <array>
#include <cstdint>

#include "platform/text_internal.h"

namespace kq::platform {
namespace internal {
namespace {

// Selects at compile time whether a wchar_t is a UTF-16 unit, so that pairs must be joined and
// split, or holds a whole code point.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls f(code_point) for each character of `wide`; code points that are not
// scalar values (unpaired surrogates, values above U+10FFFF) are passed as
// they are, and the caller decides what replaces them.
template <typename F>
void ForEachCodePoint(std::wstring_view wide, F f) {
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    if constexpr (kWideIsUtf16) {
      // Keeps just the 16-bit unit, whatever the cast does if wchar_t is signed.
      c &= 0xFFFF;
      if (IsHighSurrogate(c) && i + 1 < wide.size()) {
        char32_t d = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
        if (IsLowSurrogate(d)) {
          // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          f(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
          ++i;
          continue;
        }
      }
    }
    // A high surrogate without a low one after it, or a low one met first, also arrives here
    // unchanged.
    f(c);
  }
}

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && !IsSurrogate(c); }

// Appends one scalar value to wide text.
void AppendWide(std::wstring* out, char32_t c) {
  if constexpr (kWideIsUtf16) {
    if (c >= 0x10000) {
      // The reverse of the joining in ForEachCodePoint: U+1F600 leaves 0xF600, whose top bits 0x3D
      // and low bits 0x200 give D83D DE00.
      c -= 0x10000;
      out->push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out->push_back(static_cast<wchar_t>(c));
}

// Does not check its input, so callers pass scalar values. U+20AC takes the three-byte branch: E0
// | 2, 80 | 02, 80 | 2C, that is E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool DecodeUtf8(std::string_view utf8, std::wstring* out, bool stop_on_error) {
  bool ok = true;
  size_t i = 0;
  const size_t n = utf8.size();
  // Goes through uint8_t because char may be signed, which would make bytes from 0x80 up compare
  // as negative.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(utf8[k]); };
  while (i < n) {
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
      out->push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    // The number of continuation bytes and the allowed range of the first
    // one; the narrower ranges exclude overlong forms, surrogates and values
    // above U+10FFFF.
    int count = 0;
    uint8_t low = 0x80, high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      c = lead & 0x0F;
      // E0 9F BF would spell U+07FF, which fits in two bytes; ED A0 80 would spell the surrogate
      // U+D800.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      c = lead & 0x07;
      // F0 8F BF BF would spell U+FFFF, which fits in three bytes; F4 90 80 80 would spell
      // U+110000, past the last code point.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // The lead byte is consumed even when it cannot start a sequence (count is still 0), so every
    // pass of the loop advances.
    ++i;
    bool good = count > 0;
    for (int k = 0; good && k < count; ++k) {
      // The byte that does not fit is left unconsumed: E2 82 41 yields one U+FFFD and then 'A'.
      // Input that ends inside a sequence fails here too.
      if (i >= n || byte(i) < low || byte(i) > high) {
        good = false;  // the offending byte starts the next character
        break;
      }
      c = (c << 6) | (byte(i) & 0x3F);
      ++i;
      // The narrowed range holds for the first continuation byte alone; later ones may be anything
      // from 80 to BF.
      low = 0x80;
      high = 0xBF;
    }
    if (good) {
      AppendWide(out, c);
    } else {
      ok = false;
      // What was decoded before the error stays in `out`, which is why AnsiToWide decodes into a
      // local string and moves it over only on success.
      if (stop_on_error) return false;
      AppendWide(out, kReplacementCharacter);
    }
  }
  return ok;
}

std::string EncodeUtf8(std::wstring_view wide, char32_t replacement) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(wide, [&](char32_t c) { AppendUtf8(&out, IsScalarValue(c) ? c : replacement); });
  return out;
}

}  // namespace internal

namespace {

using internal::ForEachCodePoint;
using internal::IsScalarValue;
using internal::kReplacementCharacter;

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 control of the same value,
// as Windows itself does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// ASCII and A0..FF have the same value in both encodings. Other code points are searched in the
// table, where the index gives the byte: U+20AC is entry 0 and becomes 0x80. U+0081 is found as
// entry 1, but U+0080 has no entry and becomes '?'.
char CodePointToCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  // Enough for any input: a sequence of one to three bytes gives one wide unit, four bytes give at
  // most two, and a malformed one takes at least one byte for its U+FFFD.
  out.reserve(utf8.size());
  internal::DecodeUtf8(utf8, &out, /*stop_on_error=*/false);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  return internal::EncodeUtf8(wide, kReplacementCharacter);
}

std::u16string WideToUtf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  // Where wchar_t is already UTF-16 this joins pairs and splits them again, so the only change to
  // the text is that unpaired surrogates are replaced.
  ForEachCodePoint(wide, [&](char32_t c) {
    if (!IsScalarValue(c)) c = kReplacementCharacter;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  });
  return out;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (internal::IsHighSurrogate(c) && i + 1 < utf16.size() &&
        internal::IsLowSurrogate(utf16[i + 1])) {
      // Bounds were tested first, so a high surrogate as the last unit falls to the branch below
      // and is replaced.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (internal::IsSurrogate(c)) {
      c = kReplacementCharacter;
    }
    internal::AppendWide(&out, c);
  }
  return out;
}

std::string WideToCp1252(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  // Writes one byte per code point, not per wide unit, so a surrogate pair becomes a single '?'.
  ForEachCodePoint(wide, [&](char32_t c) { out.push_back(CodePointToCp1252(c)); });
  return out;
}

std::wstring Cp1252ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    out.push_back(static_cast<wchar_t>(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b));
  }
  return out;
}

// The capacity counts the NUL, and units after the NUL keep their old contents. With capacity 4
// and "ab" plus U+1F600 (4 units), n starts at 3, units[2] is the high half D83D, n drops to 2,
// and the field holds 'a', 'b', NUL.
void CopyToField(char16_t* field, size_t capacity, std::wstring_view text) {
  if (capacity == 0) return;
  const std::u16string units = WideToUtf16(text);
  size_t n = units.size() < capacity - 1 ? units.size() : capacity - 1;
  // Never keep the first half of a surrogate pair without its second.
  if (n > 0 && n < units.size() && internal::IsHighSurrogate(units[n - 1])) --n;
  units.copy(field, n);
  field[n] = u'\0';
}

std::wstring FromField(const char16_t* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != u'\0') ++n;
  // A field filled to its capacity needs no NUL, because the length comes from the count.
  return Utf16ToWide(std::u16string_view(field, n));
}

namespace {

// "\xNN" for one byte.
std::string HexEscape(unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The byte 0x1B gives digits 1 and B, so "\x1B".
  return std::string("\\x") + kDigits[c >> 4] + kDigits[c & 0xF];
}

// The length of the UTF-8 sequence at the start of `s`; 0 when it is none.
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // The size test must come before the loop, which otherwise would read past the end of a sequence
  // cut short. Leads C0 and C1 could only start overlong forms.
  if (n == 0 || n > s.size() || (n == 2 && c < 0xC2)) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// The code point of the valid `n`-byte UTF-8 sequence at the start of `s`.
char32_t CodePointOf(std::string_view s, size_t n) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = b(0) & kLeadMask[n];
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (b(i) & 0x3F);
  return c;
}

// Writes exactly four hex digits, so `c` must not exceed 0xFFFF; both callers pass only points
// that IsInvisibleCodePoint accepts, the highest being U+2069.
std::string UnicodeEscape(char32_t c, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
  return out;
}

}  // namespace

bool IsInvisibleCodePoint(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string EscapeInvisibleInJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    const bool high = static_cast<unsigned char>(json[i]) >= 0x80;
    const size_t n = high ? Utf8Length(json.substr(i)) : 0;
    // Zero stands for nothing to escape: IsInvisibleCodePoint rejects it, so ASCII and malformed
    // bytes are copied below.
    const char32_t cp = n > 1 ? CodePointOf(json.substr(i), n) : 0;
    if (IsInvisibleCodePoint(cp)) {
      out += UnicodeEscape(cp, /*upper=*/false);
      i += n;
    } else {
      // A visible multibyte character is also copied byte by byte: its continuation bytes have
      // length 0 in Utf8Length, so each later pass lands here again.
      out.push_back(json[i]);
      ++i;
    }
  }
  return out;
}

std::string EscapeControls(std::string_view s, Invisible invisible) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += HexEscape(c);
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(s.substr(i));
      // Only one byte is escaped before trying again at the next: a text ending in E2 82 becomes
      // "\xE2\x82".
      if (n == 0) {
        out += HexEscape(c);
      } else if (const char32_t cp = CodePointOf(s.substr(i), n);
                 invisible == Invisible::kEscape && IsInvisibleCodePoint(cp)) {
        out += UnicodeEscape(cp, /*upper=*/true);
        i += n;
        // `i` is already past the whole sequence, so the shared increment at the end of the loop
        // must be skipped.
        continue;
      } else {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

}  // namespace kq::platform
