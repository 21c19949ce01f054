/*
 * Converts between Bitmap dots and the printer commands that define logos, in both directions.
 * EncodeGraphics and EncodeBitImage first ask CheckFits, which relies on CommandBytes, then write
 * a header and set one bit per black dot in a zeroed data area. ParseLogo walks a file command by
 * command, hands each to ParseGraphics or ParseBitImages, and gathers the pictures in one
 * LogoContents. The first error ends the parse, and nothing found before it is returned. Both
 * layouts pack eight dots to a byte, graphics along rows and bit images down columns.
 */
#include "logo/logo_file.h"

#include <fmt/format.h>

#include <utility>

#include "logo/image.h"

namespace kq::logo {
namespace {

using Bytes = std::vector<uint8_t>;

// These belong to different fields, so two may be equal: kGraphicsM is m, kDefine and kDelete are
// fn, kRaster is a, and kFirstColour is the c before the raster data.
constexpr uint8_t kGraphicsM = 0x30;
constexpr uint8_t kDefine = 0x43;
constexpr uint8_t kDelete = 0x41;
constexpr uint8_t kRaster = 0x30;
constexpr uint8_t kFirstColour = 0x31;
// Below this a one-byte-per-dot copy of a picture is made for showing it.
constexpr uint64_t kMaxShownDots = kMaxImagePixels;

uint32_t Le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

void PutLe16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v & 0xFF));
  b->push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

// Rounds up to whole groups of 8: 10 dots and 16 dots both give 2.
uint32_t Units8(uint32_t dots) { return (dots + 7) / 8; }

// EncodeGraphics demands this of both key bytes; ParseLogo accepts other values, and KeyText shows
// those in hex.
bool IsKeyByte(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

std::string At(size_t offset) { return fmt::format("at offset {}", offset); }

// A graphics definition's body: m fn a kc1 kc2 b xL xH yL yH, then b times
// c and the raster data.
bool ParseDefinition(std::span<const uint8_t> body, size_t offset, size_t command_bytes,
                     LogoContents* contents, std::string* error) {
  if (body.size() < 10) {
    *error = fmt::format("the graphics definition {} is too short", At(offset));
    return false;
  }
  const uint8_t a = body[2];
  const uint8_t planes = body[5];
  const uint32_t w = Le16(&body[6]);
  const uint32_t h = Le16(&body[8]);
  if (a != kRaster) {
    *error = fmt::format("the graphics definition {} is not in raster format (a = {:02X})",
                         At(offset), a);
    return false;
  }
  if (planes < 1 || planes > 4) {
    *error = fmt::format("the graphics definition {} has {} colours (1 to 4 expected)",
                         At(offset), planes);
    return false;
  }
  if (w == 0 || h == 0) {
    *error = fmt::format("the graphics definition {} has no dots ({} x {})", At(offset), w, h);
    return false;
  }
  // Each plane is its colour byte c and then the rows, so 10 x 3 dots in one colour need 10 + (1 +
  // 2 * 3) = 17 bytes. The exact match demanded here keeps the loops below inside the body.
  const uint64_t row = Units8(w);
  const uint64_t plane = 1 + row * h;
  if (10 + planes * plane != body.size()) {
    *error = fmt::format(
        "the graphics definition {} holds {} bytes, but {} x {} dots in {} colour(s) need {}",
        At(offset), body.size(), w, h, planes, 10 + planes * plane);
    return false;
  }
  // Unpacking takes one byte per dot, about eight times the raster data, so the limit is applied
  // before the Bitmap is allocated.
  if (uint64_t{w} * h > kMaxShownDots) {
    *error = fmt::format("the graphics definition {} is too large to show ({} x {})", At(offset),
                         w, h);
    return false;
  }
  LogoImage image;
  image.kind = ImageKind::kGraphics;
  image.offset = offset;
  image.bytes = command_bytes;
  image.key = static_cast<uint16_t>(body[3] << 8 | body[4]);
  image.colours = planes;
  image.dots = Bitmap(w, h);
  // All planes draw into the same Bitmap and only ever set black, so the result is their union.
  // The + 1 steps over c, whose value is not looked at.
  for (uint8_t p = 0; p < planes; ++p) {
    const uint8_t* data = body.data() + 10 + p * plane + 1;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* r = data + y * row;
      for (uint32_t x = 0; x < w; ++x) {
        // The high bit is the leftmost dot: x = 10 tests byte 1 with mask 20.
        if (r[x / 8] & (0x80 >> (x % 8))) image.dots.Set(x, y, true);
      }
    }
  }
  contents->images.push_back(std::move(image));
  return true;
}

// The body of a 1D 28 4C / 1D 38 4C command: m fn ...
bool ParseGraphics(std::span<const uint8_t> body, size_t offset, size_t command_bytes,
                   LogoContents* contents, std::string* error) {
  if (body.size() < 2) {
    *error = fmt::format("the graphics command {} is too short", At(offset));
    return false;
  }
  // The header's length already tells ParseLogo where the next command starts, so functions not
  // understood here can be counted and passed over.
  if (body[0] != kGraphicsM) {
    ++contents->other_commands;
    return true;
  }
  if (body[1] == kDefine) return ParseDefinition(body, offset, command_bytes, contents, error);
  // Only this exact body counts as a delete; any other form of the function ends up in
  // other_commands.
  if (body[1] == kDelete && body.size() == 5 && body[2] == 0x43 && body[3] == 0x4C &&
      body[4] == 0x52) {
    ++contents->deletes;
    return true;
  }
  ++contents->other_commands;
  return true;
}

// 1C 71 n and its images, from `b[pos]`; `*next` gets the position after it.
bool ParseBitImages(std::span<const uint8_t> b, size_t pos, size_t* next, LogoContents* contents,
                    std::string* error) {
  // pos is a copy, so ParseLogo can pass its own position as `next` as well: that one moves only
  // on success.
  const size_t start = pos;
  if (b.size() - pos < 3) {
    *error = fmt::format("the bit image command {} is cut short", At(start));
    return false;
  }
  const unsigned count = b[pos + 2];
  pos += 3;
  for (unsigned i = 1; i <= count; ++i) {
    if (b.size() - pos < 4) {
      *error = fmt::format("bit image {} of the command {} is cut short", i, At(start));
      return false;
    }
    const uint32_t x = Le16(&b[pos]);
    const uint32_t y = Le16(&b[pos + 2]);
    // x = 4 and y = 2 mean 32 columns of 2 bytes, 64 in all. The product of two 16-bit numbers and
    // 8 can pass 32 bits, hence uint64_t.
    const uint64_t data = uint64_t{x} * y * 8;
    if (x == 0 || y == 0) {
      *error = fmt::format("bit image {} of the command {} has no dots", i, At(start));
      return false;
    }
    // At least 4 bytes are known to be left, so the subtraction cannot wrap.
    if (data > b.size() - pos - 4) {
      *error = fmt::format("bit image {} of the command {} is cut short ({} data bytes needed)",
                           i, At(start), data);
      return false;
    }
    const uint32_t w = x * 8, h = y * 8;
    if (uint64_t{w} * h > kMaxShownDots) {
      *error = fmt::format("bit image {} of the command {} is too large to show ({} x {})", i,
                           At(start), w, h);
      return false;
    }
    LogoImage image;
    image.kind = ImageKind::kBitImage;
    image.offset = pos;
    image.bytes = static_cast<size_t>(4 + data);
    image.number = i;
    image.count = count;
    image.dots = Bitmap(w, h);
    const uint8_t* d = &b[pos + 4];
    // With y = 2, column 5 occupies data bytes 10 and 11, and the high bit of byte 11 is row 8.
    for (uint32_t col = 0; col < w; ++col) {
      for (uint32_t k = 0; k < y; ++k) {
        const uint8_t v = d[size_t{col} * y + k];
        if (v == 0) continue;
        for (uint32_t bit = 0; bit < 8; ++bit) {
          if (v & (0x80 >> bit)) image.dots.Set(col, k * 8 + bit, true);
        }
      }
    }
    contents->images.push_back(std::move(image));
    pos += static_cast<size_t>(4 + data);
  }
  *next = pos;
  return true;
}

}  // namespace

// Must agree with what the encoders write, so a change to either header belongs here too. A
// graphics body is ten fixed bytes, c and the rows: 512 x 200 dots make 11 + 64 * 200 = 12811, and
// 5 bytes of command and length bring it to 12816. A body above 65535 needs the four-byte length,
// so 7 are added instead.
uint64_t CommandBytes(LogoFormat format, uint32_t width, uint32_t height) {
  if (format == LogoFormat::kBitImage) {
    return 3 + 4 + uint64_t{Units8(width)} * Units8(height) * 8;
  }
  const uint64_t body = 11 + uint64_t{Units8(width)} * height;
  return body + (body <= 0xFFFF ? 5 : 7);
}

std::string CheckFits(LogoFormat format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fmt::format("the picture has no dots ({} x {})", width, height);
  const bool graphics = format == LogoFormat::kGraphics;
  const uint32_t side = graphics ? kMaxGraphicsSide : kMaxBitImageSide;
  const char* what = graphics ? "a graphics definition" : "a bit image";
  // Past these two checks each side fits its 16-bit field, counted in dots for graphics and in
  // units of 8 for bit images.
  if (width > side) {
    return fmt::format("the picture is too wide for {} ({} dots, at most {})", what, width, side);
  }
  if (height > side) {
    return fmt::format("the picture is too tall for {} ({} dots, at most {})", what, height, side);
  }
  const uint64_t bytes = CommandBytes(format, width, height);
  // Sides within the limits can still be too much together: 8192 x 8192 dots pack into 8388608
  // bytes, twice the maximum.
  if (bytes > kMaxCommandBytes) {
    return fmt::format("the {} x {} logo needs {} bytes, more than the {} a printer keeps in {}",
                       width, height, bytes, kMaxCommandBytes, what);
  }
  return "";
}

std::optional<std::vector<uint8_t>> EncodeGraphics(const Bitmap& dots, uint8_t kc1, uint8_t kc2,
                                                   std::string* error) {
  if (std::string why = CheckFits(LogoFormat::kGraphics, dots.width, dots.height); !why.empty()) {
    *error = why;
    return std::nullopt;
  }
  if (!IsKeyByte(kc1) || !IsKeyByte(kc2)) {
    *error = "a key code is two characters 20..7E";
    return std::nullopt;
  }
  const uint32_t row = Units8(dots.width);
  const uint64_t body = 11 + uint64_t{row} * dots.height;
  Bytes out;
  out.reserve(static_cast<size_t>(body + 7));
  // The 38 form carries four length bytes, written as the low half and then the high half so that
  // the whole is little-endian.
  if (body <= 0xFFFF) {
    out = {0x1D, 0x28, 0x4C};
    PutLe16(&out, static_cast<uint32_t>(body));
  } else {
    out = {0x1D, 0x38, 0x4C};
    PutLe16(&out, static_cast<uint32_t>(body & 0xFFFF));
    PutLe16(&out, static_cast<uint32_t>(body >> 16));
  }
  // These six bytes, the four of the size and the colour byte are the 11 counted in body.
  out.insert(out.end(), {kGraphicsM, kDefine, kRaster, kc1, kc2, 0x01});
  PutLe16(&out, dots.width);
  PutLe16(&out, dots.height);
  out.push_back(kFirstColour);
  const size_t data = out.size();
  // The zero fill already stands for white, so only black dots are written and the spare bits at
  // the end of a row stay clear.
  out.resize(data + size_t{row} * dots.height, 0);
  for (uint32_t y = 0; y < dots.height; ++y) {
    uint8_t* r = out.data() + data + size_t{y} * row;
    for (uint32_t x = 0; x < dots.width; ++x) {
      if (dots.At(x, y)) r[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> EncodeBitImage(const Bitmap& dots, std::string* error) {
  if (std::string why = CheckFits(LogoFormat::kBitImage, dots.width, dots.height); !why.empty()) {
    *error = why;
    return std::nullopt;
  }
  // A 10 x 10 picture becomes 2 x 2 units, so ParseLogo reads it back as 16 x 16 dots.
  const uint32_t x_units = Units8(dots.width), y_units = Units8(dots.height);
  Bytes out = {0x1C, 0x71, 0x01};
  PutLe16(&out, x_units);
  PutLe16(&out, y_units);
  const size_t data = out.size();
  out.resize(data + size_t{x_units} * 8 * y_units, 0);
  // Only the picture's own columns are visited; the padding columns keep their zeros.
  for (uint32_t x = 0; x < dots.width; ++x) {
    uint8_t* column = out.data() + data + size_t{x} * y_units;
    for (uint32_t y = 0; y < dots.height; ++y) {
      if (dots.At(x, y)) column[y / 8] |= static_cast<uint8_t>(0x80 >> (y % 8));
    }
  }
  return out;
}

std::optional<LogoContents> ParseLogo(std::span<const uint8_t> b, std::string* error) {
  LogoContents contents;
  size_t pos = 0;
  // Each pass moves pos beyond a whole command or returns, so the loop ends. Empty input gives
  // empty contents, not an error.
  while (pos < b.size()) {
    const size_t left = b.size() - pos;
    const uint8_t b0 = b[pos];
    // A missing byte reads as 0, which matches none of the values tested, so a command cut off
    // this early gets the unknown-byte error at the end of the chain.
    const uint8_t b1 = left > 1 ? b[pos + 1] : 0;
    const uint8_t b2 = left > 2 ? b[pos + 2] : 0;
    if (b0 == 0x1D && (b1 == 0x28 || b1 == 0x38) && b2 == 0x4C) {
      const size_t head = b1 == 0x28 ? 5 : 7;
      if (left < head) {
        *error = fmt::format("the graphics command {} is cut short", At(pos));
        return std::nullopt;
      }
      // The length leaves out the head itself, which is 5 or 7 bytes depending on the form.
      const uint64_t length = b1 == 0x28 ? Le16(&b[pos + 3]) : Le32(&b[pos + 3]);
      if (length > left - head) {
        *error = fmt::format("the graphics command {} is cut short ({} of {} bytes)", At(pos),
                             left - head, length);
        return std::nullopt;
      }
      const size_t total = head + static_cast<size_t>(length);
      // Only the body is passed on, but pos and total go along so that LogoImage can record the
      // extent of the whole command.
      if (!ParseGraphics(b.subspan(pos + head, static_cast<size_t>(length)), pos, total,
                         &contents, error)) {
        return std::nullopt;
      }
      pos += total;
    } else if (b0 == 0x1C && b1 == 0x71) {
      if (!ParseBitImages(b, pos, &pos, &contents, error)) return std::nullopt;
    } else {
      *error = fmt::format("byte {:02X} {} starts no graphics or bit image command", b0, At(pos));
      return std::nullopt;
    }
  }
  return contents;
}

std::string KeyText(uint16_t key) {
  const uint8_t k1 = static_cast<uint8_t>(key >> 8), k2 = static_cast<uint8_t>(key & 0xFF);
  // One unprintable byte turns the whole key to hex, so the two styles are never mixed.
  if (IsKeyByte(k1) && IsKeyByte(k2)) return std::string{static_cast<char>(k1), static_cast<char>(k2)};
  return KeyHex(key);
}

std::string KeyHex(uint16_t key) { return fmt::format("{:04X}", key); }

}  // namespace kq::logo
