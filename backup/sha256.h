// SHA-256 (FIPS 180-4) of a byte sequence, for digests that identify a set
// of settings across printers and runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <string>

namespace kq::backup {

class Sha256 {
 public:
  Sha256();
  // Adds `data` to the message; may be called any number of times.
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view text);
  // The digest of everything added so far. Ends the message: the object
  // must not be updated afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added
};

// A digest as 64 lower-case hexadecimal digits.
std::string DigestHex(const std::array<uint8_t, 32>& digest);
// The digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> data);
std::string Sha256Hex(std::string_view text);

}  // namespace kq::backup
