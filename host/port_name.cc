#include "host/port_name.h"

#include <cwctype>

#include "platform/text.h"

namespace kq::host {
namespace {

bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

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

std::string Narrow(std::wstring_view ascii) {
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) out.push_back(static_cast<char>(c));
  return out;
}

bool ParseTcp(std::wstring_view rest, PortName* name, std::string* error) {
  name->scheme = PortScheme::kTcp;
  name->port = kDefaultTcpPort;
  if (rest.empty()) return Fail(error, "tcp: needs a host name or address");
  std::wstring_view host;
  std::wstring_view after;
  if (rest.front() == L'[') {
    const size_t close = rest.find(L']');
    if (close == std::wstring_view::npos) return Fail(error, "the IPv6 address lacks its ']'");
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
      if (after.find(L':', 1) != std::wstring_view::npos) {
        return Fail(error, "an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT");
      }
    }
    if (host.empty()) return Fail(error, "tcp: needs a host name or address");
    if (!IsHostName(host)) {
      return Fail(error, "the host name holds a character that is not allowed");
    }
  }
  if (!after.empty() && !ParsePort(after.substr(1), &name->port, error)) return false;
  name->host = Narrow(host);
  return true;
}

bool ParsePath(std::wstring_view rest, const char* scheme, std::wstring* path,
               std::string* error) {
  if (rest.empty()) return Fail(error, std::string(scheme) + " needs a path");
  for (wchar_t c : rest) {
    if (c < 0x20 || c == 0x7F) return Fail(error, "the path holds a control character");
  }
  path->assign(rest);
  return true;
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
  } else if (StartsWithNoCase(text, L"sim:")) {
    name.scheme = PortScheme::kSim;
    ok = ParsePath(text.substr(4), "sim:", &name.path, error);
  } else if (text.empty()) {
    ok = Fail(error, "the port name is empty");
  } else {
    // The caller names the whole text it passed; this names only its kind.
    const size_t colon = text.find(L':');
    const std::string kind =
        colon == std::wstring_view::npos || colon > 20
            ? std::string("no kind")
            : "the unknown kind \"" + platform::WideToUtf8(text.substr(0, colon + 1)) + "\"";
    ok = Fail(error, "the port name has " + kind +
                         ": use tcp:HOST[:PORT], file:PATH or sim:STATE.json");
  }
  if (!ok) return std::nullopt;
  return name;
}

std::wstring FormatPortName(const PortName& name) {
  switch (name.scheme) {
    case PortScheme::kTcp: {
      const std::wstring host = platform::Utf8ToWide(name.host);
      const bool v6 = name.host.find(':') != std::string::npos;
      return L"tcp:" + (v6 ? L"[" + host + L"]" : host) + L":" + std::to_wstring(name.port);
    }
    case PortScheme::kFile:
      return L"file:" + name.path;
    case PortScheme::kSim:
      return L"sim:" + name.path;
  }
  return {};
}

}  // namespace kq::host
