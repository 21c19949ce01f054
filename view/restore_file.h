// What the Backup/Restore screen reads from a restore file's path and from a
// backup file's header: the extension tests, the split of a path into its
// pieces, the header's text fields and the description shown for a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "backup/backup_file.h"

namespace kq::view {

// The part of `path` from its last "." on; the whole path when it has none.
std::wstring ExtensionOfPath(std::wstring_view path);

// True when the first four characters of `extension` are those of
// `wanted` (a four-character extension such as ".BAK"), ignoring case. So
// ".bak" and ".BAKX" pass for ".BAK"; ".BA" does not.
bool ExtensionIs(std::wstring_view extension, std::wstring_view wanted);

// True for the extensions the screen remembers as firmware files: ".MOT",
// ".mox", ".zip", ".efu" (first four characters, any case).
bool IsFirmwareExtension(std::wstring_view extension);

// A path split the way the screen keeps it: drive (always empty here, the
// system has none), folder with its final separator, base name, and
// extension (from the last "." of the name on, empty when the name has
// none).
struct PathPieces {
  std::wstring drive;
  std::wstring dir;
  std::wstring fname;
  std::wstring ext;
};
PathPieces SplitPath(std::wstring_view path);

// A text field of the header: the bytes from `offset` up to the first zero
// byte, or up to the end of the field (`width` bytes) when it holds none,
// as Windows-1252 text.
std::wstring HeaderText(const backup::HeaderBytes& header, size_t offset, size_t width);

// Header fields as the description reads them (offset, width in bytes).
inline constexpr size_t kModelField = 4, kModelFieldWidth = 32;
inline constexpr size_t kPrinterInfoField = 36, kPrinterInfoFieldWidth = 32;
inline constexpr size_t kDateField = 68, kDateFieldWidth = 20;
inline constexpr size_t kLogoKindByte = 120;
inline constexpr size_t kSettingsFlagByte = 121;

// The contents text of a header: "(Logo Data,Printer Settings)", "(Logo
// Data)", "(Printer Settings)" or empty.
std::wstring ContentsText(const backup::HeaderBytes& header);

}  // namespace kq::view
