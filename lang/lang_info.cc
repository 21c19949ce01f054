/*
 * Decides whether a parent window has a child control that a record can fill: the combo-box and
 * list-control overrides pass their window class name to the base's lookup, while a plain text
 * record answers 0.
 */
#include "lang/lang_info.h"

namespace kq::lang {

int32_t CLangInfoBase::IsTargetControl(platform::ui::Window*) const { return 0; }

int32_t CLangInfoBase::IsControlOfClass(platform::ui::Window* parent,
                                        std::wstring_view class_name) const {
  // -1 marks a record without an identifier, so it is never looked up.
  if (m_nID == -1 || class_name.empty() || parent == nullptr) return 0;
  const platform::ui::Window* control = parent->Child(m_nID);
  if (control == nullptr) return 0;
  const std::wstring actual = control->ClassName();
  if (actual.empty()) return 0;
  return actual == class_name ? 1 : 0;
}

int32_t CComboBoxResInfo::IsTargetControl(platform::ui::Window* parent) const {
  return parent == nullptr ? 0 : IsControlOfClass(parent, platform::ui::kComboBoxClass);
}

int32_t CListCtrlResInfo::IsTargetControl(platform::ui::Window* parent) const {
  return parent == nullptr ? 0 : IsControlOfClass(parent, platform::ui::kListViewClass);
}

}  // namespace kq::lang
