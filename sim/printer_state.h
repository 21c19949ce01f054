// The non-volatile state of a simulated KQ-v42 printer: every setting the
// printer answers for, its identity texts, its stored graphics and bit images,
// its firmware version and the optional functions it supports.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kq::sim {

// The codes (nn) of the settings the printer has.
inline constexpr std::array<uint8_t, 7> kMemorySwitchCodes = {0x01, 0x05, 0x09, 0x0A,
                                                              0x0B, 0x0C, 0x0E};
inline constexpr std::array<uint8_t, 27> kCustomisedValueCodes = {
    0x03, 0x05, 0x06, 0x08, 0x09, 0x0C, 0x0D, 0x14, 0x15, 0x16, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6F, 0x70, 0x75, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E};
inline constexpr std::array<uint8_t, 3> kUserValueCodes = {0x30, 0x40, 0x41};
inline constexpr std::array<uint8_t, 7> kInterfaceValueCodes = {0x52, 0x53, 0x54, 0x55,
                                                                0x56, 0x57, 0x58};
inline constexpr std::array<uint8_t, 2> kExtendedValueCodes = {0x01, 0x06};

// Field limits.
inline constexpr size_t kMaxInterfaceText31 = 20;
inline constexpr size_t kMaxInterfaceText41 = 60;
inline constexpr size_t kMaxIdentityText = 27;
// Customised values 6F and 70 hold 0..47.
inline constexpr uint16_t kMaxSmallCustomisedValue = 47;

// True for a one-byte value or text character the printer accepts (20..7E).
inline bool IsPrintable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
bool IsPrintableText(const std::string& text);
// The largest value customised value `nn` holds.
uint16_t MaxCustomisedValue(uint8_t nn);

struct PrinterState {
  // User table 0: three characters and a number 0..255; nullopt when empty.
  struct UserTable0 {
    std::string chars;
    uint8_t number = 0;
    friend bool operator==(const UserTable0&, const UserTable0&) = default;
  };
  std::optional<UserTable0> user_table0;
  // User table 1: three characters; nullopt when empty.
  std::optional<std::string> user_table1;
  // The three one-byte user values set by 40 02 30, 40 02 40 and 40 02 41,
  // keyed by 30, 40, 41.
  std::map<uint8_t, uint8_t> user_values;
  // Memory switches by nn: eight characters "0"/"1".
  std::map<uint8_t, std::string> memory_switches;
  // Customised values by nn (0..65535; 6F and 70: 0..47).
  std::map<uint8_t, uint16_t> customised_values;
  // Interface settings: texts 31 (0..20 characters) and 41 (0..60), the
  // character 49, one-byte values 52..58, and the two four-character texts 5C.
  std::string interface_text31;
  std::string interface_text41;
  uint8_t interface_char49 = 0x20;
  std::map<uint8_t, uint8_t> interface_values;
  std::string interface_text5c_a;
  std::string interface_text5c_b;
  // The digit setting 10 01 / 0F 01: a character "0".."9".
  uint8_t digit_setting = '0';
  // Extended values 62 01 and 62 06 (0..65535).
  std::map<uint8_t, uint16_t> extended_values;

  // Identity texts (1..27 characters 20..7E): 1D 49 41 / 44 / 45 / 43.
  std::string firmware_version;
  std::string serial_number;
  std::string printer_information;
  std::string model_name;

  // Optional functions: interface texts 0E 5C and extended value 62 06.
  bool supports_0e5c = true;
  bool supports_6206 = true;

  // Stored graphics: each definition command exactly as it came, keyed by
  // its key code (kc1 * 256 + kc2).
  std::map<uint16_t, std::vector<uint8_t>> graphics;
  // The last bit image command (1C 71 n ...) as it came; empty when none.
  std::vector<uint8_t> bit_images;

  friend bool operator==(const PrinterState&, const PrinterState&) = default;
};

// A printer with the documented factory values.
PrinterState FactoryState();
// A printer whose every setting holds a varied valid value different from the
// factory one, the same for the same seed.
PrinterState SeededState(uint64_t seed);

// Empty when `state` is complete and every value lies in its range;
// otherwise a one-line reason.
std::string ValidateState(const PrinterState& state);

// JSON text of a state, and back. FromJson fails (nullopt, `*error` set to a
// one-line reason) on anything that is not a complete, valid state.
std::string ToJson(const PrinterState& state);
std::optional<PrinterState> FromJson(const std::string& json, std::string* error);

// Loads a state file; nullopt with a one-line `*error` when it cannot be read
// or is not valid.
std::optional<PrinterState> LoadState(const std::wstring& path, std::string* error);
// Saves a state file through a temporary file, fsync and rename, so that an
// interruption leaves the old or the new state, never a torn file.
bool SaveState(const std::wstring& path, const PrinterState& state, std::string* error);

// Every setting as (name, value text), in a fixed order, named like the rows
// of the setting command table ("memory switch 05", "customised value 6F",
// "interface text 31", "user table 0", "extended value 01", ...). The
// optional functions' settings appear only when the printer supports them.
std::vector<std::pair<std::string, std::string>> SettingLines(const PrinterState& state);

// One line per setting that differs ("memory switch 05: 00101000 -> 10000001"),
// in a fixed order; empty when the settings are equal. Identity texts,
// graphics, firmware and optional-function support are not settings; an
// optional function's setting is compared only when both printers support it.
std::vector<std::string> DiffSettings(const PrinterState& a, const PrinterState& b);

}  // namespace kq::sim
