#include "logo/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace kq::logo {
namespace {

// Rec. 709 / sRGB luminance weights of linear R, G, B.
constexpr float kRed = 0.2126f;
constexpr float kGreen = 0.7152f;
constexpr float kBlue = 0.0722f;

float SrgbToLinear(double c) {
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

const std::array<float, 256>& LinearTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = SrgbToLinear(i / 255.0);
    return t;
  }();
  return table;
}

// Linear luminance of one pixel of `Channels` channels, composited on white.
// Greys take the table value as it is, so black and white stay exactly 0
// and 1.
template <int Channels>
inline float Luminance(const uint8_t* p, const std::array<float, 256>& lin) {
  float y;
  if constexpr (Channels <= 2) {
    y = lin[p[0]];
  } else {
    y = p[0] == p[1] && p[1] == p[2] ? lin[p[0]]
                                     : kRed * lin[p[0]] + kGreen * lin[p[1]] + kBlue * lin[p[2]];
  }
  if constexpr (Channels == 2 || Channels == 4) {
    const uint8_t alpha = p[Channels - 1];
    if (alpha != 255) {
      const float a = alpha * (1.0f / 255.0f);
      y = a * y + (1.0f - a);
    }
  }
  return y;
}

// How input pixels spread over output pixels along one axis when `in`
// pixels become `out` (<= in): each input pixel covers [i*out, (i+1)*out)
// in units where output pixel j covers [j*in, (j+1)*in), so it overlaps at
// most two output pixels. Weights are overlap / in: every output pixel's
// weights add up to 1.
struct Spread {
  std::vector<uint32_t> first;  // the output pixel it starts in
  std::vector<float> w0;        // its weight there
  std::vector<float> w1;        // its weight in the next one (0 when none)
};

Spread MakeSpread(uint32_t in, uint32_t out) {
  Spread s;
  s.first.resize(in);
  s.w0.resize(in);
  s.w1.resize(in);
  for (uint32_t i = 0; i < in; ++i) {
    const uint64_t lo = uint64_t{i} * out;
    const uint64_t hi = lo + out;
    const uint64_t j = lo / in;
    const uint64_t boundary = (j + 1) * in;
    s.first[i] = static_cast<uint32_t>(j);
    if (hi <= boundary || j + 1 >= out) {
      s.w0[i] = static_cast<float>(static_cast<double>(out) / in);
      s.w1[i] = 0.0f;
    } else {
      s.w0[i] = static_cast<float>(static_cast<double>(boundary - lo) / in);
      s.w1[i] = static_cast<float>(static_cast<double>(hi - boundary) / in);
    }
  }
  return s;
}

// Takes the scaled rows of linear luminance one at a time, top to bottom,
// and sets the dots of each.
class Ditherer {
 public:
  Ditherer(const ConvertOptions& options, Bitmap* bitmap)
      : options_(options),
        bitmap_(bitmap),
        cut_(SrgbToLinear(options.threshold / 255.0)),
        err_(bitmap->width + 2, 0.0f),
        next_(bitmap->width + 2, 0.0f) {}

  void Row(uint32_t y, const float* values) {
    const uint32_t w = bitmap_->width;
    uint8_t* dots = bitmap_->dots.data() + size_t{y} * w;
    if (options_.dither == Dither::kThreshold) {
      for (uint32_t x = 0; x < w; ++x) dots[x] = values[x] < cut_ ? 1 : 0;
      return;
    }
    // Floyd-Steinberg, serpentine. err_[x + 1] holds the error that reached
    // pixel x of this row; the one-element margins take the spill at the ends.
    const bool forward = y % 2 == 0;
    for (uint32_t k = 0; k < w; ++k) {
      const uint32_t x = forward ? k : w - 1 - k;
      const float v = values[x] + err_[x + 1];
      const bool black = v < 0.5f;
      dots[x] = black ? 1 : 0;
      const float e = v - (black ? 0.0f : 1.0f);
      const size_t ahead = forward ? x + 2 : x;   // the next pixel in this row
      const size_t behind = forward ? x : x + 2;  // below and back
      err_[ahead] += e * (7.0f / 16.0f);
      next_[behind] += e * (3.0f / 16.0f);
      next_[x + 1] += e * (5.0f / 16.0f);
      next_[ahead] += e * (1.0f / 16.0f);
    }
    std::swap(err_, next_);
    std::fill(next_.begin(), next_.end(), 0.0f);
  }

 private:
  const ConvertOptions& options_;
  Bitmap* bitmap_;
  float cut_;
  std::vector<float> err_;
  std::vector<float> next_;
};

template <int Channels>
void Convert(const Image& image, const ConvertOptions& options, Bitmap* bitmap) {
  const std::array<float, 256>& lin = LinearTable();
  const uint32_t in_w = image.width, in_h = image.height;
  const uint32_t out_w = bitmap->width, out_h = bitmap->height;
  const Spread across = MakeSpread(in_w, out_w);
  const Spread down = MakeSpread(in_h, out_h);
  Ditherer ditherer(options, bitmap);

  // One input row averaged across, and the two output rows it adds to.
  std::vector<float> across_row(out_w + 1);
  std::vector<float> current(out_w + 1, 0.0f);
  std::vector<float> next(out_w + 1, 0.0f);
  uint32_t out_y = 0;
  for (uint32_t y = 0; y < in_h; ++y) {
    const uint8_t* p = image.Row(y);
    if (out_w == in_w) {
      for (uint32_t x = 0; x < in_w; ++x, p += Channels) across_row[x] = Luminance<Channels>(p, lin);
    } else {
      std::fill(across_row.begin(), across_row.end(), 0.0f);
      for (uint32_t x = 0; x < in_w; ++x, p += Channels) {
        const float v = Luminance<Channels>(p, lin);
        const uint32_t j = across.first[x];
        across_row[j] += across.w0[x] * v;
        across_row[j + 1] += across.w1[x] * v;
      }
    }
    if (out_h == in_h) {
      ditherer.Row(y, across_row.data());
      continue;
    }
    const float w0 = down.w0[y], w1 = down.w1[y];
    for (uint32_t x = 0; x < out_w; ++x) {
      current[x] += w0 * across_row[x];
      next[x] += w1 * across_row[x];
    }
    // The output row is complete once an input row reaches its lower edge.
    const bool last_input = y + 1 == in_h;
    const bool completes = last_input || down.first[y + 1] != down.first[y];
    if (completes && out_y < out_h) {
      ditherer.Row(out_y++, current.data());
      std::swap(current, next);
      std::fill(next.begin(), next.end(), 0.0f);
    }
  }
}

}  // namespace

Size ScaledSize(uint32_t width, uint32_t height, uint32_t max_width) {
  if (max_width == 0) max_width = 1;
  if (width <= max_width) return {width, height};
  const uint64_t h = (uint64_t{height} * max_width + width / 2) / width;
  return {max_width, static_cast<uint32_t>(h == 0 ? 1 : h)};
}

Bitmap ToBitmap(const Image& image, const ConvertOptions& options) {
  const Size size = ScaledSize(image.width, image.height, options.max_width);
  Bitmap bitmap(size.width, size.height);
  if (size.width == 0 || size.height == 0 || image.pixels == nullptr) return bitmap;
  switch (image.channels) {
    case 1: Convert<1>(image, options, &bitmap); break;
    case 2: Convert<2>(image, options, &bitmap); break;
    case 3: Convert<3>(image, options, &bitmap); break;
    default: Convert<4>(image, options, &bitmap); break;
  }
  return bitmap;
}

std::string DitherName(Dither dither) {
  return dither == Dither::kThreshold ? "threshold" : "floyd-steinberg";
}

}  // namespace kq::logo
