#include "tests/logo/test_images.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <random>
#include <span>
#include <sstream>

#include "cli/kqsim/kqsim_app.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "logo/image.h"
#include "platform/file.h"

namespace kq::logo::testing {
namespace {

// Called by the stb writers, perhaps several times for one image, so it appends to the string
// behind `context`.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

void Le16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Le32(std::string* s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// The sizes come from the arguments and not from real data, which lets Bmp1Bit claim rows it does
// not write. Pixel data starts at 14 + 40 = 54 bytes plus the palette, so at 62 for a 1-bit
// picture.
std::string BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t palette_bytes,
                      uint32_t data_bytes) {
  std::string s = "BM";
  Le32(&s, 54 + palette_bytes + data_bytes);
  Le32(&s, 0);
  Le32(&s, 54 + palette_bytes);
  Le32(&s, 40);
  Le32(&s, static_cast<uint32_t>(width));
  Le32(&s, static_cast<uint32_t>(height));
  Le16(&s, 1);
  Le16(&s, bits);
  Le32(&s, 0);  // no compression
  Le32(&s, data_bytes);
  Le32(&s, 2835);
  Le32(&s, 2835);
  Le32(&s, 0);
  Le32(&s, 0);
  return s;
}

// LSB-first bit packing of GIF codes.
struct CodeWriter {
  std::string bytes;
  uint32_t acc = 0;
  int bits = 0;
  // New bits go above the waiting ones, and full bytes leave from the low end. Codes 4 and 1 at 3
  // bits make acc 0C with 6 bits waiting; a third code 0 makes 9, so 0C is written and 1 bit
  // stays.
  void Put(uint32_t code, int width) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  void Flush() {
    if (bits > 0) bytes.push_back(static_cast<char>(acc & 0xFF));
    acc = 0;
    bits = 0;
  }
};

}  // namespace

Picture GreyOf(const Bitmap& dots) {
  Picture p{dots.width, dots.height, 1, {}};
  for (uint8_t d : dots.dots) p.px.push_back(d ? 0 : 255);
  return p;
}

Picture RgbaOf(const Bitmap& dots, bool transparent_white) {
  Picture p{dots.width, dots.height, 4, {}};
  for (uint8_t d : dots.dots) {
    if (d) {
      p.px.insert(p.px.end(), {0, 0, 0, 255});
    } else if (transparent_white) {
      p.px.insert(p.px.end(), {10, 20, 30, 0});  // dark, but not there at all
    } else {
      p.px.insert(p.px.end(), {255, 255, 255, 255});
    }
  }
  return p;
}

Picture Flat(uint32_t width, uint32_t height, uint8_t grey, uint8_t alpha) {
  Picture p{width, height, 2, {}};
  for (size_t i = 0; i < size_t{width} * height; ++i) p.px.insert(p.px.end(), {grey, alpha});
  return p;
}

Bitmap RandomDots(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bitmap b(width, height);
  for (uint8_t& d : b.dots) d = rng() & 1;
  return b;
}

std::string Png(const Picture& p) {
  std::string out;
  EXPECT_NE(stbi_write_png_to_func(&Append, &out, static_cast<int>(p.width),
                                   static_cast<int>(p.height), p.channels, p.px.data(),
                                   static_cast<int>(p.width) * p.channels),
            0);
  return out;
}

std::string Jpeg(const Picture& p, int quality) {
  std::string out;
  EXPECT_NE(stbi_write_jpg_to_func(&Append, &out, static_cast<int>(p.width),
                                   static_cast<int>(p.height), p.channels, p.px.data(), quality),
            0);
  return out;
}

std::string Bmp(const Picture& p) {
  // BMP rows are padded to 4 bytes: 3 dots take 9 bytes and become 12. The rows are written bottom
  // up, since a positive height means that order.
  const uint32_t stride = (p.width * 3 + 3) / 4 * 4;
  std::string s = BmpHeader(static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 24, 0,
                            stride * p.height);
  for (uint32_t row = p.height; row-- > 0;) {
    std::string line;
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.px[(size_t{row} * p.width + x) * p.channels];
      const uint8_t r = px[0], g = p.channels >= 3 ? px[1] : px[0], b = p.channels >= 3 ? px[2] : px[0];
      line += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    }
    line.resize(stride, '\0');
    s += line;
  }
  return s;
}

// The header states `height` rows while `rows_present` are written, so a file can be short or
// empty by design. Rows are padded to 4 bytes: 8 dots take (8 + 31) / 32 * 4 = 4.
std::string Bmp1Bit(int32_t width, int32_t height, uint32_t rows_present) {
  const uint64_t stride = (static_cast<uint64_t>(width < 0 ? 0 : width) + 31) / 32 * 4;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -int64_t{height} : height);
  std::string s = BmpHeader(width, height, 1, 8, static_cast<uint32_t>(stride * rows));
  Le32(&s, 0x00000000);  // palette: black, white
  Le32(&s, 0x00FFFFFF);
  s.append(static_cast<size_t>(stride * rows_present), '\xAA');
  return s;
}

std::string Gif(const Bitmap& dots) {
  std::string s = "GIF89a";
  Le16(&s, dots.width);
  Le16(&s, dots.height);
  s += {'\x80', '\0', '\0'};                           // global table of 2 colours
  s += {'\0', '\0', '\0', '\xFF', '\xFF', '\xFF'};     // 0 black, 1 white
  s += '\x2C';
  Le16(&s, 0);
  Le16(&s, 0);
  Le16(&s, dots.width);
  Le16(&s, dots.height);
  s += '\0';
  s += '\x02';  // smallest code size: clear 4, end 5, codes 3 bits wide
  CodeWriter codes;
  size_t since_clear = 0;
  codes.Put(4, 3);
  for (uint8_t d : dots.dots) {
    // Clearing after two codes keeps the decoder's table from growing to where codes need 4 bits,
    // so 3 bits hold throughout.
    if (since_clear == 2) {
      codes.Put(4, 3);
      since_clear = 0;
    }
    codes.Put(d ? 0 : 1, 3);
    ++since_clear;
  }
  codes.Put(5, 3);
  codes.Flush();
  // GIF data goes in blocks of at most 255 bytes behind a length byte; a length of 0 ends it.
  for (size_t i = 0; i < codes.bytes.size(); i += 255) {
    const std::string piece = codes.bytes.substr(i, 255);
    s += static_cast<char>(piece.size());
    s += piece;
  }
  s += '\0';
  s += '\x3B';
  return s;
}

// Failures are also recorded here, so a test whose helper ignores the result still fails.
bool ReadDrawn(const std::wstring& path, Drawn* drawn) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes)) {
    ADD_FAILURE() << "cannot read the drawn PNG";
    return false;
  }
  std::string error;
  std::optional<Image> image = DecodeImage(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      &error);
  if (!image) {
    ADD_FAILURE() << error;
    return false;
  }
  EXPECT_EQ(image->channels, 1);
  drawn->width = image->width;
  drawn->height = image->height;
  drawn->v.clear();
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* row = image->Row(y);
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint8_t g = row[x * image->channels];
      // 1 is black, 0 white and 2 anything between, such as the grey around stacked pictures.
      drawn->v.push_back(g == 0 ? 1 : g == 255 ? 0 : 2);
    }
  }
  return true;
}

Outcome Kqstgsav(std::vector<std::string> args) {
  // Comes before the pointers are taken, as inserting may move the strings they point into.
  args.insert(args.begin(), "kqstgsav");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int code = cli::RunKqstgsav(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

Outcome Kqsim(std::vector<std::string> args) {
  args.insert(args.begin(), "kqsim");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int code = sim::RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// The first newline must also be the last character.
bool OneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

}  // namespace kq::logo::testing
