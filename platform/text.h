// Text conversion between the encodings the module meets at its edges.
//
// Inside the module text is wchar_t (UTF-16 on Windows, UTF-32 here); host
// structures carry UTF-16 (char16_t); files, paths and the terminal are UTF-8;
// backup file text fields are Windows-1252 on every system. None of these
// functions throws on malformed input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kq::platform {

// UTF-8 -> wide. Malformed sequences become U+FFFD each.
std::wstring Utf8ToWide(std::string_view utf8);
// Wide -> UTF-8. Unpaired surrogates (Windows) become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Wide <-> UTF-16. Unpaired surrogates become U+FFFD when decoding to UTF-32.
std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);

// Wide -> Windows-1252; every character outside it becomes '?'.
std::string WideToCp1252(std::wstring_view wide);
// Windows-1252 -> wide; the five undefined bytes map to the same code points.
std::wstring Cp1252ToWide(std::string_view bytes);

// The "ANSI code page" of the system: the ANSI code page on Windows, UTF-8
// here. AnsiToWide fails (returns false, `*out` untouched) on input that is
// not valid in that code page. WideToAnsi replaces what does not fit with '?'.
bool AnsiToWide(std::string_view ansi, std::wstring* out);
std::string WideToAnsi(std::wstring_view wide);

// Fixed-size UTF-16 fields of the host structures. CopyToField writes at most
// capacity-1 code units (never splitting a surrogate pair) and a NUL.
// FromField reads up to the first NUL or `capacity` code units.
void CopyToField(char16_t* field, size_t capacity, std::wstring_view text);
std::wstring FromField(const char16_t* field, size_t capacity);

// A UTF-8 text for one line of a message or of output: CR, LF and tab as
// "\r", "\n", "\t", every other control character (and DEL, and bytes that
// are not UTF-8) as "\xNN". A backslash stays as it is: it separates the
// folders of a Windows path ("C:\users\root"), which must read as typed.
std::string EscapeControls(std::string_view utf8);

}  // namespace kq::platform
