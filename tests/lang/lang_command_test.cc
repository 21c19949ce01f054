/*
 * Runs the program's "lang show" and "lang check" commands and judges them by exit code and
 * printed text. The show tests read the language files in KQ_LANG_DATA_DIR; the check tests mostly
 * write small DAT files into a temporary folder first. The codes separate the outcomes: 0 for
 * success, 2 for a refused argument, 3 for a missing file and kExitLangIncomplete for files that
 * differ.
 */
#include "cli/kqstgsav/lang_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/fixtures/run_program.h"

namespace kq::cli {
namespace {

using testing::Kqstgsav;
using testing::RunResult;

const std::string kData = platform::WideToUtf8(KQ_LANG_DATA_DIR);

TEST(LangShowTest, JsonHoldsEveryContainerWithItsRecords) {
  // The language is given in decimal here: 1031 is 0x0407.
  const RunResult r = Kqstgsav({"lang", "show", "--folder", kData, "--lang", "1031",
                          "KQUSTGSAV_RST_DLL", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["lang_id"], 0x0407);
  EXPECT_EQ(j["found"], "language");
  // Two common sections plus the five that begin with the requested name.
  ASSERT_EQ(j["containers"].size(), 7u);
  std::vector<std::string> sections;
  for (const auto& c : j["containers"]) sections.push_back(c["section"]);
  EXPECT_EQ(sections, (std::vector<std::string>{
                          "CMN_STR", "CMN_MSG", "KQUSTGSAV_RST_DLL_CAP", "KQUSTGSAV_RST_DLL_CMB",
                          "KQUSTGSAV_RST_DLL_LSTCTRL", "KQUSTGSAV_RST_DLL_MSG",
                          "KQUSTGSAV_RST_DLL_STR"}));
  const auto& combo = j["containers"][3];
  EXPECT_EQ(combo["member"], "m_mapComboBox");
  ASSERT_EQ(combo["records"].size(), 2u);
  EXPECT_EQ(combo["records"][0]["id"], 11024);
  EXPECT_EQ(combo["records"][0]["item_data"], 0);
  EXPECT_EQ(combo["records"][0]["text"], "Logodatei (.klg)");
  // References come resolved.
  for (const auto& m : j["containers"][5]["records"]) {
    if (m["id"] == 4) {
      // The two escapes are one UTF-8 letter; the second ends before "t" because that is not a hex
      // digit.
      EXPECT_EQ(m["text"], "Diese Datei wird nicht unterst\xC3\xBCtzt.");
    }
  }
}

TEST(LangShowTest, TextFallsBackToEnglishAndSaysSo) {
  const RunResult r =
      Kqstgsav({"lang", "show", "--folder", kData, "--lang", "0x0411", "BACKUP_LOGOSELECT_DLG"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("0409.DAT (the requested language has no file: English)"),
            std::string::npos);
  EXPECT_NE(r.out.find("[BACKUP_LOGOSELECT_DLG_STR] m_mapString: 1 record\n"
                       "       0  Select Logo File\n"),
            std::string::npos)
      << r.out;
}

TEST(LangShowTest, RefusesBadArgumentsAndMissingFiles) {
  EXPECT_EQ(Kqstgsav({"lang", "show", "--folder", kData, "--lang", "0409", "X"}).code, 0);
  EXPECT_EQ(Kqstgsav({"lang", "show", "--folder", kData, "--lang", "12x", "X"}).code, 2);
  // One above 0xFFFF, the largest value that fits in 16 bits.
  EXPECT_EQ(Kqstgsav({"lang", "show", "--folder", kData, "--lang", "0x10000", "X"}).code, 2);
  EXPECT_EQ(Kqstgsav({"lang", "show", "--folder", kData, ""}).code, 2);
  platform::TempDir empty;
  // The arguments are fine but the folder has not even the English file to fall back on, hence 3
  // and not 2.
  EXPECT_EQ(Kqstgsav({"lang", "show", "--folder", platform::WideToUtf8(empty.path()), "X"}).code,
            3);
}

class LangCheckTest : public ::testing::Test {
 protected:
  void Write(const std::wstring& name, const std::string& text) {
    // ASSERT_TRUE needs a void function, and its failure leaves only this helper, not the calling
    // test.
    ASSERT_TRUE(platform::WriteFileAtomically(dir_.Join(name), text));
  }
  RunResult Check() { return Kqstgsav({"lang", "check", "--folder", platform::WideToUtf8(dir_.path())}); }
  platform::TempDir dir_;
};

TEST_F(LangCheckTest, ShippedFilesAreComplete) {
  const RunResult r = Kqstgsav({"lang", "check", "--folder", kData});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("0407.DAT: complete"), std::string::npos);
}

TEST_F(LangCheckTest, ListsWhatAFileLacksOrAdds) {
  // The reference file. A repeated key counts each time, so C_7 gives two entries and the total is
  // 1 + 3 + 2 + 1 = 7.
  Write(L"0409.DAT",
        "[CMN_MSG]\nMSG_0=Common %s\n[V_MSG]\nMSG_1=One\nMSG_9=%s and %s\nMSG_4=]CMN_MSG_0\n"
        "[V_CMB]\nC_7=A||0\nC_7=B||1\n[V_CAP]\nIDC_5=x\n");
  // The lower-case [cmn_msg] matches CMN_MSG and the translated "Gemein" is no problem. The single
  // C_7 is compared with the first English one, so it yields both a missing entry and differing
  // item data.
  Write(L"0411.DAT",
        "[cmn_msg]\nMSG_0=Gemein %s\n[V_MSG]\nMSG_9=%s only\nMSG_4=]CMN_MSG_0\nMSG_2=extra\n"
        "[V_CMB]\nC_7=A||1\n[V_STR]\nSTR_0=x\n");
  Write(L"notes.txt", "not a language file");
  const RunResult r = Check();
  EXPECT_EQ(r.code, kExitLangIncomplete);
  // Comparing the whole text also fixes the order: sections by name, not as they stand in the
  // file. It shows too that notes.txt is passed over.
  EXPECT_EQ(r.out,
            "0409.DAT: 4 sections, 7 entries\n"
            "0411.DAT: 7 problems\n"
            "  missing section V_CAP\n"
            "  V_CMB: missing 1 of the 2 entries of 7\n"
            "  V_CMB 7: item data 0 in 0409.DAT, 1 in 0411.DAT\n"
            "  V_MSG: missing 1\n"
            "  V_MSG 9: \"%s\" 2 times in 0409.DAT, 1 in 0411.DAT\n"
            "  V_MSG: extra 2\n"
            "  extra section V_STR\n");
}

TEST_F(LangCheckTest, NeedsTheEnglishFile) {
  // With no 0409.DAT there is nothing to compare against, so the result is 3 rather than a list of
  // problems.
  Write(L"0407.DAT", "[A]\n");
  EXPECT_EQ(Check().code, 3);
}

}  // namespace
}  // namespace kq::cli
