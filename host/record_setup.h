// How the reference hosts (the command-line tool, kqhost) fill a host plug-in
// record: the language, the texts, the interface kind of a port name, and the
// setting filters (the record's filter fields and the filter data item) with
// their "OFFSET=VALUE" overrides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/host_record.h"

namespace kq::host {

// The data item the setting collection reads, and the byte of it that allows
// memory switches 09..0E.
inline constexpr int32_t kFilterItemKey = 0x10012;
inline constexpr size_t kFilterItemSize = 128;
inline constexpr size_t kFilterItemSwitchField = 32;

// Sets the language identifier and its four-hex-digit code ("0409").
void SetRecordLanguage(hostapi::HostRecord& record, int32_t language_id);

// Copies `text` into one of the record's text fields of kTextChars
// characters; false (field untouched) when it does not fit with its NUL.
bool SetRecordText(char16_t* field, std::wstring_view text);

// The interface kind a host reports for a port name: 4 (network) for a
// "tcp:" port (any case), 1 otherwise.
int32_t InterfaceKindOfPort(std::wstring_view port_name);

// Switches every filter field of the record on, so that a backup holds every
// setting the printer offers.
void EnableAllFilters(hostapi::HostRecord& record);
// The filter data item with every setting allowed (kFilterItemSize bytes,
// the switch field 1).
std::vector<uint8_t> DefaultFilterItem();

// Applies "OFFSET=VALUE" overrides. OFFSET is one of the record's filter
// fields (0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, 0x2fa4; "0x" optional, any
// case) or "10012" for the switch field of `*filter_item` (which must hold
// kFilterItemSize bytes); VALUE is a decimal int32. Stops at the first bad
// assignment: false with a one-line `*error` that begins with `what` (the
// option's name, e.g. "--flags"); the assignments before it stay applied.
bool ApplyFilterFlags(const std::vector<std::string>& assignments, std::string_view what,
                      hostapi::HostRecord& record, std::vector<uint8_t>* filter_item,
                      std::string* error);

}  // namespace kq::host
