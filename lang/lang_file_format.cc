#include "lang/lang_file_format.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kq::lang {
namespace {

constexpr uint32_t kSectionBufferStep = 1024;
constexpr std::wstring_view kFieldSeparator = L"||";

// Calls f(line) for every NUL-ended line of `buffer`; a last line without
// its NUL ends at the buffer's end.
template <typename F>
void ForEachLine(const std::vector<wchar_t>& buffer, F f) {
  const wchar_t* const data = buffer.data();
  size_t pos = 0;
  while (pos < buffer.size()) {
    size_t end = pos;
    while (end < buffer.size() && data[end] != L'\0') ++end;
    f(std::wstring_view(data + pos, end - pos));
    pos = end + 1;
  }
}

bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

int DigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return 99;
}

// Appends the pieces of `text` between occurrences of `separator` (not
// empty) to `*pieces`, as views into `text`: the splitting of Tokenize.
void SplitViews(std::wstring_view text, std::wstring_view separator,
                std::vector<std::wstring_view>* pieces) {
  size_t pos = 0;
  for (;;) {
    const size_t found = text.find(separator, pos);
    if (found == std::wstring_view::npos) {
      pieces->push_back(text.substr(pos));
      return;
    }
    pieces->push_back(text.substr(pos, found - pos));
    pos = found + separator.size();
  }
}

// The fields of one line: the key, then the pieces of the value, as views
// into the line. Only the first kKept are kept (no record reads further),
// in place, so that splitting a line allocates nothing; count() is the
// number of all of them.
struct Fields {
  static constexpr size_t kKept = 6;  // key, text and four numbers

  // Splits `line`; false when the line is skipped (empty key, no identifier).
  bool Split(std::wstring_view line, int32_t* id) {
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos || eq == 0) return false;
    fields_[0] = line.substr(0, eq);
    count_ = 1;
    const std::wstring_view value = line.substr(eq + 1);
    size_t pos = 0;
    for (;;) {
      const size_t found = value.find(kFieldSeparator, pos);
      Add(value.substr(pos, found == std::wstring_view::npos ? found : found - pos));
      if (found == std::wstring_view::npos) break;
      pos = found + kFieldSeparator.size();
    }
    *id = GetIdFromKey(fields_[0]);
    return *id != -1;
  }

  size_t count() const { return count_; }
  std::wstring_view key() const { return fields_[0]; }
  std::wstring_view text() const { return fields_[1]; }

  // Number field `index` (1 is the text), when present and not empty.
  void Number(size_t index, int32_t* out) const {
    if (index >= count_ || index >= kKept) return;
    if (const std::optional<int32_t> n = ParseNumber(fields_[index])) *out = *n;
  }

 private:
  void Add(std::wstring_view field) {
    if (count_ < kKept) fields_[count_] = field;
    ++count_;
  }

  std::wstring_view fields_[kKept];
  size_t count_ = 0;
};

// The text of a record: field 1, the reference resolved when `resolve`,
// escapes replaced.
std::wstring RecordText(const CLangResMgr& mgr, std::wstring_view field, bool resolve) {
  std::wstring text(field);
  if (resolve) ResolveReference(mgr, &text);
  ReplaceEscapes(&text);
  return text;
}

// A record of type `Record` with the fields every kind has: the key, the
// identifier and the text.
template <typename Record>
Record MakeRecord(const CLangResMgr& mgr, const Fields& f, int32_t id, bool resolve) {
  Record record;
  record.m_strKey = f.key();
  record.m_nID = id;
  record.m_strText = RecordText(mgr, f.text(), resolve);
  return record;
}

void ReplaceAll(std::wstring* text, std::wstring_view from, std::wstring_view to) {
  size_t pos = text->find(from);
  while (pos != std::wstring::npos) {
    text->replace(pos, from.size(), to);
    pos = text->find(from, pos + to.size());
  }
}

// The parsers, over a source of lines: `lines(f)` calls f(line) for every
// line and returns their number. They return that number.

template <typename Lines>
size_t ParseTextLines(const CLangResMgr& mgr, int32_t kind, const Lines& lines,
                      LangTextMap& target) {
  const bool resolve = kind == kLangString || kind == kLangMessage;
  Fields f;
  return lines([&](std::wstring_view line) {
    int32_t id = -1;
    if (!f.Split(line, &id)) return;
    auto record = MakeRecord<CLangInfoBase>(mgr, f, id, resolve);
    target.insert_or_assign(id, std::move(record));
  });
}

template <typename Lines>
size_t ParseCaptionLines(const CLangResMgr& mgr, const Lines& lines, LangTextMap& target) {
  Fields f;
  return lines([&](std::wstring_view line) {
    int32_t id = -1;
    if (!f.Split(line, &id)) return;
    auto record = MakeRecord<CLangInfoBase>(mgr, f, id, true);
    f.Number(2, &record.m_nExtra);
    target.insert_or_assign(id, std::move(record));
  });
}

template <typename Lines>
size_t ParseComboLines(const CLangResMgr& mgr, const Lines& lines, LangComboMap& target) {
  Fields f;
  return lines([&](std::wstring_view line) {
    int32_t id = -1;
    if (!f.Split(line, &id) || f.count() < 3) return;
    auto record = MakeRecord<CComboBoxResInfo>(mgr, f, id, true);
    f.Number(2, &record.m_nItemData);
    f.Number(3, &record.m_nExtra);
    target.emplace(id, std::move(record));
  });
}

template <typename Lines>
size_t ParseListCtrlLines(const CLangResMgr& mgr, const Lines& lines, LangListCtrlMap& target) {
  Fields f;
  return lines([&](std::wstring_view line) {
    int32_t id = -1;
    if (!f.Split(line, &id) || f.count() < 5) return;
    auto record = MakeRecord<CListCtrlResInfo>(mgr, f, id, true);
    f.Number(2, &record.m_nParam1);
    f.Number(3, &record.m_nParam2);
    f.Number(4, &record.m_nParam3);
    f.Number(5, &record.m_nExtra);
    target.emplace(id, std::move(record));
  });
}

// The lines of a buffer of NUL-ended lines.
auto BufferLines(const std::vector<wchar_t>& buffer) {
  return [&buffer](auto&& f) {
    size_t n = 0;
    ForEachLine(buffer, [&](std::wstring_view line) {
      f(line);
      ++n;
    });
    return n;
  };
}

// The entries of section `header` of `file`, straight from the snapshot:
// the lines ReadProfileSection would copy out, without the copy.
auto SnapshotLines(const platform::ProfileSnapshot& file, std::wstring_view header) {
  return [&file, header](auto&& f) { return file.ForEachEntry(header, f); };
}

}  // namespace

std::wstring LangSectionHeader(const LangSectionRow& row, std::wstring_view name) {
  std::wstring header;
  LangSectionHeader(row, name, &header);
  return header;
}

void LangSectionHeader(const LangSectionRow& row, std::wstring_view name, std::wstring* header) {
  header->assign(row.prefix != nullptr ? std::wstring_view(row.prefix) : name);
  *header += L'_';
  *header += row.suffix;
}

int32_t ReadSectionKind(const platform::ProfileSnapshot& file, CLangResMgr& mgr, int32_t kind,
                        const std::wstring& header) {
  if (header.empty()) return -3;
  // The parsers read the section's entries in place; each reports how many
  // lines it saw, so an absent or empty section still gives -1.
  const auto lines = SnapshotLines(file, header);
  size_t seen = 0;
  switch (kind) {
    case kLangCmnString:
      seen = ParseTextLines(mgr, kind, lines, mgr.m_mapCmnString);
      break;
    case kLangCmnMessage:
      seen = ParseTextLines(mgr, kind, lines, mgr.m_mapCmnMessage);
      break;
    case kLangString:
      seen = ParseTextLines(mgr, kind, lines, mgr.m_mapString);
      break;
    case kLangMessage:
      seen = ParseTextLines(mgr, kind, lines, mgr.m_mapMessage);
      break;
    case kLangCaption:
      seen = ParseCaptionLines(mgr, lines, mgr.m_mapCaption);
      break;
    case kLangComboBox:
      seen = ParseComboLines(mgr, lines, mgr.m_mapComboBox);
      break;
    case kLangListCtrl:
      seen = ParseListCtrlLines(mgr, lines, mgr.m_mapListCtrl);
      break;
    default:
      return lines([](std::wstring_view) {}) == 0 ? -1 : -3;
  }
  return seen == 0 ? -1 : 0;
}

int32_t ReadProfileSection(std::vector<wchar_t>* buffer, const std::wstring& header,
                           const platform::ProfileSnapshot& file) {
  if (header.empty()) return -3;
  buffer->assign(kSectionBufferStep, L'\0');
  for (;;) {
    const uint32_t size = static_cast<uint32_t>(buffer->size());
    const uint32_t copied = file.ReadSection(header, buffer->data(), size);
    if (copied == 0) {
      buffer->clear();
      return -1;
    }
    if (copied == size - 2) {
      // The reader's sign that the section did not fit.
      buffer->resize(buffer->size() + kSectionBufferStep);
      continue;
    }
    buffer->resize(copied);
    return 0;
  }
}

int32_t ParseTextEntries(const CLangResMgr& mgr, int32_t kind, const std::vector<wchar_t>& buffer,
                         LangTextMap& target) {
  ParseTextLines(mgr, kind, BufferLines(buffer), target);
  return 0;
}

int32_t ParseCaptionEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                            LangTextMap& target) {
  ParseCaptionLines(mgr, BufferLines(buffer), target);
  return 0;
}

int32_t ParseComboEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                          LangComboMap& target) {
  ParseComboLines(mgr, BufferLines(buffer), target);
  return 0;
}

int32_t ParseListCtrlEntries(const CLangResMgr& mgr, const std::vector<wchar_t>& buffer,
                             LangListCtrlMap& target) {
  ParseListCtrlLines(mgr, BufferLines(buffer), target);
  return 0;
}

int32_t SplitEntry(std::wstring_view line, std::wstring* key, std::wstring* value) {
  const size_t eq = line.find(L'=');
  if (eq == std::wstring_view::npos) {
    key->clear();
    value->assign(line);
  } else {
    key->assign(line.substr(0, eq));
    value->assign(line.substr(eq + 1));
  }
  return key->empty() ? 0 : 1;
}

int32_t Tokenize(std::wstring_view text, std::wstring_view separator,
                 std::vector<std::wstring>* pieces) {
  if (separator.empty()) return -3;
  std::vector<std::wstring_view> views;
  SplitViews(text, separator, &views);
  for (std::wstring_view v : views) pieces->emplace_back(v);
  return static_cast<int32_t>(pieces->size());
}

int32_t GetIdFromKey(std::wstring_view key) {
  const size_t underscore = key.rfind(L'_');
  if (underscore == std::wstring_view::npos) return -1;
  return ParseNumber(key.substr(underscore + 1)).value_or(-1);
}

std::optional<int32_t> ParseNumber(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  bool hex = false;  // "0x" or "0X" anywhere
  for (size_t k = 1; k < text.size() && !hex; ++k) {
    hex = text[k - 1] == L'0' && (text[k] == L'x' || text[k] == L'X');
  }
  const int base = hex ? 16 : 10;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // A "0x" prefix counts only when a hexadecimal digit follows it;
  // otherwise the "0" is the number.
  if (hex && i + 2 < text.size() && text[i] == L'0' &&
      (text[i + 1] == L'x' || text[i + 1] == L'X') && DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  // The magnitude, held just past the 32-bit range once it gets there.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d >= base) break;
    magnitude = magnitude * base + d;
    if (magnitude > kLimit) magnitude = kLimit + 1;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t ResolveReference(const CLangResMgr& mgr, std::wstring* text) {
  if (text->empty() || (*text)[0] != L']') return 0;
  const std::wstring_view rest = std::wstring_view(*text).substr(1);
  if (rest.empty()) return -3;
  const LangTextMap* map = nullptr;
  if (rest.find(L"CMN_STR") != std::wstring_view::npos) {
    map = &mgr.m_mapCmnString;
  } else if (rest.find(L"CMN_MSG") != std::wstring_view::npos) {
    map = &mgr.m_mapCmnMessage;
  } else {
    return 0;
  }
  std::vector<std::wstring_view> pieces;
  SplitViews(rest, L"_", &pieces);
  if (pieces.size() != 3) return -3;
  const int32_t id = ParseNumber(pieces[2]).value_or(-1);
  const auto it = map->find(id);
  if (it == map->end()) return -3;
  *text = it->second.m_strText;
  return 0;
}

void ReplaceEscapes(std::wstring* text) {
  if (text->find(L'\\') == std::wstring::npos) return;
  ReplaceAll(text, L"\\n", L"\r\n");
  ReplaceAll(text, L"\\t", L"\t");
}

}  // namespace kq::lang
