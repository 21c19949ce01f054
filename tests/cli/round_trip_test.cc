// Backup of one simulated printer and restore onto another, through the
// kqstgsav commands, over TCP on loopback and with embedded printers: the
// second printer ends with the first one's settings and the logo file's
// graphics or bit images, the restarts in the middle are waited out through
// the port's reconnection, and the mandated waits are the expected ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/rst_bakfile.h"
#include "backup/setting_table.h"
#include "cli/common/exit_codes.h"
#include "platform/file.h"
#include "tests/cli/e2e_support.h"

namespace kq::cli::e2e {
namespace {

// One run of equal waits in a row, between `min` and `max` long.
struct Segment {
  // In milliseconds; the two bounds below count waits, not time, and both are inclusive.
  uint32_t wait;
  size_t min;
  size_t max;
};

// True when `waits`, in run-length form, follows `pattern`; adjacent
// segments of the same wait count as one run.
::testing::AssertionResult FollowsPattern(const std::vector<uint32_t>& waits,
                                          std::vector<Segment> pattern) {
  // Neighbours with the same wait cannot be told apart in the recorded list, so their bounds are
  // added: 2..2 followed by 1..5 becomes 3..7.
  std::vector<Segment> merged;
  for (const Segment& s : pattern) {
    // Dropped before the merge, so that the segments on either side of an empty one can still
    // join.
    if (s.max == 0) continue;
    if (!merged.empty() && merged.back().wait == s.wait) {
      merged.back().min += s.min;
      merged.back().max += s.max;
    } else {
      merged.push_back(s);
    }
  }
  const auto runs = Runs(waits);
  // The number of runs must match exactly. A segment with min 0 and a larger max therefore has to
  // stand next to one of the same wait; alone it would demand a run even when no such wait took
  // place.
  bool ok = runs.size() == merged.size();
  // The loop stops at the first mismatch, and equal sizes keep the index valid for both lists.
  for (size_t i = 0; ok && i < runs.size(); ++i) {
    ok = runs[i].first == merged[i].wait && runs[i].second >= merged[i].min &&
         runs[i].second <= merged[i].max;
  }
  if (ok) return ::testing::AssertionSuccess();
  std::string want;
  for (const Segment& s : merged) {
    want += (want.empty() ? "" : ", ") + std::to_string(s.wait) + " x" + std::to_string(s.min) +
            ".." + std::to_string(s.max);
  }
  return ::testing::AssertionFailure() << "waits " << FormatWaits(waits) << " do not follow ["
                                       << want << "]";
}

// The waits of sending a block of `size` bytes in pieces.
std::vector<Segment> PieceWaits(uint32_t size) {
  // A block of two full pieces and one byte gives two waits of kPieceMs and one of kShortPieceMs.
  // An exact multiple has no short piece, and a size of 0 gives two empty segments, which
  // FollowsPattern drops.
  const size_t full = size / backup::kSendPieceBytes;
  const size_t short_piece = size % backup::kSendPieceBytes != 0 ? 1 : 0;
  return {{backup::kPieceMs, full, full}, {backup::kShortPieceMs, short_piece, short_piece}};
}

// Every mandated wait of a restore, with the restart polls bounded by their
// try counts.
std::vector<Segment> RestoreWaits(uint32_t logo_size, uint8_t logo_kind, uint32_t settings_size,
                                  bool tcp) {
  // The first wait of a restart poll always takes place and is counted as the 1 in "1 + tries", so
  // a poll has from 1 to kRestartTries waits.
  const size_t tries = backup::kRestartTries - 1;
  std::vector<Segment> p = PieceWaits(13);  // the initialising commands
  for (const Segment& s : PieceWaits(logo_size)) p.push_back(s);
  // Storing bit images restarts the printer before the settings are sent, so this poll stands
  // between the two blocks. Graphics cause no restart here.
  if (logo_kind == backup::kLogoBitImage) p.push_back({backup::kStepMs, 1, 1 + tries});
  for (const Segment& s : PieceWaits(settings_size)) p.push_back(s);
  if (tcp) p.push_back({backup::kTcpSettleMs, 1, 1});
  // This segment and the next two share kStepMs and merge into one run of at least 3 and at most
  // kReconnectTries + kRestartTries + 1 waits. That is why the reconnection tries may have a
  // minimum of 0.
  p.push_back({backup::kStepMs, 2, 2});  // around closing
  p.push_back({backup::kStepMs, 0, backup::kReconnectTries - 1});
  p.push_back({backup::kStepMs, 1, 1 + tries});  // the restart wait
  return p;
}

struct Case {
  const char* name;
  bool tcp;
  uint8_t logo_kind;
  uint64_t seed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it the parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Case> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no file is written below an
  // empty path.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // The name is used only by an embedded printer, for its state file; a printer served over TCP
  // ignores it.
  std::unique_ptr<TestPrinter> MakePrinter(sim::PrinterState state, const wchar_t* name) {
    if (GetParam().tcp) return ServeOverTcp(std::move(state), kRestartMs);
    return Embed(std::move(state), dir_.Join(name));
  }

  platform::TempDir dir_;
  PacedTime time_;
};

TEST_P(RoundTrip, RestoreMakesTheOtherPrinterEqualToTheBackedUpOne) {
  const Case& c = GetParam();
  const sim::PrinterState original = sim::SeededState(c.seed);
  std::unique_ptr<TestPrinter> a = MakePrinter(original, L"a.json");
  std::unique_ptr<TestPrinter> b = MakePrinter(OtherPrinter(c.seed), L"b.json");
  ASSERT_TRUE(a && b);
  // The two printers must differ at the start, or their equality after the restore would prove
  // nothing.
  ASSERT_FALSE(sim::DiffSettings(a->State(), b->State()).empty());

  const Bytes logo = c.logo_kind == backup::kLogoGraphics
                         ? GraphicsLogoFile(c.seed)
                         : BitImageLogoFile(c.seed, {{8, 16}, {3, 8}});
  const std::wstring logo_path = dir_.Join(L"logo.klg");
  ASSERT_TRUE(WriteBytes(logo_path, logo));
  const std::string bak = Utf8(dir_.Join(L"printer.BAK"));

  const RunResult backup = Kqstgsav(
      {"backup", "--port", a->PortName(), "-o", bak, "--logo", Utf8(logo_path), "--json"});
  ASSERT_EQ(backup.code, kExitOk) << backup.err << backup.out;
  EXPECT_EQ(backup.json["result"], 0);
  const nlohmann::json& file = backup.json["file"];
  EXPECT_EQ(file["logo_kind"], c.logo_kind);
  // The backup holds the delete command besides the logo file's own bytes, for both kinds of logo.
  // This is also why a restore of bit images leaves the target without graphics.
  EXPECT_EQ(file["logo_size"], logo.size() + backup::kDeleteGraphics.size());
  EXPECT_EQ(file["has_settings"], true);
  EXPECT_EQ(file["checksum_ok"], true);
  EXPECT_EQ(file["commands"].size(), backup::SettingRows().size()) << "every setting is kept";
  EXPECT_EQ(a->State(), original) << "a backup changes nothing in the printer";
  EXPECT_TRUE(time_.Waits().empty()) << "a backup has no mandated waits: "
                                     << FormatWaits(time_.Waits());
  // The check above does not end the test when it fails, so the list is cleared to keep any wait
  // of the backup out of the restore's pattern and sum.
  time_.clock().ClearWaits();

  const RunResult restore = Kqstgsav({"restore", "--port", b->PortName(), bak, "--json"});
  ASSERT_EQ(restore.code, kExitOk) << restore.err << restore.out;
  EXPECT_EQ(restore.json["result"], 0);
  EXPECT_EQ(restore.json["exit_code"], 0);
  EXPECT_EQ(restore.json["step"], "done");

  const sim::PrinterState restored = b->State();
  EXPECT_EQ(sim::DiffSettings(original, restored), std::vector<std::string>{});
  if (c.logo_kind == backup::kLogoGraphics) {
    const std::map<uint16_t, Bytes> defs = GraphicsDefinitions(logo);
    // Fixes the number of definitions first, so that the comparison below cannot pass with two
    // empty maps.
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(restored.graphics, defs) << "the old graphics are deleted, the file's stored";
    // The target's own bit images must survive a graphics restore; OtherPrinter gives the same
    // state again for the same seed.
    EXPECT_EQ(restored.bit_images, OtherPrinter(c.seed).bit_images);
    EXPECT_EQ(b->printer().Restarts(), 1);
  } else {
    EXPECT_TRUE(restored.graphics.empty());
    EXPECT_EQ(restored.bit_images, logo);
    EXPECT_EQ(b->printer().Restarts(), 2) << "bit images, then leaving setting mode";
  }

  // The waits: every one mandated, the network pause only on tcp: ports.
  const std::vector<uint32_t> waits = time_.Waits();
  // Puts the waits in the test report even when the test passes.
  RecordProperty("waits", FormatWaits(waits));
  // The sizes are those the backup reported, so the logo's piece count includes the delete
  // command.
  EXPECT_TRUE(FollowsPattern(
      waits, RestoreWaits(file["logo_size"].get<uint32_t>(), c.logo_kind,
                          file["settings_size"].get<uint32_t>(), c.tcp)));
  EXPECT_EQ(std::count(waits.begin(), waits.end(), backup::kTcpSettleMs), c.tcp ? 1 : 0);
  // The reported total must be the exact sum of the recorded waits. The uint64_t start value makes
  // the addition 64-bit.
  EXPECT_EQ(restore.json["waited_ms"].get<uint64_t>(),
            std::accumulate(waits.begin(), waits.end(), uint64_t{0}));
}

INSTANTIATE_TEST_SUITE_P(
    Printers, RoundTrip,
    ::testing::Values(Case{"TcpGraphicsSeed1", true, backup::kLogoGraphics, 1},
                      Case{"TcpBitImageSeed2", true, backup::kLogoBitImage, 2},
                      Case{"TcpGraphicsSeed3", true, backup::kLogoGraphics, 3},
                      Case{"EmbeddedGraphicsSeed4", false, backup::kLogoGraphics, 4},
                      Case{"EmbeddedBitImageSeed5", false, backup::kLogoBitImage, 5},
                      Case{"EmbeddedBitImageSeed6", false, backup::kLogoBitImage, 6}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A backup written over an existing one keeps that file's permission bits:
// a backup kept private (0600), because it holds the printer's network
// identity, does not become readable by all.
TEST(RoundTripFiles, ABackupWrittenOverAnOldOneKeepsItsPermissionBits) {
  platform::TempDir dir;
  PacedTime time;
  std::unique_ptr<TestPrinter> a = Embed(sim::SeededState(12), dir.Join(L"a.json"));
  ASSERT_TRUE(a);
  const std::wstring bak = dir.Join(L"shop.BAK");
  for (const uint32_t bits : {0600u, 0640u}) {
    SCOPED_TRACE(bits);
    ASSERT_TRUE(WriteBytes(bak, Bytes{'o', 'l', 'd'}));
    ASSERT_TRUE(platform::SetPermissionBits(bak, bits));
    const RunResult r = Kqstgsav({"backup", "--port", a->PortName(), "-o", Utf8(bak), "-q"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    uint32_t now = 0;
    ASSERT_TRUE(platform::GetPermissionBits(bak, &now));
    EXPECT_EQ(now, bits);
    EXPECT_GT(ReadBytes(bak).size(), 3u) << "the new backup is in place";
  }
}
#endif

// The state files of embedded printers are what `kqsim diff` compares.
TEST(RoundTripFiles, KqsimDiffFindsTheStateFilesEqualAfterTheRestore) {
  platform::TempDir dir;
  PacedTime time;
  const std::wstring a_path = dir.Join(L"a.json"), b_path = dir.Join(L"b.json");
  std::unique_ptr<TestPrinter> a = Embed(sim::SeededState(11), a_path);
  std::unique_ptr<TestPrinter> b = Embed(sim::FactoryState(), b_path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Kqsim({"diff", Utf8(a_path), Utf8(b_path)}).code, 1);

  const std::string bak = Utf8(dir.Join(L"settings.BAK"));
  ASSERT_EQ(Kqstgsav({"backup", "--port", a->PortName(), "-o", bak, "-q"}).code, kExitOk);
  const RunResult restore = Kqstgsav({"restore", "--port", b->PortName(), bak});
  ASSERT_EQ(restore.code, kExitOk) << restore.err;
  EXPECT_EQ(restore.out, "restored " + bak + " onto " + b->PortName() + "\n");

  const RunResult diff = Kqsim({"diff", Utf8(a_path), Utf8(b_path)});
  EXPECT_EQ(diff.code, 0) << diff.out << diff.err;
  EXPECT_EQ(diff.out, "");
}

}  // namespace
}  // namespace kq::cli::e2e
