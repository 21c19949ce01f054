// The modal dialog in which the user names the logo file whose image goes
// into a backup. It proposes the logo file at its fixed place in the user's
// roaming application data, lets the user browse for another one, and
// accepts only a file that passes the writer's logo file check.
#pragma once

#include <cstdint>
#include <string>

#include "lang/lang_res_mgr.h"
#include "platform/ui/backend.h"
#include "platform/ui/window.h"

namespace kq::view {

// The dialog's template and controls.
inline constexpr int32_t kLogoDlgTemplateId = 11000;
inline constexpr int32_t kIdcLogoInstruction = 11000;
inline constexpr int32_t kIdcLogoFileName = 11020;
inline constexpr int32_t kIdcLogoBrowse = 11021;
inline constexpr int32_t kIdcOk = 1;
inline constexpr int32_t kIdcCancel = 2;

// The proposed logo file: the roaming application-data folder, then
// "VELNA", "KQv42UTL" and "v42LOGO.klg", joined with the system's
// separator. Without the folder the path starts with the separator.
std::wstring GetDefaultLogoPath();

class CBackupLogoFileSelectDlg {
 public:
  CBackupLogoFileSelectDlg();
  ~CBackupLogoFileSelectDlg();
  CBackupLogoFileSelectDlg(const CBackupLogoFileSelectDlg&) = delete;
  CBackupLogoFileSelectDlg& operator=(const CBackupLogoFileSelectDlg&) = delete;

  // Template 11000: 309 x 96 dialog units, a popup with caption, system menu
  // and modal frame.
  static platform::ui::DialogTemplate Template();

  // Shows the dialog modally, owned by `owner` (may be null); kIdOk or
  // kIdCancel (also when the window cannot be created).
  intptr_t DoModal(platform::ui::Window* owner);

  // Run by DoModal once the window exists, before the modal loop.
  void OnInitDialog();
  void OnOK();
  void OnCancel();
  void OnBrowse();

  // Set by the caller before DoModal; the last three are read back after OK.
  const lang::CLangResMgr* m_pLangMgr = nullptr;  // borrowed
  std::wstring m_strLogoFileName;
  std::wstring m_strLogoFilePath;
  int32_t m_bLogoFileChosen = 0;
  std::wstring m_strPrevLogoPath;

  // The dialog's window while it is shown; null otherwise.
  platform::ui::Window* GetWindow() const { return m_pWnd; }

 private:
  intptr_t Handle(platform::ui::Window& window, uint32_t message, uintptr_t wparam,
                  intptr_t lparam);
  // Data exchange with edit 11020.
  void UpdateData(bool save);
  void EnableOk(bool enabled);

  platform::ui::Window* m_pWnd = nullptr;
};

}  // namespace kq::view
