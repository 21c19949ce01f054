/*
 * Follows CLangResMgr from choosing a language file to putting texts into window controls. The
 * order is fixed: FindLanguageFile picks the file, LoadSection adds the sections of one name to
 * the containers, and GetText, SetCaptions and SetComboItems serve from them. The folder tests
 * write real files into a temporary folder; the apply tests fill the containers by hand and use a
 * fake window; the last tests load the files in KQ_LANG_DATA_DIR and check identifiers and
 * wording.
 */
#include "lang/lang_res_mgr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/profile.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/lang/fake_window.h"

namespace kq::lang {
namespace {

using platform::WideToUtf8;
using testing::FakeWindow;

// UTF-16LE with a byte-order mark, as the host's language files come.
std::string Utf16File(std::wstring_view text) {
  std::string out("\xFF\xFE", 2);
  // wchar_t can hold 32 bits, so the text becomes UTF-16 units first; a character beyond the first
  // 65536 then takes two of them. The low byte goes out first: U+20AC is written as AC 20.
  for (char16_t u : platform::WideToUtf16(text)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

class LangFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void WriteFile(const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomically(dir_.Join(name), bytes));
  }
  platform::TempDir dir_;
};

TEST(LanguageFileNameTest, UpperCaseHexWithAtLeastFourDigits) {
  // 1041 is 0x411 and gets a leading zero; 0x10409 has five digits and is not cut; -1 is printed
  // as its unsigned 32-bit value.
  EXPECT_EQ(CLangResMgr::LanguageFileName(1041), L"0411.DAT");
  EXPECT_EQ(CLangResMgr::LanguageFileName(1036), L"040C.DAT");
  EXPECT_EQ(CLangResMgr::LanguageFileName(0x10409), L"10409.DAT");
  EXPECT_EQ(CLangResMgr::LanguageFileName(0), L"0000.DAT");
  EXPECT_EQ(CLangResMgr::LanguageFileName(-1), L"FFFFFFFF.DAT");
  const std::wstring sep(1, platform::PathSeparator());
  // The folder is used as given: a trailing separator is doubled.
  EXPECT_EQ(CLangResMgr::LanguageFilePath(L"lang" + sep, 0x409), L"lang" + sep + sep + L"0409.DAT");
}

// The result is 2 for the file of the language itself, 1 for the fallback and -1 for neither.
TEST_F(LangFolderTest, LookUpPrefersTheLanguageThenFallsBackToEnglish) {
  WriteFile(L"0409.DAT", "");
  WriteFile(L"0407.DAT", "");
  WriteFile(L"040c.DAT", "");  // lower-case digits: the file of 1036 only where case does not count
  ASSERT_TRUE(platform::Files().CreateDirectory(dir_.Join(L"0410.DAT")));
  struct Case {
    int32_t lang;
    int32_t fallback;
    int32_t result;
    int32_t found_id;
  } cases[] = {
      {0x0407, 0x0409, 2, 0x0407},
      {0x0411, 0x0409, 1, 0x0409},
#if defined(_WIN32)
      {1036, 0x0409, 2, 1036},  // Windows names files without regard to case
#else
      {1036, 0x0409, 1, 0x0409},
#endif
      {0x0410, 0x0409, 2, 0x0410},  // a folder of that name counts
      {0x0411, 0x0412, -1, 0},
  };
  for (const Case& c : cases) {
    CLangResMgr mgr;
    EXPECT_EQ(mgr.FindLanguageFile(dir_.path(), c.lang, c.fallback), c.result) << c.lang;
    // On a new manager a failed look-up leaves the initial values. m_nLangID then says English
    // although no file was found, so m_bFileFound is the member to ask.
    if (c.result < 0) {
      EXPECT_EQ(mgr.m_bFileFound, 0);
      EXPECT_EQ(mgr.m_nLangID, kEnglishLangId);
      EXPECT_EQ(mgr.m_strFileName, L"");
      continue;
    }
    EXPECT_EQ(mgr.m_bFileFound, 1);
    EXPECT_EQ(mgr.m_nLangID, c.found_id);
    EXPECT_EQ(mgr.m_strFolder, dir_.path());
    // The name is the one that was built, not the spelling on disk: where 040c.DAT is found for
    // 1036, the member holds 040C.DAT.
    EXPECT_EQ(mgr.m_strFileName, CLangResMgr::LanguageFileName(c.found_id));
  }
}

TEST_F(LangFolderTest, EnglishMissingForAnEnglishUserFindsNothing) {
  WriteFile(L"0407.DAT", "");
  CLangResMgr mgr;
  // Here the fallback is the missing language itself. The German file next to it is not taken, and
  // a load without a found file gives -2.
  EXPECT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0409, 0x0409), -1);
  EXPECT_EQ(mgr.LoadSection(L"PLUGIN_COMMON"), -2);
}

TEST_F(LangFolderTest, AFailedLookUpDiscardsTheRecordsButKeepsTheFile) {
  WriteFile(L"0407.DAT", "[CMN_STR]\r\nSTR_1=Eins\r\n[V_CMB]\r\nC_3=x||1\r\n");
  CLangResMgr mgr;
  ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0407, 0x0409), 2);
  ASSERT_EQ(mgr.LoadSection(L"V"), 0);
  ASSERT_EQ(mgr.m_mapCmnString.size(), 1u);
  ASSERT_EQ(mgr.m_mapComboBox.size(), 1u);
  // After this failure the folder and language of the first look-up remain, so they do not show
  // whether a load is possible; the -2 below does.
  EXPECT_EQ(mgr.FindLanguageFile(L"", 0x0407, 0x0409), -1);
  EXPECT_TRUE(mgr.m_mapCmnString.empty());
  EXPECT_TRUE(mgr.m_mapComboBox.empty());
  EXPECT_EQ(mgr.m_strFolder, dir_.path());
  EXPECT_EQ(mgr.m_nLangID, 0x0407);
  EXPECT_EQ(mgr.LoadSection(L"V"), -2);
  // The empty name is tested before the missing file: both conditions hold here, and -3 wins over
  // -2.
  EXPECT_EQ(mgr.LoadSection(L""), -3);
  EXPECT_EQ(CLangResMgr().LoadSection(L""), -3);
}

// A file with all seven sections of the section name "VIEW" and others
// that a "VIEW" manager must not read.
constexpr wchar_t kViewFile[] =
    L"[CMN_STR]\r\n"
    L"STR_1=Common\\tstring\r\n"
    L"[CMN_MSG]\r\n"
    L"MSG_10=Common\\nmessage\r\n"
    L"[VIEW_CAP]\r\n"
    L"IDC_11009=Restore\r\n"
    L"IDC_11006=]CMN_STR_1||4\r\n"
    L"garbage line\r\n"
    L"[VIEW_CMB]\r\n"
    L"IDC_11024=Zero||0\r\n"
    L"IDC_11024=One||1\r\n"
    L"IDC_11024=Two||2\r\n"
    L"[VIEW_LSTCTRL]\r\n"
    L"COL_7=Name||0||120||1\r\n"
    L"[VIEW_MSG]\r\n"
    L"MSG_4=]CMN_MSG_0x0A\r\n"
    L"MSG_9=%s restarts\r\n"
    L"[VIEW_STR]\r\n"
    L"STR_0=Title\r\n"
    L"[VIEWX_MSG]\r\n"
    L"MSG_4=not this\r\n"
    L"[OTHER_CAP]\r\n"
    L"IDC_1=not this either\r\n";

TEST_F(LangFolderTest, LoadSectionFillsAllSevenContainers) {
  for (bool utf16 : {false, true}) {
    WriteFile(L"0409.DAT", utf16 ? Utf16File(kViewFile) : WideToUtf8(kViewFile));
    CLangResMgr mgr;
    ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0411, 0x0409), 1);
    ASSERT_EQ(mgr.LoadSection(L"VIEW"), 0);
    EXPECT_EQ(mgr.m_mapCmnString.at(1).m_strText, L"Common\tstring");
    EXPECT_EQ(mgr.m_mapCmnMessage.at(10).m_strText, L"Common\r\nmessage");
    ASSERT_EQ(mgr.m_mapCaption.size(), 2u);
    // The reference takes the finished common text, with a real tab in place of the escape, and
    // the 4 behind || stays with the caption.
    EXPECT_EQ(mgr.m_mapCaption.at(11006).m_strText, L"Common\tstring");
    EXPECT_EQ(mgr.m_mapCaption.at(11006).m_nExtra, 4);
    EXPECT_EQ(mgr.m_mapCaption.at(11009).m_strText, L"Restore");
    ASSERT_EQ(mgr.m_mapComboBox.size(), 3u);
    EXPECT_EQ(mgr.m_mapListCtrl.size(), 1u);
    // The container can hold an identifier more than once and so has no at(). Its one record here
    // is COL_7, whose numbers are 0, 120 and 1.
    EXPECT_EQ(mgr.m_mapListCtrl.begin()->second.m_nParam2, 120);
    // MSG_4 refers to 0x0A, which is common message 10. [VIEWX_MSG] has a MSG_4 too; the header
    // must match as a whole, or that text would end up here.
    ASSERT_EQ(mgr.m_mapMessage.size(), 2u);
    EXPECT_EQ(mgr.m_mapMessage.at(4).m_strText, L"Common\r\nmessage");
    EXPECT_EQ(mgr.m_mapString.at(0).m_strText, L"Title");
    EXPECT_EQ(mgr.m_mapString.size(), 1u);
  }
}

TEST_F(LangFolderTest, LoadingTwiceDoublesOnlyTheMultimaps) {
  WriteFile(L"0409.DAT", WideToUtf8(kViewFile));
  CLangResMgr mgr;
  ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0409, 0x0409), 2);
  // A load adds to the containers and clears none. In the maps the second record replaces the
  // first of that identifier; the multimaps keep both, so 3 combo box items become 6, and a box
  // filled from them would show each item twice.
  ASSERT_EQ(mgr.LoadSection(L"VIEW"), 0);
  ASSERT_EQ(mgr.LoadSection(L"VIEW"), 0);
  EXPECT_EQ(mgr.m_mapCaption.size(), 2u);
  EXPECT_EQ(mgr.m_mapMessage.size(), 2u);
  EXPECT_EQ(mgr.m_mapComboBox.size(), 6u);
  EXPECT_EQ(mgr.m_mapListCtrl.size(), 2u);
  // Each identifier's records stay in file order, one load after the other.
  std::vector<int32_t> data;
  for (const auto& [id, r] : mgr.m_mapComboBox) data.push_back(r.m_nItemData);
  EXPECT_EQ(data, (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
}

TEST_F(LangFolderTest, FilesWithoutTheSectionsOrWithGarbageLoadEmpty) {
  std::mt19937 rng(42);
  std::string random(64 * 1024, '\0');
  for (char& b : random) b = static_cast<char>(rng());
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"other sections only", "[SOMETHING]\r\nMSG_1=x\r\n"},
      {"random bytes", random},
      {"random bytes after a mark", "\xFF\xFE" + random},
      {"a lone header", "[VIEW_MSG"},
  };
  for (const auto& [name, bytes] : files) {
    WriteFile(L"0409.DAT", bytes);
    CLangResMgr mgr;
    ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0409, 0x0409), 2);
    // ReadSectionKind gives -1 for a missing section; LoadSection does not pass that on and
    // returns 0, so success does not mean that there are texts.
    EXPECT_EQ(mgr.LoadSection(L"VIEW"), 0) << name;
    EXPECT_TRUE(mgr.m_mapCmnString.empty() && mgr.m_mapCmnMessage.empty() &&
                mgr.m_mapCaption.empty() && mgr.m_mapComboBox.empty() &&
                mgr.m_mapListCtrl.empty() && mgr.m_mapMessage.empty() && mgr.m_mapString.empty())
        << name;
  }
}

// The look-up tests that the file exists; the load reads the file as it is
// then, however it changed after the look-up or the last load.
TEST_F(LangFolderTest, EachLoadReadsTheFileAsItIsThen) {
  // The texts one, two and six have the same length, so the file keeps its size through the
  // rewrites. A cache that went by size, or by a coarse time stamp, would hand out the old text.
  WriteFile(L"0409.DAT", "[CMN_STR]\r\nSTR_1=one\r\n");
  CLangResMgr mgr;
  ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0409, 0x0409), 2);
  ASSERT_EQ(mgr.LoadSection(L"V"), 0);
  EXPECT_EQ(mgr.m_mapCmnString.at(1).m_strText, L"one");
  // The same size, new contents, right after the last load.
  WriteFile(L"0409.DAT", "[CMN_STR]\r\nSTR_1=two\r\n");
  ASSERT_EQ(mgr.LoadSection(L"V"), 0);
  EXPECT_EQ(mgr.m_mapCmnString.at(1).m_strText, L"two");
  // Changed between a look-up and its load.
  CLangResMgr other;
  ASSERT_EQ(other.FindLanguageFile(dir_.path(), 0x0407, 0x0409), 1);
  WriteFile(L"0409.DAT", "[CMN_STR]\r\nSTR_1=six\r\n");
  ASSERT_EQ(other.LoadSection(L"V"), 0);
  EXPECT_EQ(other.m_mapCmnString.at(1).m_strText, L"six");
  // Gone after the look-up: the load reads nothing and still succeeds.
  CLangResMgr late;
  ASSERT_EQ(late.FindLanguageFile(dir_.path(), 0x0409, 0x0409), 2);
  ASSERT_TRUE(platform::Files().Delete(dir_.Join(L"0409.DAT")));
  EXPECT_EQ(late.LoadSection(L"V"), 0);
  EXPECT_TRUE(late.m_mapCmnString.empty());
  EXPECT_EQ(late.FindLanguageFile(dir_.path(), 0x0409, 0x0409), -1);
}

TEST_F(LangFolderTest, AFolderFoundByTheLookUpLoadsNoTexts) {
  ASSERT_TRUE(platform::Files().CreateDirectory(dir_.Join(L"0409.DAT")));
  CLangResMgr mgr;
  ASSERT_EQ(mgr.FindLanguageFile(dir_.path(), 0x0409, 0x0409), 2);
  // The look-up counts the folder as found, but there is no text to read from it, so the load ends
  // like that of an empty file.
  EXPECT_EQ(mgr.LoadSection(L"V"), 0);
  EXPECT_TRUE(mgr.m_mapCmnString.empty() && mgr.m_mapCaption.empty() && mgr.m_mapMessage.empty());
}

TEST(GetTextTest, EmptiesTheOutputFirst) {
  CLangResMgr mgr;
  CLangInfoBase four;
  four.m_nID = 4;
  four.m_strText = L"Four";
  mgr.m_mapMessage[4] = four;
  // The leftover text shows that the output is emptied even when the search fails. A caller that
  // ignores the result then gets an empty text instead of an old one.
  std::wstring text = L"left over";
  EXPECT_EQ(mgr.GetText(mgr.m_mapMessage, 4, &text), 0);
  EXPECT_EQ(text, L"Four");
  text = L"left over";
  EXPECT_EQ(mgr.GetText(mgr.m_mapMessage, 5, &text), -3);
  EXPECT_EQ(text, L"");
  text = L"left over";
  EXPECT_EQ(mgr.GetText(mgr.m_mapString, 4, &text), -3);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(mgr.GetText(mgr.m_mapMessage, 4, nullptr), -3);
}

// A form with the controls the Backup/Restore view's captions and items go
// to, and a manager loaded with entries for them.
class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() {
    form_.Add(11006, platform::ui::kButtonClass, L"template");
    form_.Add(11009, platform::ui::kButtonClass, L"template");
    form_.Add(11024, platform::ui::kComboBoxClass);
    form_.Add(11018, platform::ui::kStaticClass, L"template");
  }
  void Caption(int32_t id, std::wstring text) {
    CLangInfoBase r;
    r.m_nID = id;
    r.m_strText = std::move(text);
    mgr_.m_mapCaption[id] = r;
  }
  void Item(int32_t id, std::wstring text, int32_t data) {
    CComboBoxResInfo r;
    r.m_nID = id;
    r.m_strText = std::move(text);
    r.m_nItemData = data;
    // emplace puts a record behind those with the same identifier, so items reach the box in the
    // order of these calls.
    mgr_.m_mapComboBox.emplace(id, r);
  }
  using Items = std::vector<std::pair<std::wstring, intptr_t>>;

  FakeWindow form_;
  CLangResMgr mgr_;
};

TEST_F(ApplyTest, CaptionsGoToEveryControlOfTheirIdentifier) {
  Caption(11006, L"Browse...");
  Caption(11009, L"Restore");
  Caption(5, L"no such control");
  // SetCaptions does not look at the class: the combo box gets its caption just as the buttons do.
  Caption(11024, L"to the combo box");
  // An empty caption is still written and clears the control; the call count below shows that this
  // happened once.
  Caption(11018, L"");
  mgr_.SetCaptions(&form_);
  EXPECT_EQ(form_.At(11006).GetText(), L"Browse...");
  EXPECT_EQ(form_.At(11009).GetText(), L"Restore");
  EXPECT_EQ(form_.At(11024).GetText(), L"to the combo box");
  EXPECT_EQ(form_.At(11018).GetText(), L"");
  EXPECT_EQ(form_.At(11018).set_text_calls, 1);
  mgr_.SetCaptions(nullptr);
}

TEST_F(ApplyTest, ComboItemsGoToComboBoxesOnlyInOrderWithTheirData) {
  Item(11024, L"Zero", 0);
  Item(11024, L"One", 1);
  Item(11024, L"None", -1);
  Item(11006, L"to a button", 7);
  Item(4242, L"no such control", 8);
  form_.At(11024).AddComboItem(L"already there");
  mgr_.SetComboItems(&form_);
  EXPECT_EQ(form_.At(11024).items(),
            (Items{{L"already there", 0}, {L"Zero", 0}, {L"One", 1}, {L"None", -1}}));
  // The box is not emptied first: one item was there and two calls add three each, which makes 7.
  mgr_.SetComboItems(&form_);
  EXPECT_EQ(form_.At(11024).ComboItemCount(), 7);
  EXPECT_EQ(form_.At(11006).GetText(), L"template");
  mgr_.SetComboItems(nullptr);
}

TEST_F(ApplyTest, ItemsTheBoxRefusesGetNoItemData) {
  Item(11024, L"Zero", 5);
  form_.At(11024).refuse_items = true;
  mgr_.SetComboItems(&form_);
  EXPECT_TRUE(form_.At(11024).items().empty());
}

TEST_F(ApplyTest, ControlClassMustMatchExactly) {
  form_.Add(1, L"combobox");     // wrong case
  form_.Add(2, L"");             // class name unreadable
  form_.Add(3, platform::ui::kListViewClass);
  // An empty class name matches nothing, not even control 2, whose own name is empty; otherwise a
  // control whose class cannot be read would pass.
  struct Case {
    int32_t id;
    std::wstring_view class_name;
    FakeWindow* parent;
    int32_t expected;
  } cases[] = {
      {11024, platform::ui::kComboBoxClass, &form_, 1},
      {11006, platform::ui::kComboBoxClass, &form_, 0},
      {1, platform::ui::kComboBoxClass, &form_, 0},
      {2, platform::ui::kComboBoxClass, &form_, 0},
      {2, L"", &form_, 0},
      {9999, platform::ui::kComboBoxClass, &form_, 0},
      {-1, platform::ui::kComboBoxClass, &form_, 0},
      {11024, L"", &form_, 0},
      {11024, platform::ui::kComboBoxClass, nullptr, 0},
  };
  for (const Case& c : cases) {
    CLangInfoBase r;
    r.m_nID = c.id;
    EXPECT_EQ(r.IsControlOfClass(c.parent, c.class_name), c.expected) << c.id;
  }
  CLangInfoBase text;
  CComboBoxResInfo combo;
  CListCtrlResInfo list;
  text.m_nID = combo.m_nID = 11024;
  list.m_nID = 3;
  // A plain record answers 0 even for a control that exists, although SetCaptions writes to that
  // same combo box. The combo box and list control records answer 1 if the class is theirs.
  EXPECT_EQ(text.IsTargetControl(&form_), 0);
  EXPECT_EQ(combo.IsTargetControl(&form_), 1);
  EXPECT_EQ(combo.IsTargetControl(nullptr), 0);
  EXPECT_EQ(list.IsTargetControl(&form_), 1);
  list.m_nID = 11024;
  EXPECT_EQ(list.IsTargetControl(&form_), 0);
}

// The files we ship, loaded as the module loads them.
class ShippedFilesTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ShippedFilesTest, EverySectionNameLoadsItsTexts) {
  // One manager for each section name: loads add up, so in a shared one, captions or messages with
  // equal numbers would replace each other.
  CLangResMgr common, app, view, logo;
  const std::pair<CLangResMgr*, const wchar_t*> loads[] = {
      {&common, L"PLUGIN_COMMON"},
      {&app, L"KQ_UTILITY_APP"},
      {&view, L"KQUSTGSAV_RST_DLL"},
      {&logo, L"BACKUP_LOGOSELECT_DLG"}};
  for (const auto& [mgr, name] : loads) {
    // The 2 insists on the file of the language asked for. If the German one were missing, the
    // English fallback would give 1, and the checks below would run on the wrong texts.
    ASSERT_EQ(mgr->FindLanguageFile(KQ_LANG_DATA_DIR, GetParam(), kEnglishLangId), 2);
    ASSERT_EQ(mgr->LoadSection(name), 0);
  }
  std::wstring text;
  for (int32_t n : {0, 1, 2}) EXPECT_EQ(common.GetText(common.m_mapMessage, n, &text), 0) << n;
  EXPECT_EQ(app.GetText(app.m_mapMessage, 5, &text), 0);
  for (int32_t n : {0, 2, 3, 4, 5, 6, 7, 9, 11}) {
    EXPECT_EQ(view.GetText(view.m_mapMessage, n, &text), 0) << n;
    // A text that still starts with ] would be a reference left unresolved.
    EXPECT_FALSE(text.empty() || text[0] == L']') << n;
  }
  for (int32_t id : {11010, 11017, 11002, 11004, 5004, 11011, 11013, 11006, 11014, 11009, 11012,
                     11019, 11023, 11020, 11022}) {
    EXPECT_EQ(view.m_mapCaption.count(id), 1u) << id;
  }
  // The first item of the logo source is the logo file (item data 0).
  ASSERT_EQ(view.m_mapComboBox.count(11024), 2u);
  EXPECT_EQ(view.m_mapComboBox.find(11024)->second.m_nItemData, 0);
  for (int32_t id : {11000, 11021, 1, 2}) EXPECT_EQ(logo.m_mapCaption.count(id), 1u) << id;
  EXPECT_EQ(logo.GetText(logo.m_mapString, 0, &text), 0);
  EXPECT_EQ(logo.GetText(logo.m_mapMessage, 4, &text), 0);
}

// The whole list of identifiers is checked for both languages, so a text that is listed above has
// to be in both files.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedFilesTest, ::testing::Values(0x0409, 0x0407));

TEST(ShippedEnglishTest, TextsAreTheOnesTheScreensQuote) {
  CLangResMgr view, logo;
  ASSERT_EQ(view.FindLanguageFile(KQ_LANG_DATA_DIR, kEnglishLangId, kEnglishLangId), 2);
  ASSERT_EQ(view.LoadSection(L"KQUSTGSAV_RST_DLL"), 0);
  ASSERT_EQ(logo.FindLanguageFile(KQ_LANG_DATA_DIR, kEnglishLangId, kEnglishLangId), 2);
  ASSERT_EQ(logo.LoadSection(L"BACKUP_LOGOSELECT_DLG"), 0);
  // Message 9 has real line breaks because the load replaced the escapes; the %s marks are left as
  // they are.
  const std::pair<int32_t, const wchar_t*> messages[] = {
      {0, L"This will backup your printer settings. Continue?"},
      {4, L"This file is not supported."},
      {9, L"Setting has been modified.\r\n%s Utility will now exit.\r\n"
          L"New setting will take effect after you restart %s Utility."},
      {11, L"A communication error occurred."},
  };
  std::wstring text;
  for (const auto& [n, expected] : messages) {
    // The result goes unchecked, but a failed look-up still shows: it empties text, and none of
    // the expected messages is empty.
    view.GetText(view.m_mapMessage, n, &text);
    EXPECT_EQ(text, expected) << n;
  }
  EXPECT_EQ(view.m_mapCaption.at(11019).m_strText,
            L"Replaced with a new printer when you restore");
  EXPECT_EQ(logo.m_mapCaption.at(11000).m_strText,
            L"Specify the KLG file you created in the Store Logo screen.");
  logo.GetText(logo.m_mapString, 0, &text);
  EXPECT_EQ(text, L"Select Logo File");
  // The German file is UTF-16LE with a mark, as the host's files are.
  EXPECT_EQ(platform::LoadProfile(std::wstring(KQ_LANG_DATA_DIR) + L"/0407.DAT")->encoding(),
            platform::ProfileEncoding::kUtf16Le);
}

}  // namespace
}  // namespace kq::lang
