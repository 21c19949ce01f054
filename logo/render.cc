#include "logo/render.h"

#include <stb_image_write.h>

#include <fmt/format.h>

#include <algorithm>

#include "logo/image.h"
#include "logo/logo_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::logo {
namespace {

// Paints dot bitmaps into PNG data held in memory and saves a printer's stored logos as such
// files. RenderPng stacks the bitmaps on one canvas and passes it to the stb encoder, which hands
// its output back through this callback, piece by piece, into a string. WriteStoredGraphics parses
// the stored commands, collects the rendered pictures in a list, and turns to the disk once that
// list is complete.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::optional<std::string> RenderPng(const std::vector<const Bitmap*>& images, std::string* error) {
  if (images.empty()) {
    *error = "there is no picture to draw";
    return std::nullopt;
  }
  uint64_t width = 0, height = 0;
  for (const Bitmap* b : images) {
    width = std::max<uint64_t>(width, b->width);
    height += b->height;
  }
  // The check for an empty list above keeps size() - 1 from wrapping. Heights of 24 and 40 give 24
  // + 40 + 8 = 72 rows.
  height += kGapRows * (images.size() - 1);
  if (width == 0 || height == 0 || width * height > kMaxImagePixels) {
    *error = fmt::format("the pictures are too large to draw together ({} x {})", width, height);
    return std::nullopt;
  }
  // Grey everywhere first, so the gap rows and the space beside a narrower picture need no
  // painting of their own.
  std::string canvas(static_cast<size_t>(width * height), static_cast<char>(kGapGrey));
  size_t top = 0;
  for (const Bitmap* b : images) {
    for (uint32_t y = 0; y < b->height; ++y) {
      char* row = canvas.data() + (top + y) * width;
      // Dots lie one byte each, row after row without padding; size_t widens the product before it
      // can overflow 32 bits.
      const uint8_t* dots = b->dots.data() + size_t{y} * b->width;
      for (uint32_t x = 0; x < b->width; ++x) row[x] = static_cast<char>(dots[x] ? 0x00 : 0xFF);
    }
    // After a first picture of 24 rows, the second starts at row 32.
    top += b->height + kGapRows;
  }
  std::string png;
  // One grey byte per pixel, so the stride of a row equals the width; a result of 0 means failure.
  if (stbi_write_png_to_func(&Append, &png, static_cast<int>(width), static_cast<int>(height), 1,
                             canvas.data(), static_cast<int>(width)) == 0) {
    *error = "the PNG picture could not be made";
    return std::nullopt;
  }
  return png;
}

bool WriteStoredGraphics(const std::map<uint16_t, std::vector<uint8_t>>& graphics,
                         const std::vector<uint8_t>& bit_images, const std::wstring& folder,
                         std::vector<std::string>* written, std::string* error) {
  struct Picture {
    std::string name;
    std::string png;
    std::string line;
  };
  std::vector<Picture> pictures;
  // On failure `*error` already holds RenderPng's message, so the callers below just return false.
  auto add = [&](const std::string& name, const LogoImage& image, const std::string& what) {
    std::optional<std::string> png = RenderPng({&image.dots}, error);
    if (!png) return false;
    pictures.push_back({name, std::move(*png),
                        fmt::format("{} ({} x {} dots)", what, image.dots.width,
                                    image.dots.height)});
    return true;
  };
  for (const auto& [key, command] : graphics) {
    std::string why;
    std::optional<LogoContents> c = ParseLogo(command, &why);
    if (!c || c->images.size() != 1) {
      *error = fmt::format("the stored graphic {} cannot be drawn: {}", KeyHex(key),
                           c ? "it defines no picture" : why);
      return false;
    }
    if (!add(fmt::format("graphic-{}.png", KeyHex(key)), c->images[0],
             fmt::format("graphic {} \"{}\"", KeyHex(key), KeyText(key)))) {
      return false;
    }
  }
  // Having no bit images is not an error: the step is skipped.
  if (!bit_images.empty()) {
    std::string why;
    std::optional<LogoContents> c = ParseLogo(bit_images, &why);
    if (!c) {
      *error = "the stored bit images cannot be drawn: " + why;
      return false;
    }
    for (const LogoImage& image : c->images) {
      if (!add(fmt::format("bit-image-{}.png", image.number), image,
               fmt::format("bit image {} of {}", image.number, image.count))) {
        return false;
      }
    }
  }
  if (!platform::Files().CreateDirectory(folder)) {
    *error = fmt::format("the folder {} cannot be made: {}", platform::WideToUtf8(folder),
                         platform::LastErrorText());
    return false;
  }
  for (const Picture& p : pictures) {
    const std::wstring path = platform::JoinPath(folder, platform::Utf8ToWide(p.name));
    // A failure part way leaves the earlier files in place, and `*written` has gained a line for
    // each of them.
    if (!platform::WriteFileAtomically(path, p.png)) {
      *error = fmt::format("{} cannot be written: {}", platform::WideToUtf8(path),
                           platform::LastErrorText());
      return false;
    }
    written->push_back(platform::WideToUtf8(path) + ": " + p.line);
  }
  return true;
}

}  // namespace kq::logo
