// Pictures of logos: PNG files of dots, for a person to look at.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logo/bitmap.h"

namespace kq::logo {

// Grey between stacked pictures and to the right of narrower ones, so that
// each picture's own white edges stay visible.
inline constexpr uint8_t kGapGrey = 0x80;
inline constexpr uint32_t kGapRows = 8;

// One 8-bit grey PNG of `images` stacked top to bottom (black dots on white,
// kGapRows grey rows between them). A single picture gives a PNG of exactly
// its size. Nullopt with `*error` when there is nothing to draw or the whole
// would be too large.
std::optional<std::string> RenderPng(const std::vector<const Bitmap*>& images, std::string* error);

// Writes the stored graphics (definition commands by key code) and the
// stored bit image command of a printer into `folder` as PNG files:
// "graphic-KKKK.png" (key code in hex) and "bit-image-N.png". Everything is
// decoded before the first file is written, so a store that cannot be read
// writes nothing. `*written` gets one line per file. False with a one-line
// `*error`.
bool WriteStoredGraphics(const std::map<uint16_t, std::vector<uint8_t>>& graphics,
                         const std::vector<uint8_t>& bit_images, const std::wstring& folder,
                         std::vector<std::string>* written, std::string* error);

}  // namespace kq::logo
