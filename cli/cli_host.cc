/*
 * Builds a host record wired to a port object and a data store. Create checks the port name before
 * it builds anything, then fills in fixed defaults; ApplyFlags can overwrite some of them
 * afterwards. The record points to parts owned by the CliHost, so it must not be used after that
 * object is gone.
 */
#include "cli/cli_host.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "host/port_name.h"
#include "platform/text.h"

namespace kq::cli {

CliHost::CliHost() : record_(std::make_unique<hostapi::HostRecord>()) {
  // Fields that Create does not set stay 0, and text fields stay empty.
  std::memset(record_.get(), 0, sizeof *record_);
}

std::unique_ptr<CliHost> CliHost::Create(const std::string& port_name, std::string* error) {
  const std::wstring wide = platform::Utf8ToWide(port_name);
  // A name of exactly kTextChars characters is refused too, since the field also needs its
  // terminating zero.
  if (wide.size() >= static_cast<size_t>(hostapi::kTextChars)) {
    *error = fmt::format("the port name '{}' is too long", port_name);
    return nullptr;
  }
  std::string why;
  if (!host::ParsePortName(wide, &why)) {
    *error = fmt::format("cannot use port '{}': {}", port_name, why);
    return nullptr;
  }
  std::unique_ptr<CliHost> h(new CliHost());
  hostapi::HostRecord& r = *h->record_;
  r.nLanguageId = 0x0409;
  platform::CopyToField(r.szLanguageCode, hostapi::kTextChars, L"0409");
  r.nInterfaceKind = port_name.rfind("tcp:", 0) == 0 ? 4 : 1;
  platform::CopyToField(r.port.szPortName, hostapi::kTextChars, wide);
  platform::CopyToField(r.szModelName, hostapi::kTextChars, L"KQ-v42");
  r.pPort = h->port_object_.port();
  r.pDataStore = h->data_store_.store();
  r.nFlag2f74 = 1;
  r.nOptionalFunctions = 1;
  r.nFlag2f7c = 1;
  r.nFlag2f98 = 1;
  r.nFlag2fa0 = 1;
  r.nFlag2fa4 = 1;
  h->filter_item_.assign(kFilterItemSize, 0);
  // Sets the low byte of a zeroed 32-bit field, which reads as 1 on a little-endian machine.
  h->filter_item_[kFilterItemSwitchField] = 1;
  h->data_store_.Put(kFilterItemKey, h->filter_item_);
  return h;
}

// Applies the assignments in order and stops at the first bad one; those before it stay in force.
bool CliHost::ApplyFlags(const std::vector<std::string>& assignments, std::string* error) {
  for (const std::string& a : assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos) {
      *error = fmt::format("--flags takes OFFSET=VALUE, not '{}'", a);
      return false;
    }
    std::string key = a.substr(0, eq);
    const std::string value_text = a.substr(eq + 1);
    int32_t value = 0;
    const auto [end, ec] =
        std::from_chars(value_text.data(), value_text.data() + value_text.size(), value);
    // The whole text must be used up: "12x" stops at the x and is refused, as are empty text and
    // values beyond 32 bits.
    if (ec != std::errc() || end != value_text.data() + value_text.size()) {
      *error = fmt::format("--flags: '{}' is not a whole number", value_text);
      return false;
    }
    // Prefix and letter case do not matter: "0x2F74=0" gives the key "2f74" and sets nFlag2f74 to
    // 0.
    if (key.rfind("0x", 0) == 0 || key.rfind("0X", 0) == 0) key = key.substr(2);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hostapi::HostRecord& r = *record_;
    int32_t* field = nullptr;
    if (key == "2f74") field = &r.nFlag2f74;
    if (key == "2f78") field = &r.nOptionalFunctions;
    if (key == "2f7c") field = &r.nFlag2f7c;
    if (key == "2f98") field = &r.nFlag2f98;
    if (key == "2fa0") field = &r.nFlag2fa0;
    if (key == "2fa4") field = &r.nFlag2fa4;
    if (field != nullptr) {
      *field = value;
    } else if (key == "10012") {
      // Copied bytewise because the field lies inside a byte buffer; the item is then put again
      // under the same key to pass the change to the store.
      std::memcpy(filter_item_.data() + kFilterItemSwitchField, &value, sizeof value);
      data_store_.Put(kFilterItemKey, filter_item_);
    } else {
      *error = fmt::format(
          "--flags: unknown field '{}' (use 0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, 0x2fa4 or 10012)",
          a.substr(0, eq));
      return false;
    }
  }
  return true;
}

}  // namespace kq::cli
