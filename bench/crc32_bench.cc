// Throughput of the backup file checksum: the one-table reference, the fast
// form that the engine uses, and memcpy of the same buffer as the ceiling
// that memory bandwidth sets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "backup/crc32.h"

namespace {

constexpr size_t kBufferSize = size_t{64} << 20;  // 64 MiB

// The first call fills the buffer and later calls return the same one. Each benchmark calls this
// before its loop, so the fill is never timed and all of them read identical bytes.
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBufferSize);
    // The shifts and XORs below would turn a zero state into zero for ever, so the seed must not
    // be 0.
    uint32_t x = 0x12345678u;
    for (auto& byte : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      byte = static_cast<uint8_t>(x);
    }
    return b;
  }();
  return buffer;
}

void BM_Crc32Bytewise(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) {
    // Without DoNotOptimize the unused checksum could be optimised away and the loop would time
    // nothing.
    benchmark::DoNotOptimize(kq::backup::Crc32Bytewise(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

void BM_Crc32(benchmark::State& state) {
  const auto& buffer = Buffer();
  state.SetLabel(kq::backup::Crc32UsesClmul() ? "clmul" : "slicing-by-16");
  for (auto _ : state) {
    benchmark::DoNotOptimize(kq::backup::Crc32(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

void BM_Crc32Portable(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) {
    // The update function works on the raw register, so the all-ones start and the final inversion
    // are done here.
    benchmark::DoNotOptimize(
        ~kq::backup::Crc32UpdatePortable(0xFFFFFFFFu, buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const auto& buffer = Buffer();
  // Allocated and zeroed before the loop, so that its first page touches are not timed as copying.
  std::vector<uint8_t> target(buffer.size());
  for (auto _ : state) {
    std::memcpy(target.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

BENCHMARK(BM_Crc32Bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
