/*
 * Checks which parts of a backup file a restore would send, working on the plan alone with no port
 * or printer involved. A small file is built with or without a logo, PlanRestore turns its header
 * and commands into a plan, and NarrowToDifferences may then adjust that plan in place against
 * values the printer is said to hold. A table of cases fixes the expected flags. A second test
 * asks PrinterChangedAt, for several stop points, whether the printer had been written by then.
 */
#include "backup/restore_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backup/settings_block.h"
#include "tests/fixtures/backup_builder.h"

namespace kq::backup {
namespace {

using kq::testing::BackupBuilder;
using kq::testing::SmallSettingsBlock;

enum class Logo { kNone, kGraphics, kBitImage };
// kNotCompared skips NarrowToDifferences, so the plan is checked just as PlanRestore made it.
enum class Held { kNotCompared, kSame, kOther };

// A file with the small settings block (one setting) and the logo asked for.
struct File {
  std::optional<Header> header;
  std::vector<SettingCommand> commands;
};

File MakeFile(Logo logo) {
  BackupBuilder b;
  b.Settings(SmallSettingsBlock());
  if (logo == Logo::kGraphics) b.LogoBlock({0x1D, 0x2A, 0x01, 0x01, 0xFF}, kLogoGraphics);
  if (logo == Logo::kBitImage) b.LogoBlock({0x1C, 0x71, 0x01, 0x01, 0x00}, kLogoBitImage);
  // The commands are decoded from the same block that went into the builder, so header and
  // commands describe the same settings.
  return {b.Header(), DecodeSettingsBlock(SmallSettingsBlock()).commands};
}

// Rows fill this by position, so a field added or moved here means changing every row; adjacent
// bools swapped by mistake would still compile.
struct PlanCase {
  const char* name;
  Logo logo;
  bool clone;
  Held held;
  // Expected:
  bool unchanged;
  bool logo_only;
  std::optional<CopyOf> copy;
  bool sends_logo;
  bool sends_bit_image_logo;
  bool sends_settings;
  size_t sent;
};

class RestorePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RestorePlanTest, DecidesWhatTheRestoreSends) {
  const PlanCase& c = GetParam();
  const File file = MakeFile(c.logo);
  RestorePlan plan = PlanRestore(file.header, file.commands, c.clone);
  if (c.held != Held::kNotCompared) {
    SettingValues held = ValuesOf(file.commands);
    // Altering one held value leaves exactly one difference, hence the size of 1 below; the block
    // must hold at least one setting for begin() to be valid.
    if (c.held == Held::kOther) held.begin()->second.value = "99";
    NarrowToDifferences(held, file.header, &plan);
    // An empty list means compared and equal, while no list means never compared.
    ASSERT_TRUE(plan.to_change.has_value());
    EXPECT_EQ(plan.to_change->size(), c.held == Held::kOther ? 1u : 0u);
  } else {
    EXPECT_FALSE(plan.to_change.has_value());
  }
  EXPECT_EQ(plan.unchanged, c.unchanged);
  EXPECT_EQ(plan.logo_only, c.logo_only);
  EXPECT_EQ(plan.copy, c.copy);
  EXPECT_EQ(plan.sends_logo, c.sends_logo);
  EXPECT_EQ(plan.sends_bit_image_logo, c.sends_bit_image_logo);
  EXPECT_EQ(plan.sends_settings, c.sends_settings);
  EXPECT_EQ(plan.sent.size(), c.sent);
}

constexpr auto kClone = CopyOf::kWithoutInterfaceSettings;
constexpr auto kLogoOnly = CopyOf::kLogoOnly;

// With equal values the logo decides: without one the plan is unchanged, yet sends_settings stays
// true and sent stays 1; with one, only the logo goes, sent drops to 0, and kLogoOnly replaces
// even a clone's copy kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestorePlanTest,
    ::testing::Values(
        //        name                    logo            clone  held               unch.  logo_only copy          logo   bitimg settings sent
        PlanCase{"SettingsOnly",          Logo::kNone,     false, Held::kNotCompared, false, false, std::nullopt, false, false, true,  1},
        PlanCase{"BitImageLogo",          Logo::kBitImage, false, Held::kNotCompared, false, false, std::nullopt, true,  true,  true,  1},
        PlanCase{"CloneRestoresACopy",    Logo::kGraphics, true,  Held::kNotCompared, false, false, kClone,       true,  false, true,  1},
        PlanCase{"HeldAllNoLogo",         Logo::kNone,     false, Held::kSame,        true,  false, std::nullopt, false, false, true,  1},
        PlanCase{"HeldAllLogoGoesAlone",  Logo::kGraphics, false, Held::kSame,        false, true,  kLogoOnly,    true,  false, false, 0},
        PlanCase{"CloneHeldAllLogoAlone", Logo::kBitImage, true,  Held::kSame,        false, true,  kLogoOnly,    true,  true,  false, 0},
        PlanCase{"OneDiffers",            Logo::kGraphics, false, Held::kOther,       false, false, std::nullopt, true,  false, true,  1},
        PlanCase{"CloneOneDiffers",       Logo::kNone,     true,  Held::kOther,       false, false, kClone,       false, false, true,  1}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(RestorePlanStop, SaysWhetherThePrinterWasWritten) {
  const File with_logo = MakeFile(Logo::kGraphics);
  const File without_logo = MakeFile(Logo::kNone);
  const RestorePlan logo = PlanRestore(with_logo.header, with_logo.commands, false);
  const RestorePlan settings = PlanRestore(without_logo.header, without_logo.commands, false);
  EXPECT_FALSE(PrinterChangedAt(StopPoint::kBeforeLogo, logo));
  // Past the logo block: written only when there was a logo to send.
  EXPECT_TRUE(PrinterChangedAt(StopPoint::kBeforeSettings, logo));
  EXPECT_FALSE(PrinterChangedAt(StopPoint::kBeforeSettings, settings));
  EXPECT_TRUE(PrinterChangedAt(StopPoint::kAfterRestart, settings));
  // kNone counts as written even for a plan without a logo.
  EXPECT_TRUE(PrinterChangedAt(StopPoint::kNone, settings));
}

}  // namespace
}  // namespace kq::backup
