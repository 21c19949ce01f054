#include "logo/convert.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "logo/image.h"
#include "tests/logo/test_images.h"

namespace kq::logo {
namespace {

Image Decode(const std::string& bytes) {
  std::string error;
  std::optional<Image> image = DecodeImage(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      &error);
  EXPECT_TRUE(image.has_value()) << error;
  return image ? std::move(*image) : Image{};
}

double BlackShare(const Bitmap& b) {
  size_t black = 0;
  for (uint8_t d : b.dots) black += d;
  return b.dots.empty() ? 0.0 : static_cast<double>(black) / b.dots.size();
}

TEST(ScaledSize, OnlyWiderPicturesShrinkKeepingTheirShape) {
  struct Case {
    uint32_t w, h, max, out_w, out_h;
  } cases[] = {
      {512, 100, 512, 512, 100},   {100, 5000, 512, 100, 5000}, {1024, 100, 512, 512, 50},
      {4000, 3000, 512, 512, 384}, {1000, 1, 512, 512, 1},      {513, 3, 512, 512, 3},
      {3, 2, 2, 2, 1},
  };
  for (const Case& c : cases) {
    const Size s = ScaledSize(c.w, c.h, c.max);
    EXPECT_EQ(s.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.out_h) << c.w << "x" << c.h;
  }
}

// Greys are dithered in linear light: sRGB 188 is half the light of white,
// so half the dots print; sRGB 128 is about a fifth of it.
TEST(Dithering, FloydSteinbergKeepsTheLinearBrightness) {
  struct Case {
    uint8_t grey, alpha;
    double black;
  } cases[] = {
      {0, 255, 1.0},      {255, 255, 0.0},  {188, 255, 0.50}, {128, 255, 0.784},
      {0, 0, 0.0},        // fully transparent black: white paper
      {0, 128, 0.502},    // half-covered black over white
  };
  for (const Case& c : cases) {
    const Image image = Decode(testing::Png(testing::Flat(64, 64, c.grey, c.alpha)));
    const Bitmap b = ToBitmap(image, ConvertOptions{});
    EXPECT_NEAR(BlackShare(b), c.black, 0.02) << int(c.grey) << "/" << int(c.alpha);
  }
}

TEST(Dithering, ThresholdCutsAtTheGivenGrey) {
  const Image image = Decode(testing::Png(testing::Flat(16, 16, 100)));
  ConvertOptions o;
  o.dither = Dither::kThreshold;
  o.threshold = 101;
  EXPECT_EQ(BlackShare(ToBitmap(image, o)), 1.0);
  o.threshold = 100;
  EXPECT_EQ(BlackShare(ToBitmap(image, o)), 0.0);
  // Colours count by their luminance: pure green is brighter than pure blue.
  testing::Picture rgb{2, 1, 3, {0, 255, 0, 0, 0, 255}};
  o.threshold = 128;
  const Bitmap b = ToBitmap(Decode(testing::Png(rgb)), o);
  EXPECT_FALSE(b.At(0, 0));
  EXPECT_TRUE(b.At(1, 0));
}

// Scaling averages the light of the area each dot covers.
TEST(Scaling, AveragesAreasInLinearLight) {
  // Columns alternately black and white, 1024 wide: each pair becomes one
  // dot of half the light, so half of the dots print.
  Bitmap stripes(1024, 40);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 1024; x += 2) stripes.Set(x, y, true);
  const Bitmap half = ToBitmap(Decode(testing::Png(testing::GreyOf(stripes))), ConvertOptions{});
  EXPECT_EQ(half.width, 512u);
  EXPECT_EQ(half.height, 20u);
  EXPECT_NEAR(BlackShare(half), 0.5, 0.02);

  // A black left third stays black and the white rest stays white, with at
  // most one mixed column at the edge, in any ratio.
  Bitmap left(1500, 30);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 500; ++x) left.Set(x, y, true);
  ConvertOptions o;
  o.max_width = 97;
  const Bitmap small = ToBitmap(Decode(testing::Png(testing::GreyOf(left))), o);
  ASSERT_EQ(small.width, 97u);
  ASSERT_EQ(small.height, 2u);
  for (uint32_t y = 0; y < small.height; ++y) {
    for (uint32_t x = 0; x < 32; ++x) EXPECT_TRUE(small.At(x, y)) << x;
    for (uint32_t x = 33; x < 97; ++x) EXPECT_FALSE(small.At(x, y)) << x;
  }
}

}  // namespace
}  // namespace kq::logo
