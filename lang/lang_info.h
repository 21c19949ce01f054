// The records of a language manager: one per accepted line of a language
// file, held by value in the manager's containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

namespace kq::lang {

// A text entry: a caption, a numbered string or message; the base of the
// combo-box and list-control records.
class CLangInfoBase {
 public:
  CLangInfoBase() = default;
  CLangInfoBase(const CLangInfoBase&) = default;
  CLangInfoBase& operator=(const CLangInfoBase&) = default;
  CLangInfoBase(CLangInfoBase&&) = default;
  CLangInfoBase& operator=(CLangInfoBase&&) = default;
  virtual ~CLangInfoBase() = default;

  // 1 when `parent` has a child control with this record's identifier whose
  // kind the record fills. A plain text record fills none: 0.
  virtual int32_t IsTargetControl(platform::ui::Window* parent) const;
  // 1 when `parent` has a child control with identifier m_nID whose window
  // class name equals `class_name` exactly; 0 when m_nID is -1, the name is
  // empty, the parent is null, there is no such child or its class name
  // cannot be read.
  virtual int32_t IsControlOfClass(platform::ui::Window* parent,
                                   std::wstring_view class_name) const;

  std::wstring m_strKey;   // the key as written, before the first "="
  int32_t m_nID = -1;      // the number after the key's last "_"
  std::wstring m_strText;  // escapes and references resolved
  int32_t m_nExtra = -1;   // a further number, -1 when absent
};

// One item of a combo box.
class CComboBoxResInfo : public CLangInfoBase {
 public:
  // Fills combo boxes ("ComboBox").
  int32_t IsTargetControl(platform::ui::Window* parent) const override;

  int32_t m_nItemData = -1;  // item data attached to the item, -1 when absent
};

// One entry of a list control. Loaded, but no operation applies it.
class CListCtrlResInfo : public CLangInfoBase {
 public:
  // Fills list views ("SysListView32").
  int32_t IsTargetControl(platform::ui::Window* parent) const override;

  int32_t m_nParam1 = -1;
  int32_t m_nParam2 = -1;
  int32_t m_nParam3 = -1;
};

}  // namespace kq::lang
