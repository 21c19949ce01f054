// Decoding PNG, JPEG, BMP and GIF pictures (the first frame of a GIF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kq::logo {

// Pictures larger than this are refused before anything is decoded.
inline constexpr uint32_t kMaxImageSide = 1u << 20;
inline constexpr uint64_t kMaxImagePixels = 64ull << 20;
// Image files larger than this are refused unread.
inline constexpr uint64_t kMaxImageFileBytes = 256ull << 20;

struct PixelsDeleter {
  void operator()(uint8_t* p) const;
};

// A decoded picture: 8 bits per channel, row-major, channels interleaved.
// 1 channel = grey, 2 = grey + alpha, 3 = RGB, 4 = RGBA.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  std::unique_ptr<uint8_t, PixelsDeleter> pixels;

  const uint8_t* Row(uint32_t y) const {
    return pixels.get() + size_t{y} * width * static_cast<size_t>(channels);
  }
};

// "PNG", "JPEG", "BMP", "GIF", or empty when the bytes start like none of them.
std::string SniffFormat(std::span<const uint8_t> bytes);

// Decodes `bytes`. Nullopt with a one-line `*error` for bytes that are not a
// picture of these formats, a truncated or corrupt one, or one with zero or
// too large a size.
std::optional<Image> DecodeImage(std::span<const uint8_t> bytes, std::string* error);

}  // namespace kq::logo
