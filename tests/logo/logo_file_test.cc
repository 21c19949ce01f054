/*
 * Checks the logo encoders, the size limits, the parser and the backup writer's recognition of a
 * logo file, mostly on bytes in memory. Expected bytes written out in hex fix the encoders and a
 * hand-written sample fixes the parser, which guards the round trips through both against a
 * mistake the two might share. Parse is for input that must be accepted; the refusal tests call
 * ParseLogo directly to see the error text.
 */
#include "logo/logo_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/backup_writer.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/logo/test_images.h"

namespace kq::logo {
namespace {

using kq::testing::Bytes;
using kq::testing::Cat;
using kq::testing::HexBytes;

Bitmap Dots(uint32_t w, uint32_t h, std::initializer_list<std::pair<uint32_t, uint32_t>> black) {
  Bitmap b(w, h);
  for (auto [x, y] : black) b.Set(x, y, true);
  return b;
}

// On failure this records the error and returns empty contents, so callers assert the number of
// images before they index them.
LogoContents Parse(const Bytes& bytes) {
  std::string error;
  std::optional<LogoContents> c = ParseLogo(bytes, &error);
  EXPECT_TRUE(c.has_value()) << error;
  return c.value_or(LogoContents{});
}

// Exact bytes of both commands for a picture whose width is not a multiple
// of 8: the leftmost dot in the high bit of a row (graphics), the top dot in
// the high bit of a column (bit image), white padding.
TEST(LogoEncoding, GraphicsAndBitImageBytesFollowTheCommandLayout) {
  const Bitmap dots = Dots(10, 2, {{0, 0}, {9, 0}, {1, 1}});
  std::string error;
  // The length 0F 00 is 15: 11 bytes from 30 to 31 and two rows of two bytes. In row 0, dot 0
  // gives 80 and dot 9, the second dot of the second byte, gives 40; row 1 has dot 1, which is 40.
  const std::optional<Bytes> graphics = EncodeGraphics(dots, 'A', 'B', &error);
  ASSERT_TRUE(graphics) << error;
  EXPECT_EQ(*graphics, HexBytes("1D 28 4C 0F 00 30 43 30 41 42 01 0A 00 02 00 31"
                                " 80 40  40 00"));

  // The size is given in units of 8 dots, 2 across and 1 down. The columns come left to right: dot
  // (0, 0) is 80, dot (1, 1) one lower is 40, and dot (9, 0) is 80 in the tenth byte.
  const std::optional<Bytes> bits = EncodeBitImage(dots, &error);
  ASSERT_TRUE(bits) << error;
  // 16 x 8 dots: 16 columns of one byte each.
  EXPECT_EQ(*bits, HexBytes("1C 71 01 02 00 01 00"
                            " 80 40 00 00 00 00 00 00 00 80 00 00 00 00 00 00"));
}

// The fixture's logo was written by hand from the command layout; reading it
// checks the reader against an independent writer.
TEST(LogoParsing, ReadsTheSampleLogoFile) {
  const LogoContents c = Parse(kq::testing::SampleLogoFile());
  ASSERT_EQ(c.images.size(), 1u);
  const LogoImage& image = c.images[0];
  EXPECT_EQ(image.kind, ImageKind::kGraphics);
  EXPECT_EQ(KeyText(image.key), "L1");
  ASSERT_EQ(image.dots.width, 16u);
  ASSERT_EQ(image.dots.height, 8u);
  // Each row is 0F F0: dots 4..11 black.
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(image.dots.At(x, y), x >= 4 && x < 12) << x << "," << y;
  }
}

TEST(LogoParsing, ReadsASequenceOfCommandsAsInABackupLogoBlock) {
  const Bitmap a = testing::RandomDots(13, 5, 1);
  const Bitmap b = testing::RandomDots(17, 9, 2);
  const Bitmap c = testing::RandomDots(24, 16, 3);
  std::string error;
  const Bytes delete_all(backup::kDeleteGraphics.begin(), backup::kDeleteGraphics.end());
  // Two bit images in one command: each image's part without 1C 71 01.
  const Bytes bits_c = *EncodeBitImage(c, &error);
  const Bytes bits_a = *EncodeBitImage(a, &error);
  // The count byte in 1C 71 02 announces two bit images, so the command head is dropped from both
  // encoded ones; left in, it would be read as a size.
  const Bytes file = Cat({delete_all, *EncodeGraphics(a, 'A', '1', &error),
                          HexBytes("1D 28 4C 02 00 31 45"),  // another function: skipped
                          *EncodeGraphics(b, 'B', '2', &error), HexBytes("1C 71 02"),
                          Bytes(bits_c.begin() + 3, bits_c.end()),
                          Bytes(bits_a.begin() + 3, bits_a.end())});
  const LogoContents contents = Parse(file);
  EXPECT_EQ(contents.deletes, 1u);
  EXPECT_EQ(contents.other_commands, 1u);
  ASSERT_EQ(contents.images.size(), 4u);
  EXPECT_EQ(contents.images[0].dots, a);
  EXPECT_EQ(KeyText(contents.images[0].key), "A1");
  EXPECT_EQ(contents.images[0].offset, 10u);
  EXPECT_EQ(contents.images[1].dots, b);
  EXPECT_EQ(contents.images[2].kind, ImageKind::kBitImage);
  EXPECT_EQ(contents.images[2].number, 1u);
  EXPECT_EQ(contents.images[2].count, 2u);
  EXPECT_EQ(contents.images[2].dots, c);
  // 13 x 5 comes back padded to 16 x 8 with white.
  Bitmap padded(16, 8);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 13; ++x) padded.Set(x, y, a.At(x, y));
  EXPECT_EQ(contents.images[3].dots, padded);
}

// Above 65535 bytes a definition needs the four-byte length of 1D 38 4C.
TEST(LogoEncoding, LargeGraphicsUseTheLongForm) {
  const Bitmap dots = testing::RandomDots(512, 1100, 4);
  std::string error;
  const std::optional<Bytes> g = EncodeGraphics(dots, 'L', '1', &error);
  ASSERT_TRUE(g) << error;
  // A row of 512 dots is 64 bytes, so the body is 11 + 70400 = 70411, or 1130B in hex, and the
  // length bytes are 0B 13 01 00.
  const uint32_t body = 11 + 64 * 1100;
  ASSERT_EQ(g->size(), 7u + body);
  EXPECT_EQ(Bytes(g->begin(), g->begin() + 7),
            (Bytes{0x1D, 0x38, 0x4C, static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8),
                   static_cast<uint8_t>(body >> 16), 0x00}));
  const LogoContents c = Parse(*g);
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0].dots, dots);

  // The largest short form still uses 1D 28 4C.
  const Bitmap edge = testing::RandomDots(8, 65535 - 11, 5);
  EXPECT_EQ((*EncodeGraphics(edge, 'L', '1', &error))[1], 0x28);
}

TEST(LogoEncoding, RefusesWhatACommandCannotCarry) {
  // Graphics of 1024 x 32768 hold 4 MiB of dots before the command bytes are added, and one row of
  // 128 bytes fewer fits. The bit image drops 8 rows at once, from 8192 to 8184, because its
  // height counts in whole units.
  struct Case {
    LogoFormat format;
    uint32_t width, height;
    const char* why;  // empty: fits
  } cases[] = {
      {LogoFormat::kGraphics, 0, 10, "no dots"},
      {LogoFormat::kBitImage, 10, 0, "no dots"},
      {LogoFormat::kGraphics, 65535, 1, ""},
      {LogoFormat::kGraphics, 65536, 1, "too wide"},
      {LogoFormat::kGraphics, 8, 65535, ""},
      {LogoFormat::kGraphics, 8, 65536, "too tall"},
      {LogoFormat::kBitImage, 8, 65536, ""},
      {LogoFormat::kGraphics, 1024, 32768, "bytes, more than"},  // 4 MiB + 18
      {LogoFormat::kGraphics, 1024, 32767, ""},
      {LogoFormat::kBitImage, 4096, 8192, "bytes, more than"},
      {LogoFormat::kBitImage, 4096, 8184, ""},
  };
  for (const Case& c : cases) {
    const std::string why = CheckFits(c.format, c.width, c.height);
    if (*c.why == '\0') {
      EXPECT_EQ(why, "") << c.width << " x " << c.height;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.width << " x " << c.height << ": " << why;
    }
  }
  std::string error;
  // Key bytes must be printable ASCII: 1F lies just below the space and 7F just above the tilde.
  EXPECT_FALSE(EncodeGraphics(Bitmap(8, 8), 0x1F, 'A', &error));
  EXPECT_FALSE(EncodeGraphics(Bitmap(8, 8), 'A', 0x7F, &error));
}

TEST(LogoParsing, RefusesDamagedFiles) {
  std::string error;
  const Bytes good = *EncodeGraphics(testing::RandomDots(12, 4, 6), 'L', '1', &error);
  const Bytes bits = *EncodeBitImage(testing::RandomDots(12, 4, 6), &error);
  // In "size disagrees with data", 8 x 2 dots need 2 bytes, but the length 0C leaves 12 - 11 = 1.
  // The graphics without dots have a width of zero and a length that matches it, so the refusal
  // must come from the size itself.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"text", kq::testing::Text("hello"), "starts no graphics"},
      {"graphics cut short", Bytes(good.begin(), good.end() - 1), "cut short"},
      {"graphics header cut", Bytes(good.begin(), good.begin() + 4), "cut short"},
      {"bit image cut short", Bytes(bits.begin(), bits.end() - 1), "cut short"},
      {"bit image header cut", Bytes(bits.begin(), bits.begin() + 5), "cut short"},
      {"size disagrees with data", HexBytes("1D 28 4C 0C 00 30 43 30 4C 31 01 08 00 02 00 31 FF"),
       "need"},
      {"no dots", HexBytes("1D 28 4C 0B 00 30 43 30 4C 31 01 00 00 02 00 31"), "no dots"},
      {"column format", HexBytes("1D 28 4C 0C 00 30 43 34 4C 31 01 08 00 01 00 31 FF"), "raster"},
      {"bit image without dots", HexBytes("1C 71 01 00 00 01 00"), "no dots"},
      {"trailing garbage", Cat({good, HexBytes("41")}), "starts no graphics"},
  };
  for (const Case& c : cases) {
    // Cleared so that a message from the case before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseLogo(c.bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

// The backup writer's logo file check takes both kinds of file that
// `logo make` writes, with the kind the restore acts on.
TEST(LogoFileCheck, AcceptsBothFormats) {
  platform::TempDir dir;
  std::string error;
  const Bitmap dots = testing::RandomDots(30, 11, 7);
  // The second graphics entry is large enough for the long form 1D 38 4C, which must be recognised
  // as the same kind.
  const struct {
    Bytes bytes;
    uint8_t kind;
  } cases[] = {
      {*EncodeGraphics(dots, 'L', '1', &error), backup::kLogoGraphics},
      {*EncodeGraphics(testing::RandomDots(512, 1100, 8), 'L', '1', &error), backup::kLogoGraphics},
      {*EncodeBitImage(dots, &error), backup::kLogoBitImage},
  };
  for (const auto& c : cases) {
    const std::wstring path = dir.Join(L"logo.klg");
    ASSERT_TRUE(platform::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())));
    uint8_t kind = 0;
    EXPECT_EQ(backup::LogoFileKind(path, &kind), 0);
    EXPECT_EQ(kind, c.kind);
  }
}

}  // namespace
}  // namespace kq::logo
