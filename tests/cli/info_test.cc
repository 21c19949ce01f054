/*
 * Runs the kqstgsav program's `info` command on backup files and checks its exit code, standard
 * output and standard error, in the text form and with --json. A test takes the sample file or
 * builds one with BackupBuilder, may damage its bytes, stores it through the fixture's Write and
 * passes the returned path to Kqstgsav. Expected values come from constants or from the header of
 * the same bytes. The TZ variable is process-wide state, so the fixture sets it before the test
 * body and puts it back afterwards. Conversion of setting values to JSON is tested by direct
 * calls, without a file.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/common/exit_codes.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/read_recorder.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/system_words.h"

namespace kq::cli {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::Kqstgsav;
using testing::RunResult;

// The backup date is read as this machine's local time: the tests fix the
// time zone (New York's, with its summer time) so that its UTC offset is
// known, and put back the one there was.
constexpr const wchar_t* kZone = L"EST5EDT,M3.2.0,M11.1.0";

// An ISO date as info gives it: `local` with the zone's offset. Windows
// takes its zone from the system, not from TZ: there the offset is only
// checked for its form.
void ExpectIsoDate(const nlohmann::json& date, const std::string& local,
                   const std::string& offset) {
  // A fatal assertion in a helper returns from the helper alone: the calling test goes on with its
  // other checks, but the string is not read from a value of another type.
  ASSERT_TRUE(date.is_string()) << date;
  const std::string text = date.get<std::string>();
#ifdef _WIN32
  (void)offset;
  EXPECT_EQ(text.substr(0, local.size()), local);
  // regex_match has to match the whole rest of the text, so "-05:00" passes while seconds before
  // the offset, as in ":00-05:00", would fail.
  EXPECT_TRUE(std::regex_match(text.substr(local.size()), std::regex(R"([+-]\d\d:\d\d)")))
      << text;
#else
  // For 2026-12-22T09:30 with -05:00 the whole text must be "2026-12-22T09:30-05:00".
  EXPECT_EQ(text, local + offset);
#endif
}

class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test builds its paths on an
    // empty folder name.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = platform::WideToUtf8(temp_.path());
    // The old value has to be read before the new one is set; the result tells a variable that was
    // there from one that was not.
    had_zone_ = platform::GetEnvironmentVariable(L"TZ", &zone_);
    const std::wstring zone = kZone;
    platform::SetEnvironmentVariable(L"TZ", &zone);
  }
  // Passes null when SetUp found no TZ, which is not the same as setting an empty one. Later tests
  // in this process would otherwise inherit the New York zone.
  void TearDown() override { platform::SetEnvironmentVariable(L"TZ", had_zone_ ? &zone_ : nullptr); }
  bool had_zone_ = false;
  // Has a meaning only while had_zone_ is true.
  std::wstring zone_;
  // Stores `bytes` under `name` in the test's own folder and returns the UTF-8 path for the
  // command line. Tests that loop over cases write the same name again and rely on the new content
  // taking the place of the old. The check is an EXPECT because gtest's ASSERT macros need a
  // function that returns void.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(platform::WriteFileAtomically(platform::Utf8ToWide(path),
                                              std::string(bytes.begin(), bytes.end())));
    return path;
  }
  platform::TempDir temp_;
  std::string dir_;
};

// Overwrites four bytes in the machine's own byte order; memcpy makes the alignment of `off`
// irrelevant. There is no bounds check: the caller must keep off + 4 within b.size(), as the
// header offsets do for the sample file.
void Put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

TEST_F(InfoTest, SoundFilePrintsHeaderChecksumAndCommands) {
  const std::string path = Write("sound.BAK", testing::SampleBackupFile());
  const RunResult r = Kqstgsav({"info", path});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Model:               KQ-v42\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Firmware version:    FW 2.07\n"), std::string::npos) << r.out;
  // The text looked for stops after the minutes, because the offset that follows depends on the
  // system's zone on Windows.
  EXPECT_NE(r.out.find("Backup date:         12/22/2026 09:30 (2026-12-22T09:30"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Printer information: 80mm thermal\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Logo:                graphics,"), std::string::npos);
  EXPECT_NE(r.out.find("(match)"), std::string::npos);
  EXPECT_NE(r.out.find("enter setting mode"), std::string::npos);
  EXPECT_NE(r.out.find("memory switch 01"), std::string::npos);
  EXPECT_NE(r.out.find("00101000"), std::string::npos) << "the switch value is shown";
  EXPECT_NE(r.out.find("leave setting mode"), std::string::npos);
}

TEST_F(InfoTest, JsonCarriesEveryFact) {
  const Bytes file = testing::SampleBackupFile();
  // DecodeHeader takes a HeaderBytes of fixed size, so the first h.size() bytes of the file are
  // copied into one. The sizes and the checksum expected below then follow the sample file if it
  // changes.
  const backup::HeaderBytes hb = [&] {
    backup::HeaderBytes h{};
    std::memcpy(h.data(), file.data(), h.size());
    return h;
  }();
  const backup::Header h = backup::DecodeHeader(hb);
  const RunResult r = Kqstgsav({"info", Write("sound.BAK", file), "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["model"], "KQ-v42");
  // The printer's answers by the names facts uses.
  EXPECT_EQ(j["firmware"], "FW 2.07");
  ExpectIsoDate(j["date"], "2026-12-22T09:30", "-05:00");
  EXPECT_EQ(j["information"], "80mm thermal");
  // The header's own field names must not leak into the JSON beside the names used above, nor may
  // the ISO date have a second key.
  EXPECT_FALSE(j.contains("id_a") || j.contains("id_e") || j.contains("date_iso")) << j;
  EXPECT_EQ(j["logo_kind"], 1);
  EXPECT_EQ(j["logo_size"], h.logo_size);
  EXPECT_EQ(j["has_settings"], true);
  EXPECT_EQ(j["settings_size"], h.settings_size);
  EXPECT_EQ(j["checksum_stored"], h.checksum);
  // Stored and computed checksum are both compared with the header's, so a wrong value in either
  // shows by itself and not just through checksum_ok.
  EXPECT_EQ(j["checksum_computed"], h.checksum);
  EXPECT_EQ(j["checksum_ok"], true);
  ASSERT_TRUE(j["commands"].is_array());
  EXPECT_EQ(j["commands"].front()["name"], "user table 0");
  // The sample's data starts with commands outside the setting mode: index 5 means that five of
  // them come before it is entered.
  EXPECT_EQ(j["commands"][5]["name"], "enter setting mode");
  EXPECT_EQ(j["commands"].back()["name"], "leave setting mode");
  // The key is there on success too, holding null; on failure it is an object with `code` and
  // `message`.
  EXPECT_TRUE(j["error"].is_null());
}

// Text fields hold whatever the printer or another program put there: each
// is shown on one line with its control characters escaped, in the text and
// the JSON alike; a date that does not parse has no ISO form.
TEST_F(InfoTest, TextFieldsAreEscapedAndDatesParsedWhereTheyCan) {
  struct Case {
    const char* name;
    std::string id_a, date, id_e;
    const char* shown_a;
    const char* shown_date;
    const char* shown_e;
    const char* iso;  // null: no ISO date
    // Winter offset by default, so only the July case has to name its own.
    const char* offset = "-05:00";
  };
  // Dates are read month first: 01/02/2027 becomes 2027-01-02, and 13/01/2026 has no ISO form
  // because there is no month 13. February 29th is accepted in 2028, a leap year, and not in 2027.
  // A date without an ISO form is still shown as it stands and does not change the exit code.
  const Case cases[] = {
      {"plain", "FW 1.00", "01/02/2027 03:04", "58mm", "FW 1.00", "01/02/2027 03:04",
       "58mm", "2027-01-02T03:04"},
      {"line breaks inside", "FW\r\n1.00", "12/31/2026 23:59", "a\nb", "FW\\r\\n1.00",
       "12/31/2026 23:59", "a\\nb", "2026-12-31T23:59"},
      {"control bytes", std::string("x\x1b[2Jy"), "13/01/2026 10:00", "\x7f",
       "x\\x1B[2Jy", "13/01/2026 10:00", "\\x7F", nullptr},
      {"no date", "A", "yesterday", "E", "A", "yesterday", "E", nullptr},
      {"february 29th", "A", "02/29/2027 00:00", "E", "A", "02/29/2027 00:00", "E",
       nullptr},
      {"leap day", "A", "02/29/2028 00:00", "E", "A", "02/29/2028 00:00", "E",
       "2028-02-29T00:00"},
      {"summer time", "A", "07/01/2027 12:00", "E", "A", "07/01/2027 12:00", "E",
       "2027-07-01T12:00", "-04:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::BackupBuilder builder;
    // The settings block is needed although the test is about the header: a file with neither logo
    // nor settings is refused before its texts are shown.
    builder.PrinterIdA(c.id_a).Date(c.date).PrinterIdE(c.id_e).Settings(
        testing::SmallSettingsBlock());
    const std::string path = Write("fields.BAK", builder.Build());
    const RunResult text = Kqstgsav({"info", path});
    ASSERT_EQ(text.code, kExitOk) << text.err;
    EXPECT_NE(text.out.find(std::string("Firmware version:    ") + c.shown_a + "\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find(std::string("Printer information: ") + c.shown_e + "\n"),
              std::string::npos) << text.out;
    // No line end is looked for here, since a date that parses is followed by its ISO form in
    // brackets.
    EXPECT_NE(text.out.find(std::string("Backup date:         ") + c.shown_date), std::string::npos)
        << text.out;
    for (char ch : text.out) {
      // Where char is signed, the bytes of UTF-8 text from 0x80 up are negative and would fail the
      // comparison without the cast. 0x7F passes this check; the "control bytes" case covers it
      // through its expected text.
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "a raw control byte";
    }
    const RunResult json = Kqstgsav({"info", path, "--json"});
    const nlohmann::json j = nlohmann::json::parse(json.out);
    // The parsed value itself holds the escape: a carriage return comes out as a backslash and an
    // r, not as the character. C1 characters are handled differently, as
    // HeaderTextsCarryNoC1ControlsToTheTerminal shows.
    EXPECT_EQ(j["firmware"], c.shown_a);
    EXPECT_EQ(j["information"], c.shown_e);
    if (c.iso == nullptr) {
      EXPECT_TRUE(j["date"].is_null()) << j["date"];
    } else {
      ExpectIsoDate(j["date"], c.iso, c.offset);
    }
  }
}

// A setting's value in JSON is data: the display form's quotes and escapes
// undone, numbers as numbers, a memory switch's bits as their text, a value
// of parts as a list.
TEST(SettingValueJson, TheDisplayFormBecomesData) {
  // Eight binary digits stay text although they would read as a number: "10000001" must not become
  // ten million and one, while "0" and "300" do become numbers. A braced pair such as {"LGO", 12}
  // makes a JSON array, because nlohmann builds an object only when the elements are themselves
  // pairs that start with a string.
  const struct {
    std::string shown;
    nlohmann::ordered_json value;
  } cases[] = {
      {"\"LGO\" 12", {"LGO", 12}},
      {"\"CUT\"", "CUT"},
      {"\"A\\\"B\\\\\"", "A\"B\\"},
      {"\"\\x80\"", "\u20AC"},  // Windows-1252 as UTF-8
      {"00101000", "00101000"},
      {"10000001", "10000001"},
      {"300", 300},
      {"0", 0},
      {"65535", 65535},
      {"\"AB12\" \"CD34\"", {"AB12", "CD34"}},
      {"cleared", "cleared"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(SettingValueJson(std::string_view(c.shown)), c.value);
  }
  // A setting without a value gives null, the same as an empty display form.
  EXPECT_EQ(MaybeSettingValueJson(std::nullopt), nullptr);
}

// A large file is read through one buffer in pieces, and the settings block
// comes out whole where a piece boundary cuts it.
TEST_F(InfoTest, LargeFileIsReadInPiecesThroughOneBuffer) {
  constexpr size_t kPiece = backup::kChecksumPiece;
  // The settings follow the logo in the data area, so they start 5 bytes before the end of the
  // third piece and the boundary falls after their fifth byte.
  Bytes logo(3 * kPiece - 5);
  // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern along the way, so
  // that later stretches are not plain repeats of earlier ones.
  for (size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<uint8_t>(i * 7 + i / 251);
  logo[0] = 0x1D, logo[1] = 0x28, logo[2] = 0x4C;  // a graphics logo
  testing::BackupBuilder builder;
  builder.LogoFile(logo).Settings(testing::SmallSettingsBlock());
  const std::string path = Write("large.BAK", builder.Build());
  const size_t area = builder.DataArea().size();

  // Installed after Write, so that the recorded reads are those of the command. The recorder is
  // declared before the scope that uses it and is therefore destroyed after it.
  testing::ReadRecorder recorder;
  platform::ScopedFileSystem use(&recorder);
  const RunResult r = Kqstgsav({"info", path, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["checksum_computed"], builder.Header().checksum);
  // The large logo adds no entry to the list: the three are the start of the setting mode, one
  // setting and its end.
  ASSERT_EQ(j["commands"].size(), 3u);
  EXPECT_EQ(j["commands"][0]["name"], "enter setting mode");
  EXPECT_EQ(j["commands"][2]["name"], "leave setting mode");

  // The header's one read, then the data area's pieces into one buffer.
  std::vector<uint32_t> pieces;
  // Full pieces, then the remainder. With a settings block of 45 bytes the area is 3 * kPiece +
  // 40, which gives three full pieces and one of 40.
  for (size_t at = 0; at < area; at += kPiece) {
    pieces.push_back(static_cast<uint32_t>(std::min(kPiece, area - at)));
  }
  ASSERT_FALSE(recorder.reads.empty());
  EXPECT_EQ(recorder.reads.front().asked, backup::kHeaderSize);
  std::vector<uint32_t> sizes;
  // Starts at 1 because read 0 is the header's, which may use a buffer of its own. The comparison
  // of `sizes` below also fails on an extra read, such as a second pass over the data.
  for (size_t i = 1; i < recorder.reads.size(); ++i) {
    sizes.push_back(recorder.reads[i].asked);
    EXPECT_EQ(recorder.reads[i].buffer, recorder.reads[1].buffer) << "read " << i;
  }
  EXPECT_EQ(sizes, pieces);
}

TEST_F(InfoTest, ChecksumMismatchStillReportsAllFacts) {
  Bytes file = testing::SampleBackupFile();
  // Flipping a bit is sure to change the byte, whatever it was, and leaves the length and the
  // header alone, so the checksum is the one thing that fails.
  file.back() ^= 0x01;  // one byte of the settings block changed
  const std::string path = Write("changed.BAK", file);
  const RunResult text = Kqstgsav({"info", path});
  EXPECT_EQ(text.code, kExitChecksum);
  EXPECT_NE(text.out.find("MISMATCH"), std::string::npos);
  EXPECT_NE(text.err.find("fails its checksum"), std::string::npos);
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << "one line: " << text.err;

  const RunResult json = Kqstgsav({"info", path, "--json"});
  EXPECT_EQ(json.code, kExitChecksum);
  const nlohmann::json j = nlohmann::json::parse(json.out);
  // False means that the data was read and differs; for a file whose data is not read the key is
  // null, as BrokenFilesGiveTheirExitCodeAndOneLine checks.
  EXPECT_EQ(j["checksum_ok"], false);
  EXPECT_NE(j["checksum_stored"], j["checksum_computed"]);
  EXPECT_EQ(j["model"], "KQ-v42");
  EXPECT_TRUE(j["commands"].is_array());
}

// One way to spoil a sound file: `damage` changes the sample's bytes in place, and `message` is a
// part of the error line, not the whole of it.
struct BrokenCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  int exit_code;
  const char* message;
};

TEST_F(InfoTest, BrokenFilesGiveTheirExitCodeAndOneLine) {
  // Header numbers have their low byte first: FF 00 at the start reads as 255, one less than the
  // size required. "neither block" clears both flags but leaves the sizes, and still expects the
  // message about missing blocks, not the one about sizes that disagree. The logo size 0xFFFFFF00
  // plus the 256 header bytes is 4,294,967,296, which would wrap to 0 in 32 bits.
  const BrokenCase cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, kExitNotUsable, "shorter than the 256-byte header"},
      {"truncated header", [](Bytes& b) { b.resize(100); }, kExitNotUsable, "shorter than"},
      {"header size 255", [](Bytes& b) { b[0] = 0xFF; b[1] = 0x00; }, kExitNotUsable,
       "header size is 255"},
      {"neither block", [](Bytes& b) { b[backup::kOffLogoKind] = 0; b[backup::kOffHasSettings] = 0; },
       kExitNotUsable, "neither a logo nor settings"},
      {"truncated block", [](Bytes& b) { b.resize(b.size() - 10); }, kExitNotUsable, "claim"},
      {"trailing bytes", [](Bytes& b) { b.push_back(0); }, kExitNotUsable, "claim"},
      {"gigabyte logo", [](Bytes& b) { Put32(b, backup::kOffLogoSize, 0xFFFFFF00u); },
       kExitNotUsable, "claim"},
      {"settings flag without size",
       [](Bytes& b) { Put32(b, backup::kOffSettingsSize, 0); }, kExitNotUsable, "disagree"},
      {"logo size without kind", [](Bytes& b) { b[backup::kOffLogoKind] = 0; }, kExitNotUsable,
       "disagree"},
      // A picture renamed to .BAK: its first bytes read as a header that
      // claims a gigabyte of settings.
      {"renamed PNG",
       [](Bytes& b) {
         // The length is given because the literal holds zero bytes: without it the string would
         // end at the first one, after 8 characters instead of 26.
         const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06", 26);
         b.assign(png.begin(), png.end());
         // More than 256 bytes, so the file gets past the length check and its bytes are read as a
         // header. A 32-bit size made of the filler is 0x44444444, or 1,145,324,612.
         b.resize(300, 0x44);
       },
       kExitNotUsable, "not"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so that damage does not add up.
    Bytes file = testing::SampleBackupFile();
    c.damage(file);
    const std::string path = Write("broken.BAK", file);
    const RunResult r = Kqstgsav({"info", path});
    EXPECT_EQ(r.code, c.exit_code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << "only the error, no facts read from bytes that are no header";

    const RunResult json = Kqstgsav({"info", path, "--json"});
    EXPECT_EQ(json.code, c.exit_code);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["error"]["code"], c.exit_code);
    EXPECT_NE(j["error"]["message"].get<std::string>().find(c.message), std::string::npos);
    EXPECT_TRUE(j["checksum_ok"].is_null()) << "no verdict on data that was not read";
    // Facts keep their keys in the JSON of a refused file, with null as the value.
    EXPECT_TRUE(j["model"].is_null()) << j["model"];
    EXPECT_TRUE(j["settings_size"].is_null()) << j["settings_size"];
  }
}

TEST_F(InfoTest, MissingFileAndFolderAreFileErrors) {
  const RunResult missing = Kqstgsav({"info", dir_ + "/nothing.BAK", "--json"});
  EXPECT_EQ(missing.code, kExitFileError);
  // The whole line is compared, and it goes to standard error even with --json. The system's words
  // for a missing file come from a helper, as they vary by platform; those for a folder are the
  // same text everywhere.
  EXPECT_EQ(missing.err, "kqstgsav: cannot read '" + dir_ + "/nothing.BAK': " + testing::NoSuchFileWords() + "\n");
  const nlohmann::json j = nlohmann::json::parse(missing.out);
  EXPECT_EQ(j["error"]["code"], kExitFileError);
  EXPECT_EQ(j["cause"], "file");
  EXPECT_TRUE(j["model"].is_null());

  const RunResult folder = Kqstgsav({"info", dir_});
  EXPECT_EQ(folder.code, kExitFileError);
  EXPECT_EQ(folder.err, "kqstgsav: cannot read '" + dir_ + "': Is a directory\n");
}

TEST(InfoCommandLine, UsageErrorsAndHelp) {
  // A missing path and an unknown command are both usage errors, while --help succeeds although no
  // path is given.
  EXPECT_EQ(Kqstgsav({"info"}).code, kExitUsage);
  EXPECT_EQ(Kqstgsav({"frobnicate"}).code, kExitUsage);
  const RunResult help = Kqstgsav({"info", "--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

// ---- Texts that would act on a terminal --------------------------------------

// Whether `s` holds, as UTF-8, a C1 control or one of the invisible or
// direction-changing characters (U+200B..U+200F, U+2028..U+202E,
// U+2066..U+2069), checked on the bytes.
bool HoldsInvisible(const std::string& s) {
  // Plain char may be signed, so the bytes are compared as unsigned values.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Written as i + 1 < size, since size() - 1 would wrap round to a huge number for an empty
  // string.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (b(i) == 0xC2 && b(i + 1) >= 0x80 && b(i + 1) <= 0x9F) return true;
    if (i + 2 < s.size() && b(i) == 0xE2) {
      // Joins the last two bytes of a three-byte character into one number, which keeps code point
      // order: U+202E is E2 80 AE and gives 0x80AE, inside the second range. The size test above
      // keeps a sequence cut off at the end from being read past it.
      const unsigned c = b(i + 1) << 8 | b(i + 2);
      if ((c >= 0x808B && c <= 0x808F) || (c >= 0x80A8 && c <= 0x80AE) ||
          (c >= 0x81A6 && c <= 0x81A9)) {
        return true;
      }
    }
  }
  return false;
}

// Header bytes 81, 8D, 8F, 90 and 9D are the code points U+0081 to U+009D:
// shown as \u escapes, in JSON as the characters written as \u escapes.
TEST_F(InfoTest, HeaderTextsCarryNoC1ControlsToTheTerminal) {
  // The UTF-8 form expected in the parsed JSON; the file itself holds the single bytes 81, 90 and
  // 9D.
  const std::string c1 = "\xC2\x81\xC2\x90\xC2\x9D";  // U+0081 U+0090 U+009D
  testing::BackupBuilder builder;
  builder.Settings(testing::SmallSettingsBlock())
      .Model("KQ-\x81\x90\x9D")
      .PrinterIdA("FW\x8D")
      .PrinterIdE("info\x8F");
  const std::string path = Write("c1.BAK", builder.Build());

  const RunResult text = Kqstgsav({"info", path});
  EXPECT_EQ(text.code, kExitOk) << text.err;
  EXPECT_NE(text.out.find("Model:               KQ-\\u0081\\u0090\\u009D\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Firmware version:    FW\\u008D\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Printer information: info\\u008F\n"), std::string::npos) << text.out;
  EXPECT_FALSE(HoldsInvisible(text.out)) << text.out;

  const RunResult json = Kqstgsav({"info", path, "--json"});
  EXPECT_EQ(json.code, kExitOk) << json.err;
  EXPECT_FALSE(HoldsInvisible(json.out)) << json.out;
  // Searched in the raw output, before parsing undoes the escapes. The JSON writer uses lower-case
  // hex digits here, the text form upper-case ones.
  EXPECT_NE(json.out.find("\"KQ-\\u0081\\u0090\\u009d\""), std::string::npos) << json.out;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["model"], "KQ-" + c1);
  EXPECT_EQ(j["firmware"], "FW\xC2\x8D");
  EXPECT_EQ(j["information"], "info\xC2\x8F");

  // check and restore refuse the file as made for another model, naming
  // the model escaped, before they use the port.
  for (const char* command : {"check", "restore"}) {
    SCOPED_TRACE(command);
    const RunResult r = Kqstgsav({command, "--port", "tcp:127.0.0.1:9", path});
    EXPECT_EQ(r.code, kExitNotUsable) << r.err;
    EXPECT_NE(r.err.find("another printer model (KQ-\\u0081\\u0090\\u009D)"), std::string::npos)
        << r.err;
    EXPECT_FALSE(HoldsInvisible(r.out + r.err)) << r.out << r.err;
    const RunResult rj = Kqstgsav({command, "--port", "tcp:127.0.0.1:9", path, "--json"});
    EXPECT_FALSE(HoldsInvisible(rj.out + rj.err)) << rj.out << rj.err;
    const nlohmann::json parsed = nlohmann::json::parse(rj.out);
    // Within a message the model is already escaped as text, so the backslashes are still there
    // after parsing, unlike in the `model` value above.
    EXPECT_NE(parsed["message"].get<std::string>().find("(KQ-\\u0081\\u0090\\u009D)"),
              std::string::npos)
        << rj.out;
  }
}

// A path is shown with its invisible and direction-changing characters
// escaped, whichever range they come from.
TEST_F(InfoTest, PathsCarryNoInvisibleCharactersToTheTerminal) {
  // Takes the first and last character of the ranges that HoldsInvisible looks for, U+2029 from
  // inside one, and one C1 control.
  const struct {
    const char* utf8;
    const char* shown;
  } cases[] = {
      {"\xE2\x80\x8B", "\\u200B"}, {"\xE2\x80\x8F", "\\u200F"}, {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"}, {"\xE2\x80\xAE", "\\u202E"}, {"\xE2\x81\xA6", "\\u2066"},
      {"\xE2\x81\xA9", "\\u2069"}, {"\xC2\x9B", "\\u009B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // The file is never created: the error line that quotes the path is what is tested. Unescaped,
    // U+202E would make a terminal draw "gpj.BAK" backwards, as "KAB.jpg".
    const std::string path = dir_ + "/KAB." + c.utf8 + "gpj.BAK";
    const RunResult text = Kqstgsav({"info", path});
    EXPECT_EQ(text.code, kExitFileError);
    EXPECT_NE(text.err.find(std::string("KAB.") + c.shown + "gpj.BAK"), std::string::npos)
        << text.err;
    EXPECT_FALSE(HoldsInvisible(text.out + text.err)) << text.err;
    const RunResult json = Kqstgsav({"info", path, "--json"});
    EXPECT_FALSE(HoldsInvisible(json.out + json.err)) << json.out;
  }
}

}  // namespace
}  // namespace kq::cli
