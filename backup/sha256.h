// SHA-256 of a byte sequence, for digests that identify a set of settings
// across printers and runs. The hashing itself is libgcrypt's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kq::backup {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `data` to the message; may be called any number of times.
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view text);
  // The digest of everything added so far. Ends the message: the object
  // must not be updated afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void* handle_;  // the library's hash context (gcry_md_hd_t)
};

// A digest as 64 lower-case hexadecimal digits.
std::string DigestHex(const std::array<uint8_t, 32>& digest);
// The digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> data);
std::string Sha256Hex(std::string_view text);

}  // namespace kq::backup
