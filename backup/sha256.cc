/*
 * Computes SHA-256 through a libgcrypt context that each object opens on construction and closes
 * on destruction. Updates feed that context piece by piece and Finish reads the result; the hex
 * helpers run the whole sequence for a single input.
 */
#include "backup/sha256.h"

#include <gcrypt.h>

#include <cstring>
#include <new>

namespace kq::backup {
namespace {

// libgcrypt wants its version check before the first use; a function-local
// static makes that happen once, also when threads hash at the same time.
void InitialiseLibrary() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // nothing secret is hashed here
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

gcry_md_hd_t Handle(void* handle) { return static_cast<gcry_md_hd_t>(handle); }

}  // namespace

Sha256::Sha256() : handle_(nullptr) {
  InitialiseLibrary();
  gcry_md_hd_t handle = nullptr;
  // When this throws, the destructor does not run, so it never sees a handle that failed to open.
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
  handle_ = handle;
}

Sha256::~Sha256() { gcry_md_close(Handle(handle_)); }

void Sha256::Update(std::span<const uint8_t> data) {
  gcry_md_write(Handle(handle_), data.data(), data.size());
}

void Sha256::Update(std::string_view text) {
  gcry_md_write(Handle(handle_), text.data(), text.size());
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  // gcry_md_read finalises the hash and returns a pointer into the context's own memory, so the
  // bytes are copied out before the destructor frees it.
  std::memcpy(digest.data(), gcry_md_read(Handle(handle_), GCRY_MD_SHA256), digest.size());
  return digest;
}

std::string DigestHex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t b : digest) {
    // High half first: byte A5 becomes "a5".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

std::string Sha256Hex(std::span<const uint8_t> data) {
  Sha256 hash;
  hash.Update(data);
  return DigestHex(hash.Finish());
}

std::string Sha256Hex(std::string_view text) {
  Sha256 hash;
  hash.Update(text);
  return DigestHex(hash.Finish());
}

}  // namespace kq::backup
