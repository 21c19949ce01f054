/*
 * Builds the names and values under which the screen keeps its data in the settings file, and
 * decides what may be written there. Port names and serial numbers come from outside, so they are
 * escaped or refused where they could break the line and section structure. The functions only
 * compute; writing is left to the callers.
 */
#include "view/settings_file.h"

#include <cwctype>

#include "platform/file.h"

namespace kq::view {
namespace {

bool Contains(std::wstring_view text, std::wstring_view part) {
  return text.find(part) != std::wstring_view::npos;
}

bool HoldsLineBreak(std::wstring_view text) {
  return text.find_first_of(L"\r\n") != std::wstring_view::npos;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring SettingsFilePath(std::wstring_view settings_folder) {
  if (settings_folder.empty()) return {};
  std::wstring path(settings_folder);
  path += platform::PathSeparator();
  path += kIniFileName;
  return path;
}

std::wstring NormalizePort(std::wstring_view port_name) {
  if (Contains(port_name, L"tcp:") || Contains(port_name, L"pipe:")) {
    return std::wstring(port_name);
  }
  return L"pipe://KQ/" + std::wstring(port_name);
}

std::wstring SectionOf(std::wstring_view port) {
  std::wstring section = kSectionPrefix;
  for (wchar_t c : port) {
    switch (c) {
      // A raw "]" would end the section header early and a line break would split it, so "a]b" is
      // written as "a%5Db".
      case L']':
        section += L"%5D";
        break;
      case L'\r':
        section += L"%0D";
        break;
      case L'\n':
        section += L"%0A";
        break;
      default:
        section += c;
    }
  }
  return section;
}

PortListDecision DecidePortList(const std::optional<std::wstring>& list, std::wstring_view port) {
  PortListDecision decision;
  if (list.has_value() && Contains(*list, port)) return decision;  // known port
  const bool listable = !Contains(port, L",") && !HoldsLineBreak(port);
  std::wstring grown;
  if (list.has_value()) {
    grown = *list + L"," + std::wstring(port);
  } else {
    grown = std::wstring(port);
  }
  // The comma separates the list entries, so a port containing one cannot be listed. Then, or when
  // the list grows too long, the decision stays at its defaults.
  if (!listable || grown.size() > kMaxPortListChars) return decision;
  decision.write_list = std::move(grown);
  decision.delete_remembered = true;
  return decision;
}

bool IsWritableSerialKey(std::wstring_view serial) {
  // The explicit length 7 keeps the final zero character in the set; without it the literal would
  // end before it.
  if (serial.find_first_of(std::wstring_view(L"=[];\r\n\0", 7)) != std::wstring_view::npos) {
    return false;
  }
  // The settings file drops the blanks around a key it writes, so the key is
  // what is left without them.
  const std::wstring_view kBlanks = L" \t\v\f";
  const size_t first = serial.find_first_not_of(kBlanks);
  if (first == std::wstring_view::npos) return false;
  const std::wstring_view key = serial.substr(first, serial.find_last_not_of(kBlanks) - first + 1);
  // A serial equal to this key would overwrite the screen's own entry, so it is refused in any
  // case and with blanks around it.
  return !EqualsIgnoringCase(key, kRestoreFileKey);
}

}  // namespace kq::view
