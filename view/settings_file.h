// The rules of the Backup/Restore screen's settings file KQUSTGSAV_RST.INI:
// the port text of a printer, the section that belongs to it, the list of
// ports seen so far, and the keys the screen may write.
//
//   [PortList]
//   Port=tcp:10.0.0.5,pipe://KQ/ESDPRT001
//   [BackupRestoretcp:10.0.0.5]
//   RestoreFileName=/home/u/Documents/KQ-v42.BAK
//   ABC123=42            <- printer serial number = checksum of the last
//                           backup file restored to it
//
// These are pure functions of texts; the view does the file access through
// platform/profile.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kq::view {

inline constexpr wchar_t kIniFileName[] = L"KQUSTGSAV_RST.INI";
inline constexpr wchar_t kPortListSection[] = L"PortList";
inline constexpr wchar_t kPortKey[] = L"Port";
inline constexpr wchar_t kSectionPrefix[] = L"BackupRestore";
inline constexpr wchar_t kRestoreFileKey[] = L"RestoreFileName";
// What a read of an absent key gives; the screen tells absence by it.
inline constexpr wchar_t kNoValue[] = L"no value";
// The longest "Port" list the screen writes.
inline constexpr size_t kMaxPortListChars = 255;

// The settings file's path in the host's settings folder: the folder, the
// system's separator and kIniFileName. An empty folder gives an empty path,
// so that no settings file is read or written (rather than one in the root
// of the file system).
std::wstring SettingsFilePath(std::wstring_view settings_folder);

// The normalised port text: the host's port name as it is when it holds
// "tcp:" or "pipe:" anywhere, else "pipe://KQ/" followed by it. The whole
// name is kept, however long: cutting it would let two printers share one
// section.
std::wstring NormalizePort(std::wstring_view port_name);

// The section of a normalised port: "BackupRestore" followed by the port.
// A section name cannot hold "]" (it ends the header) or a line break, so
// those characters are written as "%5D", "%0D" and "%0A" (a port text such
// as tcp:[::1]:9100 still gets a section of its own); every other port text
// gives the section name unchanged.
std::wstring SectionOf(std::wstring_view port);

// What the start of the screen does with the "Port" list.
struct PortListDecision {
  // The list to write as "Port"; nullopt: leave the list as it is.
  std::optional<std::wstring> write_list;
  // Whether "RestoreFileName" of the port's section is deleted (the port is
  // new).
  bool delete_remembered = false;
};

// Decides for `port` and the list as read (`list` nullopt when "Port" is
// absent):
//   - absent list: the list becomes the port, and its remembered file is
//     deleted;
//   - the port occurs anywhere in the list (a plain substring search, so a
//     port contained in a listed one counts as known): nothing changes;
//   - otherwise "," and the port are appended and its remembered file is
//     deleted.
// A port that the list cannot take is used all the same, but the list stays
// as it is and its remembered file is kept: a list that would grow beyond
// kMaxPortListChars, or a port text that holds "," (the list's separator) or
// a line break. Such a port never becomes "known", so deleting its
// remembered file would forget it at every start.
PortListDecision DecidePortList(const std::optional<std::wstring>& list, std::wstring_view port);

// True when `serial` may be written as a key of a port's section: not
// empty or blank, free of the characters that would change the file's
// structure or make it another entry ("=", "[", "]", ";", line breaks, NUL),
// and, without the blanks around it, not the name of the screen's own key
// "RestoreFileName" (in any case).
bool IsWritableSerialKey(std::wstring_view serial);

}  // namespace kq::view
