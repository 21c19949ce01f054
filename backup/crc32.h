// CRC-32 of the backup file's data area: polynomial 0x04C11DB7, most
// significant bit first, initial value 0xFFFFFFFF, final value inverted
// (check value 0xFC891918 for "123456789").
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::backup {

// The checksum of `length` bytes.
uint32_t Crc32(const void* data, size_t length);

// Continues a checksum: `crc` is the register before the final inversion
// (0xFFFFFFFF to start); returns the register after `length` more bytes.
// Crc32(d, n) == ~Crc32Update(0xFFFFFFFF, d, n).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The plain one-table, one-byte-at-a-time form; kept as the reference that
// the fast form is tested and measured against.
uint32_t Crc32Bytewise(const void* data, size_t length);

// The portable fast form (slicing by 16) that Crc32Update falls back to on
// processors without carry-less multiplication; the same results.
uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t length);

// True when Crc32Update uses carry-less multiplication on this processor.
bool Crc32UsesClmul();

}  // namespace kq::backup
