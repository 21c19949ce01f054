#include "backup/settings_block.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace kq::backup {
namespace {

// A row's set command in bytes, ready for matching.
struct RowForm {
  const SettingRow* row;
  std::string name;  // RowName(*row)
  std::vector<uint8_t> prefix;  // the whole command for a fixed row
  std::vector<uint8_t> param;
  std::span<const uint8_t> clear;  // the clearing command of a user table, or empty
};

const std::vector<RowForm>& RowForms() {
  static const std::vector<RowForm> forms = [] {
    std::vector<RowForm> f;
    for (const SettingRow& row : SettingRows()) {
      RowForm form{&row, RowName(row), HexToBytes(row.szSetPrefix ? row.szSetPrefix : ""),
                   HexToBytes(row.szSetParam ? row.szSetParam : ""), {}};
      if (row.nSetKind != 1 && row.nValueType == 4 && row.nValueCode == 1) {
        form.clear = kClearUserTable0;
      } else if (row.nSetKind != 1 && row.nValueType == 4 && row.nValueCode == 2) {
        form.clear = kClearUserTable1;
      }
      f.push_back(std::move(form));
    }
    return f;
  }();
  return forms;
}

bool MatchesAt(std::span<const uint8_t> block, size_t pos, std::span<const uint8_t> bytes) {
  // Needs pos <= block.size(), or the subtraction would wrap. Empty bytes never match; otherwise a
  // row without a clearing command would match everywhere with length 0 and the decoding loop
  // would stand still.
  if (bytes.empty() || block.size() - pos < bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), block.begin() + static_cast<long>(pos));
}

std::string Quoted(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (uint8_t b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x7E) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  out += '"';
  return out;
}

// The readable value of a row's value bytes. Bytes that do not have the
// shape the row's value code gives are shown as quoted text.
std::string ValueText(const SettingRow& row, std::span<const uint8_t> v) {
  if (row.nValueType == 5) {
    const bool switches =
        v.size() == 8 && std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == '0' || b == '1'; });
    return switches ? std::string(v.begin(), v.end()) : Quoted(v);
  }
  if (row.nValueType != 4) return Quoted(v);
  switch (row.nValueCode) {
    case 1:
      // Three bytes shown as text, then one as a number: 41 42 43 05 reads "ABC" 5.
      if (v.size() == 4) return Quoted(v.first(3)) + " " + std::to_string(v[3]);
      break;
    case 6:
    case 7:
      // Low byte first: 2C 01 gives 44 + 256 = 300.
      if (v.size() == 2) return std::to_string(v[0] | (v[1] << 8));
      break;
    case 16:
      if (v.size() == 9 && v[4] == 0x2C) return Quoted(v.first(4)) + " " + Quoted(v.subspan(5));
      break;
    default:
      break;
  }
  return Quoted(v);
}

// How the command of `form` at `pos` is framed, if it is there.
struct Frame {
  size_t length = 0;  // 0: not there
  bool cleared = false;
  size_t value_at = 0, value_length = 0;  // the value bytes, after the parameter
};

Frame FrameAt(const RowForm& form, std::span<const uint8_t> block, size_t pos) {
  const SettingRow& row = *form.row;
  if (row.nSetKind == 1) {
    return MatchesAt(block, pos, form.prefix) ? Frame{form.prefix.size()} : Frame{};
  }
  if (MatchesAt(block, pos, form.clear)) return Frame{form.clear.size(), true};
  if (!MatchesAt(block, pos, form.prefix)) return {};
  const size_t length_at = pos + form.prefix.size();
  if (block.size() - length_at < 2) return {};
  const size_t length = block[length_at] | (block[length_at + 1] << 8);
  const size_t body_at = length_at + 2;
  if (length < form.param.size() || block.size() - body_at < length) return {};
  if (!MatchesAt(block, body_at, form.param) && !form.param.empty()) return {};
  return Frame{body_at + length - pos, false, body_at + form.param.size(),
               length - form.param.size()};
}

// Every set command is a three-byte prefix, two length bytes and at least
// two parameter bytes (or, for a fixed row or a clearing command, at least
// seven bytes of its own), so bytes 5 and 6 of a command pick the few rows
// that can match where it starts. Trying only those, in table order, finds
// the same row as trying every row: a row left out could not have matched.
constexpr size_t kKeyAt = 5;

struct RowIndex {
  // The rows (positions in RowForms, in table order) for each value of
  // bytes 5 and 6; rows whose command fixes no such bytes are in every list.
  std::vector<std::vector<uint16_t>> lists;
  std::vector<uint16_t> list_of_key;  // 65536 entries; 0 is the list of keyless rows
  std::span<const uint16_t> Candidates(std::span<const uint8_t> block, size_t pos) const {
    if (block.size() - pos < kKeyAt + 2) return lists[0];
    return lists[list_of_key[block[pos + kKeyAt] << 8 | block[pos + kKeyAt + 1]]];
  }
};

// The values bytes 5 and 6 take in each command `form` matches; none when
// its commands do not fix them.
std::vector<uint16_t> KeysOf(const RowForm& form) {
  std::vector<uint16_t> keys;
  auto key_of = [&](std::span<const uint8_t> command) {
    if (command.size() < kKeyAt + 2) return false;
    keys.push_back(static_cast<uint16_t>(command[kKeyAt] << 8 | command[kKeyAt + 1]));
    return true;
  };
  if (form.row->nSetKind == 1) {
    if (!key_of(form.prefix)) return {};
    return keys;
  }
  if (!form.clear.empty() && !key_of(form.clear)) return {};
  if (form.prefix.size() + 2 != kKeyAt || form.param.size() < 2) return {};
  keys.push_back(static_cast<uint16_t>(form.param[0] << 8 | form.param[1]));
  return keys;
}

const RowIndex& Index() {
  static const RowIndex index = [] {
    const std::vector<RowForm>& forms = RowForms();
    std::vector<std::vector<uint16_t>> keys(forms.size());
    std::vector<uint16_t> keyless;
    for (size_t r = 0; r < forms.size(); ++r) {
      keys[r] = KeysOf(forms[r]);
      if (keys[r].empty()) keyless.push_back(static_cast<uint16_t>(r));
    }
    RowIndex built;
    built.lists.push_back(keyless);
    built.list_of_key.assign(65536, 0);
    for (size_t r = 0; r < forms.size(); ++r) {
      for (const uint16_t key : keys[r]) {
        if (built.list_of_key[key] == 0) {
          built.list_of_key[key] = static_cast<uint16_t>(built.lists.size());
          built.lists.push_back({});
        }
      }
    }
    // Each key's rows and the keyless ones, merged in table order.
    for (size_t r = 0; r < forms.size(); ++r) {
      if (keys[r].empty()) {
        for (size_t l = 1; l < built.lists.size(); ++l) {
          built.lists[l].push_back(static_cast<uint16_t>(r));
        }
        continue;
      }
      for (const uint16_t key : keys[r]) {
        std::vector<uint16_t>& list = built.lists[built.list_of_key[key]];
        if (list.empty() || list.back() != r) list.push_back(static_cast<uint16_t>(r));
      }
    }
    return built;
  }();
  return index;
}

// Walks the block's commands in order: `command(form, pos, frame)` for each,
// `skipped()` for each byte that starts none.
template <typename Command, typename Skipped>
void Walk(std::span<const uint8_t> block, Command command, Skipped skipped) {
  const RowIndex& index = Index();
  size_t pos = 0;
  while (pos < block.size()) {
    const RowForm* found = nullptr;
    Frame frame;
    for (const uint16_t r : index.Candidates(block, pos)) {
      frame = FrameAt(RowForms()[r], block, pos);
      if (frame.length != 0) {
        found = &RowForms()[r];
        break;
      }
    }
    if (found == nullptr) {
      skipped();
      ++pos;
      continue;
    }
    command(*found, pos, frame);
    pos += frame.length;
  }
}

}  // namespace

DecodedBlock DecodeSettingsBlock(std::span<const uint8_t> block) {
  DecodedBlock decoded;
  Walk(
      block,
      [&](const RowForm& form, size_t pos, const Frame& frame) {
        SettingCommand command;
        command.row = form.row;
        command.name = form.name;
        command.offset = pos;
        command.length = frame.length;
        if (frame.cleared) {
          command.value = "cleared";
        } else if (form.row->nSetKind != 1) {
          command.value = ValueText(*form.row, block.subspan(frame.value_at, frame.value_length));
        }
        decoded.commands.push_back(std::move(command));
      },
      [&] { ++decoded.unrecognised_bytes; });
  return decoded;
}

bool EndsSettingMode(const DecodedBlock& decoded, size_t block_size) {
  if (decoded.commands.empty()) return false;
  const SettingCommand& last = decoded.commands.back();
  return last.row == &SettingRows().back() && last.offset + last.length == block_size;
}

bool EndsSettingMode(std::span<const uint8_t> block) {
  // The framing alone decides; the values are not read.
  const SettingRow* last_row = nullptr;
  size_t last_end = 0;
  Walk(
      block,
      [&](const RowForm& form, size_t pos, const Frame& frame) {
        last_row = form.row;
        last_end = pos + frame.length;
      },
      [] {});
  return last_row == &SettingRows().back() && last_end == block.size();
}

}  // namespace kq::backup
