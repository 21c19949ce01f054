// Pictures made by the tests themselves, in each input format, and small
// helpers for running the programs in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logo/bitmap.h"

namespace kq::logo::testing {

// An 8-bit picture: `channels` interleaved values per pixel, row-major.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 1;
  std::vector<uint8_t> px;
};

// Black (1) and white (0) dots as a grey picture: 0 and 255.
Picture GreyOf(const Bitmap& dots);
// `dots` as RGBA: black opaque; white either opaque white or a fully
// transparent colour (which must come out white).
Picture RgbaOf(const Bitmap& dots, bool transparent_white);
// A picture of one grey value.
Picture Flat(uint32_t width, uint32_t height, uint8_t grey, uint8_t alpha = 255);

// Dots from a seeded generator, about half of them black.
Bitmap RandomDots(uint32_t width, uint32_t height, uint32_t seed);

std::string Png(const Picture& p);
std::string Jpeg(const Picture& p, int quality);
// Uncompressed BMP, 24 bits a pixel, rows bottom-up.
std::string Bmp(const Picture& p);
// A 1-bit BMP header and palette, with `row_count` rows of data really
// present (a truncated or a huge picture can be described cheaply).
std::string Bmp1Bit(int32_t width, int32_t height, uint32_t rows_present);
// A two-colour GIF of `dots` (LZW codes kept at 3 bits by frequent clears).
std::string Gif(const Bitmap& dots);

// The dots of a PNG that `logo show` drew: black 0 -> 1, white 255 -> 0,
// anything else (the grey between pictures) -> 2, one byte a pixel.
struct Drawn {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> v;
  uint8_t At(uint32_t x, uint32_t y) const { return v[size_t{y} * width + x]; }
};
// Reads and decodes a PNG file; false (with a test failure) when it cannot.
bool ReadDrawn(const std::wstring& path, Drawn* drawn);

struct Outcome {
  int code;
  std::string out;
  std::string err;
};
Outcome Kqstgsav(std::vector<std::string> args);
Outcome Kqsim(std::vector<std::string> args);

// True when `text` is exactly one line ending in "\n".
bool OneLine(const std::string& text);

}  // namespace kq::logo::testing
