/*
 * Pins down the binary layout that EncodeFirmware writes and the reasons DecodeFirmware gives for
 * refusing a file. An image is encoded, its bytes are read at fixed offsets and it is decoded
 * back, while a CRC-32 computed here checks the stored trailer independently of the encoder. The
 * damage cases start from one valid file, spoil a copy and, where the field itself must be what
 * fails, reseal the CRC before decoding.
 */
#include "sim/firmware.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t ZlibCrc(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // Shifts out the lowest bit eight times per byte, XORing in the reflected polynomial whenever
    // that bit was 1.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Writes a fresh CRC over a changed file, so that only the changed field
// can make it invalid.
void Reseal(Bytes& f) {
  // size() - 4 is unsigned and would wrap to a huge value on a shorter file.
  if (f.size() < 4) return;
  const uint32_t crc = ZlibCrc(f.data(), f.size() - 4);
  for (int k = 0; k < 4; ++k) f[f.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

TEST(Firmware, EncodesTheDocumentedLayoutAndDecodesItBack) {
  const FirmwareImage image{"KQ-v42", "2.10", {1, 2, 3, 4, 5}};
  const Bytes file = EncodeFirmware(image);
  ASSERT_EQ(file.size(), 44u + 5u + 4u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "KQFWMOT1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 8)), "KQ-v42");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 24)), "2.10");
  EXPECT_EQ(file[40], 5);
  // The OR is 0 only if all three bytes are, so together with file[40] == 5 this shows the length
  // is stored lowest byte first.
  EXPECT_EQ(file[41] | file[42] | file[43], 0);
  EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 49), image.payload);

  std::string error;
  const std::optional<FirmwareImage> back = DecodeFirmware(file, &error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(back->model, "KQ-v42");
  EXPECT_EQ(back->version, "2.10");
  EXPECT_EQ(back->payload, image.payload);

  // An empty payload and a 15-character version are fine too.
  EXPECT_TRUE(DecodeFirmware(EncodeFirmware({"KQ-v42", "123456789012345", {}}), &error));
}

TEST(Firmware, ChecksumIsTheZlibCrcOfEverythingBeforeIt) {
  // The well-known CRC-32 check value proves the helper before it is used to judge the encoder.
  EXPECT_EQ(ZlibCrc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  const Bytes file = EncodeFirmware({"A", "1", {9, 8, 7}});
  const uint32_t crc = ZlibCrc(file.data(), file.size() - 4);
  // The top byte is cast before its shift because 0x80 or more shifted by 24 does not fit the int
  // it would be promoted to.
  const uint32_t stored = file[file.size() - 4] | file[file.size() - 3] << 8 |
                          file[file.size() - 2] << 16 | static_cast<uint32_t>(file[file.size() - 1]) << 24;
  EXPECT_EQ(stored, crc);
}

TEST(Firmware, RejectsEveryDamagedFile) {
  // The file is 44 + 64 + 4 = 112 bytes, with the model at 8, the version at 24 and the length at
  // 40.
  const Bytes good = EncodeFirmware({"KQ-v42", "2.10", Bytes(64, 0xA5)});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    bool reseal;           // a fresh CRC, so that the field itself must fail
    const char* error;     // part of the one-line reason
  };
  // The smallest valid file has 48 bytes, so 47 is one short. The "cut short" case leaves a stale
  // CRC yet expects the length reason, so the decoder has to compare the length before the
  // checksum.
  const Case cases[] = {
      {"empty", [](Bytes& f) { f.clear(); }, false, "too short"},
      {"header only", [](Bytes& f) { f.resize(47); }, false, "too short"},
      {"magic", [](Bytes& f) { f[0] = 'X'; }, true, "magic"},
      {"payload bit", [](Bytes& f) { f[50] ^= 0x01; }, false, "checksum"},
      {"crc bit", [](Bytes& f) { f.back() ^= 0x80; }, false, "checksum"},
      {"cut short", [](Bytes& f) { f.pop_back(); }, false, "length"},
      {"extra byte", [](Bytes& f) { f.push_back(0); }, true, "length"},
      {"length too large", [](Bytes& f) { f[43] = 0xFF; }, true, "length"},
      {"length too small", [](Bytes& f) { f[40] = 63; }, true, "length"},
      {"empty model", [](Bytes& f) { f[8] = 0; }, true, "model"},
      {"control character in version", [](Bytes& f) { f[25] = 0x07; }, true, "version"},
      {"bytes after the version's NUL", [](Bytes& f) { f[38] = 'x'; }, true, "version"},
      {"version without NUL",
       [](Bytes& f) { std::fill(f.begin() + 24, f.begin() + 40, 'v'); }, true, "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = good;
    c.spoil(f);
    if (c.reseal) Reseal(f);
    std::string error;
    EXPECT_FALSE(DecodeFirmware(f, &error).has_value());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kq::sim
