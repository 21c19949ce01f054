// The format of a language file and its parsers.
//
// A section's lines are "key=value" entries. The identifier of an entry is
// the number after the last "_" of its key (MSG_4, ERR_0x1F); the value is a
// list of fields separated by "||": the text, then numbers whose meaning
// depends on the section's kind. Nothing is trimmed: spaces next to "=" or
// "||" belong to the key, the text or the number. In a text, "\n" becomes
// CR LF and "\t" a tab. Outside the two common sections, a text that begins
// with "]" may name a common text (]CMN_STR_5, ]CMN_MSG_0x0A).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_res_mgr.h"
#include "platform/profile.h"

namespace kq::lang {

// The kinds of section a section name stands for; the codes select the
// parser and the container.
enum LangSectionKind : int32_t {
  kLangCmnString = 0,   // "CMN_STR"
  kLangCmnMessage = 1,  // "CMN_MSG"
  kLangString = 2,      // N_STR
  kLangMessage = 3,     // N_MSG
  kLangCaption = 4,     // N_CAP
  kLangComboBox = 5,    // N_CMB
  kLangListCtrl = 6,    // N_LSTCTRL
};

// One section read for a section name N: the header is prefix "_" suffix,
// where a null prefix stands for N.
struct LangSectionRow {
  const wchar_t* prefix;
  const wchar_t* suffix;
  LangSectionKind kind;
};

// The seven sections in the order they are read: the common ones first, so
// that the others can refer to their texts.
inline constexpr LangSectionRow kLangSectionRows[] = {
    {L"CMN", L"STR", kLangCmnString}, {L"CMN", L"MSG", kLangCmnMessage},
    {nullptr, L"CAP", kLangCaption},  {nullptr, L"CMB", kLangComboBox},
    {nullptr, L"LSTCTRL", kLangListCtrl}, {nullptr, L"MSG", kLangMessage},
    {nullptr, L"STR", kLangString},
};

// The section header of `row` for section name `name`.
std::wstring LangSectionHeader(const LangSectionRow& row, std::wstring_view name);
// The same into `*header`, replacing what it held (and keeping its storage).
void LangSectionHeader(const LangSectionRow& row, std::wstring_view name, std::wstring* header);

// Reads section `header` of `file` and parses it with the parser of `kind`
// into its container of `mgr`. 0 when parsed; -1 when absent or empty; -3
// when the header is empty or `kind` is not one of 0 to 6.
int32_t ReadSectionKind(const platform::ProfileSnapshot& file, CLangResMgr& mgr, int32_t kind,
                        const std::wstring& header);

// The lines of section `header` into `*buffer`, each ended by a NUL. Asks
// with 1024 characters and grows by 1024 while the section does not fit.
// 0 when read; -1 when absent or empty (buffer emptied); -3 when the header
// is empty.
int32_t ReadProfileSection(std::vector<wchar_t>* buffer, const std::wstring& header,
                           const platform::ProfileSnapshot& file);

// The parsers: every NUL-ended line of `buffer` that makes a record goes
// into `target`; `mgr` supplies the common texts for references. Return 0.
// Text kinds (0 to 3) keep the last record per identifier and resolve
// references in kinds 2 and 3 only.
int32_t ParseTextEntries(const CLangResMgr& mgr, int32_t kind, const std::vector<wchar_t>& buffer,
                         LangTextMap& target);
// Text, then m_nExtra.
int32_t ParseCaptionEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                            LangTextMap& target);
// Text, item data (required, may be empty), then m_nExtra; every line a
// record of its own, in file order.
int32_t ParseComboEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                          LangComboMap& target);
// Text, three numbers (required, may be empty), then m_nExtra.
int32_t ParseListCtrlEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                             LangListCtrlMap& target);

// Splits at the first "=": the key before it, the value after it (without
// "=": empty key, the whole line as value). 1 when the key is not empty.
int32_t SplitEntry(std::wstring_view line, std::wstring* key, std::wstring* value);

// Appends the pieces of `text` between occurrences of `separator` to
// `*pieces` (empty pieces included; an empty text gives one empty piece).
// Returns the size of `*pieces`, or -3 for an empty separator.
int32_t Tokenize(std::wstring_view text, std::wstring_view separator,
                 std::vector<std::wstring>* pieces);

// The number after the last "_" of `key`; -1 when there is none or nothing
// follows it.
int32_t GetIdFromKey(std::wstring_view key);

// The number a field holds, read as a 32-bit wcstol would: leading white
// space, an optional sign, digits up to the first non-digit (0 when none);
// base 16 when the text holds "0x" or "0X" anywhere (a 0x prefix is then
// allowed), else 10. Values beyond the 32-bit range saturate to
// 2147483647 or -2147483648. nullopt for an empty text (not read).
std::optional<int32_t> ParseNumber(std::wstring_view text);

// Replaces a reference to a common text in place: a text "]CMN_STR_n" or
// "]CMN_MSG_n" (the first of "CMN_STR", then "CMN_MSG", found anywhere after
// the "]" selects the map; the rest split at "_" must give exactly three
// pieces, the third the number) becomes that common text. 0 when the text
// is no reference or was replaced; -3, the text as written, when the
// reference is malformed or names a number the map lacks.
int32_t ResolveReference(const CLangResMgr& mgr, std::wstring* text);

// "\n" -> CR LF, then "\t" -> tab; every other backslash stays.
void ReplaceEscapes(std::wstring* text);

}  // namespace kq::lang
