/*
 * Turns restore file paths and raw backup header bytes into the pieces and texts the screen works
 * with. The functions keep no state and return new values. Header fields are treated as
 * fixed-width and possibly unterminated.
 */
#include "view/restore_file.h"

#include <cwctype>

#include "platform/file.h"
#include "platform/text.h"

namespace kq::view {

std::wstring ExtensionOfPath(std::wstring_view path) {
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring_view::npos) return std::wstring(path);
  return std::wstring(path.substr(dot));
}

bool ExtensionIs(std::wstring_view extension, std::wstring_view wanted) {
  // A comparison of at most four characters that also stops at the end of
  // either text, as the wide-character counted comparison does: the shorter
  // text then differs from the longer one.
  for (size_t i = 0; i < 4; ++i) {
    const wchar_t a = i < extension.size() ? extension[i] : L'\0';
    const wchar_t b = i < wanted.size() ? wanted[i] : L'\0';
    if (std::towupper(a) != std::towupper(b)) return false;
    // The characters matched, so both texts end here. ".BA" against ".BAK" has already failed at
    // the fourth position, zero against "K".
    if (a == L'\0') return true;
  }
  return true;
}

bool IsFirmwareExtension(std::wstring_view extension) {
  return ExtensionIs(extension, L".MOT") || ExtensionIs(extension, L".mox") ||
         ExtensionIs(extension, L".zip") || ExtensionIs(extension, L".efu");
}

PathPieces SplitPath(std::wstring_view path) {
  PathPieces pieces;
  const std::wstring name = platform::NamePart(path);
  // The folder is what precedes the name, so dir, fname and ext joined give the path again.
  pieces.dir = std::wstring(path.substr(0, path.size() - name.size()));
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) {
    pieces.fname = name;
  } else {
    pieces.fname = name.substr(0, dot);
    pieces.ext = name.substr(dot);
  }
  return pieces;
}

std::wstring HeaderText(const backup::HeaderBytes& header, size_t offset, size_t width) {
  if (offset >= header.size()) return {};
  // Compared by subtraction, which cannot wrap after the offset test above; a field reaching past
  // the header is cut at its end.
  if (width > header.size() - offset) width = header.size() - offset;
  size_t n = 0;
  while (n < width && header[offset + n] != 0) ++n;
  return platform::Cp1252ToWide(
      std::string_view(reinterpret_cast<const char*>(header.data() + offset), n));
}

std::wstring ContentsText(const backup::HeaderBytes& header) {
  // Bytes 120 and 121 are read without a range check, so HeaderBytes must hold at least 122 bytes.
  // Any nonzero value counts as present.
  const bool logo = header[kLogoKindByte] != 0;
  const bool settings = header[kSettingsFlagByte] != 0;
  if (logo && settings) return L"(Logo Data,Printer Settings)";
  if (logo) return L"(Logo Data)";
  if (settings) return L"(Printer Settings)";
  return {};
}

}  // namespace kq::view
