// Pieces shared by text.cc and the per-system text files. Not for use
// outside platform/.
#pragma once

#include <string>
#include <string_view>

namespace kq::platform::internal {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes UTF-8 into `out` (appending). Each maximal ill-formed subsequence
// (overlong forms, surrogates, code points above U+10FFFF, stray or missing
// continuation bytes) becomes one U+FFFD. Returns false when any was found;
// with `stop_on_error` it then returns at once, `out` partly filled.
bool DecodeUtf8(std::string_view utf8, std::wstring* out, bool stop_on_error);

// Encodes wide text as UTF-8; every code point that is not a Unicode scalar
// value (an unpaired surrogate, a value above U+10FFFF) becomes
// `replacement`, itself encoded as UTF-8.
std::string EncodeUtf8(std::wstring_view wide, char32_t replacement);

}  // namespace kq::platform::internal
