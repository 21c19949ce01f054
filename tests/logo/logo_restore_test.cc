// A logo made from a picture, backed up with a printer's settings and
// restored onto another simulated printer, ends up stored there exactly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "tests/logo/test_images.h"

namespace kq::logo {
namespace {

using testing::Kqsim;
using testing::Kqstgsav;
using testing::Outcome;
using Bytes = std::vector<uint8_t>;

// The commands reach the simulated printers through a port made of "sim:" and a state file path,
// while the test keeps a pointer to the target to look at its state and restarts.
class LogoRestoreTest : public ::testing::Test {
 protected:
  // Set once, before the first test of the suite: the restores below restart the printer, and this
  // sets how long that takes.
  static void SetUpTestSuite() { sim::SetEmbeddedRestartMs(100); }

  std::string Path(const std::string& name) const {
    return platform::WideToUtf8(dir_.Join(platform::Utf8ToWide(name)));
  }
  // An embedded printer with `state`, kept in a state file of its own.
  std::shared_ptr<sim::Printer> Embed(const sim::PrinterState& state, std::string* port) {
    // Counting up gives each printer a file of its own, so source and target do not share state,
    // nor do the two rounds of the loop below.
    const std::wstring path = dir_.Join(L"printer" + std::to_wstring(++printers_) + L".json");
    std::string error;
    EXPECT_TRUE(sim::SaveState(path, state, &error)) << error;
    std::shared_ptr<sim::Printer> printer = sim::EmbeddedPrinter(path, &error);
    EXPECT_NE(printer, nullptr) << error;
    *port = "sim:" + platform::WideToUtf8(path);
    return printer;
  }

  platform::TempDir dir_;
  int printers_ = 0;
};

TEST_F(LogoRestoreTest, BothFormatsArriveAsTheyWereMade) {
  // Neither side is a multiple of 8, so the padding of the bit image, to 48 x 24, shows in the
  // drawn result.
  const Bitmap dots = testing::RandomDots(45, 21, 77);
  const std::string picture = Path("logo.png");
  ASSERT_TRUE(platform::WriteFileAtomically(platform::Utf8ToWide(picture),
                                            testing::Png(testing::GreyOf(dots))));
  for (const bool bit_image : {false, true}) {
    SCOPED_TRACE(bit_image ? "bit image" : "graphics");
    const std::string logo = Path(bit_image ? "bits.klg" : "graphics.klg");
    Outcome r = Kqstgsav(bit_image ? std::vector<std::string>{"logo", "make", picture, "-o", logo,
                                                          "--format", "bitimage"}
                               : std::vector<std::string>{"logo", "make", picture, "-o", logo,
                                                          "--key", "K9"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string logo_text;
    ASSERT_TRUE(platform::ReadWholeFile(platform::Utf8ToWide(logo), &logo_text));
    const Bytes logo_bytes(logo_text.begin(), logo_text.end());

    std::string source_port, target_port;
    Embed(sim::SeededState(3), &source_port);
    // The target keeps graphics and bit images of its own, which the
    // restore must replace.
    sim::PrinterState before = sim::SeededState(4);
    // This entry ends after its key and has no dots, which is enough here because it must be gone
    // before the target is drawn.
    before.graphics[0x4142] = {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x43, 0x30, 0x41, 0x42};
    // One unit of 8 x 8 dots, so 8 bytes of dots follow the size. Unlike the graphic it is
    // complete, as the graphics round draws it at the end.
    before.bit_images = {0x1C, 0x71, 0x01, 0x01, 0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    std::shared_ptr<sim::Printer> target = Embed(before, &target_port);

    const std::string bak = Path(bit_image ? "bits.BAK" : "graphics.BAK");
    // Declared before the ScopedClock that is given its address, so that it is destroyed after it.
    platform::PacedClock clock;
    platform::ScopedClock scoped(&clock);
    r = Kqstgsav({"backup", "--port", source_port, "--logo", logo, "-o", bak, "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Read after the backup and just before the restore, so the difference counts the restarts of
    // the restore alone.
    const int restarts = target->Restarts();
    r = Kqstgsav({"restore", "--port", target_port, bak, "-q"});
    ASSERT_EQ(r.code, 0) << r.err;

    const sim::PrinterState after = target->State();
    if (bit_image) {
      EXPECT_TRUE(after.graphics.empty());
      EXPECT_EQ(after.bit_images, logo_bytes);
      EXPECT_EQ(target->Restarts() - restarts, 2);  // the bit images, then the settings
    } else {
      // 4B39 is the key K9, and the target's own 4142 must be gone.
      EXPECT_EQ(after.graphics, (std::map<uint16_t, Bytes>{{0x4B39, logo_bytes}}));
      EXPECT_EQ(after.bit_images, before.bit_images);
      EXPECT_EQ(target->Restarts() - restarts, 1);
    }
    // The settings must be the source's, seed 3, and not the target's former ones from seed 4.
    EXPECT_TRUE(sim::DiffSettings(after, sim::SeededState(3)).empty());

    // What the printer keeps, drawn, is the picture (padded to whole units
    // of 8 dots for a bit image).
    const std::string folder = Path(bit_image ? "bits-drawn" : "graphics-drawn");
    // kqsim takes the path of the state file, so the four characters of "sim:" are cut off the
    // port.
    r = Kqsim({"show", target_port.substr(4), "--graphics", folder});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string drawn_name = bit_image ? "bit-image-1.png" : "graphic-4B39.png";
    EXPECT_NE(r.out.find(drawn_name), std::string::npos) << r.out;
    // Graphics leave the target's own bit images alone, which are drawn too.
    const std::vector<std::wstring> files = platform::ListFolder(platform::Utf8ToWide(folder));
    EXPECT_EQ(files.size(), bit_image ? 1u : 2u);
    testing::Drawn d;
    ASSERT_TRUE(testing::ReadDrawn(
        platform::JoinPath(platform::Utf8ToWide(folder), platform::Utf8ToWide(drawn_name)), &d));
    ASSERT_EQ(d.width, bit_image ? 48u : 45u);
    ASSERT_EQ(d.height, bit_image ? 24u : 21u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x)
        wrong += d.At(x, y) != (x < 45 && y < 21 ? dots.At(x, y) : 0);
    EXPECT_EQ(wrong, 0u);
  }
}

// A stored graphic that cannot be drawn writes no picture at all.
TEST_F(LogoRestoreTest, KqsimWritesNoPicturesWhenOneCannotBeDrawn) {
  sim::PrinterState state = sim::SeededState(5);
  std::string error;
  // The length of 5 covers the bytes up to the key 4C 31, so the size and the dots are absent and
  // drawing must fail. The bit image below is complete, which shows that one bad graphic holds
  // back the good picture too.
  state.graphics[0x4C31] = {0x1D, 0x28, 0x4C, 0x05, 0x00, 0x30, 0x43, 0x30, 0x4C, 0x31};
  state.bit_images = {0x1C, 0x71, 0x01, 0x01, 0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::wstring path = dir_.Join(L"broken.json");
  ASSERT_TRUE(sim::SaveState(path, state, &error)) << error;
  const std::string folder = Path("drawn");
  const Outcome r = Kqsim({"show", platform::WideToUtf8(path), "--graphics", folder});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(testing::OneLine(r.err)) << r.err;
  EXPECT_NE(r.err.find("graphic 4C31 cannot be drawn"), std::string::npos) << r.err;
  // Even the output folder must not have been created.
  EXPECT_FALSE(platform::Files().Exists(platform::Utf8ToWide(folder)));
}

}  // namespace
}  // namespace kq::logo
