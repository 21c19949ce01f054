/*
 * Reduces decoded commands to a map from table index to name and value, and builds the comparisons
 * and the digest on that map. Because the map is ordered by index, two sides can be walked in step
 * and equal settings hash in the same order, wherever their commands stood in the block. Leaving
 * out interface settings works either on the map or on the raw bytes.
 */
#include "backup/settings_compare.h"

#include "backup/sha256.h"

namespace kq::backup {

SettingValues ValuesOf(const std::vector<SettingCommand>& commands) {
  const std::span<const SettingRow> rows = SettingRows();
  SettingValues values;
  for (const SettingCommand& c : commands) {
    if (c.row == nullptr || c.row->nSetKind == 1) continue;
    // The index is a pointer difference, so c.row must point into the array behind SettingRows(),
    // as the decoder's rows do.
    values[static_cast<size_t>(c.row - rows.data())] = {c.name, c.value};
  }
  return values;
}

SettingValues ValuesOf(std::span<const uint8_t> block) {
  return ValuesOf(DecodeSettingsBlock(block).commands);
}

bool IsInterfaceSetting(const SettingRow& row) {
  if (row.nSetKind == 1 || row.szSetPrefix == nullptr || row.szSetParam == nullptr) return false;
  const std::vector<uint8_t> prefix = HexToBytes(row.szSetPrefix);
  const std::vector<uint8_t> param = HexToBytes(row.szSetParam);
  return prefix == std::vector<uint8_t>{0x1D, 0x28, 0x45} && param.size() == 2 &&
         param[0] == 0x0D;
}

SettingValues WithoutInterfaceSettings(SettingValues values) {
  const std::span<const SettingRow> rows = SettingRows();
  std::erase_if(values, [&](const auto& entry) { return IsInterfaceSetting(rows[entry.first]); });
  return values;
}

std::vector<uint8_t> WithoutInterfaceSettings(std::span<const uint8_t> block) {
  std::vector<uint8_t> out;
  out.reserve(block.size());
  size_t pos = 0;
  // Relies on the decoder giving commands in block order without overlap, so pos never moves
  // backwards.
  for (const SettingCommand& c : DecodeSettingsBlock(block).commands) {
    if (c.row == nullptr || !IsInterfaceSetting(*c.row)) continue;
    // The bytes before this command (other commands, unrecognised bytes) stay.
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos),
               block.begin() + static_cast<std::ptrdiff_t>(c.offset));
    pos = c.offset + c.length;
  }
  // The tail after the last command left out; if none was, this copies the whole block.
  out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos), block.end());
  return out;
}

std::vector<SettingDifference> CompareSettings(const SettingValues& left,
                                               const SettingValues& right) {
  std::vector<SettingDifference> differences;
  auto l = left.begin();
  auto r = right.begin();
  // Merges two sorted maps, advancing the side with the smaller index. With left {1, 3} and right
  // {3, 4}, 1 is reported as left only, 3 is compared, and 4 is reported as right only.
  while (l != left.end() || r != right.end()) {
    if (r == right.end() || (l != left.end() && l->first < r->first)) {
      differences.push_back({l->second.name, l->second.value, std::nullopt});
      ++l;
    } else if (l == left.end() || r->first < l->first) {
      differences.push_back({r->second.name, std::nullopt, r->second.value});
      ++r;
    } else {
      if (l->second.value != r->second.value) {
        differences.push_back({l->second.name, l->second.value, r->second.value});
      }
      ++l;
      ++r;
    }
  }
  return differences;
}

std::vector<SettingDifference> SettingsToChange(const SettingValues& held,
                                                const SettingValues& wanted) {
  std::vector<SettingDifference> changes;
  for (const auto& [index, setting] : wanted) {
    const auto it = held.find(index);
    if (it != held.end() && it->second.value != setting.value) {
      changes.push_back({setting.name, it->second.value, setting.value});
    }
  }
  return changes;
}

std::string SettingsDigest(const SettingValues& values) {
  Sha256 hash;
  for (const auto& [index, setting] : values) {
    hash.Update(setting.name);
    // The explicit length is needed, since a view made from the bare literal would end at the zero
    // byte and be empty. Without separators, "ab" + "c" and "a" + "bc" would hash alike.
    hash.Update(std::string_view("\0", 1));
    hash.Update(setting.value);
    hash.Update(std::string_view("\n", 1));
  }
  return DigestHex(hash.Finish());
}

}  // namespace kq::backup
