// IPv4 addresses and CIDR ranges as text, for the scans and the simulator's
// listeners that cover many addresses. Text only: nothing here touches the
// network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kq::platform {

// True for a dotted IPv4 address of four parts 0..255 without leading zeros
// ("10.0.0.21"; not "10.0.0.021", which some systems read as octal).
bool ParseIpv4(const std::string& text, uint32_t* value);
std::string FormatIpv4(uint32_t value);

struct Ipv4Range {
  uint32_t network = 0;  // the first address, host bits cleared
  int prefix = 32;       // 0..32
  // The addresses a host can have: all of them up to /31 and /32; from /30
  // down, all but the network's own address and its broadcast address.
  uint64_t HostCount() const;
  uint32_t Host(uint64_t i) const;  // i < HostCount()
};

// "10.0.0.0/24" (host bits are ignored: "10.0.0.7/24" is the same range) or
// an address alone, which is its /32. Nullopt with a one-line `*error` (may
// be null) for anything else.
std::optional<Ipv4Range> ParseIpv4Range(const std::string& text, std::string* error);

}  // namespace kq::platform
