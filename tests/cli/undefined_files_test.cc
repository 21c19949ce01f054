// Backup files that the format does not define, or whose blocks are not what
// the writer writes, each otherwise sound (checksum and sizes right): check,
// restore and info refuse them as bad files before the printer is touched.
// Files the writer writes now, and files an older version wrote, stay
// accepted and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/common/exit_codes.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/backup_builder.h"

namespace kq::cli::e2e {
namespace {

// In these commands the fourth and fifth bytes are a length, low byte first, counting what follows
// them: 3 in kEnter, 4 in kLeave and 10 in kSwitch. The sizes are thus 8, 9 and 15 bytes, and a
// changed command needs its length changed too.
const Bytes kEnter = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
const Bytes kLeave = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};
const Bytes kSwitch = {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x01,
                       0x30, 0x31, 0x30, 0x30, 0x31, 0x30, 0x31, 0x31};  // memory switch 01

// The parts are put back to back in the given order with nothing between them, as each command's
// own length field says where the next one starts.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A settings block of `size` bytes as the writer frames them: enter, one
// memory switch command whose value fills the rest, leave.
Bytes SettingsBlockOf(size_t size) {
  // The 7 is the command's own head: three lead bytes, two length bytes, 03 and 01. For 65536 the
  // value gets 65536 - 8 - 9 - 7 = 65512 bytes. A size below 24 would wrap around, as size_t has
  // no negative values.
  const size_t value = size - kEnter.size() - kLeave.size() - 7;
  // The length counts the value and the two bytes 03 and 01 before it. For a block of 65536 that
  // is 65514, or FFEA, stored as EA FF. It still fits 16 bits, so the command is framed correctly
  // and the block's total size is what gets it refused.
  Bytes command = {0x1D, 0x28, 0x45, static_cast<uint8_t>((value + 2) & 0xFF),
                   static_cast<uint8_t>((value + 2) >> 8), 0x03, 0x01};
  command.resize(command.size() + value, 0x30);
  return Join({kEnter, command, kLeave});
}

// One way to depart from a file the commands accept, with words that the refusal must contain. The
// reason is searched for as a substring, so a case may give just the part that tells it apart,
// such as "its format is 2".
struct UndefinedCase {
  const char* name;
  // Builds the file from a builder holding a graphics logo and a settings
  // block; the header it returns is written with the builder's data area.
  std::function<backup::Header(testing::BackupBuilder&)> make;
  const char* reason;  // in the message
};

// GoogleTest finds this by its name and uses it to print the parameter, so a failure shows the
// case's name and not the bytes of the struct.
void PrintTo(const UndefinedCase& c, std::ostream* os) { *os << c.name; }

class UndefinedFiles : public ::testing::TestWithParam<UndefinedCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Each case starts from this accepted content, so what make changes is the one reason for a
    // refusal.
    builder_.LogoFile(GraphicsLogoFile(3)).Settings(Join({kEnter, kSwitch, kLeave}));
  }
  std::string WriteCase() {
    // make runs before Assemble because it may replace the builder's blocks as well as alter the
    // header, and Assemble must see both changes.
    const backup::Header h = GetParam().make(builder_);
    const std::wstring path = dir_.Join(L"undefined.BAK");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(WriteBytes(path, builder_.Assemble(h)));
    return Utf8(path);
  }
  platform::TempDir dir_;
  PacedTime time_;
  testing::BackupBuilder builder_;
};

TEST_P(UndefinedFiles, AreRefusedBeforeThePrinterIsTouched) {
  const UndefinedCase& c = GetParam();
  const std::string file = WriteCase();
  const sim::PrinterState state = OtherPrinter(5);
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(state, kRestartMs);
  ASSERT_TRUE(printer);

  // Both commands run against the same printer, so the checks after the loop cover the two
  // together. The message must name the file, give the reason and say that the printer was left
  // alone.
  for (const char* command : {"check", "restore"}) {
    SCOPED_TRACE(command);
    const RunResult r = Kqstgsav({command, "--port", printer->PortName(), file, "--json"});
    EXPECT_EQ(r.code, kExitNotUsable) << r.out << r.err;
    EXPECT_EQ(r.json["cause"], "bad_file") << r.out;
    EXPECT_EQ(r.json["step"], "checking the backup file");
    const std::string message = r.json["message"].get<std::string>();
    EXPECT_NE(message.find("undefined.BAK' is not a usable backup file: "), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("the printer was not touched"), std::string::npos) << message;
  }
  // The file is judged before the port is opened, so a refusal that came after connecting would
  // fail here even if the settings stayed the same.
  EXPECT_EQ(printer->Clients(), 0) << "nothing was sent to the printer";
  EXPECT_EQ(printer->State(), state);
  EXPECT_EQ(printer->printer().Restarts(), 0);
  // A restore has mandated waits as it sends, so an empty list is a further sign that it stopped
  // before that stage.
  EXPECT_TRUE(time_.Waits().empty()) << FormatWaits(time_.Waits());

  // info gives the file the same verdict.
  const RunResult info = Kqstgsav({"info", file, "--json"});
  // info is given no port: the verdict comes from the file alone, with the same exit code, cause
  // and reason as above.
  EXPECT_EQ(info.code, kExitNotUsable);
  EXPECT_EQ(info.json["cause"], "bad_file");
  EXPECT_NE(info.json["message"].get<std::string>().find(c.reason), std::string::npos)
      << info.out;
  // Without --json the reason is looked for on the error stream, not in the normal output.
  const RunResult text = Kqstgsav({"info", file});
  EXPECT_EQ(text.code, kExitNotUsable);
  EXPECT_NE(text.err.find(c.reason), std::string::npos) << text.err;
}

// The same builder, unchanged, makes a file that every command accepts: each
// case differs from a sound file only in what it names.
TEST(UndefinedFilesBase, IsASoundFile) {
  platform::TempDir dir;
  testing::BackupBuilder builder;
  // This must stay the same chain as in the fixture's SetUp; otherwise the test no longer vouches
  // for the content that the cases start from.
  builder.LogoFile(GraphicsLogoFile(3)).Settings(Join({kEnter, kSwitch, kLeave}));
  const std::wstring path = dir.Join(L"sound.BAK");
  ASSERT_TRUE(WriteBytes(path, builder.Build()));
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(OtherPrinter(5), kRestartMs);
  const RunResult r = Kqstgsav({"check", "--port", printer->PortName(), Utf8(path)});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
}

// Puts the given block in place of the fixture's settings, then takes the header. The order
// matters: a header taken first would describe the old block, and the file could be refused for
// its size and not for the reason under test.
backup::Header WithSettings(testing::BackupBuilder& b, const Bytes& settings) {
  b.Settings(settings);
  return b.Header();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UndefinedFiles,
    ::testing::Values(
        UndefinedCase{"Format0",
                      [](testing::BackupBuilder& b) {
                        // Just the header field changes here and the data area keeps its valid
                        // logo and settings. With 2 in the next case, this covers both neighbours
                        // of the one defined format.
                        backup::Header h = b.Header();
                        h.format = 0;
                        return h;
                      },
                      "its format is 0; only format 1 is defined"},
        UndefinedCase{"Format2",
                      [](testing::BackupBuilder& b) {
                        backup::Header h = b.Header();
                        h.format = 2;
                        return h;
                      },
                      "its format is 2"},
        UndefinedCase{"LogoKind3",
                      [](testing::BackupBuilder& b) {
                        backup::Header h = b.Header();
                        // The first value past the defined ones; the next case takes 255, the
                        // largest a byte can hold.
                        h.logo_kind = 3;
                        return h;
                      },
                      "its logo kind is 3; only 0 (none), 1 (graphics) and 2 (bit image) are "
                      "defined"},
        UndefinedCase{"LogoKind255",
                      [](testing::BackupBuilder& b) {
                        backup::Header h = b.Header();
                        h.logo_kind = 255;
                        return h;
                      },
                      "its logo kind is 255"},
        UndefinedCase{"SettingsFlag2",
                      [](testing::BackupBuilder& b) {
                        backup::Header h = b.Header();
                        // A plain test for non-zero would take 2 for "has settings", so this case
                        // holds the check to the exact values 0 and 1.
                        h.has_settings = 2;
                        return h;
                      },
                      "its settings flag is 2; only 0 and 1 are defined"},
        UndefinedCase{"SettingsBlockLongerThan65535",
                      [](testing::BackupBuilder& b) { return WithSettings(b, SettingsBlockOf(65536)); },
                      "its settings block has 65536 bytes, more than the 65535"},
        UndefinedCase{"LogoWithoutDeleteCommand",
                      [](testing::BackupBuilder& b) {
                        // LogoBlock takes the block just as given, whereas LogoFile makes one that
                        // starts with the delete command. Passing a bare logo file here is what
                        // leaves that command out.
                        b.LogoBlock(GraphicsLogoFile(3), backup::kLogoGraphics);
                        return b.Header();
                      },
                      "its logo block does not start with the command that deletes the stored "
                      "graphics (1D 28 4C 05 00 30 41 43 4C 52)"},
        UndefinedCase{"GraphicsLogoOfKind2",
                      [](testing::BackupBuilder& b) {
                        backup::Header h = b.Header();
                        // The logo data stays graphics and just its label changes. The label must
                        // match the data because a restore waits for a restart after a bit-image
                        // logo and not after graphics.
                        h.logo_kind = backup::kLogoBitImage;
                        return h;
                      },
                      "its logo kind is 2 (bit image) but its logo starts with 1D 28 4C, which "
                      "is logo kind 1 (graphics)"},
        UndefinedCase{"BitImageLogoOfKind1",
                      [](testing::BackupBuilder& b) {
                        // The logo is replaced before the header is taken, so the header fits the
                        // new block; the kind is then overwritten with the wrong one.
                        b.LogoFile(BitImageLogoFile(4, {{1, 1}}));
                        backup::Header h = b.Header();
                        h.logo_kind = backup::kLogoGraphics;
                        return h;
                      },
                      "its logo kind is 1 (graphics) but its logo starts with 1C 71 01, which "
                      "is logo kind 2 (bit image)"},
        UndefinedCase{"LogoOfNoKind",
                      [](testing::BackupBuilder& b) {
                        // The delete command is put in front so that the block passes that check
                        // and is judged by the three bytes after it. 1B 40 0A matches neither 1D
                        // 28 4C (graphics) nor 1C 71 01 (bit image).
                        Bytes block(backup::kDeleteGraphics.begin(), backup::kDeleteGraphics.end());
                        block.insert(block.end(), {0x1B, 0x40, 0x0A});
                        b.LogoBlock(block, backup::kLogoGraphics);
                        return b.Header();
                      },
                      "its logo kind is 1 (graphics) but its logo starts with 1B 40 0A, which "
                      "is no logo"},
        UndefinedCase{"SettingsWithoutLeave",
                      [](testing::BackupBuilder& b) { return WithSettings(b, Join({kEnter, kSwitch})); },
                      "its settings block does not end with the command that leaves setting "
                      "mode; restored, it would leave the printer in setting mode"},
        UndefinedCase{"SettingsWithACommandAfterLeave",
                      [](testing::BackupBuilder& b) {
                        // The leave command is present but not last, so a check that merely
                        // searched for it somewhere in the block would let this file through.
                        return WithSettings(b, Join({kEnter, kLeave, kSwitch}));
                      },
                      "does not end with the command that leaves setting mode"},
        UndefinedCase{"SettingsEndingInsideAText",
                      [](testing::BackupBuilder& b) {
                        // The leave command's bytes as the end of a text's value:
                        // framed so, the printer never takes them as a command.
                        Bytes text = {0x1D, 0x28, 0x45, 0x0B, 0x00, 0x0D, 0x41};
                        // The length 0B is 11: the bytes 0D and 41 plus the nine of kLeave. The
                        // block's last nine bytes therefore equal the leave command, and comparing
                        // the tail alone would accept it; the commands have to be walked by their
                        // lengths to see that it is part of a text.
                        text.insert(text.end(), kLeave.begin(), kLeave.end());
                        return WithSettings(b, Join({kEnter, text}));
                      },
                      "does not end with the command that leaves setting mode"}),
    [](const ::testing::TestParamInfo<UndefinedCase>& info) { return std::string(info.param.name); });

// ---- Files the writer writes, now and in an older version ------------------

// `check` accepts the file and `restore` restores it: the printer ends up
// holding its settings and restarted once (twice with a bit-image logo).
void ExpectRestores(const std::string& file, const std::wstring& state_dir) {
  // What to expect is read from the file through info, so one function serves files with and
  // without settings and with either kind of logo.
  const RunResult info = Kqstgsav({"info", file, "--json"});
  ASSERT_EQ(info.code, kExitOk) << info.out << info.err;
  const bool has_settings = info.json["has_settings"].get<bool>();
  const bool bit_image = info.json["logo_kind"] == backup::kLogoBitImage;

  const sim::PrinterState before = OtherPrinter(9);
  std::unique_ptr<TestPrinter> printer = Embed(before, platform::JoinPath(state_dir, L"p.json"));
  ASSERT_TRUE(printer);
  const RunResult check = Kqstgsav({"check", "--port", printer->PortName(), file});
  EXPECT_EQ(check.code, kExitOk) << check.out << check.err;
  const RunResult restore = Kqstgsav({"restore", "--port", printer->PortName(), file});
  EXPECT_EQ(restore.code, kExitOk) << restore.out << restore.err;
  // Settings and a bit-image logo each add one restart: both give 2, settings with a graphics logo
  // or none give 1, and a graphics logo without settings gives 0.
  EXPECT_EQ(printer->printer().Restarts(), (has_settings ? 1 : 0) + (bit_image ? 1 : 0));
  if (has_settings) {
    EXPECT_NE(printer->State(), before) << "the settings were restored";
  }
}

TEST(WrittenFiles, OfAnOlderVersionAreAcceptedAndRestored) {
  const std::wstring folder =
      platform::JoinPath(platform::Utf8ToWide(KQ_TEST_DATA_DIR), L"written-by-9224997");
  const std::vector<std::wstring> names = {L"bit-image-logo.BAK", L"factory.BAK",
                                           L"graphics-logo.BAK", L"logo-only.BAK"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(Utf8(name));
    // A new folder for each file, so that the p.json left by one restore is not there when the
    // next printer starts.
    platform::TempDir dir;
    PacedTime time;
    ExpectRestores(Utf8(platform::JoinPath(folder, name)), dir.path());
  }
}

TEST(WrittenFiles, OfThisVersionAreAcceptedAndRestored) {
  struct Made {
    const char* name;
    sim::PrinterState state;
    Bytes logo;  // empty: none
    bool no_settings;
  };
  sim::PrinterState plain = sim::SeededState(7);
  const std::vector<Made> cases = {
      {"factory", sim::FactoryState(), {}, false},
      {"seeded with graphics logo", sim::SeededState(42), GraphicsLogoFile(1), false},
      {"bit-image logo", plain, BitImageLogoFile(2, {{2, 3}, {1, 1}}), false},
      {"logo only", sim::SeededState(42), GraphicsLogoFile(1), true},
  };
  // Here the backup command makes the files, not the test builder, so a check that became too
  // strict for the program's own output would fail in this loop.
  for (const Made& m : cases) {
    SCOPED_TRACE(m.name);
    platform::TempDir dir;
    PacedTime time;
    // The source stays embedded while ExpectRestores sets up its own printer in the same folder;
    // the names source.json and p.json keep their states apart.
    std::unique_ptr<TestPrinter> source = Embed(m.state, dir.Join(L"source.json"));
    const std::string file = Utf8(dir.Join(L"made.BAK"));
    std::vector<std::string> args = {"backup", "--port", source->PortName(), "-o", file};
    // An empty logo leaves out both the logo file and the --logo option, so the factory case is
    // backed up without naming one.
    if (!m.logo.empty()) {
      ASSERT_TRUE(WriteBytes(dir.Join(L"logo.klg"), m.logo));
      args.insert(args.end(), {"--logo", Utf8(dir.Join(L"logo.klg"))});
    }
    // With this option the file has no settings, so with its graphics logo ExpectRestores looks
    // for no restart and skips the comparison of states.
    if (m.no_settings) args.push_back("--no-settings");
    const RunResult made = Kqstgsav(args);
    ASSERT_EQ(made.code, kExitOk) << made.out << made.err;
    ExpectRestores(file, dir.path());
  }
}

}  // namespace
}  // namespace kq::cli::e2e
