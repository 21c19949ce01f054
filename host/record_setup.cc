/*
 * Fills in the language, text and filter fields of a host record and parses the overrides that
 * change single filters. EnableAllFilters and DefaultFilterItem supply the starting values, so
 * they belong before ApplyFilterFlags; run later, they would replace what the overrides set.
 * Nothing is kept between calls: results go into the caller's record or come back as values.
 */
#include "host/record_setup.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "host/port_name.h"
#include "platform/text.h"

namespace kq::host {

void SetRecordLanguage(hostapi::HostRecord& record, int32_t language_id) {
  record.nLanguageId = language_id;
  // The mask keeps the low 16 bits, so the code is four digits for any input: 0x10409 gives "0409"
  // and -1 gives "FFFF", while nLanguageId keeps the full value.
  const std::string code = fmt::format("{:04X}", static_cast<uint32_t>(language_id) & 0xFFFFu);
  platform::CopyToField(record.szLanguageCode, hostapi::kTextChars, platform::Utf8ToWide(code));
}

bool SetRecordText(char16_t* field, std::wstring_view text) {
  // Count UTF-16 code units: a character outside the basic plane takes two.
  if (platform::WideToUtf16(text).size() >= static_cast<size_t>(hostapi::kTextChars)) {
    return false;
  }
  platform::CopyToField(field, hostapi::kTextChars, text);
  return true;
}

int32_t InterfaceKindOfPort(std::wstring_view port_name) {
  const std::optional<PortName> name = ParsePortName(port_name, nullptr);
  // A name that does not parse also yields 1, so the result cannot tell a bad name from a port of
  // another kind.
  return name && name->scheme == PortScheme::kTcp ? 4 : 1;
}

void EnableAllFilters(hostapi::HostRecord& record) {
  record.nFlag2f74 = 1;
  record.nOptionalFunctions = 1;
  record.nFlag2f7c = 1;
  record.nFlag2f98 = 1;
  record.nFlag2fa0 = 1;
  record.nFlag2fa4 = 1;
}

std::vector<uint8_t> DefaultFilterItem() {
  std::vector<uint8_t> item(kFilterItemSize, 0);
  item[kFilterItemSwitchField] = 1;
  return item;
}

bool ApplyFilterFlags(const std::vector<std::string>& assignments, std::string_view what,
                      hostapi::HostRecord& record, std::vector<uint8_t>* filter_item,
                      std::string* error) {
  for (const std::string& a : assignments) {
    // Splits at the first '=': "2f74=1=2" leaves "1=2" as the value, which the number check
    // refuses.
    const size_t eq = a.find('=');
    if (eq == std::string::npos) {
      *error = fmt::format("{} takes OFFSET=VALUE, not '{}'", what, a);
      return false;
    }
    std::string key = a.substr(0, eq);
    const std::string value_text = a.substr(eq + 1);
    int32_t value = 0;
    const auto [end, ec] =
        std::from_chars(value_text.data(), value_text.data() + value_text.size(), value);
    // from_chars stops at the first character it cannot use without reporting an error, so the end
    // pointer must be checked too: "12x" fails there, while an empty text, "+1" or an int32
    // overflow fails through ec.
    if (ec != std::errc() || end != value_text.data() + value_text.size()) {
      *error = fmt::format("{}: '{}' is not a whole number", what, value_text);
      return false;
    }
    if (key.rfind("0x", 0) == 0 || key.rfind("0X", 0) == 0) key = key.substr(2);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int32_t* field = nullptr;
    if (key == "2f74") field = &record.nFlag2f74;
    if (key == "2f78") field = &record.nOptionalFunctions;
    if (key == "2f7c") field = &record.nFlag2f7c;
    if (key == "2f98") field = &record.nFlag2f98;
    if (key == "2fa0") field = &record.nFlag2fa0;
    if (key == "2fa4") field = &record.nFlag2fa4;
    if (field != nullptr) {
      *field = value;
    } else if (key == "10012" && filter_item != nullptr &&
               filter_item->size() >= kFilterItemSwitchField + sizeof value) {
      // Overwrites bytes 32 to 35 in the machine's byte order; the size test above keeps the write
      // inside the item.
      std::memcpy(filter_item->data() + kFilterItemSwitchField, &value, sizeof value);
    } else {
      *error = fmt::format(
          "{}: unknown field '{}' (use 0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, 0x2fa4 or 10012)",
          what, a.substr(0, eq));
      return false;
    }
  }
  return true;
}

}  // namespace kq::host
