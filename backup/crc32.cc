// CRC-32, most significant bit first, polynomial 0x04C11DB7.
//
// Three forms share one definition of the register:
//   register' = (register << 8) ^ table[(register >> 24) ^ byte]
// - Crc32Bytewise: the one-table loop, the reference.
// - the portable fast form: slicing by 16 (16 tables, 16 bytes per step).
// - on x86 processors with carry-less multiplication: folding of 128-bit
//   lanes with PCLMULQDQ, finished by the table loop over the last 16 bytes.
// The fast form is chosen once at run time; all forms agree on every length
// and alignment.
#include "backup/crc32.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KQ_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace kq::backup {
namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 16;

using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

// tables[0][b]: register after one byte b from register 0.
// tables[k][b]: register after byte b followed by k zero bytes.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
    t[0][b] = r;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t prev = t[k - 1][b];
      t[k][b] = (prev << 8) ^ t[0][prev >> 24];
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

static_assert(kTables[0][1] == kPolynomial);

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t UpdateBytewise(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = kTables[0];
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t[(crc >> 24) ^ p[i]];
  return crc;
}

uint32_t UpdateSliced(uint32_t crc, const uint8_t* p, size_t n) {
  const Tables& t = kTables;
  while (n >= 16) {
    const uint32_t w = crc ^ LoadBigEndian32(p);
    // Byte i of the step is followed by 15 - i bytes, so it uses table 15 - i.
    crc = t[15][w >> 24] ^ t[14][(w >> 16) & 0xFF] ^ t[13][(w >> 8) & 0xFF] ^ t[12][w & 0xFF] ^
          t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
          t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    p += 16;
    n -= 16;
  }
  return UpdateBytewise(crc, p, n);
}

#if KQ_CRC32_CLMUL

// x^n mod P, the folding constants.
constexpr uint64_t XPowModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= (uint64_t{1} << 32) | kPolynomial;
  }
  return r;
}

// A 128-bit lane holds 16 message bytes with the first byte in its top bits,
// so that bit i is the coefficient of x^i. Moving a lane forward by D bits
// multiplies it by x^D; with the lane as hi * x^64 + lo that is
// hi * (x^(D+64) mod P) + lo * (x^D mod P), at most 96 bits.
constexpr uint64_t kFold512Hi = XPowModP(512 + 64);
constexpr uint64_t kFold512Lo = XPowModP(512);
constexpr uint64_t kFold128Hi = XPowModP(128 + 64);
constexpr uint64_t kFold128Lo = XPowModP(128);

#define KQ_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

KQ_CLMUL_TARGET inline __m128i ByteReverse(__m128i v) {
  const __m128i mask = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(v, mask);
}

KQ_CLMUL_TARGET inline __m128i LoadLane(const uint8_t* p) {
  return ByteReverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

KQ_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00));
}

KQ_CLMUL_TARGET uint32_t UpdateClmul(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < 64) return UpdateSliced(crc, p, n);

  // The register enters as the first 32 message bits.
  __m128i x0 = _mm_xor_si128(LoadLane(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = LoadLane(p + 16);
  __m128i x2 = LoadLane(p + 32);
  __m128i x3 = LoadLane(p + 48);
  p += 64;
  n -= 64;

  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi),
                                      static_cast<long long>(kFold512Lo));
  while (n >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), LoadLane(p));
    x1 = _mm_xor_si128(Fold(x1, k512), LoadLane(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), LoadLane(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), LoadLane(p + 48));
    p += 64;
    n -= 64;
  }

  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi),
                                      static_cast<long long>(kFold128Lo));
  x1 = _mm_xor_si128(Fold(x0, k128), x1);
  x2 = _mm_xor_si128(Fold(x1, k128), x2);
  x3 = _mm_xor_si128(Fold(x2, k128), x3);
  while (n >= 16) {
    x3 = _mm_xor_si128(Fold(x3, k128), LoadLane(p));
    p += 16;
    n -= 16;
  }

  // What is left is congruent to the 16 bytes of the lane; running them
  // through the table from register 0 multiplies by x^32 and reduces.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), ByteReverse(x3));
  return UpdateBytewise(UpdateBytewise(0, last, sizeof last), p, n);
}

#undef KQ_CLMUL_TARGET

#endif  // KQ_CRC32_CLMUL

using UpdateFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

UpdateFn ChooseUpdate() {
#if KQ_CRC32_CLMUL
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3")) return &UpdateClmul;
#endif
  return &UpdateSliced;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  static const UpdateFn update = ChooseUpdate();
  if (length == 0) return crc;
  return update(crc, static_cast<const uint8_t*>(data), length);
}

uint32_t Crc32(const void* data, size_t length) { return ~Crc32Update(0xFFFFFFFFu, data, length); }

uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t length) {
  if (length == 0) return crc;
  return UpdateSliced(crc, static_cast<const uint8_t*>(data), length);
}

bool Crc32UsesClmul() {
#if KQ_CRC32_CLMUL
  return ChooseUpdate() != &UpdateSliced;
#else
  return false;
#endif
}

uint32_t Crc32Bytewise(const void* data, size_t length) {
  return ~UpdateBytewise(0xFFFFFFFFu, static_cast<const uint8_t*>(data), length);
}

}  // namespace kq::backup
