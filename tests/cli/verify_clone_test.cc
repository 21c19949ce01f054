// restore --verify, backup --verify and restore --clone.
//
// A printer that answers a set command as if it took it and keeps its old
// value is caught by the verification and the setting named. A clone restores a template's backup without the interface settings: the
// target keeps its identity, takes everything else, and its verification
// covers only what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "backup/settings_compare.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/verify.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/printer_bytes.h"

namespace kq::cli {
namespace {

using Bytes = std::vector<uint8_t>;

using kq::testing::InterfaceRows;
using kq::testing::kFixedCommands;

// ---- What a verification compared, printed ------------------------------------

TEST(VerificationText, OneLineAndTheJsonObject) {
  backup::Verification v;
  v.checked = 7;
  // The initialisers run name, file value, printer value, while the text below puts the printer's
  // value first. The two values differ in each entry, so swapped fields would show in the expected
  // string.
  v.mismatches = {{"memory switch 05", "10000001", "11111111"},
                  {"interface texts 5C", "\"AB12\" \"CD34\"", "(not reported)"}};
  EXPECT_EQ(DescribeMismatches(v),
            "memory switch 05 (printer 11111111, file 10000001); interface texts 5C (printer "
            "(not reported), file \"AB12\" \"CD34\")");
  const nlohmann::ordered_json j = VerificationToJson(v);
  // The second entry holds two quoted texts in one string, which the JSON gives as an array of
  // two, and "(not reported)" becomes null. A plain value such as 10000001 stays a string.
  const nlohmann::ordered_json expected = {
      {"checked", 7},
      {"not_taken",
       {{{"name", "memory switch 05"}, {"file", "10000001"}, {"printer", "11111111"}},
        {{"name", "interface texts 5C"},
         {"file", {"AB12", "CD34"}},
         {"printer", nullptr}}}}};
  // ordered_json keeps the order of insertion, so comparing the dumps checks the order of the keys
  // as well as the values.
  EXPECT_EQ(j.dump(), expected.dump());

  v.answered = false;
  v.failed_query = "user table 0";
  v.mismatches.clear();
  EXPECT_EQ(DescribeMismatches(v), "");
  EXPECT_EQ(VerificationToJson(v)["query_failed"], "user table 0");
}

}  // namespace

// ---- End to end against simulated printers ------------------------------------

namespace e2e {
namespace {

// A template printer A, a target printer B with other settings and its own
// identity, and a backup of A.
class TemplateAndTarget {
 public:
  // Both printers come from the one seed, so a failing case can be run again with the same
  // settings on each side.
  TemplateAndTarget(uint64_t seed, bool tcp) : seed_(seed) {
    EXPECT_FALSE(dir_.path().empty());
    a_ = Start(sim::SeededState(seed), tcp, L"a.json");
    b_ = Start(OtherPrinter(seed), tcp, L"b.json");
  }

  // An empty logo leaves the option out. ASSERT needs a void function, so a failed run is recorded
  // with EXPECT and the path is returned all the same.
  std::string Backup(const Bytes& logo = {}) {
    std::vector<std::string> args = {"backup", "--port", a_->PortName(), "-o", Bak(), "-q"};
    if (!logo.empty()) {
      EXPECT_TRUE(WriteBytes(dir_.Join(L"logo.bin"), logo));
      args.insert(args.end(), {"--logo", Utf8(dir_.Join(L"logo.bin"))});
    }
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return Bak();
  }
  std::string Bak() const { return Utf8(dir_.Join(L"a.BAK")); }

  TestPrinter& a() { return *a_; }
  TestPrinter& b() { return *b_; }
  const platform::TempDir& dir() const { return dir_; }
  uint64_t seed() const { return seed_; }

 private:
  // Only an embedded printer uses the name, for its state file in dir_; one served over TCP takes
  // kRestartMs instead.
  std::unique_ptr<TestPrinter> Start(const sim::PrinterState& s, bool tcp, const wchar_t* name) {
    std::unique_ptr<TestPrinter> p =
        tcp ? ServeOverTcp(s, kRestartMs) : Embed(s, dir_.Join(name));
    EXPECT_TRUE(p);
    return p;
  }

  uint64_t seed_;
  // Members are destroyed in reverse order, so both printers go before time_ and before the folder
  // that holds their files. Keep a_ and b_ below these two.
  platform::TempDir dir_;
  PacedTime time_;
  std::unique_ptr<TestPrinter> a_;
  std::unique_ptr<TestPrinter> b_;
};

// The value the backup's facts give a setting.
nlohmann::json FileValue(const RunResult& r, const std::string& name) {
  // Takes the first entry of that name. An absent name adds a failure and gives JSON null, so the
  // caller's comparison still runs.
  for (const nlohmann::json& c : r.json["file"]["commands"]) {
    if (c["name"] == name) return c["value"];
  }
  ADD_FAILURE() << name << " is not in the file";
  return nullptr;
}

TEST(RestoreVerify, PassesAndChecksEverySettingOfTheFile) {
  TemplateAndTarget t(51, /*tcp=*/false);
  const std::string bak = t.Backup();
  const RunResult r = Kqstgsav({"restore", "--port", t.b().PortName(), bak, "--verify", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.json["verify"]["checked"], backup::SettingRows().size() - kFixedCommands);
  EXPECT_EQ(r.json["verify"]["not_taken"], nlohmann::json::array());
  EXPECT_EQ(r.json["message"], "restored " + bak + " onto " + t.b().PortName() + " (verified: " +
                                   std::to_string(backup::SettingRows().size() - kFixedCommands) +
                                   " settings)");
  // Compares the two simulated states directly, so a verification that passed without looking
  // would still be caught here.
  EXPECT_EQ(sim::DiffSettings(t.a().State(), t.b().State()), std::vector<std::string>{});
}

// One run of the test below. The setting and the prefix must belong together: the prefix picks the
// command that is dropped, the setting is the name expected in the diff lines, the JSON and the
// message.
struct IgnoredCase {
  const char* name;
  bool tcp;
  bool clone;
  std::string setting;
  // The prefix of the set command the target ignores, from the template.
  Bytes (*prefix)(const sim::PrinterState& a);
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class RestoreVerifyIgnored : public ::testing::TestWithParam<IgnoredCase> {};

// The target answers the set command as if it took it and keeps its old
// value: the restore itself succeeds, its verification names the setting.
TEST_P(RestoreVerifyIgnored, FailsWithItsCodeAndNamesTheSetting) {
  const IgnoredCase& c = GetParam();
  TemplateAndTarget t(61, c.tcp);
  const std::string bak = t.Backup();
  // If both printers held the same value, ignoring the command would change nothing and the
  // verification would rightly pass. The ": " closes the name, so "user table 0" cannot match a
  // longer name that begins the same way.
  const std::vector<std::string> before = sim::DiffSettings(t.a().State(), t.b().State());
  ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                          [&](const std::string& l) { return StartsWith(l, c.setting + ": "); }))
      << "the target must hold another value to begin with";
  sim::Faults faults;
  // The prefix is built from the template's state because the restore sends the template's values;
  // a length byte made from the target's text might not match.
  faults.ignore_set_command = c.prefix(t.a().State());
  t.b().printer().SetFaults(faults);

  std::vector<std::string> args = {"restore", "--port", t.b().PortName(), bak, "--verify", "--json"};
  if (c.clone) args.push_back("--clone");
  const RunResult r = Kqstgsav(args);
  EXPECT_EQ(r.code, kExitVerifyFailed) << r.err;
  EXPECT_EQ(r.json["exit_code"], kExitVerifyFailed);
  EXPECT_EQ(r.json["result"], 0) << "the restore itself went through";
  EXPECT_EQ(r.json["step"], "verifying the settings");
  const nlohmann::json& verify = r.json["verify"];
  // A clone sends no interface settings, so they leave the count too. The ignored setting stays in
  // it: checked counts what was compared, not what matched.
  const size_t sent = backup::SettingRows().size() - kFixedCommands - (c.clone ? InterfaceRows() : 0);
  EXPECT_EQ(verify["checked"], sent);
  // ASSERT, because the lines below index the first entry.
  ASSERT_EQ(verify["not_taken"].size(), 1u) << verify.dump();
  EXPECT_EQ(verify["not_taken"][0]["name"], c.setting);
  EXPECT_EQ(verify["not_taken"][0]["file"], FileValue(r, c.setting));
  EXPECT_NE(r.json["message"].get<std::string>().find(c.setting + " (printer "), std::string::npos)
      << r.json["message"];
  // One newline means the error output is a single line, also with --json.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // What the target holds instead is what diff reads from it.
  t.b().printer().SetFaults({});
  const RunResult diff = Kqstgsav({"diff", bak, "--port", t.b().PortName(), "--json"});
  nlohmann::json expected = nlohmann::json::array();
  // After a full restore the ignored setting is the sole difference left, so the whole array can
  // be compared.
  if (!c.clone) {
    expected.push_back({{"name", c.setting},
                        {"file", verify["not_taken"][0]["file"]},
                        {"printer", verify["not_taken"][0]["printer"]}});
    EXPECT_EQ(diff.json["differences"], expected);
  } else {
    // After a clone the interface settings differ as well, so only the entry of the ignored
    // setting is compared.
    for (const nlohmann::json& d : diff.json["differences"]) {
      if (d["name"] == c.setting) {
        EXPECT_EQ(d["printer"], verify["not_taken"][0]["printer"]);
      }
    }
  }
}

// This prefix and the next two are the same whatever the state holds; the parameter is there to
// fit the function pointer in IgnoredCase.
Bytes MemorySwitch05(const sim::PrinterState&) { return {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05}; }
Bytes CustomisedValue6F(const sim::PrinterState&) { return {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x6F}; }
Bytes UserTable0(const sim::PrinterState&) { return {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3E, 0x02}; }
// Here the fourth byte depends on the text: with 4 characters it is 2 + 4 = 6, the two being the
// 0x0D and 0x31 that stand before the text.
Bytes InterfaceText31(const sim::PrinterState& a) {
  return {0x1D, 0x28, 0x45, static_cast<uint8_t>(2 + a.interface_text31.size()), 0x00, 0x0D, 0x31};
}

// The clone case has to ignore a setting that a clone still sends. An interface setting would not
// go out at all, and there would be nothing to ignore.
INSTANTIATE_TEST_SUITE_P(
    Settings, RestoreVerifyIgnored,
    ::testing::Values(
        IgnoredCase{"MemorySwitchTcp", true, false, "memory switch 05", &MemorySwitch05},
        IgnoredCase{"CustomisedValueEmbedded", false, false, "customised value 6F", &CustomisedValue6F},
        IgnoredCase{"UserTableEmbedded", false, false, "user table 0", &UserTable0},
        IgnoredCase{"InterfaceTextEmbedded", false, false, "interface text 31", &InterfaceText31},
        IgnoredCase{"CloneMemorySwitchEmbedded", false, true, "memory switch 05", &MemorySwitch05}),
    [](const ::testing::TestParamInfo<IgnoredCase>& info) { return std::string(info.param.name); });

// ---- Clone ---------------------------------------------------------------------

// Points the system's temporary folder somewhere else for the life of the
// object.
class ScopedTempFolder {
 public:
  // The environment belongs to the whole process, so keep the object's life to the run under test.
  // had_ tells an unset variable from an empty one, and the destructor then passes null instead of
  // an empty string.
  explicit ScopedTempFolder(const std::wstring& folder) {
    had_ = platform::GetEnvironmentVariable(L"TMPDIR", &previous_);
    platform::SetEnvironmentVariable(L"TMPDIR", &folder);
  }
  ~ScopedTempFolder() { platform::SetEnvironmentVariable(L"TMPDIR", had_ ? &previous_ : nullptr); }

 private:
  bool had_ = false;
  std::wstring previous_;
};

struct CloneCase {
  const char* name;
  bool tcp;
  bool verify;
};

void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.name; }

class Clone : public ::testing::TestWithParam<CloneCase> {};

TEST_P(Clone, TargetKeepsItsInterfaceSettingsAndTakesTheRest) {
  const CloneCase& c = GetParam();
  TemplateAndTarget t(71, c.tcp);
  const Bytes logo = GraphicsLogoFile(71);
  const std::string bak = t.Backup(logo);
  // A copy from before the restore, to compare the target with itself afterwards.
  const sim::PrinterState target_before = t.b().State();

  // A folder of its own, so that whatever is listed in it afterwards was left by this run.
  const std::wstring temp = t.dir().Join(L"tmp");
  ASSERT_TRUE(platform::Files().CreateDirectory(temp));
  RunResult r;
  {
    ScopedTempFolder use_temp(temp);
    std::vector<std::string> args = {"restore", "--port", t.b().PortName(), bak, "--clone", "--json"};
    if (c.verify) args.push_back("--verify");
    r = Kqstgsav(args);
  }
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.json["step"], "done");
  EXPECT_TRUE(platform::ListFolder(temp).empty()) << "the clone copy is removed afterwards";
  if (c.verify) {
    EXPECT_EQ(r.json["verify"]["checked"],
              backup::SettingRows().size() - kFixedCommands - InterfaceRows())
        << "only the settings that were sent";
  }

  const sim::PrinterState after = t.b().State();
  const std::vector<std::string> diff = sim::DiffSettings(t.a().State(), after);
  // The count and the loop work together: every interface row must still differ from the template,
  // and no other row may.
  EXPECT_EQ(diff.size(), InterfaceRows()) << "the template and the target had other identities";
  for (const std::string& line : diff) EXPECT_TRUE(StartsWith(line, "interface ")) << line;
  // Differing from the template does not yet mean unchanged, so the fields are also compared with
  // the copy taken before the restore.
  EXPECT_EQ(after.interface_text31, target_before.interface_text31);
  EXPECT_EQ(after.interface_text41, target_before.interface_text41);
  EXPECT_EQ(after.interface_char49, target_before.interface_char49);
  EXPECT_EQ(after.interface_values, target_before.interface_values);
  EXPECT_EQ(after.interface_text5c_a, target_before.interface_text5c_a);
  EXPECT_EQ(after.interface_text5c_b, target_before.interface_text5c_b);
  EXPECT_EQ(after.graphics, GraphicsDefinitions(logo)) << "the logo is part of the clone";
  EXPECT_EQ(after.serial_number, target_before.serial_number);

  // The backup file itself is untouched.
  const RunResult info = Kqstgsav({"info", bak, "--json"});
  // All rows are still listed, the interface settings included, so the clone left them out of its
  // own copy only.
  EXPECT_EQ(info.json["commands"].size(), backup::SettingRows().size());
  EXPECT_EQ(info.json["checksum_ok"], true);
}

// The plain case shows that --clone alone holds the interface settings back, without a
// verification after it.
INSTANTIATE_TEST_SUITE_P(Printers, Clone,
                         ::testing::Values(CloneCase{"TcpVerified", true, true},
                                           CloneCase{"EmbeddedVerified", false, true},
                                           CloneCase{"EmbeddedPlain", false, false}),
                         [](const ::testing::TestParamInfo<CloneCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- backup --verify -----------------------------------------------------------

TEST(BackupVerify, PassesForASoundFileWithLogo) {
  TemplateAndTarget t(81, /*tcp=*/false);
  const Bytes logo = GraphicsLogoFile(81);
  ASSERT_TRUE(WriteBytes(t.dir().Join(L"logo.bin"), logo));
  const RunResult r = Kqstgsav({"backup", "--port", t.a().PortName(), "-o", t.Bak(), "--logo",
                                Utf8(t.dir().Join(L"logo.bin")), "--verify", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The logo adds nothing to this count, which is the same as for a file without one.
  EXPECT_EQ(r.json["verify"]["checked"], backup::SettingRows().size() - kFixedCommands);
  EXPECT_EQ(r.json["message"], "wrote " + t.Bak() + " (verified: " +
                                   std::to_string(backup::SettingRows().size() - kFixedCommands) +
                                   " settings)");
}

// A file system whose written files get one byte flipped at `offset`, as a
// failing disk would store them.
class FlippingFileSystem : public platform::FileSystem {
 public:
  explicit FlippingFileSystem(uint64_t offset) : offset_(offset) {}

  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::OpenMode mode) override {
    std::unique_ptr<platform::File> file = base().Open(path, mode);
    // Only a file opened for creation is wrapped. Reading it later goes to the real file and gives
    // the flipped byte as stored. A failed open is passed on as null.
    if (!file || mode != platform::OpenMode::kCreateAlways) return file;
    return std::make_unique<FlippingFile>(std::move(file), offset_);
  }
  bool Exists(const std::wstring& p) override { return base().Exists(p); }
  bool IsDirectory(const std::wstring& p) override { return base().IsDirectory(p); }
  bool GetSize(const std::wstring& p, uint64_t* s) override { return base().GetSize(p, s); }
  bool Move(const std::wstring& f, const std::wstring& t) override { return base().Move(f, t); }
  bool Replace(const std::wstring& f, const std::wstring& t) override {
    return base().Replace(f, t);
  }
  bool Delete(const std::wstring& p) override { return base().Delete(p); }
  bool GetReadOnly(const std::wstring& p, bool* r) override { return base().GetReadOnly(p, r); }
  bool SetReadOnly(const std::wstring& p, bool r) override { return base().SetReadOnly(p, r); }
  bool CreateDirectory(const std::wstring& p) override { return base().CreateDirectory(p); }

 private:
  // Owns the real file and keeps the write position itself, since Write is not told where in the
  // file its bytes go.
  class FlippingFile : public platform::File {
   public:
    FlippingFile(std::unique_ptr<platform::File> file, uint64_t offset)
        : file_(std::move(file)), offset_(offset) {}
    bool Read(void* b, uint32_t n, uint32_t* got) override { return file_->Read(b, n, got); }
    bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
      const auto* p = static_cast<const uint8_t*>(buffer);
      Bytes bytes(p, p + n);
      // The first comparison keeps the unsigned subtraction from wrapping once the position is
      // past the offset. With offset 100, position 64 and n 50, index 36 is flipped. The change is
      // made in a copy because the caller's buffer is const.
      if (offset_ >= position_ && offset_ - position_ < n) bytes[offset_ - position_] ^= 0x04;
      const bool ok = file_->Write(bytes.data(), n, written);
      // Advances by what was really written, so a short write keeps the position in step with the
      // file.
      position_ += *written;
      return ok;
    }
    bool Seek(uint64_t offset) override {
      position_ = offset;
      return file_->Seek(offset);
    }
    bool Size(uint64_t* size) override { return file_->Size(size); }
    bool Sync() override { return file_->Sync(); }

   private:
    std::unique_ptr<platform::File> file_;
    uint64_t offset_;
    uint64_t position_ = 0;
  };

  // Names the system's file system directly; going through the installed one would lead back to
  // this object.
  static platform::FileSystem& base() { return platform::SystemFileSystem(); }
  uint64_t offset_;
};

TEST(BackupVerify, CatchesAFileThatDoesNotReadBackAsWritten) {
  TemplateAndTarget t(82, /*tcp=*/false);
  FlippingFileSystem flipping(backup::kHeaderSize + 40);  // inside the settings block
  RunResult r;
  {
    platform::ScopedFileSystem use(&flipping);
    r = Kqstgsav({"backup", "--port", t.a().PortName(), "-o", t.Bak(), "--verify", "--json"});
  }
  EXPECT_EQ(r.code, kExitVerifyFailed) << r.err;
  // The flip happens below the writer, which sees its writes succeed, so only reading the file
  // back can find it.
  EXPECT_EQ(r.json["result"], 0) << "the writer itself succeeded";
  EXPECT_EQ(r.json["step"], "verifying the backup file");
  EXPECT_TRUE(StartsWith(r.json["message"], "the written file does not read back: "))
      << r.json["message"];
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // Without --verify the same fault goes unnoticed.
  {
    // The same object can serve again: each file it opens starts at position 0, so the new file
    // gets its byte flipped too.
    platform::ScopedFileSystem use(&flipping);
    r = Kqstgsav({"backup", "--port", t.a().PortName(), "-o", t.Bak(), "--json"});
  }
  EXPECT_EQ(r.code, kExitOk);
}

}  // namespace
}  // namespace e2e
}  // namespace kq::cli
