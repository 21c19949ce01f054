/*
 * Parses the text of a port name into a PortName and writes a PortName back as text. The scheme
 * prefix picks a parser, which checks the rest, fills the name and, on failure, leaves one reason
 * for the caller. Parsing works on a local PortName, so a half-filled one never gets out.
 * Formatting spells out the TCP port and the serial speed even where they were defaults, and
 * parsing its result gives an equal name again.
 */
#include "host/port_name.h"

#include <cwctype>

#include "platform/text.h"

namespace kq::host {
namespace {

// Gives false so that a parser can record its reason and leave in one return statement; a null
// `error` drops the reason.
bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

// Folds `text` alone, so `prefix` has to be given in lower case.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
  }
  return true;
}

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsHex(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// A host name or IPv4 address: letters, digits, '.', '-' and '_'.
bool IsHostName(std::wstring_view host) {
  if (host.empty()) return false;
  for (wchar_t c : host) {
    if (!IsAsciiAlnum(c) && c != L'.' && c != L'-' && c != L'_') return false;
  }
  return true;
}

// The inside of the brackets: hex digits, ':' and '.', at least one ':', and
// an optional zone ("%eth0") of letters, digits, '.', '-' and '_'.
bool IsIpv6(std::wstring_view address) {
  const size_t percent = address.find(L'%');
  // Without a '%', `percent` is npos and the body is the whole address.
  const std::wstring_view body = address.substr(0, percent);
  if (body.find(L':') == std::wstring_view::npos) return false;
  for (wchar_t c : body) {
    if (!IsHex(c) && c != L':' && c != L'.') return false;
  }
  if (percent != std::wstring_view::npos) {
    const std::wstring_view zone = address.substr(percent + 1);
    if (zone.empty()) return false;
    for (wchar_t c : zone) {
      if (!IsAsciiAlnum(c) && c != L'.' && c != L'-' && c != L'_') return false;
    }
  }
  return true;
}

bool ParsePort(std::wstring_view digits, uint16_t* port, std::string* error) {
  if (digits.empty()) return Fail(error, "the port number after ':' is missing");
  // Five digits hold at most 99999, so the sum below cannot overflow. Leading zeros count as
  // digits: "09100" is port 9100, "009100" is refused.
  if (digits.size() > 5) return Fail(error, "the port number is not in 1..65535");
  uint32_t value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return Fail(error, "the port number is not a decimal number");
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  if (value == 0 || value > 65535) return Fail(error, "the port number is not in 1..65535");
  *port = static_cast<uint16_t>(value);
  return true;
}

// Keeps the low byte of each character, which is exact for ASCII alone; ParseTcp calls it after
// IsIpv6 or IsHostName has refused anything else.
std::string Narrow(std::wstring_view ascii) {
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) out.push_back(static_cast<char>(c));
  return out;
}

bool ParseTcp(std::wstring_view rest, PortName* name, std::string* error) {
  name->scheme = PortScheme::kTcp;
  // Set before parsing, because ParsePort stores a port only when the text holds a valid one.
  name->port = kDefaultTcpPort;
  if (rest.empty()) return Fail(error, "tcp: needs a host name or address");
  std::wstring_view host;
  std::wstring_view after;
  if (rest.front() == L'[') {
    const size_t close = rest.find(L']');
    if (close == std::wstring_view::npos) return Fail(error, "the IPv6 address lacks its ']'");
    // For "[::1]:9100" the bracket closes at index 4, so the host is the three characters "::1"
    // and what follows is ":9100". For "[]" the host is empty and fails the check for a colon.
    host = rest.substr(1, close - 1);
    if (!IsIpv6(host)) return Fail(error, "the text in brackets is not an IPv6 address");
    after = rest.substr(close + 1);
    if (!after.empty() && after.front() != L':') {
      return Fail(error, "only ':PORT' may follow the IPv6 address");
    }
  } else {
    const size_t colon = rest.find(L':');
    host = rest.substr(0, colon);
    if (colon != std::wstring_view::npos) {
      after = rest.substr(colon);
      // The search starts behind the first colon. It comes before the test for an empty host, so
      // that "tcp:::1" gets the hint about brackets and not the complaint about a missing host.
      if (after.find(L':', 1) != std::wstring_view::npos) {
        return Fail(error, "an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT");
      }
    }
    if (host.empty()) return Fail(error, "tcp: needs a host name or address");
    if (!IsHostName(host)) {
      return Fail(error, "the host name holds a character that is not allowed");
    }
  }
  // `after` is empty or starts with ':', so cutting one character is in range. A bare colon, as in
  // "tcp:printer:", leaves no digits and is refused.
  if (!after.empty() && !ParsePort(after.substr(1), &name->port, error)) return false;
  name->host = Narrow(host);
  return true;
}

// `scheme` serves the error message alone; `path` is assigned only after the whole text has
// passed.
bool ParsePath(std::wstring_view rest, const char* scheme, std::wstring* path,
               std::string* error) {
  if (rest.empty()) return Fail(error, std::string(scheme) + " needs a path");
  for (wchar_t c : rest) {
    if (c < 0x20 || c == 0x7F) return Fail(error, "the path holds a control character");
  }
  path->assign(rest);
  return true;
}

// One option of a serial: name, "key=value".
bool ParseSerialOption(std::wstring_view option, platform::LineSettings* line, unsigned* seen,
                       std::string* error) {
  const size_t equals = option.find(L'=');
  if (equals == std::wstring_view::npos) {
    return Fail(error, "the serial option \"" + platform::WideToUtf8(option.substr(0, 40)) +
                           "\" is not KEY=VALUE");
  }
  // The key stays uncut for the comparison and is shortened for the message only. The value is cut
  // to 40 characters, far longer than any accepted value, so the cut cannot make a wrong value
  // right.
  const std::string key = platform::WideToUtf8(option.substr(0, equals));
  const std::string value = platform::WideToUtf8(option.substr(equals + 1, 40));
  struct Key {
    const char* name;
    unsigned bit;
  };
  // One bit for each key, gathered in `seen` across the calls for one port name: baud and flow
  // give 1 + 16 = 17, and a second baud then finds its bit set. A repeated option is refused even
  // if its value is the same.
  static constexpr Key kKeys[] = {
      {"baud", 1}, {"bits", 2}, {"parity", 4}, {"stop", 8}, {"flow", 16}};
  unsigned bit = 0;
  for (const Key& k : kKeys) {
    if (key == k.name) bit = k.bit;
  }
  if (bit == 0) {
    return Fail(error, "unknown serial option \"" + key.substr(0, 40) +
                           "\": use baud, bits, parity, stop or flow");
  }
  if ((*seen & bit) != 0) return Fail(error, "the serial option " + key + " is given twice");
  *seen |= bit;
  auto bad = [&](const char* allowed) {
    return Fail(error,
                "the serial option " + key + " wants " + allowed + ", not \"" + value + "\"");
  };
  if (key == "baud") {
    uint32_t baud = 0;
    // The loop runs on after a bad character or past six digits. Its unsigned sum may then wrap,
    // which does no harm because `digits` already rules the result out.
    bool digits = !value.empty() && value.size() <= 6;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      baud = baud * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!digits || !platform::IsSerialSpeed(baud)) {
      return bad("one of 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400");
    }
    line->baud = baud;
  } else if (key == "bits") {
    if (value != "7" && value != "8") return bad("7 or 8");
    line->data_bits = static_cast<uint8_t>(value[0] - '0');
  } else if (key == "parity") {
    if (value == "none") line->parity = platform::Parity::kNone;
    else if (value == "even") line->parity = platform::Parity::kEven;
    else if (value == "odd") line->parity = platform::Parity::kOdd;
    else return bad("none, even or odd");
  } else if (key == "stop") {
    if (value != "1" && value != "2") return bad("1 or 2");
    line->stop_bits = static_cast<uint8_t>(value[0] - '0');
  } else {
    // kKeys let only five keys through and four are handled above, so this branch is flow.
    if (value == "none") line->flow = platform::FlowControl::kNone;
    else if (value == "rtscts") line->flow = platform::FlowControl::kRtsCts;
    else if (value == "dsrdtr") line->flow = platform::FlowControl::kDsrDtr;
    else return bad("none, rtscts or dsrdtr");
  }
  return true;
}

bool ParseSerial(std::wstring_view rest, PortName* name, std::string* error) {
  name->scheme = PortScheme::kSerial;
  // The first '?' ends the path, so a serial path cannot hold one itself.
  const size_t question = rest.find(L'?');
  if (!ParsePath(rest.substr(0, question), "serial:", &name->path, error)) return false;
  if (question == std::wstring_view::npos) return true;
  std::wstring_view options = rest.substr(question + 1);
  if (options.empty()) return Fail(error, "no serial options after '?'");
  unsigned seen = 0;
  for (;;) {
    const size_t amp = options.find(L'&');
    if (!ParseSerialOption(options.substr(0, amp), &name->line, &seen, error)) return false;
    // This test must come before the next line: npos + 1 is 0, which would parse the same option
    // again. For "baud=9600&bits=7" the first round leaves "bits=7" and the second ends here; a
    // trailing '&' leaves an empty option, which is refused as not KEY=VALUE.
    if (amp == std::wstring_view::npos) return true;
    options = options.substr(amp + 1);
  }
}

// The words here and in FlowWord must stay those that ParseSerialOption accepts, or a formatted
// name would not parse again.
const char* ParityWord(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::kEven: return "even";
    case platform::Parity::kOdd: return "odd";
    case platform::Parity::kNone: break;
  }
  return "none";
}

const char* FlowWord(platform::FlowControl flow) {
  switch (flow) {
    case platform::FlowControl::kRtsCts: return "rtscts";
    case platform::FlowControl::kDsrDtr: return "dsrdtr";
    case platform::FlowControl::kNone: break;
  }
  return "none";
}

}  // namespace

std::optional<PortName> ParsePortName(std::wstring_view text, std::string* error) {
  PortName name;
  bool ok;
  if (StartsWithNoCase(text, L"tcp:")) {
    ok = ParseTcp(text.substr(4), &name, error);
  } else if (StartsWithNoCase(text, L"file:")) {
    name.scheme = PortScheme::kFile;
    ok = ParsePath(text.substr(5), "file:", &name.path, error);
  } else if (StartsWithNoCase(text, L"serial:")) {
    ok = ParseSerial(text.substr(7), &name, error);
  } else if (StartsWithNoCase(text, L"sim:")) {
    name.scheme = PortScheme::kSim;
    ok = ParsePath(text.substr(4), "sim:", &name.path, error);
  } else if (text.empty()) {
    ok = Fail(error, "the port name is empty");
  } else {
    // The caller names the whole text it passed; this names only its kind.
    const size_t colon = text.find(L':');
    // A colon far into the text is not taken for the end of a scheme, which also keeps the message
    // short. "lp:x" is reported as the unknown kind "lp:", plain "printer" as having no kind.
    const std::string kind =
        colon == std::wstring_view::npos || colon > 20
            ? std::string("no kind")
            : "the unknown kind \"" + platform::WideToUtf8(text.substr(0, colon + 1)) + "\"";
    ok = Fail(error, "the port name has " + kind +
                         ": use tcp:HOST[:PORT], file:PATH, serial:PATH[?baud=N] or "
                         "sim:STATE.json");
  }
  if (!ok) return std::nullopt;
  return name;
}

std::wstring FormatPortName(const PortName& name) {
  switch (name.scheme) {
    case PortScheme::kTcp: {
      const std::wstring host = platform::Utf8ToWide(name.host);
      // IsHostName lets no colon through, so a colon in a parsed host means an IPv6 address that
      // needs its brackets back.
      const bool v6 = name.host.find(':') != std::string::npos;
      return L"tcp:" + (v6 ? L"[" + host + L"]" : host) + L":" + std::to_wstring(name.port);
    }
    case PortScheme::kFile:
      return L"file:" + name.path;
    case PortScheme::kSim:
      return L"sim:" + name.path;
    case PortScheme::kSerial: {
      const platform::LineSettings defaults;
      // The speed always comes first and brings the '?', so the options after it can each start
      // with '&'.
      std::string options = "?baud=" + std::to_string(name.line.baud);
      if (name.line.data_bits != defaults.data_bits) {
        options += "&bits=" + std::to_string(name.line.data_bits);
      }
      if (name.line.parity != defaults.parity) {
        options += std::string("&parity=") + ParityWord(name.line.parity);
      }
      if (name.line.stop_bits != defaults.stop_bits) {
        options += "&stop=" + std::to_string(name.line.stop_bits);
      }
      if (name.line.flow != defaults.flow) {
        options += std::string("&flow=") + FlowWord(name.line.flow);
      }
      return L"serial:" + name.path + platform::Utf8ToWide(options);
    }
  }
  return {};
}

}  // namespace kq::host
