#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "logo/logo_file.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/logo/test_images.h"

namespace kq::logo {
namespace {

using testing::Drawn;
using testing::Kqstgsav;
using testing::Outcome;

// gtest builds a new fixture object for each test, so each has a dir_ of its own. Paths are UTF-8
// where they go on the command line and wide where they go to the platform file functions, and the
// helpers convert between the two.
class LogoCliTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return platform::WideToUtf8(dir_.Join(platform::Utf8ToWide(name)));
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    EXPECT_TRUE(platform::WriteFileAtomically(platform::Utf8ToWide(path), bytes));
    return path;
  }
  bool Exists(const std::string& path) const {
    return platform::Files().Exists(platform::Utf8ToWide(path));
  }
  // Reuses one preview.png for each call in a test, so the exit code check also guards against
  // reading a picture left by an earlier call.
  Drawn Show(const std::string& logo) const {
    const std::string png = Path("preview.png");
    const Outcome r = Kqstgsav({"logo", "show", logo, "-o", png});
    EXPECT_EQ(r.code, 0) << r.err;
    Drawn d;
    testing::ReadDrawn(platform::Utf8ToWide(png), &d);
    return d;
  }

  platform::TempDir dir_;
};

// Black-and-white pictures come back dot for dot, in both formats, from
// every input format, whatever their width. Bit images are padded with
// white to whole units of 8 dots.
TEST_F(LogoCliTest, MakeThenShowGivesBackTheSameDots) {
  struct Input {
    const char* name;
    std::string (*encode)(const Bitmap&);
  } inputs[] = {
      {"grey.png", [](const Bitmap& b) { return testing::Png(testing::GreyOf(b)); }},
      {"rgba.png", [](const Bitmap& b) { return testing::Png(testing::RgbaOf(b, true)); }},
      {"picture.bmp", [](const Bitmap& b) { return testing::Bmp(testing::GreyOf(b)); }},
      {"picture.gif", [](const Bitmap& b) { return testing::Gif(b); }},
  };
  // Widths 1, 13 and 100 leave a partly filled last byte in a row, while 8 and 512 fill theirs
  // exactly. None exceeds 512, the width to which `logo make` scales by default, so no dot is
  // averaged away.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {8, 8}, {13, 5}, {100, 37}, {512, 9}};
  uint32_t seed = 0;
  for (const auto& [w, h] : sizes) {
    const Bitmap dots = testing::RandomDots(w, h, ++seed);
    for (const Input& in : inputs) {
      const std::string image = Write(in.name, in.encode(dots));
      for (const char* format : {"graphics", "bitimage"}) {
        SCOPED_TRACE(std::string(in.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                     " " + format);
        const std::string logo = Path("logo.klg");
        const Outcome made = Kqstgsav({"logo", "make", image, "-o", logo, "--format", format});
        ASSERT_EQ(made.code, 0) << made.err;
        const Drawn d = Show(logo);
        const bool bits = std::string(format) == "bitimage";
        // Rounds up to whole units of 8: 13 x 5 becomes 16 x 8 and 100 x 37 becomes 104 x 40,
        // while a width of 512 stays 512.
        ASSERT_EQ(d.width, bits ? (w + 7) / 8 * 8 : w);
        ASSERT_EQ(d.height, bits ? (h + 7) / 8 * 8 : h);
        size_t wrong = 0;
        for (uint32_t y = 0; y < d.height; ++y) {
          for (uint32_t x = 0; x < d.width; ++x) {
            // Padding beyond the source must be white. A grey dot reads as 2 and so counts as
            // wrong against either expected value.
            const uint8_t want = x < w && y < h ? dots.At(x, y) : 0;
            wrong += d.At(x, y) != want;
          }
        }
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

TEST_F(LogoCliTest, MakeScalesDownAndTakesItsOptions) {
  // All black, so averaging during scaling cannot change a dot's colour and the black dots can be
  // counted exactly below.
  const Bitmap black = [] {
    Bitmap b(1200, 300);
    std::fill(b.dots.begin(), b.dots.end(), 1);
    return b;
  }();
  const std::string image = Write("wide.png", testing::Png(testing::GreyOf(black)));
  const std::string logo = Path("wide.klg");

  Outcome r = Kqstgsav({"logo", "make", image, "-o", logo});
  ASSERT_EQ(r.code, 0) << r.err;
  // The height follows the width: 300 * 512 / 1200 = 128.
  EXPECT_NE(r.out.find("512 x 128 dots, scaled from 1200 x 300"), std::string::npos) << r.out;
  r = Kqstgsav({"logo", "info", logo});
  ASSERT_EQ(r.code, 0) << r.err;
  // 8208 bytes are 128 rows of 64 bytes, 8192, plus 16 bytes of command ahead of the dots.
  EXPECT_NE(r.out.find("graphics key \"L1\" (4C31): 512 x 128 dots, 1 colour, 8208 bytes"),
            std::string::npos)
      << r.out;

  // Makes the logo again over the first one. The height is 300 * 200 / 1200 = 50, key Q7 is 51 37
  // in hex, and black, being 0, lies below the threshold of 10 and prints.
  r = Kqstgsav({"logo", "make", image, "-o", logo, "--width", "200", "--key", "Q7", "--dither",
                "threshold", "--threshold", "10"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Kqstgsav({"logo", "info", logo});
  EXPECT_NE(r.out.find("graphics key \"Q7\" (5137): 200 x 50 dots"), std::string::npos) << r.out;
  const Drawn d = Show(logo);
  EXPECT_EQ(std::count(d.v.begin(), d.v.end(), 1), 200 * 50);
}

// The dithering the help shows as the default is the one used, and
// --threshold alone still chooses threshold dithering.
TEST_F(LogoCliTest, DitheringDefaultsToFloydSteinbergUnlessAThresholdIsGiven) {
  const std::string image =
      Write("grey.png", testing::Png(testing::GreyOf(testing::RandomDots(16, 8, 3))));
  const struct {
    std::vector<std::string> options;
    const char* dither;
  } cases[] = {
      {{}, "floyd-steinberg"},
      {{"--threshold", "100"}, "threshold"},
      {{"--dither", "threshold"}, "threshold"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"logo", "make", image, "-o", Path("grey.klg")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = Kqstgsav(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The commas on both sides require the name to stand as a whole item in the report.
    EXPECT_NE(r.out.find(std::string(", ") + c.dither + ","), std::string::npos) << r.out;
  }
}

// Bad pictures give one line, a non-zero exit code, and no logo file.
TEST_F(LogoCliTest, BadPicturesAreRefusedAndNothingIsWritten) {
  const Bitmap dots = testing::RandomDots(40, 30, 9);
  const std::string png = testing::Png(testing::GreyOf(dots));
  const std::string jpeg = testing::Jpeg(testing::GreyOf(dots), 90);
  const std::string bmp = testing::Bmp(testing::GreyOf(dots));
  const std::string gif = testing::Gif(dots);
  // `bytes` is the picture file, `extra` goes after the common arguments, and `message` is a part
  // of the expected error line. The BMPs with no rows present must be refused for their stated
  // size, not reported as damaged for the lack of pixel data. The fine.png entries hold a good
  // picture, so there the options are what is refused.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"text.png", "just some text\n", {}, "not a PNG, JPEG, BMP or GIF image"},
      {"empty.png", "", {}, "not a PNG, JPEG, BMP or GIF image"},
      {"half.png", png.substr(0, png.size() / 2), {}, "PNG image is damaged"},
      {"header.png", png.substr(0, 20), {}, "PNG image is damaged"},
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), {}, "JPEG image is damaged"},
      {"noscan.jpg", jpeg.substr(0, 30), {}, "JPEG image is damaged"},
      {"half.bmp", bmp.substr(0, bmp.size() / 2), {}, "BMP image is damaged"},
      {"short.bmp", bmp.substr(0, bmp.size() - 1), {}, "BMP image is damaged"},
      {"half.gif", gif.substr(0, gif.size() / 2), {}, "GIF image is damaged"},
      {"zero.bmp", testing::Bmp1Bit(0, 10, 10), {}, "has no pixels (0 x 10)"},
      {"huge.bmp", testing::Bmp1Bit(2000000, 1, 0), {}, "image is too large"},
      {"vast.bmp", testing::Bmp1Bit(20000, 20000, 0), {}, "image is too large"},
      {"tall.bmp", testing::Bmp1Bit(8, 70000, 70000), {}, "too tall for a graphics definition"},
      {"fine.png", png, {"--key", "X"}, "--key needs two printable"},
      {"fine.png", png, {"--format", "bitimage", "--key", "AB"}, "--key goes with"},
      {"fine.png", png, {"--dither", "floyd-steinberg", "--threshold", "9"}, "--threshold goes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.message);
    const std::string image = Write(c.name, c.bytes);
    const std::string logo = Path("out.klg");
    std::vector<std::string> args = {"logo", "make", image, "-o", logo};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = Kqstgsav(args);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(testing::OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(logo));
  }
  // The same picture whole is fine, as a bit image too (no height limit of 65535).
  const std::string tall = Write("tall.bmp", testing::Bmp1Bit(8, 70000, 70000));
  // 70000 rows are 8750 units of 8 dots, and that unit count is what a bit image stores.
  const Outcome ok = Kqstgsav({"logo", "make", tall, "-o", Path("tall.klg"), "--format", "bitimage"});
  EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST_F(LogoCliTest, ExitCodesTellFilesFromContent) {
  const std::string png = Write("a.png", testing::Png(testing::GreyOf(testing::RandomDots(9, 9, 1))));
  // Separates three failures: a path that cannot be read or written, a file whose content is no
  // picture or logo, and a wrong command line.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says = {};  // in the message: the path and the system's reason
  } cases[] = {
      {{"logo", "make", Path("missing.png"), "-o", Path("x.klg")}, cli::kExitFileError,
       "'" + Path("missing.png") + "' cannot be read: No such file or directory"},
      {{"logo", "make", png, "-o", Path("no/such/folder/x.klg")}, cli::kExitFileError,
       "'" + Path("no/such/folder/x.klg") + "' cannot be written: No such file or directory"},
      {{"logo", "make", Write("t.png", "text"), "-o", Path("x.klg")}, cli::kExitNotUsable},
      {{"logo", "make", png, "-o", Path("x.klg"), "--format", "jpeg"}, cli::kExitUsage},
      {{"logo", "make", png, "-o", Path("x.klg"), "--width", "0"}, cli::kExitUsage},
      {{"logo", "make", png, "-o", Path("x.klg"), "--threshold", "256"}, cli::kExitUsage},
      {{"logo", "show", Path("missing.klg"), "-o", Path("p.png")}, cli::kExitFileError,
       "'" + Path("missing.klg") + "' cannot be read: No such file or directory"},
      {{"logo", "info", Write("t.klg", "text"),}, cli::kExitNotUsable},
      {{"logo"}, cli::kExitUsage},
  };
  for (const Case& c : cases) {
    const Outcome r = Kqstgsav(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << r.err;
    EXPECT_FALSE(Exists(Path("x.klg")));
#ifndef _WIN32
    // The reason comes from the system, and Windows words it differently, so the text is compared
    // on other platforms.
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
#endif
    EXPECT_EQ(r.err.find("(error"), std::string::npos) << r.err;
  }
}

TEST_F(LogoCliTest, ShowAndInfoReadLogoFilesAndBackupLogos) {
  std::string error;
  const Bitmap a = testing::RandomDots(21, 6, 11);
  const Bitmap b = testing::RandomDots(9, 16, 12);
  const std::vector<uint8_t> ga = *EncodeGraphics(a, 'A', 'a', &error);
  const std::vector<uint8_t> bb = *EncodeBitImage(b, &error);
  std::string file(ga.begin(), ga.end());
  file.append(bb.begin(), bb.end());
  const std::string logo = Write("two.klg", file);

  Outcome r = Kqstgsav({"logo", "info", logo});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("graphics key \"Aa\" (4161): 21 x 6 dots, 1 colour, 34 bytes at offset 0\n"
                       "bit image 1 of 1: 16 x 16 dots, 36 bytes at offset 37\n"),
            std::string::npos)
      << r.out;
  // --json lists the same pictures as data.
  r = Kqstgsav({"logo", "info", logo, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["from_backup"], false);
  EXPECT_EQ(j["pictures"], nlohmann::json::parse(R"([
      {"kind": "graphics", "key": "Aa", "number": null, "width": 21, "height": 6,
       "colours": 1, "bytes": 34, "offset": 0},
      {"kind": "bit image", "key": null, "number": 1, "width": 16, "height": 16,
       "colours": 1, "bytes": 36, "offset": 37}])"));

  // Stacked top to bottom with grey rows between them and right of the
  // narrower picture.
  const Drawn d = Show(logo);
  ASSERT_EQ(d.width, 21u);
  ASSERT_EQ(d.height, 6u + 8 + 16);
  for (uint32_t x = 0; x < 21; ++x) EXPECT_EQ(d.At(x, 6), 2);
  for (uint32_t x = 16; x < 21; ++x) EXPECT_EQ(d.At(x, 20), 2);
  for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(d.At(x, 14), b.At(x, 0) ? 1 : 0) << x;
  EXPECT_EQ(d.At(3, 2), a.At(3, 2));

  // The sample backup file carries the sample logo after the delete command.
  const std::vector<uint8_t> backup = kq::testing::SampleBackupFile();
  const std::string bak = Write("sample.BAK", std::string(backup.begin(), backup.end()));
  r = Kqstgsav({"logo", "info", bak});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("backup file"), std::string::npos);
  EXPECT_NE(r.out.find("graphics key \"L1\" (4C31): 16 x 8 dots, 1 colour, 32 bytes at offset 10"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("delete all graphics: 1 command"), std::string::npos) << r.out;
  EXPECT_EQ(Show(bak).width, 16u);

  // A logo cut short draws nothing.
  const std::string cut = Write("cut.klg", file.substr(0, file.size() - 3));
  const std::string png = Path("cut.png");
  r = Kqstgsav({"logo", "show", cut, "-o", png});
  EXPECT_EQ(r.code, cli::kExitNotUsable);
  EXPECT_TRUE(testing::OneLine(r.err)) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(png));
}

}  // namespace
}  // namespace kq::logo
