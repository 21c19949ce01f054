/*
 * Turns the bytes of a picture file into an Image in two passes: a light walk over the file's own
 * structure, then stb_image for the pixels. DecodeImage drives both: SniffFormat picks the format
 * from the leading bytes, the matching function fills a Facts with the size and any damage, and
 * the decoder runs only if neither rules the file out. Those functions rely on the signature
 * having matched already, and share no state. Failures travel back as text in `*error`.
 */
#include "logo/image.h"

#include <stb_image.h>

#include <climits>
#include <string_view>

namespace kq::logo {

// The pixels come from stbi_load_from_memory, so they must be released by stb's own free, not by
// delete.
void PixelsDeleter::operator()(uint8_t* p) const { stbi_image_free(p); }

namespace {

// PNG and JPEG store numbers high byte first, BMP and GIF low byte first. None of these readers
// checks bounds, so the caller must know that the 2 or 4 bytes are there.
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

bool StartsWith(std::span<const uint8_t> b, std::string_view magic) {
  if (b.size() < magic.size()) return false;
  for (size_t i = 0; i < magic.size(); ++i) {
    // Where char is signed, a magic byte such as 89 is negative and would not equal the file's
    // byte without the cast.
    if (b[i] != static_cast<uint8_t>(magic[i])) return false;
  }
  return true;
}

// What the file's own header says, read before the decoder runs, so that
// zero and absurd sizes are told apart from damage, and so that truncation is
// found in formats whose decoder would fill missing bytes with zeros.
struct Facts {
  bool known = false;  // the size could be read
  uint64_t width = 0;
  uint64_t height = 0;
  std::string damage;  // non-empty: the file is truncated or corrupt
};

Facts PngFacts(std::span<const uint8_t> b) {
  Facts f;
  // Signature, IHDR length and type, then width and height.
  if (b.size() < 24 || !StartsWith(b.subspan(12), "IHDR")) {
    f.damage = "it is truncated or has no header";
    return f;
  }
  f.known = true;
  f.width = Be32(&b[16]);
  f.height = Be32(&b[20]);
  return f;
}

Facts JpegFacts(std::span<const uint8_t> b) {
  Facts f;
  bool scanned = false;
  size_t pos = 2;
  // Walk every marker segment to the end marker, stepping over the
  // entropy-coded data after each scan header (an FF there is followed by
  // 00 or a restart marker, so the next other marker ends it).
  for (;;) {
    if (pos + 2 > b.size()) {
      f.damage = "it is truncated (no end marker)";
      return f;
    }
    if (b[pos] != 0xFF) {
      f.damage = "its markers are corrupt";
      return f;
    }
    const uint8_t marker = b[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > b.size()) {
      f.damage = "it is truncated (no end marker)";
      return f;
    }
    // The length counts its own two bytes but not the marker, so it is at least 2 and the next
    // marker lies at pos + 2 + length.
    const size_t length = Be16(&b[pos + 2]);
    if (length < 2 || pos + 2 + length > b.size()) {
      f.damage = length < 2 ? "its markers are corrupt" : "it is truncated (no end marker)";
      return f;
    }
    const uint8_t* segment = &b[pos + 4];
    const size_t segment_size = length - 2;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    // The payload is a precision byte, then height before width. The first frame header sets the
    // size.
    if (frame && !f.known && segment_size >= 5) {
      f.known = true;
      f.height = Be16(segment + 1);
      f.width = Be16(segment + 3);
    }
    if (marker == 0xC4) {
      // Huffman tables: 16 code counts, then that many symbols; a table of
      // more than 256 symbols is corrupt (and would overrun a decoder's
      // tables).
      size_t at = 0;
      while (at < segment_size) {
        // One byte names the table and 16 hold the counts, hence 17. With counts adding up to 12
        // the table takes 29 bytes, and another may follow in the same segment.
        if (segment_size - at < 17) {
          f.damage = "a Huffman table is corrupt";
          return f;
        }
        size_t symbols = 0;
        for (size_t i = 1; i <= 16; ++i) symbols += segment[at + i];
        if (symbols > 256 || segment_size - at - 17 < symbols) {
          f.damage = "a Huffman table is corrupt";
          return f;
        }
        at += 17 + symbols;
      }
    }
    pos += 2 + length;
    if (marker == 0xDA) {
      scanned = true;
      // Leaves pos on the FF of the next real marker for the outer loop, which comes back here for
      // each further scan. If the data runs out first, the check at the top of that loop reports
      // the truncation.
      while (pos + 1 < b.size() &&
             !(b[pos] == 0xFF && b[pos + 1] != 0x00 && b[pos + 1] != 0xFF &&
               !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7))) {
        ++pos;
      }
    }
  }
  // An end marker can be reached without any frame header or scan before it.
  if (!f.known || !scanned) f.damage = "it holds no image data";
  return f;
}

Facts BmpFacts(std::span<const uint8_t> b) {
  Facts f;
  if (b.size() < 26) {
    f.damage = "it is truncated or has no header";
    return f;
  }
  const uint64_t data_offset = Le32(&b[10]);
  const uint32_t info_size = Le32(&b[14]);
  uint32_t bits = 0;
  uint32_t compression = 0;
  if (info_size == 12) {
    f.width = Le16(&b[18]);
    f.height = Le16(&b[20]);
    bits = Le16(&b[24]);
  } else {
    if (b.size() < 34) {
      f.damage = "it is truncated or has no header";
      return f;
    }
    const int32_t w = static_cast<int32_t>(Le32(&b[18]));
    const int32_t h = static_cast<int32_t>(Le32(&b[22]));
    // A negative height marks rows stored top to bottom, so -200 counts as 200. A negative width
    // becomes 0, as does a height of INT32_MIN, whose negation would overflow; DecodeImage then
    // refuses the picture as having no pixels.
    f.width = w < 0 ? 0 : static_cast<uint64_t>(w);
    f.height = h == INT32_MIN ? 0 : static_cast<uint64_t>(h < 0 ? -h : h);
    bits = Le16(&b[28]);
    compression = Le32(&b[30]);
  }
  f.known = true;
  // Uncompressed rows are padded to four bytes; all of them must be there.
  const bool sane = f.width <= kMaxImageSide && f.height <= kMaxImageSide;
  // Larger sizes can skip this, as DecodeImage refuses them anyway, and the bound keeps stride *
  // height within 64 bits. Ten pixels of 24 bits are 240 bits, padded to a stride of 32 bytes.
  if (sane && (compression == 0 || compression == 3 || compression == 6)) {
    const uint64_t stride = (f.width * bits + 31) / 32 * 4;
    if (data_offset > b.size() || stride * f.height > b.size() - data_offset) {
      f.damage = "it is truncated (its pixel rows are not all there)";
    }
  }
  return f;
}

Facts GifFacts(std::span<const uint8_t> b) {
  Facts f;
  if (b.size() < 13) {
    f.damage = "it is truncated or has no header";
    return f;
  }
  f.known = true;
  f.width = Le16(&b[6]);
  f.height = Le16(&b[8]);
  size_t pos = 13;
  // The low three bits n give a colour table of 2^(n+1) entries of 3 bytes: n = 7 skips 768 bytes.
  // This may carry pos past the end, so the loops below test it before reading.
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  // Each sub-block is a length byte and that many bytes; a zero length ends the chain. False means
  // the file ran out before that zero.
  auto skip_sub_blocks = [&]() {
    while (pos < b.size()) {
      const uint8_t n = b[pos++];
      if (n == 0) return true;
      pos += n;
    }
    return false;
  };
  // Walk the blocks up to the end of the first image's data.
  while (pos < b.size()) {
    const uint8_t block = b[pos];
    if (block == 0x21) {
      pos += 2;
      if (!skip_sub_blocks()) break;
    } else if (block == 0x2C) {
      if (pos + 10 > b.size()) break;
      const uint8_t flags = b[pos + 9];
      pos += 10;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      pos += 1;  // the smallest code size
      if (!skip_sub_blocks()) break;
      // One complete image is enough; later frames and the trailer are not checked.
      return f;
    } else if (block == 0x3B) {
      f.damage = "it holds no image";
      return f;
    } else {
      f.damage = "its blocks are corrupt";
      return f;
    }
  }
  f.damage = "it is truncated";
  return f;
}

}  // namespace

std::string SniffFormat(std::span<const uint8_t> b) {
  if (StartsWith(b, "\x89PNG\r\n\x1A\n")) return "PNG";
  if (StartsWith(b, "\xFF\xD8\xFF")) return "JPEG";
  if (StartsWith(b, "BM")) return "BMP";
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "GIF";
  return "";
}

std::optional<Image> DecodeImage(std::span<const uint8_t> bytes, std::string* error) {
  const std::string format = SniffFormat(bytes);
  if (format.empty()) {
    *error = "not a PNG, JPEG, BMP or GIF image";
    return std::nullopt;
  }
  if (bytes.size() > kMaxImageFileBytes || bytes.size() > static_cast<size_t>(INT_MAX)) {
    *error = "the " + format + " file is too large";
    return std::nullopt;
  }
  Facts facts;
  if (format == "PNG") facts = PngFacts(bytes);
  if (format == "JPEG") facts = JpegFacts(bytes);
  if (format == "BMP") facts = BmpFacts(bytes);
  if (format == "GIF") facts = GifFacts(bytes);
  // Size is judged before damage: a JPEG cut off after its frame header has both, and an
  // impossible size is then the reason given.
  if (facts.known) {
    const std::string size = std::to_string(facts.width) + " x " + std::to_string(facts.height);
    if (facts.width == 0 || facts.height == 0) {
      *error = "the " + format + " image has no pixels (" + size + ")";
      return std::nullopt;
    }
    // With the sides checked first, the product has two factors of at most 2^20 and cannot
    // overflow. 10000 x 7000 passes on its sides but fails on pixels, 70000000 against 67108864.
    if (facts.width > kMaxImageSide || facts.height > kMaxImageSide ||
        facts.width * facts.height > kMaxImagePixels) {
      *error = "the " + format + " image is too large (" + size + "; at most " +
               std::to_string(kMaxImagePixels) + " pixels, " + std::to_string(kMaxImageSide) +
               " a side)";
      return std::nullopt;
    }
  }
  if (!facts.damage.empty()) {
    *error = "the " + format + " image is damaged: " + facts.damage;
    return std::nullopt;
  }

  int w = 0, h = 0, channels = 0;
  uint8_t* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h,
                                          &channels, 0);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    *error = "the " + format + " image is damaged or of an unsupported kind (" +
             (reason != nullptr ? reason : "unknown") + ")";
    return std::nullopt;
  }
  Image image;
  // Ownership moves before the checks, so the early return below frees the pixels too.
  image.pixels.reset(pixels);
  if (w <= 0 || h <= 0 || channels < 1 || channels > 4 ||
      uint64_t(w) * uint64_t(h) > kMaxImagePixels) {
    *error = "the " + format + " image has an unusable size";
    return std::nullopt;
  }
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.channels = channels;
  return image;
}

}  // namespace kq::logo
