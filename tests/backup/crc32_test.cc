#include "backup/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace kq::backup {
namespace {

std::vector<uint8_t> Pseudorandom(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed | 1u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 7);
  }
  return out;
}

// Bit-at-a-time definition, independent of any table.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    r ^= uint32_t{p[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
  }
  return ~r;
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  };
  const Case cases[] = {
      {"123456789", 0xFC891918u},
      {"", 0x00000000u},
      {"a", 0x19939B6Bu},
      {"The quick brown fox jumps over the lazy dog", 0x459DEE61u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Crc32Bytewise(c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc);
    EXPECT_EQ(~Crc32UpdatePortable(0xFFFFFFFFu, c.data.data(), c.data.size()), c.crc);
  }
}

TEST(Crc32, ReferenceMatchesBitwiseDefinition) {
  const auto data = Pseudorandom(1000, 7);
  for (size_t n : {1u, 2u, 3u, 255u, 256u, 1000u}) {
    EXPECT_EQ(Crc32Bytewise(data.data(), n), BitwiseCrc(data.data(), n)) << n;
  }
}

// Every length up to several folding blocks, at every offset within 16
// bytes, so each path of the fast forms (short input, 64-byte blocks,
// 16-byte steps, tail) meets every alignment.
TEST(Crc32, FastFormsMatchReferenceOnEveryLengthAndAlignment) {
  const auto data = Pseudorandom(600 + 16, 99);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n <= 600; ++n) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = Crc32Bytewise(p, n);
      ASSERT_EQ(Crc32(p, n), expected) << "offset " << offset << " length " << n;
      ASSERT_EQ(~Crc32UpdatePortable(0xFFFFFFFFu, p, n), expected)
          << "offset " << offset << " length " << n;
    }
  }
}

TEST(Crc32, LargeBufferMatchesReference) {
  const auto data = Pseudorandom((size_t{1} << 20) + 77, 3);
  EXPECT_EQ(Crc32(data.data(), data.size()), Crc32Bytewise(data.data(), data.size()));
}

// Continuing the register over pieces of any size gives the one-shot value;
// this also feeds the fast form registers other than the initial one.
TEST(Crc32, UpdateInPiecesEqualsOneShot) {
  const auto data = Pseudorandom(5000, 11);
  const uint32_t whole = Crc32Bytewise(data.data(), data.size());
  for (size_t piece : {1u, 7u, 16u, 63u, 64u, 65u, 1000u, 4999u}) {
    uint32_t reg = 0xFFFFFFFFu;
    uint32_t portable = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      reg = Crc32Update(reg, data.data() + at, n);
      portable = Crc32UpdatePortable(portable, data.data() + at, n);
    }
    EXPECT_EQ(~reg, whole) << "piece " << piece;
    EXPECT_EQ(~portable, whole) << "piece " << piece;
  }
}

TEST(Crc32, DetectsEverySingleBitFlip) {
  auto data = Pseudorandom(300, 5);
  const uint32_t original = Crc32(data.data(), data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      data[i] ^= static_cast<uint8_t>(1u << bit);
      ASSERT_NE(Crc32(data.data(), data.size()), original) << i << ":" << bit;
      data[i] ^= static_cast<uint8_t>(1u << bit);
    }
  }
}

// Backups are checksummed on the worker thread of a run. A 32-bit Windows
// thread starts with a stack aligned to 4 bytes only, and the SSE code of the
// fast form keeps 16-byte values on the stack: it must still give the known
// values there (and not fault).
TEST(Crc32, GivesTheSameValuesOnAWorkerThread) {
  const std::string check = "123456789";
  const auto data = Pseudorandom((size_t{1} << 16) + 13, 21);
  const uint32_t expected = Crc32Bytewise(data.data(), data.size());
  uint32_t check_crc = 0;
  uint32_t fast = 0;
  uint32_t portable = 0;
  auto worker = platform::Thread::Create([&]() -> uint32_t {
    check_crc = Crc32(check.data(), check.size());
    fast = Crc32(data.data(), data.size());
    portable = ~Crc32UpdatePortable(0xFFFFFFFFu, data.data(), data.size());
    return 1;
  });
  ASSERT_TRUE(worker);
  worker->Resume();
  ASSERT_EQ(worker->Wait(platform::kWaitForever), platform::WaitResult::kSignalled);
  EXPECT_EQ(worker->ExitCode(), 1u);
  EXPECT_EQ(check_crc, 0xFC891918u);
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(portable, expected);
}

}  // namespace
}  // namespace kq::backup
