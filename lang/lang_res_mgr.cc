/*
 * Turns a language identifier into a file name, probes for that file, loads its sections into maps
 * and puts the texts on the child controls of a window. FindLanguageFile comes first: it records
 * the folder and identifier from which LoadSection rebuilds the path, and LoadSection returns -2
 * while no file is found. Parsing is left to ReadSectionKind, which fills the containers that
 * SetCaptions and SetComboItems then read.
 */
#include "lang/lang_res_mgr.h"

#include <memory>
#include <utility>

#include "lang/lang_file_format.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace kq::lang {

namespace {

// `folder`, the path separator and `name`: the folder is used as given.
std::wstring JoinLanguagePath(const std::wstring& folder, const std::wstring& name) {
  std::wstring path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  path += platform::PathSeparator();
  path += name;
  return path;
}

}  // namespace

CLangResMgr::CLangResMgr() = default;
CLangResMgr::~CLangResMgr() = default;

void CLangResMgr::Clear() {
  m_mapCmnString.clear();
  m_mapCmnMessage.clear();
  m_mapCaption.clear();
  m_mapString.clear();
  m_mapMessage.clear();
  m_mapListCtrl.clear();
  m_mapComboBox.clear();
}

std::wstring CLangResMgr::LanguageFileName(int32_t lang_id) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  // The digits, filled in from the right: at least four, at most eight.
  constexpr size_t kMost = 8;
  wchar_t hex[kMost];
  size_t n = 0;
  // The unsigned cast makes the shift bring in zeros, so a negative identifier ends after eight
  // digits and stays within hex. 0x40C writes C, 0 and 4, then a padding 0 because n is still 3,
  // giving 040C.
  for (uint32_t v = static_cast<uint32_t>(lang_id); v != 0 || n < 4; v >>= 4) {
    ++n;
    hex[kMost - n] = kDigits[v & 0xF];
  }
  std::wstring name(hex + (kMost - n), n);
  name += L".DAT";
  return name;
}

std::wstring CLangResMgr::LanguageFilePath(const std::wstring& folder, int32_t lang_id) {
  return JoinLanguagePath(folder, LanguageFileName(lang_id));
}

int32_t CLangResMgr::FindLanguageFile(const std::wstring& folder, int32_t lang_id,
                                      int32_t fallback_id) {
  m_bFileFound = 0;
  // Emptied before the folder test, so a failed search also leaves no texts of the former language
  // behind.
  Clear();
  if (folder.empty()) return -1;
  // One existence test per candidate; the name is made once and kept.
  std::wstring name = LanguageFileName(lang_id);
  int32_t result = -1;
  if (platform::Files().Exists(JoinLanguagePath(folder, name))) {
    m_nLangID = lang_id;
    result = 2;
  } else {
    name = LanguageFileName(fallback_id);
    if (platform::Files().Exists(JoinLanguagePath(folder, name))) {
      m_nLangID = fallback_id;
      result = 1;
    }
  }
  if (result > 0) {
    m_bFileFound = 1;
    m_strFolder = folder;
    m_strFileName = std::move(name);
  }
  return result;
}

int32_t CLangResMgr::LoadSection(const std::wstring& name) {
  if (name.empty()) return -3;
  if (m_bFileFound == 0) return -2;
  // Loading a name again replaces text records of equal identifier but adds its combo and list
  // records a second time, as those containers are multimaps.
  LoadSectionKinds(name, LanguageFilePath(m_strFolder, m_nLangID));
  return 0;
}

int32_t CLangResMgr::LoadSectionKinds(const std::wstring& name, const std::wstring& path) {
  if (path.empty()) return -3;
  // One snapshot of the file serves all seven sections, and one string
  // holds each header in turn.
  const std::shared_ptr<const platform::ProfileSnapshot> file = platform::LoadProfile(path);
  std::wstring header;
  // Room for the longest suffix: _LSTCTRL adds 8 characters to the name.
  header.reserve(name.size() + 16);
  for (const LangSectionRow& row : kLangSectionRows) {
    LangSectionHeader(row, name, &header);
    const int32_t r = ReadSectionKind(*file, *this, row.kind, header);
    // -1 only means an absent or empty section, so the later ones are still read.
    if (r != 0 && r != -1) return r;
  }
  return 0;
}

int32_t CLangResMgr::GetText(const LangTextMap& map, int32_t id, std::wstring* out) const {
  if (out == nullptr) return -3;
  out->clear();
  const auto it = map.find(id);
  if (it == map.end()) return -3;
  *out = it->second.m_strText;
  return 0;
}

void CLangResMgr::SetCaptions(platform::ui::Window* parent) const {
  if (parent == nullptr) return;
  for (const auto& [id, record] : m_mapCaption) {
    if (platform::ui::Window* control = parent->Child(record.m_nID)) {
      control->SetText(record.m_strText);
    }
  }
}

void CLangResMgr::SetComboItems(platform::ui::Window* parent) const {
  if (parent == nullptr) return;
  for (const auto& [id, record] : m_mapComboBox) {
    platform::ui::Window* control = parent->Child(record.m_nID);
    if (control == nullptr || record.IsTargetControl(parent) == 0) continue;
    const int32_t index = control->AddComboItem(record.m_strText);
    if (index == platform::ui::kComboError) continue;
    // The data goes to the index the box returned, which in a sorted box need not be the last.
    control->SetComboItemData(index, record.m_nItemData);
  }
}

}  // namespace kq::lang
