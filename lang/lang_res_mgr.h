// The language manager: finds the language file of the host's language (or
// the English one), loads the sections of one section name into its
// containers and puts the texts on windows.
//
// Language files lie in the host's language folder, named by the language
// identifier as four or more upper-case hexadecimal digits and ".DAT"
// (0409.DAT is English and the fallback). Nothing in a file makes loading
// fail: malformed lines are skipped and absent sections leave their
// containers empty. A manager is filled once on the user-interface thread
// and only read afterwards, from any thread, without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lang/lang_info.h"
#include "platform/ui/window.h"

namespace kq::lang {

using LangTextMap = std::map<int32_t, CLangInfoBase>;
using LangComboMap = std::multimap<int32_t, CComboBoxResInfo>;
using LangListCtrlMap = std::multimap<int32_t, CListCtrlResInfo>;

// English (United States): the language whose file every host supplies.
inline constexpr int32_t kEnglishLangId = 0x0409;

class CLangResMgr {
 public:
  // Both strings empty, m_nLangID English, no file known, all containers
  // empty.
  CLangResMgr();
  CLangResMgr(const CLangResMgr&) = default;
  CLangResMgr& operator=(const CLangResMgr&) = default;
  virtual ~CLangResMgr();

  // Empties all containers, then looks for the file of `lang_id` in
  // `folder`, then for the file of `fallback_id` (probed even when the two
  // are equal). 2: the file of `lang_id` exists; 1: only the fallback's; -1:
  // neither, or `folder` is empty. On 2 and 1 m_strFolder, m_strFileName and
  // m_nLangID name the file found; on -1 they keep their values. The folder
  // is used as given (a trailing separator is doubled in the path).
  int32_t FindLanguageFile(const std::wstring& folder, int32_t lang_id, int32_t fallback_id);

  // Reads the sections of section name `name` from the file found (see
  // LoadSectionKinds). 0 when read, whatever they held; -2 when no file is
  // known; -3 when `name` is empty. Adds to the containers without emptying
  // them first.
  int32_t LoadSection(const std::wstring& name);

  // Reads, in this order, "CMN_STR", "CMN_MSG", N_CAP, N_CMB, N_LSTCTRL,
  // N_MSG and N_STR of the file at `path` (N = `name`) into their
  // containers. The file is read once. An absent or empty section counts as
  // read; returns 0, or the first other failure of a section read (-3 for an
  // empty path).
  int32_t LoadSectionKinds(const std::wstring& name, const std::wstring& path);

  // The text of number `id` in `map` (one of this manager's maps) into
  // `*out`: 0 when found; -3 when not (then `*out` is empty) or `out` is
  // null. `*out` is emptied first in every case.
  int32_t GetText(const LangTextMap& map, int32_t id, std::wstring* out) const;

  // Sets the text of every child control of `parent` named by a caption
  // entry, in ascending identifier order, whatever the control's kind.
  // Entries without a control are passed over; a null parent does nothing.
  void SetCaptions(platform::ui::Window* parent) const;

  // Appends every combo-box entry, in ascending identifier order (equal
  // identifiers in file order), as an item with its item data to the combo
  // box of that identifier. Entries without a control, or whose control is
  // not a combo box, are passed over, as are items the box refuses. The
  // boxes are not emptied first. A null parent does nothing.
  void SetComboItems(platform::ui::Window* parent) const;

  // "%04X.DAT" of `lang_id`: 0409.DAT, 040C.DAT.
  static std::wstring LanguageFileName(int32_t lang_id);
  // `folder`, the path separator and LanguageFileName(lang_id).
  static std::wstring LanguageFilePath(const std::wstring& folder, int32_t lang_id);

  std::wstring m_strFolder;
  std::wstring m_strFileName;
  int32_t m_nLangID = kEnglishLangId;
  int32_t m_bFileFound = 0;
  LangTextMap m_mapCmnString;     // "CMN_STR"
  LangTextMap m_mapCmnMessage;    // "CMN_MSG"
  LangTextMap m_mapCaption;       // N_CAP
  LangTextMap m_mapString;        // N_STR
  LangTextMap m_mapMessage;       // N_MSG
  LangListCtrlMap m_mapListCtrl;  // N_LSTCTRL
  LangComboMap m_mapComboBox;     // N_CMB

 private:
  void Clear();
};

}  // namespace kq::lang
