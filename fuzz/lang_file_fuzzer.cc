// The language file parser on arbitrary files in both encodings (the first
// byte chooses, see fuzz/profile_input.h): the language manager finds the
// file and loads, for every section name the file names (and
// "KQUSTGSAV_RST_DLL"), its seven sections into its containers.
//
// Properties: loading by the manager (which parses the sections in place)
// and loading by copying each section out and parsing the copy give the
// same records; every record's text can be looked up by its identifier; on
// every entry line, SplitEntry and Tokenize give the line back and
// ParseNumber reads each number field as a 32-bit wcstol does.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/memory_file_system.h"
#include "fuzz/profile_input.h"
#include "lang/lang_file_format.h"
#include "lang/lang_res_mgr.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace {

using kq::lang::CLangInfoBase;
using kq::lang::CLangResMgr;

const std::wstring kFolder = L"/fuzz/lang";
const std::wstring kPath = L"/fuzz/lang/0409.DAT";
constexpr size_t kMaxNames = 6;
constexpr size_t kMaxLines = 256;

bool SameBase(const CLangInfoBase& a, const CLangInfoBase& b) {
  return a.m_strKey == b.m_strKey && a.m_nID == b.m_nID && a.m_strText == b.m_strText &&
         a.m_nExtra == b.m_nExtra;
}

template <typename Map, typename Same>
bool SameMaps(const Map& a, const Map& b, Same same) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !same(i->second, j->second)) return false;
  }
  return true;
}

bool SameManagers(const CLangResMgr& a, const CLangResMgr& b) {
  const auto base = [](const CLangInfoBase& x, const CLangInfoBase& y) { return SameBase(x, y); };
  return SameMaps(a.m_mapCmnString, b.m_mapCmnString, base) &&
         SameMaps(a.m_mapCmnMessage, b.m_mapCmnMessage, base) &&
         SameMaps(a.m_mapCaption, b.m_mapCaption, base) &&
         SameMaps(a.m_mapString, b.m_mapString, base) &&
         SameMaps(a.m_mapMessage, b.m_mapMessage, base) &&
         SameMaps(a.m_mapComboBox, b.m_mapComboBox,
                  [](const kq::lang::CComboBoxResInfo& x, const kq::lang::CComboBoxResInfo& y) {
                    return SameBase(x, y) && x.m_nItemData == y.m_nItemData;
                  }) &&
         SameMaps(a.m_mapListCtrl, b.m_mapListCtrl,
                  [](const kq::lang::CListCtrlResInfo& x, const kq::lang::CListCtrlResInfo& y) {
                    return SameBase(x, y) && x.m_nParam1 == y.m_nParam1 &&
                           x.m_nParam2 == y.m_nParam2 && x.m_nParam3 == y.m_nParam3;
                  });
}

// The section names N of the file's sections N_CAP, N_STR, ...
std::vector<std::wstring> NamesIn(const kq::platform::ProfileSnapshot& file) {
  std::vector<std::wstring> names = {L"KQUSTGSAV_RST_DLL"};
  for (const std::wstring& section : file.SectionNames()) {
    const size_t underscore = section.rfind(L'_');
    if (underscore == std::wstring::npos || underscore == 0) continue;
    std::wstring name = section.substr(0, underscore);
    bool known = false;
    for (const std::wstring& n : names) known |= n == name;
    if (!known) names.push_back(std::move(name));
    if (names.size() == kMaxNames) break;
  }
  return names;
}

// Loads the sections of `name` as the manager does, but through copies of
// the sections and the parsers of copied sections.
void LoadByCopies(const kq::platform::ProfileSnapshot& file, const std::wstring& name,
                  CLangResMgr* mgr) {
  std::vector<wchar_t> buffer;
  for (const kq::lang::LangSectionRow& row : kq::lang::kLangSectionRows) {
    const std::wstring header = kq::lang::LangSectionHeader(row, name);
    const int32_t rc = kq::lang::ReadProfileSection(&buffer, header, file);
    KQ_FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0) continue;
    switch (row.kind) {
      case kq::lang::kLangCmnString:
        kq::lang::ParseTextEntries(*mgr, row.kind, buffer, mgr->m_mapCmnString);
        break;
      case kq::lang::kLangCmnMessage:
        kq::lang::ParseTextEntries(*mgr, row.kind, buffer, mgr->m_mapCmnMessage);
        break;
      case kq::lang::kLangString:
        kq::lang::ParseTextEntries(*mgr, row.kind, buffer, mgr->m_mapString);
        break;
      case kq::lang::kLangMessage:
        kq::lang::ParseTextEntries(*mgr, row.kind, buffer, mgr->m_mapMessage);
        break;
      case kq::lang::kLangCaption:
        kq::lang::ParseCaptionEntries(*mgr, buffer, mgr->m_mapCaption);
        break;
      case kq::lang::kLangComboBox:
        kq::lang::ParseComboEntries(*mgr, buffer, mgr->m_mapComboBox);
        break;
      case kq::lang::kLangListCtrl:
        kq::lang::ParseListCtrlEntries(*mgr, buffer, mgr->m_mapListCtrl);
        break;
    }
  }
}

// The number a 32-bit wcstol reads from `text` (not empty, ASCII): the
// C library's in the base ParseNumber documents, saturated to 32 bits.
int32_t Wcstol32(const std::wstring& text) {
  const bool hex = text.find(L"0x") != std::wstring::npos || text.find(L"0X") != std::wstring::npos;
  const long value = std::wcstol(text.c_str(), nullptr, hex ? 16 : 10);
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool IsAscii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c > 0 && c < 0x80; });
}

// The helpers of the parsers on one entry line: splitting at "=" and at
// "||" gives the line back, and numbers read as wcstol reads them.
void CheckLine(const std::wstring& line) {
  std::wstring key;
  std::wstring value;
  const int32_t has_key = kq::lang::SplitEntry(line, &key, &value);
  KQ_FUZZ_CHECK(has_key == (key.empty() ? 0 : 1));
  if (line.find(L'=') == std::wstring::npos) {
    KQ_FUZZ_CHECK(key.empty() && value == line);
  } else {
    KQ_FUZZ_CHECK(key + L"=" + value == line);
  }
  std::vector<std::wstring> pieces;
  const int32_t count = kq::lang::Tokenize(value, L"||", &pieces);
  KQ_FUZZ_CHECK(count >= 1 && static_cast<size_t>(count) == pieces.size());
  std::wstring joined = pieces[0];
  for (size_t i = 1; i < pieces.size(); ++i) joined += L"||" + pieces[i];
  KQ_FUZZ_CHECK(joined == value);
  KQ_FUZZ_CHECK(kq::lang::Tokenize(value, L"", &pieces) == -3);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::optional<int32_t> number = kq::lang::ParseNumber(pieces[i]);
    KQ_FUZZ_CHECK(number.has_value() == !pieces[i].empty());
    if (number && IsAscii(pieces[i])) KQ_FUZZ_CHECK(*number == Wcstol32(pieces[i]));
  }
  (void)kq::lang::GetIdFromKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kq::fuzz::MemoryFileSystem fs;
  kq::platform::ScopedFileSystem use(&fs);
  kq::platform::ClearProfileCache();
  fs.Put(kPath, kq::fuzz::ProfileFileBytes(data, size));

  const std::shared_ptr<const kq::platform::ProfileSnapshot> file =
      kq::platform::LoadProfile(kPath);
  const std::vector<std::wstring> names = NamesIn(*file);

  CLangResMgr loaded;
  KQ_FUZZ_CHECK(loaded.FindLanguageFile(kFolder, 0x0409, 0x0407) == 2);
  CLangResMgr copied;
  for (const std::wstring& name : names) {
    KQ_FUZZ_CHECK(loaded.LoadSection(name) == 0);
    LoadByCopies(*file, name, &copied);
  }
  KQ_FUZZ_CHECK(SameManagers(loaded, copied));

  std::wstring text;
  for (const auto& [id, record] : loaded.m_mapMessage) {
    KQ_FUZZ_CHECK(loaded.GetText(loaded.m_mapMessage, id, &text) == 0 && text == record.m_strText);
  }
  for (const auto& [id, record] : loaded.m_mapString) {
    KQ_FUZZ_CHECK(loaded.GetText(loaded.m_mapString, id, &text) == 0 && text == record.m_strText);
  }

  size_t lines = 0;
  for (const std::wstring& section : file->SectionNames()) {
    for (const std::wstring& line : file->SectionLines(section)) {
      if (++lines > kMaxLines) break;
      CheckLine(line);
    }
  }

  kq::platform::ClearProfileCache();
  fs.Clear();
  return 0;
}
