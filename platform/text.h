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

// The code points a terminal acts on or shows as nothing, which a text from
// outside must not carry to it as they are: the C1 controls U+0080 to
// U+009F (some terminals take U+008D as a reverse line feed and U+0090 and
// U+009D as the start of a string that swallows what follows), the
// zero-width characters and marks U+200B to U+200F, the line and paragraph
// separators U+2028 and U+2029, and the direction embeddings, overrides and
// isolates U+202A to U+202E and U+2066 to U+2069.
bool IsInvisibleCodePoint(char32_t c);

// Whether EscapeControls escapes the code points of IsInvisibleCodePoint.
enum class Invisible { kEscape, kKeep };

// A UTF-8 text for one line of a message or of output: CR, LF and tab as
// "\r", "\n", "\t", every other C0 control character (and DEL, and bytes
// that are not UTF-8) as "\xNN", the code points of IsInvisibleCodePoint as
// "\uNNNN" (upper-case hex digits) unless kept. A backslash stays as it is:
// it separates the folders of a Windows path ("C:\users\root"), which must
// read as typed.
std::string EscapeControls(std::string_view utf8, Invisible invisible = Invisible::kEscape);

// A JSON text as printed, its strings' code points of IsInvisibleCodePoint
// written as "\u00NN" / "\u20NN" escapes: the same JSON value, safe to show
// on a terminal. (Outside strings a JSON text holds only ASCII.)
std::string EscapeInvisibleInJson(std::string_view json);

}  // namespace kq::platform
