// A 1-bit picture: the dots a printer prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq::logo {

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  // Row-major, one byte per dot: 1 = black (printed), 0 = white.
  std::vector<uint8_t> dots;

  Bitmap() = default;
  Bitmap(uint32_t w, uint32_t h) : width(w), height(h), dots(size_t{w} * h, 0) {}

  bool At(uint32_t x, uint32_t y) const { return dots[size_t{y} * width + x] != 0; }
  void Set(uint32_t x, uint32_t y, bool black) { dots[size_t{y} * width + x] = black ? 1 : 0; }

  friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

}  // namespace kq::logo
