// The logo file reader on arbitrary files, as `kqstgsav logo` and backups
// with --logo read the files users give them.
//
// Properties: every picture found lies within the file and has the size its
// command gives; a picture written again by the logo writer reads back as
// the same dots.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "logo/logo_file.h"

namespace {

// Pictures up to this many dots are written again and read back.
constexpr uint64_t kRoundTripDots = 1u << 16;

void RoundTrip(const kq::logo::LogoImage& image) {
  const kq::logo::Bitmap& dots = image.dots;
  if (uint64_t{dots.width} * dots.height > kRoundTripDots) return;
  std::string error;
  std::optional<std::vector<uint8_t>> written;
  if (image.kind == kq::logo::ImageKind::kGraphics) {
    written = kq::logo::EncodeGraphics(dots, static_cast<uint8_t>(image.key >> 8),
                                       static_cast<uint8_t>(image.key & 0xFF), &error);
  } else {
    written = kq::logo::EncodeBitImage(dots, &error);
  }
  if (!written) return;  // e.g. a key code the writer does not make
  const std::optional<kq::logo::LogoContents> again = kq::logo::ParseLogo(*written, &error);
  KQ_FUZZ_CHECK(again.has_value() && again->images.size() == 1);
  KQ_FUZZ_CHECK(again->images[0].dots == dots);
  KQ_FUZZ_CHECK(again->images[0].kind == image.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::optional<kq::logo::LogoContents> contents =
      kq::logo::ParseLogo(std::span<const uint8_t>(data, size), &error);
  if (!contents) {
    KQ_FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  for (const kq::logo::LogoImage& image : contents->images) {
    KQ_FUZZ_CHECK(image.offset < size && image.bytes <= size - image.offset);
    KQ_FUZZ_CHECK(image.dots.dots.size() == size_t{image.dots.width} * image.dots.height);
    KQ_FUZZ_CHECK(image.dots.width > 0 && image.dots.height > 0);
    if (image.kind == kq::logo::ImageKind::kBitImage) {
      KQ_FUZZ_CHECK(image.number >= 1 && image.number <= image.count);
      KQ_FUZZ_CHECK(image.bytes == 4 + size_t{image.dots.width} * image.dots.height / 8);
    }
    (void)kq::logo::KeyText(image.key);
    RoundTrip(image);
  }
  return 0;
}
