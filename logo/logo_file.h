// Logo files: the printer commands that define the stored graphics and bit
// images, written from dots and read back into dots.
//
// Graphics definition (raster, one colour), kept by the printer under its key
// code:
//   1D 28 4C pL pH 30 43 30 kc1 kc2 01 xL xH yL yH 31 data      (up to 65535 bytes)
//   1D 38 4C p1 p2 p3 p4 30 43 30 kc1 kc2 01 xL xH yL yH 31 data (larger)
// the length counting the bytes after it; x and y in dots; data row by row,
// (x + 7) / 8 bytes a row, the leftmost dot in the high bit, 1 = black.
//
// Bit images, which replace all stored bit images and restart the printer:
//   1C 71 n, then n times xL xH yL yH data
// with x and y in units of 8 dots; data column by column from the left,
// y bytes a column, the top dot in the high bit: x * y * 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logo/bitmap.h"

namespace kq::logo {

enum class LogoFormat { kGraphics, kBitImage };

// The printer keeps no graphics definition or bit image command larger than
// this; a logo that needs more is refused when it is made.
inline constexpr uint64_t kMaxCommandBytes = 4ull << 20;
// The largest width and height a graphics definition carries, in dots.
inline constexpr uint32_t kMaxGraphicsSide = 65535;
// The largest width and height a bit image carries, in dots.
inline constexpr uint32_t kMaxBitImageSide = 65535u * 8;

// The key code the printer files a graphic under when none is given: "L1".
inline constexpr uint8_t kDefaultKey1 = 0x4C;
inline constexpr uint8_t kDefaultKey2 = 0x31;

// The command bytes a `width` x `height` logo of `format` takes.
uint64_t CommandBytes(LogoFormat format, uint32_t width, uint32_t height);
// Empty when a `width` x `height` picture fits a command of `format`;
// otherwise a one-line reason.
std::string CheckFits(LogoFormat format, uint32_t width, uint32_t height);

// One graphics definition of `dots` under key code kc1 kc2 (each 20..7E).
// Nullopt with `*error` when it does not fit (CheckFits) or the key is bad.
std::optional<std::vector<uint8_t>> EncodeGraphics(const Bitmap& dots, uint8_t kc1, uint8_t kc2,
                                                   std::string* error);
// One bit image command holding `dots` alone; the picture is padded with
// white to the right and below to whole units of 8 dots.
std::optional<std::vector<uint8_t>> EncodeBitImage(const Bitmap& dots, std::string* error);

enum class ImageKind { kGraphics, kBitImage };

// One picture found in a logo file.
struct LogoImage {
  ImageKind kind = ImageKind::kGraphics;
  size_t offset = 0;  // where its bytes start in the file
  size_t bytes = 0;   // graphics: the whole command; bit image: xL xH yL yH and data
  uint16_t key = 0;   // graphics: kc1 * 256 + kc2
  uint8_t colours = 1;  // graphics: colour planes (all are drawn black)
  unsigned number = 0;  // bit image: 1-based number within its command
  unsigned count = 0;   // bit image: images in its command
  Bitmap dots;
};

struct LogoContents {
  std::vector<LogoImage> images;
  size_t deletes = 0;         // "delete all graphics" commands
  size_t other_commands = 0;  // other graphics functions, skipped
};

// Reads every command of a logo file (or of a backup file's logo block).
// Nullopt with a one-line `*error` on bytes that are not such commands, a
// command cut short, or a definition whose size does not match its data.
std::optional<LogoContents> ParseLogo(std::span<const uint8_t> bytes, std::string* error);

// "L1" for printable key bytes, else "4C01"-style hex; and the hex form.
std::string KeyText(uint16_t key);
std::string KeyHex(uint16_t key);

}  // namespace kq::logo
