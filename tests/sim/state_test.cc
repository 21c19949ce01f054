/*
 * Checks the printer's state as a value, as a list of settings, as JSON text and as a file. States
 * come from FactoryState or, repeatably, from SeededState; tests then spoil or change one thing in
 * a copy and look at what ValidateState, DiffSettings or FromJson make of it. The file tests save
 * and load in a temporary folder and swap in a file system that fails or throws at a chosen call,
 * to show that a save yields the whole old state or the whole new one. The swap lasts for a scope,
 * and most checks load the result after that scope has ended, through the normal file system.
 */
#include "sim/printer_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/temp_dir.h"

namespace kq::sim {
namespace {

using Json = nlohmann::json;

// Takes a copy and adds the parts that the factory state leaves out of the settings comparison.
// The bytes include 00 and FF, so a text conversion that stops at a zero or mangles high bytes
// would show up in the round trips.
PrinterState WithGraphics(PrinterState s) {
  s.graphics[0x4C31] = {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x43, 0x30, 0x4C, 0x31};
  s.graphics[0x2020] = {0x1D, 0x38, 0x4C, 0x00, 0xFF};
  s.bit_images = {0x1C, 0x71, 0x00};
  return s;
}

TEST(PrinterStateValues, FactoryAndSeededStatesAreValid) {
  EXPECT_EQ(ValidateState(FactoryState()), "");
  // Many seeds are tried because each gives other values; one that strays out of range would break
  // the tests that save or send seeded states.
  for (uint64_t seed = 0; seed < 300; ++seed) {
    ASSERT_EQ(ValidateState(SeededState(seed)), "") << "seed " << seed;
  }
}

TEST(PrinterStateValues, ValidationNamesWhatIsMissingOrOutOfRange) {
  struct Case {
    std::function<void(PrinterState&)> spoil;
    const char* names;
  };
  // Map entries are spoiled both ways: erasing 40 removes a required key, while assigning to 02
  // inserts one that must not be there. 1F and 7F lie just outside printable ASCII, which runs
  // from 20 to 7E.
  const Case cases[] = {
      {[](PrinterState& s) { s.user_values.erase(0x40); }, "user_values"},
      {[](PrinterState& s) { s.memory_switches[0x02] = "00000000"; }, "memory_switches"},
      {[](PrinterState& s) { s.customised_values[0x70] = 48; }, "customised_values.70"},
      {[](PrinterState& s) { s.interface_values[0x52] = 0x1F; }, "interface_values.52"},
      {[](PrinterState& s) { s.interface_char49 = 0x7F; }, "interface_text_49"},
      {[](PrinterState& s) { s.digit_setting = 'x'; }, "digit_setting"},
      {[](PrinterState& s) { s.extended_values.clear(); }, "extended_values"},
      {[](PrinterState& s) { s.model_name = std::string(28, 'M'); }, "model_name"},
  };
  for (const Case& c : cases) {
    PrinterState s = FactoryState();
    c.spoil(s);
    EXPECT_NE(ValidateState(s).find(c.names), std::string::npos) << c.names;
    std::string error;
    // ToJson writes an invalid state without complaint; the refusal comes from reading it back, so
    // the same limits hold for states that arrive as JSON.
    EXPECT_FALSE(FromJson(ToJson(s), &error).has_value()) << c.names;
  }
}

TEST(PrinterStateValues, SeededStatesDifferFromTheFactoryInEverySettingAndFromEachOther) {
  const PrinterState factory = FactoryState();
  const size_t settings = SettingLines(factory).size();
  // One line per table row that sets a value, named and ordered like them.
  std::vector<std::string> row_names;
  for (const backup::SettingRow& row : backup::SettingRows()) {
    // Rows of kind 1 have no line in SettingLines and are left out. The comparison below covers
    // order as well as names, so a new table row needs its line at the same place.
    if (row.nSetKind != 1) row_names.push_back(backup::RowName(row));
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : SettingLines(factory)) names.push_back(name);
  EXPECT_EQ(names, row_names);
  for (uint64_t seed = 0; seed < 300; ++seed) {
    const PrinterState s = SeededState(seed);
    // As many differences as there are settings means that not one seeded value equals the
    // factory's. A restore that skips a setting can then be noticed.
    ASSERT_EQ(DiffSettings(factory, s).size(), settings) << "seed " << seed;
    // The same seed must give the same state again: the file tests below call SeededState a second
    // time to get the value they expect.
    EXPECT_EQ(SeededState(seed), s);
  }
  EXPECT_NE(SeededState(1), SeededState(2));
}

TEST(PrinterStateDiff, LinesAreNamedLikeTheTableRows) {
  const PrinterState a = FactoryState();
  struct Case {
    std::function<void(PrinterState&)> change;
    std::string line;
  };
  // Numbers are printed bare and characters in quotes, an unset table as (empty). The two 5C texts
  // share one line, so changing the second prints both again on each side.
  const Case cases[] = {
      {[](PrinterState& s) { s.memory_switches[0x05] = "10000001"; },
       "memory switch 05: 00000000 -> 10000001"},
      {[](PrinterState& s) { s.customised_values[0x6F] = 47; }, "customised value 6F: 0 -> 47"},
      // Moved in from a std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
      // about assigning a short literal into a longer string in place.
      {[](PrinterState& s) { s.interface_text31 = std::string("X"); },
       "interface text 31: \"KQ-v42\" -> \"X\""},
      {[](PrinterState& s) { s.interface_char49 = 'Q'; }, "interface text 49: \"A\" -> \"Q\""},
      {[](PrinterState& s) { s.interface_values[0x53] = '7'; }, "interface value 53: \"0\" -> \"7\""},
      {[](PrinterState& s) { s.interface_text5c_b = "WXYZ"; },
       "interface texts 5C: \"0000\" \"0000\" -> \"0000\" \"WXYZ\""},
      {[](PrinterState& s) { s.user_table0 = PrinterState::UserTable0{"ABC", 9}; },
       "user table 0: (empty) -> \"ABC\" 9"},
      {[](PrinterState& s) { s.user_table1 = "XYZ"; }, "user table 1: (empty) -> \"XYZ\""},
      {[](PrinterState& s) { s.user_values[0x40] = 'K'; }, "user value 40: \"0\" -> \"K\""},
      {[](PrinterState& s) { s.digit_setting = '5'; }, "digit setting 01: \"0\" -> \"5\""},
      {[](PrinterState& s) { s.extended_values[0x01] = 4096; }, "extended value 01: 0 -> 4096"},
      {[](PrinterState& s) { s.extended_values[0x06] = 1; }, "extended value 06: 0 -> 1"},
  };
  for (const Case& c : cases) {
    PrinterState b = a;
    c.change(b);
    // Comparing with a list of one line also proves that the change does not show up under any
    // other setting.
    EXPECT_EQ(DiffSettings(a, b), std::vector<std::string>{c.line});
  }
}

TEST(PrinterStateDiff, IdentityGraphicsAndUnsharedOptionalFunctionsAreNotSettings) {
  const PrinterState a = FactoryState();
  // Graphics, bit images, firmware version and serial number all differ from here on, and none of
  // them may count as a setting.
  PrinterState b = WithGraphics(a);
  b.firmware_version = "9.99";
  b.serial_number = "other";
  EXPECT_TRUE(DiffSettings(a, b).empty());

  // Only one printer has 62 06: its value is not compared.
  b.supports_6206 = false;
  // The value 77 stays in place for both comparisons below; only the support flag changes between
  // them.
  b.extended_values[0x06] = 77;
  EXPECT_TRUE(DiffSettings(a, b).empty());
  b.supports_6206 = true;
  // Now both printers have the function, so the difference that was hidden before is reported.
  EXPECT_EQ(DiffSettings(a, b), std::vector<std::string>{"extended value 06: 0 -> 77"});
}

TEST(PrinterStateJson, RoundTripsEveryKindOfState) {
  // Empty texts are legal values and must come back as empty, not as missing members.
  PrinterState empty_texts = FactoryState();
  empty_texts.interface_text31.clear();
  empty_texts.interface_text41.clear();
  PrinterState without = SeededState(3);
  // A state without the optional functions must keep these flags through the JSON, as they decide
  // what DiffSettings compares.
  without.supports_0e5c = false;
  without.supports_6206 = false;
  PrinterState odd_chars = SeededState(4);
  // Quotes and backslashes have to be escaped in JSON, so a writer that pastes texts in unescaped
  // would fail here.
  odd_chars.interface_text41 = "quote \" backslash \\ slash / brace {}";
  for (const PrinterState& s : {FactoryState(), SeededState(1), WithGraphics(SeededState(2)),
                                empty_texts, without, odd_chars}) {
    std::string error;
    const std::optional<PrinterState> back = FromJson(ToJson(s), &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, s);
  }
}

TEST(PrinterStateJson, RejectsAnythingIncompleteOrOutOfRange) {
  // Built from a state with graphics and bit images, so that the cases which damage those members
  // start from filled ones.
  const Json good = Json::parse(ToJson(WithGraphics(SeededState(9))));
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
  };
  // Reading is strict both ways: a missing member is refused and so is an unknown one. Several
  // cases sit one step past a limit, such as 48 where 47 is the highest and 65536 after 65535. In
  // the table cases the nested braces of name and value pairs make a JSON object, so only the
  // content is wrong, not the shape.
  const Case cases[] = {
      {"missing member", [](Json& j) { j.erase("digit_setting"); }},
      {"unknown member", [](Json& j) { j["colour"] = 1; }},
      {"missing switch", [](Json& j) { j["memory_switches"].erase("05"); }},
      {"extra switch", [](Json& j) { j["memory_switches"]["02"] = "00000000"; }},
      {"switch character", [](Json& j) { j["memory_switches"]["05"] = "00000002"; }},
      {"switch length", [](Json& j) { j["memory_switches"]["05"] = "0000000"; }},
      {"6F above 47", [](Json& j) { j["customised_values"]["6F"] = 48; }},
      {"value above 65535", [](Json& j) { j["customised_values"]["03"] = 65536; }},
      {"negative value", [](Json& j) { j["extended_values"]["01"] = -1; }},
      {"value as text", [](Json& j) { j["customised_values"]["03"] = "1"; }},
      {"fractional value", [](Json& j) { j["customised_values"]["03"] = 1.5; }},
      {"text 31 too long", [](Json& j) { j["interface_text_31"] = std::string(21, 'a'); }},
      {"text 41 too long", [](Json& j) { j["interface_text_41"] = std::string(61, 'a'); }},
      {"control character", [](Json& j) { j["interface_text_31"] = "a\tb"; }},
      {"non-ASCII", [](Json& j) { j["interface_text_31"] = "\xC3\xA9"; }},
      {"two characters for 49", [](Json& j) { j["interface_text_49"] = "AB"; }},
      {"empty one-byte value", [](Json& j) { j["interface_values"]["52"] = ""; }},
      {"digit", [](Json& j) { j["digit_setting"] = "a"; }},
      {"table chars", [](Json& j) { j["user_table_0"] = {{"chars", "AB"}, {"number", 1}}; }},
      {"table number", [](Json& j) { j["user_table_0"] = {{"chars", "ABC"}, {"number", 256}}; }},
      {"table 1 type", [](Json& j) { j["user_table_1"] = 5; }},
      {"5C texts", [](Json& j) { j["interface_texts_5c"] = {"ABCD"}; }},
      {"5C length", [](Json& j) { j["interface_texts_5c"] = {"ABCD", "EFG"}; }},
      {"empty model", [](Json& j) { j["model_name"] = ""; }},
      {"long serial", [](Json& j) { j["serial_number"] = std::string(28, '1'); }},
      {"optional flag type", [](Json& j) { j["optional_functions"]["0E5C"] = 1; }},
      {"graphics key", [](Json& j) { j["graphics"]["4C3"] = "00"; }},
      {"graphics bytes", [](Json& j) { j["graphics"]["4C31"] = "0G"; }},
      {"bit images odd hex", [](Json& j) { j["bit_images"] = "1C7"; }},
      {"not an object", [](Json& j) { j = Json::array({1, 2}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils its own copy, so no damage carries over to the next.
    Json j = good;
    c.spoil(j);
    std::string error;
    EXPECT_FALSE(FromJson(j.dump(), &error).has_value());
    // Each refusal must come with a message, and one without line breaks.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  // Text cut off in the middle gives a fixed message instead of the parser's own wording.
  EXPECT_FALSE(FromJson("{\"model_name\": ", &error).has_value());
  EXPECT_EQ(error, "not valid JSON");
  EXPECT_FALSE(FromJson("", &error).has_value());
}

// ---------------------------------------------------------------------------
// State files.

class StateFileTest : public ::testing::Test {
 protected:
  // Declared before `path`, which is built from it: members are initialised in the order of
  // declaration. Each test gets its own fixture object and so a fresh, empty folder.
  platform::TempDir dir;
  std::wstring path = dir.Join(L"printer.json");
};

TEST_F(StateFileTest, SavesAndLoads) {
  const PrinterState s = WithGraphics(SeededState(11));
  std::string error;
  ASSERT_TRUE(SaveState(path, s, &error)) << error;
  const std::optional<PrinterState> back = LoadState(path, &error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, s);
  // The folder holds just the state file, so the temporary file used for saving is gone.
  EXPECT_EQ(platform::ListFolder(dir.path()), std::vector<std::wstring>{L"printer.json"});
}

TEST_F(StateFileTest, LoadReportsMissingAndInvalidFilesInOneLine) {
  std::string error;
  EXPECT_FALSE(LoadState(path, &error).has_value());
  EXPECT_NE(error.find("cannot read"), std::string::npos);

  std::unique_ptr<platform::File> f = platform::Files().Open(path, platform::OpenMode::kCreateAlways);
  uint32_t written = 0;
  // An empty object is valid JSON, so the load gets past the parser and fails on the absent
  // members.
  ASSERT_TRUE(f->Write("{}", 2, &written));
  // Closes the file before it is loaded.
  f.reset();
  EXPECT_FALSE(LoadState(path, &error).has_value());
  // The message names the file as well as the problem, while still fitting on one line.
  EXPECT_NE(error.find("printer.json"), std::string::npos);
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST_F(StateFileTest, AnInterruptedSaveLeavesTheOldStateAndNoTemporaryFile) {
  const PrinterState old_state = SeededState(1);
  const PrinterState new_state = WithGraphics(SeededState(2));
  struct Case {
    const char* point;
    platform::Fault fault;
  };
  const Case cases[] = {
      {"before write", platform::Fault(platform::FaultPoint::kOpenWrite, platform::kErrorAccessDenied)},
      {"first write", platform::Fault(platform::FaultPoint::kWrite, platform::kErrorDiskFull)},
      {"in the middle of the write",
       platform::Fault(platform::FaultPoint::kWrite, platform::kErrorDiskFull).AfterBytes(100)},
      {"after write (sync)", platform::Fault(platform::FaultPoint::kSync, platform::kErrorGenFailure)},
      {"before rename", platform::Fault(platform::FaultPoint::kReplace, platform::kErrorAccessDenied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    std::string error;
    // Runs before the faults are in place and puts the old state back, so each case starts from
    // the same file.
    ASSERT_TRUE(SaveState(path, old_state, &error)) << error;
    platform::FaultFileSystem faults;
    {
      // The faulty file system is in force only within this block; the load and the listing
      // afterwards show what is really on the disk.
      platform::ScopedFileSystem use(&faults);
      faults.Inject(c.fault);
      EXPECT_FALSE(SaveState(path, new_state, &error));
      EXPECT_NE(error.find("cannot write"), std::string::npos);
    }
    // Proves that the save failed at the intended point and not for some other reason before it.
    EXPECT_GE(faults.Failures(c.fault.point), 1u);
    const std::optional<PrinterState> now = LoadState(path, &error);
    ASSERT_TRUE(now.has_value()) << error;
    EXPECT_EQ(*now, old_state);
    // After a reported failure the save is still running and can tidy up, so nothing but the state
    // file may remain. A crash is held to less than that further down.
    EXPECT_EQ(platform::ListFolder(dir.path()), std::vector<std::wstring>{L"printer.json"});
  }
}

// Stands for the process dying at one point of a save: the call at that
// point throws, and nothing after it runs, clean-up included. Every call is
// passed to the system's file system and logged.
enum class CrashPoint { kNone, kBeforeWrite, kMidWrite, kAfterWrite, kBeforeRename, kAfterRename };
// A type of its own, not derived from std::exception, so a handler for standard exceptions would
// not swallow it and the test can catch exactly this.
struct Crash {};

// The crash points are spread over the calls of a save: Open throws before the write, the file's
// Write halfway through, its Sync after the write, and Replace on either side of the rename. With
// kNone nothing throws and the log shows the order of the steps.
class CrashingFileSystem : public platform::FileSystem {
 public:
  explicit CrashingFileSystem(CrashPoint point) : point_(point) {}

  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::OpenMode mode) override {
    // Reading neither crashes nor appears in the log, so loads made through this object leave the
    // record of a save unchanged.
    const bool writing = mode != platform::OpenMode::kRead;
    if (writing && point_ == CrashPoint::kBeforeWrite) throw Crash{};
    std::unique_ptr<platform::File> file = base_.Open(path, mode);
    // A file that could not be opened is handed back as null and not logged; a file opened for
    // reading needs no wrapper.
    if (file == nullptr || !writing) return file;
    log.push_back("open " + Name(path));
    return std::make_unique<LoggedFile>(std::move(file), this);
  }
  bool Exists(const std::wstring& path) override { return base_.Exists(path); }
  bool IsDirectory(const std::wstring& path) override { return base_.IsDirectory(path); }
  bool GetSize(const std::wstring& path, uint64_t* size) override {
    return base_.GetSize(path, size);
  }
  bool Move(const std::wstring& from, const std::wstring& to) override {
    log.push_back("move " + Name(from) + " " + Name(to));
    return base_.Move(from, to);
  }
  bool Replace(const std::wstring& from, const std::wstring& to) override {
    // Thrown before the real rename, so the old file is untouched. The other rename point throws
    // after it, when the new file is already in place.
    if (point_ == CrashPoint::kBeforeRename) throw Crash{};
    const bool ok = base_.Replace(from, to);
    log.push_back("rename " + Name(from) + " " + Name(to));
    if (point_ == CrashPoint::kAfterRename) throw Crash{};
    return ok;
  }
  bool Delete(const std::wstring& path) override {
    log.push_back("delete " + Name(path));
    return base_.Delete(path);
  }
  bool GetReadOnly(const std::wstring& path, bool* read_only) override {
    return base_.GetReadOnly(path, read_only);
  }
  bool SetReadOnly(const std::wstring& path, bool read_only) override {
    return base_.SetReadOnly(path, read_only);
  }
  bool CreateDirectory(const std::wstring& path) override { return base_.CreateDirectory(path); }

  // "state" for the state file, "temp" for any other name.
  static std::string Name(const std::wstring& path) {
    // Reduces a path to its role, so the expected log does not depend on how the temporary file is
    // called. Only the ending counts: a name like printer.json.tmp would be "temp".
    return path.ends_with(L"printer.json") ? "state" : "temp";
  }

  std::vector<std::string> log;

 private:
  class LoggedFile : public platform::File {
   public:
    LoggedFile(std::unique_ptr<platform::File> file, CrashingFileSystem* fs)
        : file_(std::move(file)), fs_(fs) {}
    bool Read(void* buffer, uint32_t n, uint32_t* read) override {
      return file_->Read(buffer, n, read);
    }
    bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
      // Leaves a truly torn file: for 1001 bytes, 500 reach the disk before the throw. The
      // complete write is never tried.
      if (fs_->point_ == CrashPoint::kMidWrite) {
        uint32_t half = 0;
        file_->Write(buffer, n / 2, &half);
        throw Crash{};
      }
      fs_->log.push_back("write");
      return file_->Write(buffer, n, written);
    }
    bool Seek(uint64_t offset) override { return file_->Seek(offset); }
    bool Size(uint64_t* size) override { return file_->Size(size); }
    bool Sync() override {
      // The bytes are written, not yet durable.
      if (fs_->point_ == CrashPoint::kAfterWrite) throw Crash{};
      fs_->log.push_back("sync");
      return file_->Sync();
    }

   private:
    // The wrapper owns the real file, so it is closed with the wrapper, also when a Crash unwinds
    // the save.
    std::unique_ptr<platform::File> file_;
    // Borrowed: the file system must outlive the files it has opened, since they read its crash
    // point and write to its log.
    CrashingFileSystem* fs_;
  };

  // The system's own file system and not the one currently in force, so calls passed on while this
  // object is installed do not come back to it.
  platform::FileSystem& base_ = platform::SystemFileSystem();
  CrashPoint point_;
};

TEST_F(StateFileTest, ASaveWritesATemporaryFileSyncsItAndRenamesItOverTheState) {
  std::string error;
  // Puts a state in place first, so the logged save has something to replace.
  ASSERT_TRUE(SaveState(path, SeededState(1), &error)) << error;
  CrashingFileSystem fs(CrashPoint::kNone);
  {
    platform::ScopedFileSystem use(&fs);
    ASSERT_TRUE(SaveState(path, SeededState(2), &error)) << error;
  }
  const std::vector<std::string> expected = {"open temp", "write", "sync", "rename temp state"};
  // An exact match also rules out extra steps, such as a write to the state file itself or a
  // delete. The sync has to come before the rename: otherwise a power loss could leave the state's
  // name on data that never reached the disk.
  EXPECT_EQ(fs.log, expected);
  EXPECT_EQ(LoadState(path, &error), SeededState(2));
}

TEST_F(StateFileTest, ACrashAtEachPointOfASaveLeavesTheOldOrTheNewStateNeverATornFile) {
  const PrinterState old_state = SeededState(1);
  const PrinterState new_state = WithGraphics(SeededState(2));
  struct Case {
    const char* point;
    CrashPoint crash;
    bool new_state_expected;
  };
  // The rename is the turning point: a crash at any step before it must leave the old state, and a
  // crash after it the new one.
  const Case cases[] = {
      {"before write", CrashPoint::kBeforeWrite, false},
      {"in the middle of the write", CrashPoint::kMidWrite, false},
      {"after write, before sync", CrashPoint::kAfterWrite, false},
      {"before rename", CrashPoint::kBeforeRename, false},
      {"after rename", CrashPoint::kAfterRename, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // A folder for each case, as a temporary file left by one crash would upset the file count of
    // the next.
    platform::TempDir folder;
    const std::wstring state_path = folder.Join(L"printer.json");
    std::string error;
    ASSERT_TRUE(SaveState(state_path, old_state, &error)) << error;
    CrashingFileSystem fs(c.crash);
    bool crashed = false;
    {
      platform::ScopedFileSystem use(&fs);
      // Caught inside the block, after which the normal file system is back for the checks.
      try {
        SaveState(state_path, new_state, &error);
      } catch (const Crash&) {
        crashed = true;
      }
    }
    // If the save never reached the chosen point, the case would prove nothing about a crash
    // there.
    ASSERT_TRUE(crashed);
    const std::optional<PrinterState> now = LoadState(state_path, &error);
    ASSERT_TRUE(now.has_value()) << error;
    EXPECT_EQ(*now, c.new_state_expected ? new_state : old_state);
    // A crash may leave its temporary file behind, never more than that.
    const std::vector<std::wstring> names = platform::ListFolder(folder.path());
    // Two names at most: the state file and one temporary file.
    EXPECT_LE(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), L"printer.json"), names.end());

    // The next save after the crash works and holds the whole state.
    ASSERT_TRUE(SaveState(state_path, SeededState(3), &error)) << error;
    // A temporary file left by the crash must neither block the next save nor mix its bytes into
    // the result.
    EXPECT_EQ(LoadState(state_path, &error), SeededState(3));
  }
}

TEST_F(StateFileTest, AfterTheRenameTheNewStateIsComplete) {
  std::string error;
  ASSERT_TRUE(SaveState(path, SeededState(1), &error));
  // Cleaning up would fail from here on; a save that got past the rename
  // needs no cleaning up and holds the whole new state.
  platform::FaultFileSystem faults;
  {
    platform::ScopedFileSystem use(&faults);
    // Any attempt to delete would fail and be counted, which turns a needless clean-up into
    // something the test can see.
    faults.Inject(platform::Fault(platform::FaultPoint::kDelete, platform::kErrorAccessDenied));
    ASSERT_TRUE(SaveState(path, SeededState(2), &error)) << error;
  }
  // Zero failures means that no delete was even tried.
  EXPECT_EQ(faults.Failures(platform::FaultPoint::kDelete), 0u);
  EXPECT_EQ(LoadState(path, &error), SeededState(2));
  EXPECT_EQ(platform::ListFolder(dir.path()), std::vector<std::wstring>{L"printer.json"});
}

TEST_F(StateFileTest, AFailedFirstSaveLeavesNoFile) {
  platform::FaultFileSystem faults;
  platform::ScopedFileSystem use(&faults);
  // A first save has no old file to replace, yet it goes through the same call, so this fault
  // stops it as well.
  faults.Inject(platform::Fault(platform::FaultPoint::kReplace, platform::kErrorAccessDenied));
  std::string error;
  EXPECT_FALSE(SaveState(path, FactoryState(), &error));
  // There was no state before, so the folder must be quite empty: no half-made state file and no
  // temporary one.
  EXPECT_TRUE(platform::ListFolder(dir.path()).empty());
}

}  // namespace
}  // namespace kq::sim
