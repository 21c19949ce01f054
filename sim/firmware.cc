/*
 * Turns a firmware image into file bytes and back. The encoder appends the fields in file order,
 * and the decoder reads them at fixed offsets, so a change to a field's size must be made on both
 * sides. Decoding checks the total size first, because the later reads rely on it, and copies the
 * payload out after the checksum has matched.
 */
#include "sim/firmware.h"

#include <array>
#include <cstring>

namespace kq::sim {
namespace {

constexpr char kMagic[8] = {'K', 'Q', 'F', 'W', 'M', 'O', 'T', '1'};
constexpr size_t kTextField = 16;
// 8 magic + 16 model + 16 version + 4 payload length = 44.
constexpr size_t kHeaderSize = 44;
constexpr size_t kCrcSize = 4;
constexpr size_t kMaxFieldText = 15;

uint32_t Crc32(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Lowest byte first: 300 (0x12C) is stored as 2C 01 00 00.
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutText(std::vector<uint8_t>* out, const std::string& text) {
  for (size_t i = 0; i < kTextField; ++i) {
    out->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0});
  }
}

// A NUL-padded field holding 1..15 characters 20..7E.
bool GetText(const uint8_t* field, std::string* text) {
  size_t n = 0;
  while (n < kTextField && field[n] != 0) {
    if (field[n] < 0x20 || field[n] > 0x7E) return false;
    ++n;
  }
  // A field without any NUL leaves n at 16 and is refused here, as is an empty one.
  if (n == 0 || n > kMaxFieldText) return false;
  for (size_t i = n; i < kTextField; ++i) {
    if (field[i] != 0) return false;
  }
  text->assign(field, field + n);
  return true;
}

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

std::vector<uint8_t> EncodeFirmware(const FirmwareImage& image) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  // Cutting at 15 characters leaves room for the NUL that GetText requires in the 16-byte field.
  PutText(&out, image.model.substr(0, kMaxFieldText));
  PutText(&out, image.version.substr(0, kMaxFieldText));
  PutLe32(&out, static_cast<uint32_t>(image.payload.size()));
  out.insert(out.end(), image.payload.begin(), image.payload.end());
  // The checksum is computed before PutLe32 appends it, so it covers everything except itself.
  PutLe32(&out, Crc32(out.data(), out.size()));
  return out;
}

std::optional<FirmwareImage> DecodeFirmware(const std::vector<uint8_t>& bytes, std::string* error) {
  if (bytes.size() < kHeaderSize + kCrcSize) {
    Fail(error, "firmware file too short");
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    Fail(error, "not a firmware file (bad magic)");
    return std::nullopt;
  }
  FirmwareImage image;
  if (!GetText(bytes.data() + 8, &image.model)) {
    Fail(error, "firmware file has an invalid model name");
    return std::nullopt;
  }
  if (!GetText(bytes.data() + 24, &image.version)) {
    Fail(error, "firmware file has an invalid version");
    return std::nullopt;
  }
  const uint64_t payload = GetLe32(bytes.data() + 40);
  // The size check above keeps this subtraction from wrapping. A file of 148 bytes must state a
  // payload of 148 - 44 - 4 = 100.
  if (payload != bytes.size() - kHeaderSize - kCrcSize) {
    Fail(error, "firmware file length does not match its payload length");
    return std::nullopt;
  }
  // The length check has proved that exactly four bytes follow this offset, so reading the CRC
  // stays inside the file.
  const size_t crc_at = kHeaderSize + static_cast<size_t>(payload);
  if (GetLe32(bytes.data() + crc_at) != Crc32(bytes.data(), crc_at)) {
    Fail(error, "firmware file checksum mismatch");
    return std::nullopt;
  }
  image.payload.assign(bytes.begin() + kHeaderSize, bytes.begin() + static_cast<long>(crc_at));
  return image;
}

}  // namespace kq::sim
