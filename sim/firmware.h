// Firmware files (".MOT"): our own format. Every field is checked when a
// file is decoded: magic, both texts (NUL padding only after the text),
// the payload length against the file size, and the CRC.
//
//   offset  size  field
//   0       8     magic "KQFWMOT1"
//   8       16    model name, NUL padded ("KQ-v42")
//   24      16    version text, NUL padded (1..15 characters, 20..7E)
//   40      4     payload length n, little-endian
//   44      n     payload
//   44+n    4     CRC-32 (IEEE, reflected, as zlib) of bytes 0 .. 44+n-1
//
// A firmware update sends the whole file as the printer command
// 1D 28 46 followed by the file's 4-byte length (little-endian) and the file;
// the printer checks it, takes the new version and restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kq::sim {

struct FirmwareImage {
  std::string model;
  std::string version;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> EncodeFirmware(const FirmwareImage& image);
// Nullopt with a one-line `*error` for anything that is not a valid file.
std::optional<FirmwareImage> DecodeFirmware(const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace kq::sim
