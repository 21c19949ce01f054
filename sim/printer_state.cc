// Factory values of a simulated KQ-v42 printer:
//
//   user table 0, user table 1     empty
//   user values 30, 40, 41         "0", "0", "0"
//   memory switches (every nn)     "00000000"
//   customised values              03: 1, 05: 0, 06: 2, 08: 0, 09: 1, 0C: 0,
//                                  0D: 0, 14: 100, 15: 100, 16: 100,
//                                  64..69: 0, 6F: 0, 70: 0, 75: 3,
//                                  77..7E: 0
//   interface text 31              "KQ-v42"
//   interface text 41              "kq-v42"
//   interface text 49              "A"
//   interface values 52..58        "0"
//   interface texts 5C             "0000", "0000"
//   digit setting 01               "0"
//   extended values 01, 06         0, 0
//   firmware version               "1.00"
//   serial number                  "KQ42-0000000"
//   printer information            "80mm thermal"
//   model name                     "KQ-v42"
//   optional functions 0E 5C, 62 06 supported
//   graphics, bit images           none
//
// The state file is JSON with exactly these members (one-byte values are
// one-character strings, byte strings are upper-case hexadecimal):
//   model_name, firmware_version, serial_number, printer_information,
//   optional_functions {"0E5C": bool, "6206": bool},
//   user_table_0 (null or {"chars": "ABC", "number": 0..255}),
//   user_table_1 (null or "ABC"),
//   user_values {"30", "40", "41"}, memory_switches {"01", ...},
//   customised_values {"03": n, ...}, interface_text_31, interface_text_41,
//   interface_text_49, interface_values {"52".."58"},
//   interface_texts_5c ["abcd", "efgh"], digit_setting,
//   extended_values {"01": n, "06": n},
//   graphics {"KKKK" (key code): "hex"}, bit_images "hex".
#include "sim/printer_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::sim {
namespace {

using Json = nlohmann::ordered_json;

// Always gives two upper-case digits, high half first: 0x5C becomes "5C" and 0x06 becomes "06".
// ToJson names its coded members with this and ReadState looks them up with it, so a change of
// case or width here would make saved state files unreadable.
std::string Hex2(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) out += Hex2(b);
  return out;
}

// Takes both cases although Hex2 writes upper case only, so hexadecimal typed by hand also loads.
// The result is 0..15, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns pairs of digits into bytes, so "1B40" gives 1B and 40, and an empty text gives no bytes
// and true. An odd length fails before `out` is touched; a bad digit fails part-way and leaves the
// bytes before it in `out`, so callers must not use `out` after false.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool IsSwitchText(const std::string& s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '1'; });
}

bool IsDigitChar(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsIdentityText(const std::string& s) {
  return !s.empty() && s.size() <= kMaxIdentityText && IsPrintableText(s);
}

// Deterministic generator for seeded states (splitmix64).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The stored state only moves on by a fixed odd step, and the mixing works on the copy `z`. The
  // sums and products are meant to wrap at 64 bits. The same seed therefore gives the same
  // sequence on every platform.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in lo..hi.
  uint32_t Range(uint32_t lo, uint32_t hi) {
    // The width is worked out in 64 bits so that the full range 0..0xFFFFFFFF gives 2^32 and not a
    // division by zero. For 0x20..0x7E the divisor is 95, so the result runs from 0x20 to 0x20 +
    // 94. `lo` must not be above `hi`.
    return lo + static_cast<uint32_t>(Next() % (static_cast<uint64_t>(hi) - lo + 1));
  }
  // A number in lo..hi other than `not_this`.
  uint32_t RangeExcept(uint32_t lo, uint32_t hi, uint32_t not_this) {
    // Draws again until the value differs, so the range must hold at least one other number or the
    // loop never ends. Each repeat uses up a draw and so shifts the values that follow it.
    for (;;) {
      const uint32_t v = Range(lo, hi);
      if (v != not_this) return v;
    }
  }
  uint8_t Char() { return static_cast<uint8_t>(Range(0x20, 0x7E)); }
  uint8_t CharExcept(uint8_t not_this) {
    return static_cast<uint8_t>(RangeExcept(0x20, 0x7E, not_this));
  }
  std::string Text(size_t min, size_t max) {
    // The length is drawn first and then one draw is made per character. Changing that order would
    // change the texts that a given seed produces.
    std::string s(Range(static_cast<uint32_t>(min), static_cast<uint32_t>(max)), ' ');
    for (char& c : s) c = static_cast<char>(Char());
    return s;
  }
  std::string TextExcept(size_t min, size_t max, const std::string& not_this) {
    // A repeat draws a new length as well as new characters. The limits must allow some text other
    // than `not_this`.
    for (;;) {
      std::string s = Text(min, max);
      if (s != not_this) return s;
    }
  }

 private:
  uint64_t state_;
};

// The quotes make leading, trailing and lone spaces visible in the setting lines. A quote inside
// the text is not escaped, so the result is for reading, not for parsing back.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string QuotedChar(uint8_t c) { return Quoted(std::string(1, static_cast<char>(c))); }

// --- JSON reading with one-line errors -----------------------------------

struct Reader {
  // Empty until the first failure; FromJson hands it on as the reason.
  std::string error;

  // Keeps the first reason and ignores later ones, so a general message added further out cannot
  // hide the precise one. It returns false in every case so that a check can fail with a single
  // return statement.
  bool Fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }

  // `object` must be an object with exactly the names in `names`.
  bool ExactMembers(const Json& object, const std::vector<std::string>& names,
                    const std::string& where) {
    // Once this check has passed, looking up any of the listed names with at() cannot throw, which
    // the code in ReadState relies on. Missing names are reported before unknown ones, so a
    // misspelt member shows up first as the missing correct name.
    if (!object.is_object()) return Fail(where + ": not an object");
    for (const std::string& name : names) {
      if (!object.contains(name)) return Fail(where + ": missing \"" + name + "\"");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::find(names.begin(), names.end(), it.key()) == names.end()) {
        return Fail(where + ": unknown member \"" + it.key() + "\"");
      }
    }
    return true;
  }

  bool String(const Json& j, const std::string& where, std::string* out) {
    if (!j.is_string()) return Fail(where + ": not a string");
    *out = j.get<std::string>();
    return true;
  }

  // Lengths are counted in bytes. A character outside ASCII takes several bytes in JSON text and
  // is refused by the range check even when the length fits. `out` is filled before the checks, so
  // after a failure it holds the refused text.
  bool Text(const Json& j, const std::string& where, size_t min, size_t max, std::string* out) {
    if (!String(j, where, out)) return false;
    if (out->size() < min || out->size() > max) {
      return Fail(where + ": needs " + std::to_string(min) + ".." + std::to_string(max) +
                  " characters");
    }
    if (!IsPrintableText(*out)) return Fail(where + ": characters must lie in 20..7E");
    return true;
  }

  bool Char(const Json& j, const std::string& where, uint8_t* out) {
    std::string s;
    // The limits 1..1 guarantee that s[0] exists, so an empty string is reported as an error and
    // never read.
    if (!Text(j, where, 1, 1, &s)) return false;
    *out = static_cast<uint8_t>(s[0]);
    return true;
  }

  bool Number(const Json& j, const std::string& where, uint32_t max, uint32_t* out) {
    // A number written with a fraction or exponent, such as 3.0, is a floating-point value to the
    // JSON library and is refused even when it is whole.
    if (!j.is_number_integer()) return Fail(where + ": not an integer");
    // The library keeps non-negative parsed integers as unsigned and negative ones as signed, so
    // the two kinds are read separately. The comparison is made in 64 bits before narrowing;
    // otherwise 4294967296 would be cut to 0 and pass.
    if (j.is_number_unsigned()) {
      const uint64_t v = j.get<uint64_t>();
      if (v > max) return Fail(where + ": out of range 0.." + std::to_string(max));
      *out = static_cast<uint32_t>(v);
      return true;
    }
    const int64_t v = j.get<int64_t>();
    // The sign is tested first, because a negative number converted to unsigned would turn into a
    // huge one.
    if (v < 0 || static_cast<uint64_t>(v) > max) {
      return Fail(where + ": out of range 0.." + std::to_string(max));
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }

  bool Bool(const Json& j, const std::string& where, bool* out) {
    if (!j.is_boolean()) return Fail(where + ": not true or false");
    *out = j.get<bool>();
    return true;
  }

  bool Bytes(const Json& j, const std::string& where, std::vector<uint8_t>* out) {
    std::string s;
    if (!String(j, where, &s)) return false;
    if (!ParseHex(s, out)) return Fail(where + ": not hexadecimal bytes");
    return true;
  }
};

// Gives the member names for ExactMembers in the same spelling that the later lookups with Hex2
// use, so the code arrays remain the one list of what a state file must contain.
template <size_t N>
std::vector<std::string> CodeNames(const std::array<uint8_t, N>& codes) {
  std::vector<std::string> names;
  for (uint8_t c : codes) names.push_back(Hex2(c));
  return names;
}

// Works through the file member by member and stops at the first problem, leaving the reason in
// `r`. The state is built in a local object, so a half-read state never reaches the caller. Each
// object's names are checked before its values are looked up.
std::optional<PrinterState> ReadState(const Json& j, Reader& r) {
  PrinterState s;
  // These must be the names that ToJson writes. A member added on one side only makes every newly
  // saved file fail to load, as unknown or as missing.
  const std::vector<std::string> top = {
      "model_name",        "firmware_version",  "serial_number",     "printer_information",
      "optional_functions", "user_table_0",     "user_table_1",      "user_values",
      "memory_switches",   "customised_values", "interface_text_31", "interface_text_41",
      "interface_text_49", "interface_values",  "interface_texts_5c", "digit_setting",
      "extended_values",   "graphics",          "bit_images"};
  if (!r.ExactMembers(j, top, "state")) return std::nullopt;

  if (!r.Text(j.at("model_name"), "model_name", 1, kMaxIdentityText, &s.model_name) ||
      !r.Text(j.at("firmware_version"), "firmware_version", 1, kMaxIdentityText,
              &s.firmware_version) ||
      !r.Text(j.at("serial_number"), "serial_number", 1, kMaxIdentityText, &s.serial_number) ||
      !r.Text(j.at("printer_information"), "printer_information", 1, kMaxIdentityText,
              &s.printer_information)) {
    return std::nullopt;
  }

  // The two flags do not change what the rest of the file needs: the interface texts 5C and
  // extended value 06 must be present even when their function is not supported.
  const Json& optional = j.at("optional_functions");
  if (!r.ExactMembers(optional, {"0E5C", "6206"}, "optional_functions") ||
      !r.Bool(optional.at("0E5C"), "optional_functions.0E5C", &s.supports_0e5c) ||
      !r.Bool(optional.at("6206"), "optional_functions.6206", &s.supports_6206)) {
    return std::nullopt;
  }

  const Json& t0 = j.at("user_table_0");
  // Null stands for an empty table and leaves the optional unset. The member itself must still be
  // there, since the check of the top level names asks for it.
  if (!t0.is_null()) {
    PrinterState::UserTable0 table;
    uint32_t number = 0;
    if (!r.ExactMembers(t0, {"chars", "number"}, "user_table_0") ||
        !r.Text(t0.at("chars"), "user_table_0.chars", 3, 3, &table.chars) ||
        !r.Number(t0.at("number"), "user_table_0.number", 255, &number)) {
      return std::nullopt;
    }
    // Number delivers 32 bits, but the limit of 255 passed above means that nothing is lost here.
    table.number = static_cast<uint8_t>(number);
    s.user_table0 = table;
  }
  const Json& t1 = j.at("user_table_1");
  if (!t1.is_null()) {
    std::string chars;
    if (!r.Text(t1, "user_table_1", 3, 3, &chars)) return std::nullopt;
    s.user_table1 = chars;
  }

  const Json& user_values = j.at("user_values");
  if (!r.ExactMembers(user_values, CodeNames(kUserValueCodes), "user_values")) return std::nullopt;
  // Looping over the code array creates one map entry per code, which is the complete set that
  // ValidateState asks for. The coded settings below are read in the same way.
  for (uint8_t nn : kUserValueCodes) {
    if (!r.Char(user_values.at(Hex2(nn)), "user_values." + Hex2(nn), &s.user_values[nn])) {
      return std::nullopt;
    }
  }

  const Json& switches = j.at("memory_switches");
  if (!r.ExactMembers(switches, CodeNames(kMemorySwitchCodes), "memory_switches")) {
    return std::nullopt;
  }
  for (uint8_t nn : kMemorySwitchCodes) {
    std::string v;
    const std::string where = "memory_switches." + Hex2(nn);
    if (!r.String(switches.at(Hex2(nn)), where, &v)) return std::nullopt;
    if (!IsSwitchText(v)) {
      r.Fail(where + ": needs eight characters 0 or 1");
      return std::nullopt;
    }
    s.memory_switches[nn] = v;
  }

  const Json& custom = j.at("customised_values");
  if (!r.ExactMembers(custom, CodeNames(kCustomisedValueCodes), "customised_values")) {
    return std::nullopt;
  }
  for (uint8_t nn : kCustomisedValueCodes) {
    uint32_t v = 0;
    // The upper limit depends on the code, so the same number can be accepted for one customised
    // value and refused for another.
    if (!r.Number(custom.at(Hex2(nn)), "customised_values." + Hex2(nn), MaxCustomisedValue(nn), &v)) {
      return std::nullopt;
    }
    s.customised_values[nn] = static_cast<uint16_t>(v);
  }

  if (!r.Text(j.at("interface_text_31"), "interface_text_31", 0, kMaxInterfaceText31,
              &s.interface_text31) ||
      !r.Text(j.at("interface_text_41"), "interface_text_41", 0, kMaxInterfaceText41,
              &s.interface_text41) ||
      !r.Char(j.at("interface_text_49"), "interface_text_49", &s.interface_char49)) {
    return std::nullopt;
  }

  const Json& ivalues = j.at("interface_values");
  if (!r.ExactMembers(ivalues, CodeNames(kInterfaceValueCodes), "interface_values")) {
    return std::nullopt;
  }
  for (uint8_t nn : kInterfaceValueCodes) {
    if (!r.Char(ivalues.at(Hex2(nn)), "interface_values." + Hex2(nn), &s.interface_values[nn])) {
      return std::nullopt;
    }
  }

  const Json& texts5c = j.at("interface_texts_5c");
  // The count is checked before the two elements are read, so a short array gives this message
  // instead of an exception, and extra elements are not silently dropped.
  if (!texts5c.is_array() || texts5c.size() != 2) {
    r.Fail("interface_texts_5c: needs an array of two texts");
    return std::nullopt;
  }
  if (!r.Text(texts5c.at(0), "interface_texts_5c[0]", 4, 4, &s.interface_text5c_a) ||
      !r.Text(texts5c.at(1), "interface_texts_5c[1]", 4, 4, &s.interface_text5c_b)) {
    return std::nullopt;
  }

  if (!r.Char(j.at("digit_setting"), "digit_setting", &s.digit_setting)) return std::nullopt;
  if (!IsDigitChar(s.digit_setting)) {
    r.Fail("digit_setting: needs a digit 0..9");
    return std::nullopt;
  }

  const Json& extended = j.at("extended_values");
  if (!r.ExactMembers(extended, CodeNames(kExtendedValueCodes), "extended_values")) {
    return std::nullopt;
  }
  for (uint8_t nn : kExtendedValueCodes) {
    uint32_t v = 0;
    if (!r.Number(extended.at(Hex2(nn)), "extended_values." + Hex2(nn), 0xFFFF, &v)) {
      return std::nullopt;
    }
    s.extended_values[nn] = static_cast<uint16_t>(v);
  }

  const Json& graphics = j.at("graphics");
  // Unlike the other objects, this one has no fixed list of names: each member is one stored
  // graphic under its own key code, and an empty object means none.
  if (!graphics.is_object()) {
    r.Fail("graphics: not an object");
    return std::nullopt;
  }
  for (auto it = graphics.begin(); it != graphics.end(); ++it) {
    std::vector<uint8_t> key;
    const std::string where = "graphics." + it.key();
    // Four characters that parse as hexadecimal give exactly two bytes, which makes key[0] and
    // key[1] below valid.
    if (it.key().size() != 4 || !ParseHex(it.key(), &key)) {
      r.Fail(where + ": key code must be four hexadecimal digits");
      return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!r.Bytes(it.value(), where, &bytes)) return std::nullopt;
    // The first byte is the high half: "4B31" gives 75 * 256 + 49 = 19249. Two names that differ
    // only in letter case give the same key, and the later one replaces the earlier.
    s.graphics[static_cast<uint16_t>(key[0] * 256 + key[1])] = std::move(bytes);
  }
  if (!r.Bytes(j.at("bit_images"), "bit_images", &s.bit_images)) return std::nullopt;

  // The common check runs last, so that a state from a file obeys the same rules as one built in
  // code, also when a rule is added only to ValidateState.
  const std::string invalid = ValidateState(s);
  if (!invalid.empty()) {
    r.Fail(invalid);
    return std::nullopt;
  }
  return s;
}

// Equal sizes together with every code being found mean that the map has no extra entry. This
// holds as long as the code array names no code twice.
template <typename Map>
bool HasExactly(const Map& map, const auto& codes) {
  if (map.size() != codes.size()) return false;
  return std::all_of(codes.begin(), codes.end(), [&](uint8_t c) { return map.count(c) == 1; });
}

}  // namespace

// True for an empty text, so callers that need content must check the length themselves.
bool IsPrintableText(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsPrintable(static_cast<uint8_t>(c)); });
}

// The single place for this limit: ReadState, ValidateState and SeededState all ask here, so
// loaded, checked and generated values agree.
uint16_t MaxCustomisedValue(uint8_t nn) {
  return (nn == 0x6F || nn == 0x70) ? kMaxSmallCustomisedValue : 0xFFFF;
}

// Both user tables, the graphics and the bit images are not set here and so stay empty. Every code
// in the arrays gets an entry, because ValidateState refuses a state in which one is missing.
PrinterState FactoryState() {
  PrinterState s;
  for (uint8_t nn : kUserValueCodes) s.user_values[nn] = '0';
  for (uint8_t nn : kMemorySwitchCodes) s.memory_switches[nn] = "00000000";
  // Zero goes in for all codes first and the exceptions follow. A code used below must also be in
  // kCustomisedValueCodes; otherwise the assignment would add an extra entry and the state would
  // no longer validate.
  for (uint8_t nn : kCustomisedValueCodes) s.customised_values[nn] = 0;
  s.customised_values[0x03] = 1;
  s.customised_values[0x06] = 2;
  s.customised_values[0x09] = 1;
  s.customised_values[0x14] = 100;
  s.customised_values[0x15] = 100;
  s.customised_values[0x16] = 100;
  s.customised_values[0x75] = 3;
  s.interface_text31 = "KQ-v42";
  s.interface_text41 = "kq-v42";
  s.interface_char49 = 'A';
  for (uint8_t nn : kInterfaceValueCodes) s.interface_values[nn] = '0';
  s.interface_text5c_a = "0000";
  s.interface_text5c_b = "0000";
  s.digit_setting = '0';
  for (uint8_t nn : kExtendedValueCodes) s.extended_values[nn] = 0;
  s.firmware_version = "1.00";
  s.serial_number = "KQ42-0000000";
  s.printer_information = "80mm thermal";
  s.model_name = "KQ-v42";
  s.supports_0e5c = true;
  s.supports_6206 = true;
  return s;
}

// Builds a repeatable test state in which each setting that is drawn differs from its factory
// value, so a setting that is not copied or restored shows up in a comparison. Model name,
// firmware version, printer information and the optional functions keep their factory values. The
// values depend on the order of the draws: a new draw placed in the middle changes everything
// after it for the same seed.
PrinterState SeededState(uint64_t seed) {
  const PrinterState f = FactoryState();
  PrinterState s = f;
  Random r(seed);
  PrinterState::UserTable0 t0;
  t0.chars = r.Text(3, 3);
  t0.number = static_cast<uint8_t>(r.Range(0, 255));
  s.user_table0 = t0;
  s.user_table1 = r.Text(3, 3);
  for (uint8_t nn : kUserValueCodes) s.user_values[nn] = r.CharExcept(f.user_values.at(nn));
  for (uint8_t nn : kMemorySwitchCodes) {
    const std::string& factory = f.memory_switches.at(nn);
    std::string v;
    // One factory pattern out of 256 is excluded, so a second round is rarely needed.
    do {
      const uint32_t bits = r.Range(0, 255);
      v.clear();
      // Bit 7 becomes the leftmost character: 165, which is A5, gives "10100101".
      for (int k = 7; k >= 0; --k) v += ((bits >> k) & 1) ? '1' : '0';
    } while (v == factory);
    s.memory_switches[nn] = v;
  }
  for (uint8_t nn : kCustomisedValueCodes) {
    s.customised_values[nn] = static_cast<uint16_t>(
        r.RangeExcept(0, MaxCustomisedValue(nn), f.customised_values.at(nn)));
  }
  // The shortest length is 1, so a seeded text is never empty although the setting itself may be.
  s.interface_text31 = r.TextExcept(1, kMaxInterfaceText31, f.interface_text31);
  s.interface_text41 = r.TextExcept(1, kMaxInterfaceText41, f.interface_text41);
  s.interface_char49 = r.CharExcept(f.interface_char49);
  for (uint8_t nn : kInterfaceValueCodes) {
    s.interface_values[nn] = r.CharExcept(f.interface_values.at(nn));
  }
  s.interface_text5c_a = r.TextExcept(4, 4, f.interface_text5c_a);
  s.interface_text5c_b = r.TextExcept(4, 4, f.interface_text5c_b);
  // The range is given in character codes, 48..57, because the setting is stored as the digit's
  // character and not as its number.
  s.digit_setting = static_cast<uint8_t>(r.RangeExcept('0', '9', f.digit_setting));
  for (uint8_t nn : kExtendedValueCodes) {
    s.extended_values[nn] =
        static_cast<uint16_t>(r.RangeExcept(0, 0xFFFF, f.extended_values.at(nn)));
  }
  char serial[32];
  // The remainder keeps the number to seven digits, so the text is always 13 characters long and
  // fits the buffer. Seed 42 gives "KQ42-S0000042", and so does seed 10000042. The S keeps it
  // apart from the factory serial number.
  std::snprintf(serial, sizeof serial, "KQ42-S%07u", static_cast<unsigned>(seed % 10000000u));
  s.serial_number = serial;
  return s;
}

// Returns the first problem found, or an empty text when the state is valid. Messages start with
// the member name used in the state file, so they can be shown as they are when a file is refused.
// Graphics and bit images are not examined.
std::string ValidateState(const PrinterState& s) {
  if (!IsIdentityText(s.model_name)) return "model_name: needs 1..27 characters 20..7E";
  if (!IsIdentityText(s.firmware_version)) return "firmware_version: needs 1..27 characters 20..7E";
  if (!IsIdentityText(s.serial_number)) return "serial_number: needs 1..27 characters 20..7E";
  if (!IsIdentityText(s.printer_information)) {
    return "printer_information: needs 1..27 characters 20..7E";
  }
  if (s.user_table0 && (s.user_table0->chars.size() != 3 || !IsPrintableText(s.user_table0->chars))) {
    return "user_table_0: needs three characters 20..7E";
  }
  if (s.user_table1 && (s.user_table1->size() != 3 || !IsPrintableText(*s.user_table1))) {
    return "user_table_1: needs three characters 20..7E";
  }
  // The set of codes is checked before the values, here and for the other maps, so the loop after
  // it only has to look at values.
  if (!HasExactly(s.user_values, kUserValueCodes)) return "user_values: needs 30, 40 and 41";
  for (const auto& [nn, v] : s.user_values) {
    if (!IsPrintable(v)) return "user_values." + Hex2(nn) + ": must lie in 20..7E";
  }
  if (!HasExactly(s.memory_switches, kMemorySwitchCodes)) {
    return "memory_switches: needs exactly the printer's switches";
  }
  for (const auto& [nn, v] : s.memory_switches) {
    if (!IsSwitchText(v)) return "memory_switches." + Hex2(nn) + ": needs eight characters 0 or 1";
  }
  if (!HasExactly(s.customised_values, kCustomisedValueCodes)) {
    return "customised_values: needs exactly the printer's values";
  }
  for (const auto& [nn, v] : s.customised_values) {
    // For codes other than 6F and 70 the limit is the largest value that 16 bits hold, so only
    // those two can fail here.
    if (v > MaxCustomisedValue(nn)) return "customised_values." + Hex2(nn) + ": out of range";
  }
  if (s.interface_text31.size() > kMaxInterfaceText31 || !IsPrintableText(s.interface_text31)) {
    return "interface_text_31: needs 0..20 characters 20..7E";
  }
  if (s.interface_text41.size() > kMaxInterfaceText41 || !IsPrintableText(s.interface_text41)) {
    return "interface_text_41: needs 0..60 characters 20..7E";
  }
  if (!IsPrintable(s.interface_char49)) return "interface_text_49: must lie in 20..7E";
  if (!HasExactly(s.interface_values, kInterfaceValueCodes)) {
    return "interface_values: needs 52..58";
  }
  for (const auto& [nn, v] : s.interface_values) {
    if (!IsPrintable(v)) return "interface_values." + Hex2(nn) + ": must lie in 20..7E";
  }
  if (s.interface_text5c_a.size() != 4 || !IsPrintableText(s.interface_text5c_a) ||
      s.interface_text5c_b.size() != 4 || !IsPrintableText(s.interface_text5c_b)) {
    return "interface_texts_5c: needs two texts of four characters 20..7E";
  }
  if (!IsDigitChar(s.digit_setting)) return "digit_setting: needs a digit 0..9";
  if (!HasExactly(s.extended_values, kExtendedValueCodes)) return "extended_values: needs 01 and 06";
  return {};
}

// Expects a state that passes ValidateState and does not check it: the JSON library throws when a
// text is not valid UTF-8. Members come out in the order they are assigned here and map entries in
// order of their code, so equal states give identical files.
std::string ToJson(const PrinterState& s) {
  Json j;
  j["model_name"] = s.model_name;
  j["firmware_version"] = s.firmware_version;
  j["serial_number"] = s.serial_number;
  j["printer_information"] = s.printer_information;
  j["optional_functions"] = {{"0E5C", s.supports_0e5c}, {"6206", s.supports_6206}};
  if (s.user_table0) {
    j["user_table_0"] = {{"chars", s.user_table0->chars}, {"number", s.user_table0->number}};
  } else {
    // An empty table is written as null and not left out, because ReadState requires the member.
    j["user_table_0"] = nullptr;
  }
  if (s.user_table1) {
    j["user_table_1"] = *s.user_table1;
  } else {
    j["user_table_1"] = nullptr;
  }
  // Each value is wrapped in a one-character string; a bare byte would be written as a number,
  // which Reader::Char refuses.
  auto chars = [](const std::map<uint8_t, uint8_t>& m) {
    Json o = Json::object();
    for (const auto& [nn, v] : m) o[Hex2(nn)] = std::string(1, static_cast<char>(v));
    return o;
  };
  auto numbers = [](const std::map<uint8_t, uint16_t>& m) {
    Json o = Json::object();
    for (const auto& [nn, v] : m) o[Hex2(nn)] = v;
    return o;
  };
  j["user_values"] = chars(s.user_values);
  Json switches = Json::object();
  for (const auto& [nn, v] : s.memory_switches) switches[Hex2(nn)] = v;
  j["memory_switches"] = switches;
  j["customised_values"] = numbers(s.customised_values);
  j["interface_text_31"] = s.interface_text31;
  j["interface_text_41"] = s.interface_text41;
  j["interface_text_49"] = std::string(1, static_cast<char>(s.interface_char49));
  j["interface_values"] = chars(s.interface_values);
  j["interface_texts_5c"] = Json::array({s.interface_text5c_a, s.interface_text5c_b});
  j["digit_setting"] = std::string(1, static_cast<char>(s.digit_setting));
  j["extended_values"] = numbers(s.extended_values);
  // Starting from an explicit object makes a printer without graphics write {} and not null, which
  // ReadState would refuse.
  Json graphics = Json::object();
  for (const auto& [key, bytes] : s.graphics) {
    // High byte first, the reverse of the calculation in ReadState: key 19249 is 4B31.
    graphics[Hex2(static_cast<uint8_t>(key >> 8)) + Hex2(static_cast<uint8_t>(key & 0xFF))] =
        HexBytes(bytes);
  }
  j["graphics"] = graphics;
  j["bit_images"] = HexBytes(s.bit_images);
  // Texts hold only 20..7E, so the output is plain ASCII.
  return j.dump(2) + "\n";
}

std::optional<PrinterState> FromJson(const std::string& json, std::string* error) {
  // With exceptions off, a syntax error yields a discarded value, which is tested next.
  Json j = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    if (error != nullptr) *error = "not valid JSON";
    return std::nullopt;
  }
  Reader r;
  std::optional<PrinterState> state;
  // The checks in ReadState report expected mistakes through `r`. This catches what the JSON
  // library or the standard library may still throw, so that bad input ends as an error text and
  // not as an exception in the caller.
  try {
    state = ReadState(j, r);
  } catch (const std::exception& e) {
    r.Fail(std::string("invalid state: ") + e.what());
    state.reset();
  }
  // `error` may be null and is written only on failure, so callers should judge by the returned
  // optional and not by the text.
  if (!state && error != nullptr) *error = r.error.empty() ? "invalid state" : r.error;
  return state;
}

// Both kinds of failure name the file: one when it cannot be read, one when its content is
// refused, for example the path followed by "graphics: not an object".
std::optional<PrinterState> LoadState(const std::wstring& path, std::string* error) {
  std::string bytes;
  const std::string name = platform::WideToUtf8(path);
  if (!platform::ReadWholeFile(path, &bytes)) {
    if (error != nullptr) {
      *error = "cannot read " + name + ": " + platform::LastErrorText();
    }
    return std::nullopt;
  }
  std::string reason;
  std::optional<PrinterState> state = FromJson(bytes, &reason);
  if (!state && error != nullptr) *error = name + ": " + reason;
  return state;
}

bool SaveState(const std::wstring& path, const PrinterState& state, std::string* error) {
  // The whole text is built before the write begins, so an exception from ToJson leaves the file
  // as it was. The state is not validated here; an invalid one could be saved and then refused by
  // LoadState.
  if (!platform::WriteFileAtomically(path, ToJson(state))) {
    if (error != nullptr) {
      *error = "cannot write " + platform::WideToUtf8(path) + ": " + platform::LastErrorText();
    }
    return false;
  }
  return true;
}

namespace {

// The number and order of lines depend only on the code arrays and the two flags, never on the
// values: an empty table still gets its line. DiffSettings relies on this to compare by position.
// Identity texts, graphics and bit images are not listed.
std::vector<std::pair<std::string, std::string>> Lines(const PrinterState& s, bool with_0e5c,
                                                        bool with_6206) {
  std::vector<std::pair<std::string, std::string>> lines;
  // A code missing from the map gives zero or an empty text where map.at would throw, so this also
  // works on a state that was not validated.
  auto at = [](const auto& map, uint8_t nn) {
    auto it = map.find(nn);
    return it == map.end() ? decltype(it->second){} : it->second;
  };
  lines.emplace_back("user table 0", s.user_table0 ? Quoted(s.user_table0->chars) + " " +
                                                         std::to_string(s.user_table0->number)
                                                   : "(empty)");
  lines.emplace_back("user table 1", s.user_table1 ? Quoted(*s.user_table1) : "(empty)");
  for (uint8_t nn : kUserValueCodes) {
    lines.emplace_back("user value " + Hex2(nn), QuotedChar(at(s.user_values, nn)));
  }
  for (uint8_t nn : kMemorySwitchCodes) {
    lines.emplace_back("memory switch " + Hex2(nn), at(s.memory_switches, nn));
  }
  for (uint8_t nn : kCustomisedValueCodes) {
    lines.emplace_back("customised value " + Hex2(nn), std::to_string(at(s.customised_values, nn)));
  }
  lines.emplace_back("interface text 31", Quoted(s.interface_text31));
  lines.emplace_back("interface text 41", Quoted(s.interface_text41));
  lines.emplace_back("interface text 49", QuotedChar(s.interface_char49));
  for (uint8_t nn : kInterfaceValueCodes) {
    lines.emplace_back("interface value " + Hex2(nn), QuotedChar(at(s.interface_values, nn)));
  }
  // Without the function the line is left out entirely rather than shown with a stored value the
  // printer does not offer.
  if (with_0e5c) {
    lines.emplace_back("interface texts 5C",
                       Quoted(s.interface_text5c_a) + " " + Quoted(s.interface_text5c_b));
  }
  lines.emplace_back("digit setting 01", QuotedChar(s.digit_setting));
  lines.emplace_back("extended value 01", std::to_string(at(s.extended_values, 0x01)));
  if (with_6206) {
    lines.emplace_back("extended value 06", std::to_string(at(s.extended_values, 0x06)));
  }
  return lines;
}

}  // namespace

// Here the state's own flags decide, so two printers with different optional functions can give
// lists of different length; use DiffSettings to compare them.
std::vector<std::pair<std::string, std::string>> SettingLines(const PrinterState& s) {
  return Lines(s, s.supports_0e5c, s.supports_6206);
}

std::vector<std::string> DiffSettings(const PrinterState& a, const PrinterState& b) {
  // An optional function's setting counts only when both printers have it.
  const bool with_0e5c = a.supports_0e5c && b.supports_0e5c;
  const bool with_6206 = a.supports_6206 && b.supports_6206;
  const auto left = Lines(a, with_0e5c, with_6206);
  const auto right = Lines(b, with_0e5c, with_6206);
  std::vector<std::string> diff;
  // Both lists were made with the same flags, so the same index is the same setting and comparing
  // the values is enough. A change of the digit setting from 0 to 7 reads: digit setting 01: "0"
  // -> "7". An empty result means that no listed setting differs, not that the two states are
  // equal in everything.
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (left[i].second != right[i].second) {
      diff.push_back(left[i].first + ": " + left[i].second + " -> " + right[i].second);
    }
  }
  return diff;
}

}  // namespace kq::sim
