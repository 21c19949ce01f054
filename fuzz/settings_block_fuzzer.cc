// The settings-block decoder on arbitrary blocks, as `info`, `diff` and
// `verify` read the block of any backup file.
//
// Properties: the commands it finds lie within the block, in order, without
// overlapping, and together with the bytes it skips they account for every
// byte; each command, decoded on its own, is the same command again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "backup/settings_block.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> block(data, size);
  const kq::backup::DecodedBlock decoded = kq::backup::DecodeSettingsBlock(block);
  size_t end = 0;
  size_t covered = 0;
  for (const kq::backup::SettingCommand& c : decoded.commands) {
    KQ_FUZZ_CHECK(c.row != nullptr && !c.name.empty());
    KQ_FUZZ_CHECK(c.length > 0 && c.offset >= end && c.offset + c.length <= size);
    end = c.offset + c.length;
    covered += c.length;
    const kq::backup::DecodedBlock alone =
        kq::backup::DecodeSettingsBlock(block.subspan(c.offset, c.length));
    KQ_FUZZ_CHECK(alone.unrecognised_bytes == 0 && alone.commands.size() == 1);
    KQ_FUZZ_CHECK(alone.commands[0].row == c.row && alone.commands[0].value == c.value);
  }
  KQ_FUZZ_CHECK(covered + decoded.unrecognised_bytes == size);
  return 0;
}
