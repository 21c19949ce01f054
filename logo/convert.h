// Turning a picture into printer dots: luminance in linear light with alpha
// composited on white, area-averaged scaling down to the printer's width, and
// dithering to 1 bit.
#pragma once

#include <cstdint>
#include <string>

#include "logo/bitmap.h"
#include "logo/image.h"

namespace kq::logo {

// The printable width of the KQ-v42 in dots.
inline constexpr uint32_t kDefaultMaxWidth = 512;

enum class Dither {
  kFloydSteinberg,  // error diffusion in linear light
  kThreshold,       // one cut: darker than the threshold prints
};

struct ConvertOptions {
  uint32_t max_width = kDefaultMaxWidth;  // wider pictures are scaled down to this
  Dither dither = Dither::kFloydSteinberg;
  // kThreshold: a pixel whose grey value (0..255, sRGB) is below this prints.
  uint8_t threshold = 128;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size a `width` x `height` picture gets: unchanged when it fits in
// `max_width` (>= 1), otherwise `max_width` wide with the height scaled by
// the same ratio (rounded, at least 1).
Size ScaledSize(uint32_t width, uint32_t height, uint32_t max_width);

// The dots of `image` under `options`.
Bitmap ToBitmap(const Image& image, const ConvertOptions& options);

// The text names of the dithering methods: "floyd-steinberg", "threshold".
std::string DitherName(Dither dither);

}  // namespace kq::logo
