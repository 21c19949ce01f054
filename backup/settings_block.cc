/*
 * Walks a settings block from front to back and turns it into a list of commands with readable
 * values. At each position the forms of the table's rows are tried in table order and the first
 * match wins. A match moves the walk past the whole command, a miss past one byte. The forms are
 * built once, on first use, and shared by later calls.
 */
#include "backup/settings_block.h"

#include <algorithm>
#include <array>

namespace kq::backup {
namespace {

// A row's set command in bytes, ready for matching.
struct RowForm {
  const SettingRow* row;
  std::vector<uint8_t> prefix;  // the whole command for a fixed row
  std::vector<uint8_t> param;
  std::span<const uint8_t> clear;  // the clearing command of a user table, or empty
};

// The forms keep pointers to the table's rows, and decoded commands hand those pointers on, so the
// table must stay in place as long as either is used.
const std::vector<RowForm>& RowForms() {
  static const std::vector<RowForm> forms = [] {
    std::vector<RowForm> f;
    for (const SettingRow& row : SettingRows()) {
      RowForm form{&row, HexToBytes(row.szSetPrefix ? row.szSetPrefix : ""),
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

// The command of `form` at `pos`, if it is there.
bool Match(const RowForm& form, std::span<const uint8_t> block, size_t pos, SettingCommand* out) {
  const SettingRow& row = *form.row;
  if (row.nSetKind == 1) {
    if (!MatchesAt(block, pos, form.prefix)) return false;
    out->length = form.prefix.size();
    out->value.clear();
    return true;
  }
  // A row without a clearing command has an empty form here, which fails to match, so it goes on
  // to the prefix.
  if (MatchesAt(block, pos, form.clear)) {
    out->length = form.clear.size();
    out->value = "cleared";
    return true;
  }
  if (!MatchesAt(block, pos, form.prefix)) return false;
  const size_t length_at = pos + form.prefix.size();
  if (block.size() - length_at < 2) return false;
  const size_t length = block[length_at] | (block[length_at + 1] << 8);
  const size_t body_at = length_at + 2;
  // The length counts the parameter and the value together. The first test keeps the value size
  // below from wrapping, the second keeps the value inside the block. With a 3-byte prefix, length
  // 06 00 and a 2-byte parameter, the value has 4 bytes and the command 3 + 2 + 6 = 11.
  if (length < form.param.size() || block.size() - body_at < length) return false;
  if (!MatchesAt(block, body_at, form.param) && !form.param.empty()) return false;
  const std::span<const uint8_t> value =
      block.subspan(body_at + form.param.size(), length - form.param.size());
  out->length = body_at + length - pos;
  out->value = ValueText(row, value);
  return true;
}

}  // namespace

DecodedBlock DecodeSettingsBlock(std::span<const uint8_t> block) {
  DecodedBlock decoded;
  size_t pos = 0;
  while (pos < block.size()) {
    SettingCommand command;
    bool found = false;
    for (const RowForm& form : RowForms()) {
      if (Match(form, block, pos, &command)) {
        command.row = form.row;
        command.name = RowName(*form.row);
        command.offset = pos;
        found = true;
        break;
      }
    }
    if (found) {
      pos += command.length;
      decoded.commands.push_back(std::move(command));
    } else {
      // Moving on by a single byte lets a command that follows unknown bytes still be found.
      ++decoded.unrecognised_bytes;
      ++pos;
    }
  }
  return decoded;
}

}  // namespace kq::backup
