/*
 * Pins down how the text of a language file becomes records, from the smallest step upwards:
 * splitting, numbers and escapes, then the section parsers on hand-made buffers, then whole
 * sections out of a profile snapshot. The parser tests turn the filled map into a list of Rec, so
 * that one comparison covers key, text, numbers and order. The random test runs two managers side
 * by side, one through ReadSectionKind and one through ReadProfileSection plus a parser, and
 * demands equal results.
 */
#include "lang/lang_file_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kq::lang {
namespace {

using Strings = std::vector<std::wstring>;

// A section buffer as the profile reader fills it: NUL-ended lines.
std::vector<wchar_t> Buffer(const Strings& lines) {
  // The last line gets its NUL too, and no second one closes the list. An empty line is thus a
  // lone NUL that does not end the buffer; the malformed-lines case relies on this to reach MSG_2.
  std::vector<wchar_t> buffer;
  for (const std::wstring& line : lines) {
    buffer.insert(buffer.end(), line.begin(), line.end());
    buffer.push_back(L'\0');
  }
  return buffer;
}

// A record flattened for comparison: the numbers that its kind has, -1 else.
struct Rec {
  int32_t id;
  std::wstring key;
  std::wstring text;
  // The parsers also store -1 for a field that is present but empty, so a Rec cannot tell an empty
  // number from one its kind lacks.
  int32_t extra = -1;
  int32_t data = -1;  // m_nItemData, or m_nParam1
  int32_t p2 = -1;
  int32_t p3 = -1;
  bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "{" << r.id << ", " << platform::WideToUtf8(r.key) << ", \""
            << platform::WideToUtf8(r.text) << "\", extra " << r.extra << ", " << r.data << ", "
            << r.p2 << ", " << r.p3 << "}";
}

// The identifier comes from the map's key and not from the record's m_nID, so these comparisons
// would not notice a wrong m_nID.
std::vector<Rec> Flatten(const LangTextMap& map) {
  std::vector<Rec> out;
  for (const auto& [id, r] : map) out.push_back({id, r.m_strKey, r.m_strText, r.m_nExtra});
  return out;
}
std::vector<Rec> Flatten(const LangComboMap& map) {
  std::vector<Rec> out;
  for (const auto& [id, r] : map) {
    out.push_back({id, r.m_strKey, r.m_strText, r.m_nExtra, r.m_nItemData});
  }
  return out;
}
std::vector<Rec> Flatten(const LangListCtrlMap& map) {
  std::vector<Rec> out;
  for (const auto& [id, r] : map) {
    out.push_back({id, r.m_strKey, r.m_strText, r.m_nExtra, r.m_nParam1, r.m_nParam2,
                   r.m_nParam3});
  }
  return out;
}

// The whole separator is looked for from the left, and the search goes on behind each match: in
// a|||b the first two bars split and the third stays with b. Empty pieces count, so an empty text
// still gives one.
TEST(TokenizeTest, SplitsAtEverySeparator) {
  struct Case {
    std::wstring text;
    std::wstring separator;
    Strings pieces;
  } cases[] = {
      {L"a||b", L"||", {L"a", L"b"}},
      {L"a||||b", L"||", {L"a", L"", L"b"}},
      {L"a||", L"||", {L"a", L""}},
      {L"||a", L"||", {L"", L"a"}},
      {L"", L"||", {L""}},
      {L"a|b", L"||", {L"a|b"}},
      {L"a|||b", L"||", {L"a", L"|b"}},
      {L"CMN_MSG_5", L"_", {L"CMN", L"MSG", L"5"}},
  };
  for (const Case& c : cases) {
    // Tokenize appends and returns the size of the whole vector: with one piece there beforehand,
    // a||b must return 3 and not 2.
    Strings pieces{L"key"};
    EXPECT_EQ(Tokenize(c.text, c.separator, &pieces), static_cast<int32_t>(c.pieces.size() + 1));
    pieces.erase(pieces.begin());
    EXPECT_EQ(pieces, c.pieces) << platform::WideToUtf8(c.text);
  }
  Strings pieces;
  EXPECT_EQ(Tokenize(L"a", L"", &pieces), -3);
  EXPECT_TRUE(pieces.empty());
}

TEST(SplitEntryTest, KeyIsBeforeTheFirstEquals) {
  std::wstring key, value;
  EXPECT_EQ(SplitEntry(L"MSG_5=a=b", &key, &value), 1);
  EXPECT_EQ(key, L"MSG_5");
  EXPECT_EQ(value, L"a=b");
  // Without an equals sign the result is 0, yet both outputs are written: the whole line lands in
  // value, and key loses its earlier MSG_5. A line with an empty key is refused as well.
  EXPECT_EQ(SplitEntry(L"no equals", &key, &value), 0);
  EXPECT_EQ(key, L"");
  EXPECT_EQ(value, L"no equals");
  EXPECT_EQ(SplitEntry(L"=value", &key, &value), 0);
}

// -1 means that no number follows, and MSG_-1 gives the same value; the malformed-lines case below
// expects both to be skipped. Without 0x the digits are decimal, so MSG_1F stops at the F and
// gives 1.
TEST(NumberTest, KeysGiveTheNumberAfterTheirLastUnderscore) {
  struct Case {
    const wchar_t* key;
    int32_t id;
  } cases[] = {
      {L"MSG_4", 4},       {L"ERR_4", 4},     {L"A_B_4", 4},    {L"MSG_0x1F", 31},
      {L"MSG_0X1f", 31},   {L"MSG_1F", 1},    {L"MSG_ABC", 0},  {L"MSG_", -1},
      {L"MSG", -1},        {L"MSG_-1", -1},   {L"MSG_-2", -2},  {L"MSG_ 12 ", 12},
      {L"MSG_3 ", 3},      {L"IDC_11024", 11024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetIdFromKey(c.key), c.id) << platform::WideToUtf8(c.key);
  }
}

// An empty text is no number at all, while text without leading digits, or a bare 0x, reads as 0.
// The value 4294967301 is 2^32 + 5 and would come out as 5 if it were merely cut to 32 bits.
TEST(NumberTest, ReadsAsA32BitWcstol) {
  struct Case {
    const wchar_t* text;
    std::optional<int32_t> value;
  } cases[] = {
      {L"", std::nullopt},
      {L"42", 42},
      {L"  +7", 7},
      {L"\t-15", -15},
      {L"12abc", 12},
      {L"abc", 0},
      {L"0x10", 16},
      {L"-0x10", -16},
      {L" 0x1F ", 31},
      {L"1F 0x", 31},  // base 16 because "0x" occurs somewhere
      {L"0x", 0},
      {L"0xg", 0},
      {L"2147483647", 2147483647},
      {L"-2147483648", INT32_MIN},
      // A 32-bit long saturates; a 64-bit one would wrap these when cast.
      {L"2147483648", 2147483647},
      {L"4294967301", 2147483647},
      {L"-4294967301", INT32_MIN},
      {L"0xFFFFFFFF", 2147483647},
      {L"99999999999999999999999999", 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.value) << platform::WideToUtf8(c.text);
  }
}

// Backslash has no escape of its own: of two backslashes before an n, the second pairs with the n,
// which leaves one backslash and a line break. The line break is the pair CR LF.
TEST(EscapeTest, OnlyBackslashNAndBackslashTAreEscapes) {
  struct Case {
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {L"a\\nb", L"a\r\nb"},
      {L"a\\tb", L"a\tb"},
      {L"\\n\\t\\n", L"\r\n\t\r\n"},
      {L"C:\\Backup\\A.BAK", L"C:\\Backup\\A.BAK"},
      {L"end\\", L"end\\"},
      {L"\\\\n", L"\\\r\n"},
      {L"\\r", L"\\r"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    ReplaceEscapes(&text);
    EXPECT_EQ(text, c.expected) << platform::WideToUtf8(c.text);
  }
}

struct ParseCase {
  const char* name;
  Strings lines;
  std::vector<Rec> records;
};

class ParserTest : public ::testing::Test {
 protected:
  // The parsers look references up in the manager they are given, so the common texts must be
  // there before a parse. The two numbers differ, so a look-up in the wrong container finds
  // nothing.
  ParserTest() {
    CLangInfoBase five;
    five.m_nID = 5;
    five.m_strText = L"Five\r\nlines";
    mgr_.m_mapCmnMessage[5] = five;
    CLangInfoBase one;
    one.m_nID = 1;
    one.m_strText = L"One";
    mgr_.m_mapCmnString[1] = one;
  }
  CLangResMgr mgr_;
};

// A later line replaces the whole record and not just its text: KEY_4 then MSG_4 leaves the key
// MSG_4. The extra number stays -1 although MSG_8 has a 9 behind its text.
TEST_F(ParserTest, MessageLinesMakeOneRecordPerIdentifier) {
  const ParseCase cases[] = {
      {"the last line of an identifier wins",
       {L"KEY_4=One", L"MSG_4=Two"},
       {{4, L"MSG_4", L"Two"}}},
      {"spaces around the equals belong to key and text", {L"MSG_3 = Text"}, {{3, L"MSG_3 ", L" Text"}}},
      {"further equals belong to the text", {L"MSG_5=a=b"}, {{5, L"MSG_5", L"a=b"}}},
      {"an empty value is an empty text", {L"MSG_6="}, {{6, L"MSG_6", L""}}},
      {"fields after the text are ignored", {L"MSG_8=First||9"}, {{8, L"MSG_8", L"First"}}},
      {"escapes", {L"MSG_9=a\\nb\\tc\\d"}, {{9, L"MSG_9", L"a\r\nb\tc\\d"}}},
      {"hexadecimal identifier", {L"MSG_0x1F=x"}, {{31, L"MSG_0x1F", L"x"}}},
      {"malformed lines are skipped",
       {L"no equals", L"=value", L"MSG_=x", L"MSG=x", L"MSG_-1=x", L"", L"MSG_2=kept"},
       {{2, L"MSG_2", L"kept"}}},
      {"a reference", {L"MSG_1=]CMN_MSG_5"}, {{1, L"MSG_1", L"Five\r\nlines"}}},
  };
  for (const ParseCase& c : cases) {
    LangTextMap map;
    EXPECT_EQ(ParseTextEntries(mgr_, kLangMessage, Buffer(c.lines), map), 0);
    EXPECT_EQ(Flatten(map), c.records) << c.name;
  }
}

TEST_F(ParserTest, CommonSectionsNeverResolveReferences) {
  // Both targets exist in mgr_, so the texts stay as they are because of the kind and not for want
  // of a match. Read as kLangString below, the second line does resolve.
  for (int32_t kind : {kLangCmnString, kLangCmnMessage}) {
    LangTextMap map;
    ParseTextEntries(mgr_, kind, Buffer({L"MSG_1=]CMN_MSG_5", L"STR_2=]CMN_STR_1"}), map);
    EXPECT_EQ(Flatten(map), (std::vector<Rec>{{1, L"MSG_1", L"]CMN_MSG_5"},
                                              {2, L"STR_2", L"]CMN_STR_1"}}));
  }
  LangTextMap strings;
  ParseTextEntries(mgr_, kLangString, Buffer({L"STR_2=]CMN_STR_1"}), strings);
  EXPECT_EQ(strings.at(2).m_strText, L"One");
}

// The value is split at || before the reference is resolved: ]CMN_STR_1||3 gives the text One and
// keeps its 3.
TEST_F(ParserTest, CaptionLinesCarryAnExtraNumber) {
  const ParseCase cases[] = {
      {"extra number", {L"IDC_8=First||9"}, {{8, L"IDC_8", L"First", 9}}},
      {"spaces around a number", {L"IDC_8=First|| 0x0C "}, {{8, L"IDC_8", L"First", 12}}},
      {"empty extra", {L"IDC_8=First||"}, {{8, L"IDC_8", L"First"}}},
      {"an empty caption", {L"IDC_6="}, {{6, L"IDC_6", L""}}},
      {"a reference", {L"IDC_1=]CMN_STR_1||3"}, {{1, L"IDC_1", L"One", 3}}},
      {"ascending identifiers",
       {L"IDC_11009=Restore", L"IDC_11006=Browse..."},
       {{11006, L"IDC_11006", L"Browse..."}, {11009, L"IDC_11009", L"Restore"}}},
  };
  for (const ParseCase& c : cases) {
    LangTextMap map;
    EXPECT_EQ(ParseCaptionEntries(mgr_, Buffer(c.lines), map), 0);
    EXPECT_EQ(Flatten(map), c.records) << c.name;
  }
}

// What counts is that the item-data field exists, not that it holds a number: Item is dropped,
// Item|| is kept with -1. In Item||1||7||8 the data is 1, the extra number 7, and the 8 is
// ignored; Rec lists the extra number before the data.
TEST_F(ParserTest, ComboLinesNeedItemDataAndKeepFileOrder) {
  const ParseCase cases[] = {
      {"three items of one box, in file order, after a lower identifier",
       {L"CMB_11024=Zero||0", L"CMB_11024=One||1", L"CMB_7=Other||5", L"X_11024=Two||2"},
       {{7, L"CMB_7", L"Other", -1, 5},
        {11024, L"CMB_11024", L"Zero", -1, 0},
        {11024, L"CMB_11024", L"One", -1, 1},
        {11024, L"X_11024", L"Two", -1, 2}}},
      {"no item-data field", {L"CMB_1=Item"}, {}},
      {"hexadecimal item data", {L"CMB_1=Item||0x10"}, {{1, L"CMB_1", L"Item", -1, 16}}},
      {"empty item data", {L"CMB_1=Item||"}, {{1, L"CMB_1", L"Item", -1, -1}}},
      {"extra number", {L"CMB_1=Item||1||7||8"}, {{1, L"CMB_1", L"Item", 7, 1}}},
      {"a reference with escapes", {L"CMB_1=]CMN_MSG_5||2"}, {{1, L"CMB_1", L"Five\r\nlines", -1, 2}}},
  };
  for (const ParseCase& c : cases) {
    LangComboMap map;
    // Dropped lines are no error: the result is 0 even where the map stays empty.
    EXPECT_EQ(ParseComboEntries(mgr_, Buffer(c.lines), map), 0);
    EXPECT_EQ(Flatten(map), c.records) << c.name;
  }
}

// Column||||2|| splits into Column, an empty piece, 2 and an empty piece. That is a text with
// three number fields, so a record is made with -1, 2, -1. Column||1||2 is one field short.
TEST_F(ParserTest, ListControlLinesNeedThreeNumbers) {
  const ParseCase cases[] = {
      {"two numbers", {L"LST_1=Column||1||2"}, {}},
      {"three numbers", {L"LST_1=Column||1||2||3"}, {{1, L"LST_1", L"Column", -1, 1, 2, 3}}},
      {"and an extra", {L"LST_1=Column||1||2||3||4"}, {{1, L"LST_1", L"Column", 4, 1, 2, 3}}},
      {"empty numbers", {L"LST_1=Column||||2||"}, {{1, L"LST_1", L"Column", -1, -1, 2, -1}}},
      {"repeated identifiers",
       {L"LST_2=A||1||1||1", L"LST_2=B||2||2||2"},
       {{2, L"LST_2", L"A", -1, 1, 1, 1}, {2, L"LST_2", L"B", -1, 2, 2, 2}}},
  };
  for (const ParseCase& c : cases) {
    LangListCtrlMap map;
    EXPECT_EQ(ParseListCtrlEntries(mgr_, Buffer(c.lines), map), 0);
    EXPECT_EQ(Flatten(map), c.records) << c.name;
  }
}

// A result of 0 does not prove that the text was replaced, since text that is no reference gives 0
// as well. With -3 the text is left alone. The extra underscore makes ]CMN_MSG_5_6 fail, while
// words after the number do no harm, as number reading stops at the space.
TEST_F(ParserTest, ReferencesNameACommonText) {
  struct Case {
    std::wstring text;
    std::wstring expected;
    int32_t result;
  } cases[] = {
      {L"]CMN_MSG_5", L"Five\r\nlines", 0},
      {L"]CMN_MSG_0x05", L"Five\r\nlines", 0},
      {L"]CMN_MSG_5 and more", L"Five\r\nlines", 0},
      {L"]CMN_STR_1", L"One", 0},
      {L"]xCMN_STR_1", L"One", 0},
      {L"]CMN_MSG_5_6", L"]CMN_MSG_5_6", -3},
      {L"]CMN_MSG", L"]CMN_MSG", -3},
      {L"]CMN_MSG_", L"]CMN_MSG_", -3},
      {L"]CMN_MSG_99", L"]CMN_MSG_99", -3},
      {L"]other", L"]other", 0},
      {L"]", L"]", -3},
      {L"a]CMN_MSG_5", L"a]CMN_MSG_5", 0},
      {L"", L"", 0},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(ResolveReference(mgr_, &text), c.result) << platform::WideToUtf8(c.text);
    EXPECT_EQ(text, c.expected) << platform::WideToUtf8(c.text);
  }
}

TEST(ReadProfileSectionTest, GrowsUntilTheSectionFits) {
  // 1022 characters is the size that the reader reports for a section that
  // does not fit into 1024; it must still come back whole.
  for (size_t total : {size_t{1021}, size_t{1022}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    const std::wstring line = L"MSG_1=" + std::wstring(total - 7, L'x');  // + NUL = total
    const platform::ProfileSnapshot file(platform::WideToUtf8(L"[S]\r\n" + line + L"\r\n"));
    std::vector<wchar_t> buffer;
    ASSERT_EQ(ReadProfileSection(&buffer, L"S", file), 0) << total;
    EXPECT_EQ(buffer.size(), total);
    EXPECT_EQ(std::wstring(buffer.data(), buffer.size() - 1), line);
  }
  // Old contents must go even when nothing is read. An empty section and a missing one both give
  // -1 and cannot be told apart here.
  std::vector<wchar_t> buffer(3, L'x');
  const platform::ProfileSnapshot file(platform::WideToUtf8(L"[S]\r\n[E]\r\n"));
  EXPECT_EQ(ReadProfileSection(&buffer, L"E", file), -1);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(ReadProfileSection(&buffer, L"Missing", file), -1);
  EXPECT_EQ(ReadProfileSection(&buffer, L"", file), -3);
}

// Every manager's record of `mgr`, flattened, container by container.
std::vector<std::vector<Rec>> AllRecords(const CLangResMgr& mgr) {
  return {Flatten(mgr.m_mapCmnString), Flatten(mgr.m_mapCmnMessage), Flatten(mgr.m_mapCaption),
          Flatten(mgr.m_mapString),    Flatten(mgr.m_mapMessage),    Flatten(mgr.m_mapComboBox),
          Flatten(mgr.m_mapListCtrl)};
}

// Reading a section into its container straight from the snapshot gives
// what copying it out with ReadProfileSection and parsing the copy gives,
// for every kind, on files of random lines of the shapes language files hold
// (and of shapes they should not).
TEST(ReadSectionKindTest, ReadsWhatTheCopiedSectionParsesTo) {
  const std::wstring pieces[] = {
      L"MSG_", L"IDC_X_", L"0x1F", L"12", L"=", L"||", L"]CMN_STR_1", L"]CMN_MSG_0x2",
      L"text", L" ", L"\\n", L"\\t", L";", L"[", L"]", L"_", L"-3", L"\u00E9\u20AC", L"9999999999"};
  // The common sections come first, because references in the later ones are looked up in the
  // manager as filled so far; with the common ones last, they would stay unresolved on both sides.
  const std::pair<int32_t, const wchar_t*> kinds[] = {
      {kLangCmnString, L"CMN_STR"}, {kLangCmnMessage, L"CMN_MSG"}, {kLangCaption, L"V_CAP"},
      {kLangComboBox, L"V_CMB"},    {kLangListCtrl, L"V_LSTCTRL"}, {kLangMessage, L"V_MSG"},
      {kLangString, L"V_STR"}};
  std::mt19937 rng(2024);
  std::vector<size_t> records(7, 0);  // per container, over all rounds
  for (int round = 0; round < 200; ++round) {
    std::wstring text;
    for (const auto& [kind, header] : kinds) {
      if (rng() % 8 == 0) continue;  // some sections absent
      text += L"[" + std::wstring(header) + L"]\r\n";
      // No lines at all is a useful outcome: the section is then there but empty, which reads as
      // -1 like an absent one.
      const int lines = static_cast<int>(rng() % 6);
      for (int l = 0; l < lines; ++l) {
        const auto piece = [&] { return pieces[rng() % std::size(pieces)]; };
        // With MSG_ as their first piece, entry-shaped lines get identifiers 0 to 3. These include
        // the string 1 and the message 2 that the two reference pieces name, so references can
        // find a text.
        if (rng() % 2 == 0) {
          // Shaped as an entry: key, number, text and up to five fields.
          text += piece() + std::to_wstring(rng() % 4) + L"=" + piece();
          for (int k = static_cast<int>(rng() % 6); k > 0; --k) text += L"||" + piece();
        } else {
          for (int k = 1 + static_cast<int>(rng() % 8); k > 0; --k) text += piece();
        }
        text += L"\r\n";
      }
    }
    const platform::ProfileSnapshot file(platform::WideToUtf8(text));
    CLangResMgr direct, copied;
    for (const auto& [kind, header] : kinds) {
      std::vector<wchar_t> buffer;
      const int32_t read = ReadProfileSection(&buffer, header, file);
      // A section that cannot be read has no parser result; ReadSectionKind then has to return the
      // reader's own code.
      int32_t expected = read;
      if (read == 0) {
        switch (kind) {
          case kLangCmnString: expected = ParseTextEntries(copied, kind, buffer, copied.m_mapCmnString); break;
          case kLangCmnMessage: expected = ParseTextEntries(copied, kind, buffer, copied.m_mapCmnMessage); break;
          case kLangString: expected = ParseTextEntries(copied, kind, buffer, copied.m_mapString); break;
          case kLangMessage: expected = ParseTextEntries(copied, kind, buffer, copied.m_mapMessage); break;
          case kLangCaption: expected = ParseCaptionEntries(copied, buffer, copied.m_mapCaption); break;
          case kLangComboBox: expected = ParseComboEntries(copied, buffer, copied.m_mapComboBox); break;
          case kLangListCtrl: expected = ParseListCtrlEntries(copied, buffer, copied.m_mapListCtrl); break;
        }
      }
      EXPECT_EQ(ReadSectionKind(file, direct, kind, header), expected) << round << " " << kind;
    }
    const std::vector<std::vector<Rec>> all = AllRecords(direct);
    EXPECT_EQ(all, AllRecords(copied)) << round << ": " << platform::WideToUtf8(text);
    // Two empty sides are equal too, so the totals are kept to show that the comparisons had
    // records to compare.
    for (size_t c = 0; c < all.size(); ++c) records[c] += all[c].size();
  }
  // The random lines made records of every kind.
  for (size_t c = 0; c < records.size(); ++c) EXPECT_GT(records[c], 0u) << c;
}

TEST(ReadSectionKindTest, RefusesUnknownKindsAndEmptyHeaders) {
  const platform::ProfileSnapshot file(platform::WideToUtf8(L"[S]\r\nMSG_1=x\r\n"));
  CLangResMgr mgr;
  // A bad kind or an empty header gives -3, a section that is not in the file -1. Section names
  // match without regard to case: s finds [S].
  EXPECT_EQ(ReadSectionKind(file, mgr, 7, L"S"), -3);
  EXPECT_EQ(ReadSectionKind(file, mgr, -1, L"S"), -3);
  EXPECT_EQ(ReadSectionKind(file, mgr, kLangMessage, L""), -3);
  EXPECT_EQ(ReadSectionKind(file, mgr, kLangMessage, L"Missing"), -1);
  EXPECT_EQ(ReadSectionKind(file, mgr, kLangMessage, L"s"), 0);
  EXPECT_EQ(mgr.m_mapMessage.at(1).m_strText, L"x");
}

}  // namespace
}  // namespace kq::lang
