#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kq::platform {
namespace {

// Whether the "ANSI code page" is UTF-8: always on POSIX, on Windows when
// the system is set so.
bool AnsiIsUtf8() { return WideToAnsi(L"\u00e9") == "\xC3\xA9"; }

TEST(Utf8, RoundTripsEveryPlane) {
  const std::wstring text = L"A\u00e9\u20ac\U0001F600z";
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToWide(utf8), text);
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", L"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "ab\xE2\x82", L"ab\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", L"\uFFFDz"},
      {"truncated before a lead byte", "\xF0\x9F\xC3\xA9", L"\uFFFD\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << c.name;
    if (AnsiIsUtf8()) {
      std::wstring untouched = L"keep";
      EXPECT_FALSE(AnsiToWide(c.bytes, &untouched)) << c.name;
      EXPECT_EQ(untouched, L"keep") << c.name;
    }
  }
}

TEST(Utf8, InvalidWideCharactersBecomeReplacementCharacters) {
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b'};
    EXPECT_EQ(WideToUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(WideToAnsi(bad), "a??b");
    EXPECT_EQ(WideToUtf16(bad), u"a\uFFFD\uFFFDb");
  } else {
    // UTF-16: halves of surrogate pairs without their other half, a low
    // one first, a high one last.
    const std::wstring bad = {L'a', static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D), L'b',
                              static_cast<wchar_t>(0xD83D)};
    EXPECT_EQ(WideToUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(WideToAnsi(bad), "a??b?");
    EXPECT_EQ(WideToUtf16(bad), u"a\uFFFD\uFFFDb\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80").size(), 2u) << "a pair of UTF-16 units";
  }
}

TEST(Utf16, RoundTripsAndPairsSurrogates) {
  const std::wstring text = L"x\u00e9\U0001F600";
  const std::u16string utf16 = WideToUtf16(text);
  EXPECT_EQ(utf16, (std::u16string{u'x', 0x00E9, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToWide(utf16), text);
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string lone_high = {u'a', 0xD83D, u'b'};
  const std::u16string lone_low = {0xDE00, u'c'};
  const std::u16string high_at_end = {u'd', 0xD83D};
  EXPECT_EQ(Utf16ToWide(lone_high), L"a\uFFFDb");
  EXPECT_EQ(Utf16ToWide(lone_low), L"\uFFFDc");
  EXPECT_EQ(Utf16ToWide(high_at_end), L"d\uFFFD");
}

TEST(Cp1252, MapsTheHighBlock) {
  const std::wstring expected =
      L"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
      L"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";
  std::string block;
  for (int b = 0x80; b <= 0x9F; ++b) block.push_back(static_cast<char>(b));
  EXPECT_EQ(Cp1252ToWide(block), expected);
  EXPECT_EQ(WideToCp1252(expected), block);
}

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::wstring wide = Cp1252ToWide(all);
  EXPECT_EQ(wide[0x41], L'A');
  EXPECT_EQ(wide[0xE9], L'\u00e9');
  EXPECT_EQ(WideToCp1252(wide), all);
}

TEST(Cp1252, WhatDoesNotFitBecomesQuestionMark) {
  // C1 controls that the code page maps elsewhere, other scripts, emoji.
  EXPECT_EQ(WideToCp1252(L"a\u0080b\u0099c\u0416d\U0001F600e\u00ffz"), "a?b?c?d?e\xFFz");
}

TEST(Ansi, IsStrictUtf8WhereItIsUtf8) {
  if (!AnsiIsUtf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8 (see Ansi.IsTheWesternCodePage)";
  std::wstring out;
  ASSERT_TRUE(AnsiToWide("caf\xC3\xA9 \xE2\x82\xAC", &out));
  EXPECT_EQ(out, L"caf\u00e9 \u20AC");
  EXPECT_EQ(WideToAnsi(out), "caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_TRUE(AnsiToWide("", &out));
  EXPECT_EQ(out, L"");
}

#ifdef _WIN32
// Windows set to a Western language (as here, and under wine with a C or
// English locale): the ANSI code page is Windows-1252, which the system
// converts, not the module's own table.
TEST(Ansi, IsTheWesternCodePage) {
  if (WideToAnsi(L"\u20AC") != "\x80") GTEST_SKIP() << "the ANSI code page is not Windows-1252";
  std::wstring out;
  ASSERT_TRUE(AnsiToWide("caf\xE9 \x80 \x9F", &out));
  EXPECT_EQ(out, L"caf\u00e9 \u20AC \u0178");
  EXPECT_EQ(WideToAnsi(out), "caf\xE9 \x80 \x9F");
  // No look-alikes for what does not fit: '?' each, not "8" for the
  // infinity sign or "A" for A with a ring below.
  EXPECT_EQ(WideToAnsi(L"\u221E \u0416 \u1E00"), "? ? ?");
  // Lengths are kept exactly: an embedded NUL, and no text at all.
  ASSERT_TRUE(AnsiToWide(std::string_view("a\0b", 3), &out));
  EXPECT_EQ(out, std::wstring(L"a\0b", 3));
  EXPECT_EQ(WideToAnsi(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
  ASSERT_TRUE(AnsiToWide("", &out));
  EXPECT_EQ(out, L"");
  EXPECT_EQ(WideToAnsi(L""), "");
}
#endif

TEST(Field, CopyTruncatesAndTerminates) {
  char16_t field[4];
  CopyToField(field, 4, L"abcdef");
  EXPECT_EQ(std::u16string(field, 4), (std::u16string{u'a', u'b', u'c', 0}));
  EXPECT_EQ(FromField(field, 4), L"abc");

  CopyToField(field, 4, L"x");
  EXPECT_EQ(FromField(field, 4), L"x");

  CopyToField(field, 1, L"abc");
  EXPECT_EQ(field[0], 0);
}

TEST(Field, CopyNeverSplitsASurrogatePair) {
  char16_t field[4] = {1, 1, 1, 1};
  CopyToField(field, 4, L"ab\U0001F600");  // would need 4 units + NUL
  EXPECT_EQ(field[0], u'a');
  EXPECT_EQ(field[1], u'b');
  EXPECT_EQ(field[2], 0);
  CopyToField(field, 4, L"a\U0001F600");  // exactly 3 units
  EXPECT_EQ(FromField(field, 4), L"a\U0001F600");
}

TEST(Field, FromFieldStopsAtCapacityWithoutNul) {
  const char16_t field[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(FromField(field, 3), L"xyz");
  EXPECT_EQ(FromField(field, 2), L"xy");
}

// ---- Escaping for a terminal -------------------------------------------------

// The UTF-8 bytes of one code point, written out here rather than by the
// code under test.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Each range a terminal acts on or shows as nothing, with the code points
// just outside it, which stay as they are.
struct EscapeRange {
  char32_t first, last;  // escaped
  char32_t before, after;  // kept
};

constexpr EscapeRange kEscapedRanges[] = {
    {0x0080, 0x009F, 0x007E, 0x00A0},  // C1 controls (U+007F is DEL, \x7F)
    {0x200B, 0x200F, 0x200A, 0x2010},  // zero-width characters and direction marks
    {0x2028, 0x2029, 0x2027, 0x202F},  // line and paragraph separators
    {0x202A, 0x202E, 0x2027, 0x202F},  // direction embeddings and overrides
    {0x2066, 0x2069, 0x2065, 0x206A},  // direction isolates
};

std::string Hex4(char32_t c, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", static_cast<unsigned>(c));
  return text;
}

TEST(EscapeControls, EscapesEveryInvisibleRangeInText) {
  for (const EscapeRange& r : kEscapedRanges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      SCOPED_TRACE(Hex4(c, true));
      EXPECT_EQ(EscapeControls("a" + Utf8Of(c) + "b"), "a\\u" + Hex4(c, true) + "b");
      EXPECT_EQ(EscapeControls(Utf8Of(c), Invisible::kKeep), Utf8Of(c));
    }
    EXPECT_EQ(EscapeControls(Utf8Of(r.before)), Utf8Of(r.before));
    EXPECT_EQ(EscapeControls(Utf8Of(r.after)), Utf8Of(r.after));
  }
}

TEST(EscapeControls, KeepsItsOtherForms) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"C:\\users\\r\xC3\xB6ot", "C:\\users\\r\xC3\xB6ot"},  // backslashes and letters as typed
      {"a\r\n\tb", "a\\r\\n\\tb"},
      {std::string("\x01\x1B[2J\x7F", 6), "\\x01\\x1B[2J\\x7F"},
      {"\xC2", "\\xC2"},           // a sequence cut short
      {"\x81\x9D", "\\x81\\x9D"},  // C1 bytes that are not UTF-8 stay bytes
      {Utf8Of(0x0081) + Utf8Of(0x0090) + Utf8Of(0x009D), "\\u0081\\u0090\\u009D"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

TEST(EscapeInvisibleInJson, WritesTheSameStringsWithEscapes) {
  for (const EscapeRange& r : kEscapedRanges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      SCOPED_TRACE(Hex4(c, true));
      EXPECT_EQ(EscapeInvisibleInJson("{\"k\": \"a" + Utf8Of(c) + "\\\\\"}"),
                "{\"k\": \"a\\u" + Hex4(c, false) + "\\\\\"}");
    }
    const std::string kept = "[\"" + Utf8Of(r.before) + Utf8Of(r.after) + "\"]";
    EXPECT_EQ(EscapeInvisibleInJson(kept), kept);
  }
}

}  // namespace
}  // namespace kq::platform
