/*
 * Runs the modal choice of a logo file for a backup. DoModal builds the window from Template,
 * installs Handle as its message handler, fills the fields through OnInitDialog and then blocks in
 * the modal loop, during which button clicks reach OnOK, OnCancel and OnBrowse. OnOK checks the
 * full path kept in the member, while the edit field shows just the file name. The members outlive
 * the window, so the caller can read the choice after DoModal returns.
 */
#include "view/logo_file_select_dlg.h"

#include "backup/backup_writer.h"
#include "frame/common_form_view.h"
#include "platform/file.h"
#include "platform/shell_folders.h"

namespace kq::view {
namespace {

using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;

// The dialog frame style of a modal dialog (DS_MODALFRAME).
constexpr uint32_t kDsModalFrame = 0x80;

// A command message packs two 16-bit values into wparam: the control number in the low word and
// the notification code in the high word. 0x00012B0D splits into 1 and 0x2B0D, which is 11021, the
// Browse button.
uint32_t LowWord(uintptr_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
uint32_t HighWord(uintptr_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }

}  // namespace

std::wstring GetDefaultLogoPath() {
  // The four pieces joined as "%s\%s\%s\%s": an empty folder still gives
  // the leading separator.
  const std::wstring folder = platform::RoamingAppDataFolder();
  const wchar_t sep = platform::PathSeparator();
  std::wstring path = folder;
  path += sep;
  path += L"VELNA";
  path += sep;
  path += L"KQv42UTL";
  path += sep;
  path += L"v42LOGO.klg";
  return path;
}

CBackupLogoFileSelectDlg::CBackupLogoFileSelectDlg() = default;

// DoModal clears m_pWnd before it returns, so a window is left to destroy here only when DoModal
// was cut short, for example by an exception.
CBackupLogoFileSelectDlg::~CBackupLogoFileSelectDlg() {
  if (m_pWnd != nullptr) platform::ui::GetBackend().DestroyWindow(m_pWnd);
}

DialogTemplate CBackupLogoFileSelectDlg::Template() {
  using namespace platform::ui;
  DialogTemplate t;
  t.id = kLogoDlgTemplateId;
  t.title = L"Select Logo File";
  t.style = kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame;
  t.cx = 309;
  t.cy = 96;
  t.controls = {
      ControlTemplate{kIdcLogoInstruction, std::wstring(kStaticClass),
                      L"Specify the KLG file you created in the Store Logo screen.", 0, 9, 6, 283,
                      27},
      ControlTemplate{kIdcLogoFileName, std::wstring(kEditClass), L"",
                      kEsReadOnly | kEsAutoHScroll | kWsBorder | kWsTabStop, 9, 39, 228, 15},
      ControlTemplate{kIdcLogoBrowse, std::wstring(kButtonClass), L"Browse",
                      kBsPushButton | kWsTabStop, 249, 39, 54, 21},
      ControlTemplate{kIdcOk, std::wstring(kButtonClass), L"OK", kBsDefPushButton | kWsTabStop, 189,
                      69, 54, 21},
      ControlTemplate{kIdcCancel, std::wstring(kButtonClass), L"Cancel", kBsPushButton | kWsTabStop,
                      249, 69, 54, 21},
  };
  return t;
}

intptr_t CBackupLogoFileSelectDlg::DoModal(platform::ui::Window* owner) {
  platform::ui::Backend& backend = platform::ui::GetBackend();
  const DialogTemplate tmpl = Template();
  m_pWnd =
      backend.CreateFromTemplate(tmpl, owner, tmpl.style, platform::ui::Rect{}, kLogoDlgTemplateId);
  if (m_pWnd == nullptr) return platform::ui::kIdCancel;
  // The handler has to be in place before the modal loop starts, or the clicks would not reach
  // this object. It captures this, so the object must stay alive as long as the window.
  m_pWnd->SetHandler([this](platform::ui::Window& window, uint32_t message, uintptr_t wparam,
                            intptr_t lparam) { return Handle(window, message, wparam, lparam); });
  OnInitDialog();
  const intptr_t result = backend.RunModal(m_pWnd);
  platform::ui::Window* window = m_pWnd;
  // Cleared before the destruction, so that a message handled while the window goes away finds no
  // window through m_pWnd and the destructor cannot destroy it a second time.
  m_pWnd = nullptr;
  backend.DestroyWindow(window);
  return result;
}

intptr_t CBackupLogoFileSelectDlg::Handle(platform::ui::Window& window, uint32_t message,
                                          uintptr_t wparam, intptr_t lparam) {
  using namespace platform::ui;
  // Clicks on the three buttons are consumed here; other commands fall through to the default
  // processing at the end.
  if (message == kWmCommand && HighWord(wparam) == kBnClicked) {
    switch (LowWord(wparam)) {
      case kIdcOk:
        OnOK();
        return 0;
      case kIdcCancel:
        OnCancel();
        return 0;
      case kIdcLogoBrowse:
        OnBrowse();
        return 0;
      default:
        break;
    }
  }
  // Closing the dialog from its system menu cancels it, as the framework's
  // dialogs do, rather than destroying the window under the modal loop.
  if (message == kWmClose) {
    OnCancel();
    return 0;
  }
  return window.DefaultProcessing(message, wparam, lparam);
}

void CBackupLogoFileSelectDlg::OnInitDialog() {
  if (m_pLangMgr != nullptr) m_pLangMgr->SetCaptions(m_pWnd);
  // The title is string 0 of the dialog's section; a section without it
  // gives an empty title (the look-up empties the text first).
  std::wstring title = L"Select Logo File";
  if (m_pLangMgr != nullptr) m_pLangMgr->GetText(m_pLangMgr->m_mapString, 0, &title);
  if (m_pWnd != nullptr) m_pWnd->SetText(title);

  // The earlier choice must be saved before the next line overwrites the path with the default
  // one, because OnBrowse takes its start folder and name from it when m_bLogoFileChosen is
  // already 1.
  m_strPrevLogoPath = m_bLogoFileChosen == 1 ? m_strLogoFilePath : std::wstring();
  m_strLogoFilePath = GetDefaultLogoPath();
  if (platform::Files().Exists(m_strLogoFilePath)) {
    m_strLogoFileName = platform::NamePart(m_strLogoFilePath);
    EnableOk(true);
  } else {
    // Without the default file the name field is empty and OK stays disabled until OnBrowse picks
    // a file, although m_strLogoFilePath still holds the default path.
    m_strLogoFileName.clear();
    EnableOk(false);
  }
  UpdateData(false);
}

void CBackupLogoFileSelectDlg::OnBrowse() {
  std::wstring start_folder, start_name;
  if (m_bLogoFileChosen == 0) {
    m_strLogoFilePath = GetDefaultLogoPath();
    start_folder = platform::FolderPart(m_strLogoFilePath);
    start_name = platform::NamePart(m_strLogoFilePath);
  } else {
    start_folder = platform::FolderPart(m_strPrevLogoPath);
    start_name = platform::NamePart(m_strPrevLogoPath);
  }
  platform::ui::FileDialogSpec spec;
  spec.open = true;
  spec.file_name = start_name;
  spec.filter = L"klg(*.klg)|*.klg||";
  spec.default_ext = L"*.klg";
  spec.options = platform::ui::kOfnFileMustExist | platform::ui::kOfnHideReadOnly;
  spec.initial_folder = start_folder;
  const std::optional<std::wstring> chosen = platform::ui::GetBackend().FileDialog(m_pWnd, spec);
  // A cancelled file dialog leaves the name, the OK button and m_bLogoFileChosen as they were; the
  // flag is set only after a file was picked.
  if (!chosen.has_value()) return;
  m_strLogoFilePath = *chosen;
  m_strLogoFileName = platform::NamePart(*chosen);
  EnableOk(true);
  UpdateData(false);
  m_bLogoFileChosen = 1;
}

void CBackupLogoFileSelectDlg::OnOK() {
  // LogoFileKind opens the file for reading (others may read too), checks
  // its first bytes and closes it again.
  uint8_t kind = 0;
  // Only the return code decides; the kind is not used here. On failure the modal loop goes on, so
  // the user can browse for another file or cancel.
  if (backup::LogoFileKind(m_strLogoFilePath, &kind) == 0) {
    UpdateData(true);
    platform::ui::GetBackend().EndModal(m_pWnd, platform::ui::kIdOk);
    return;
  }
  std::wstring text = L"This file is not supported.";
  if (m_pLangMgr != nullptr) m_pLangMgr->GetText(m_pLangMgr->m_mapMessage, 4, &text);
  platform::ui::GetBackend().MessageBox(m_pWnd, text, frame::kBoxCaption,
                                        platform::ui::kMbOk | platform::ui::kMbIconWarning);
}

void CBackupLogoFileSelectDlg::OnCancel() {
  platform::ui::GetBackend().EndModal(m_pWnd, platform::ui::kIdCancel);
}

void CBackupLogoFileSelectDlg::UpdateData(bool save) {
  // A missing window or edit field makes the exchange a no-op, and the member keeps its value.
  platform::ui::Window* edit = m_pWnd != nullptr ? m_pWnd->Child(kIdcLogoFileName) : nullptr;
  if (edit == nullptr) return;
  if (save) {
    m_strLogoFileName = edit->GetText();
  } else {
    edit->SetText(m_strLogoFileName);
  }
}

void CBackupLogoFileSelectDlg::EnableOk(bool enabled) {
  platform::ui::Window* ok = m_pWnd != nullptr ? m_pWnd->Child(kIdcOk) : nullptr;
  if (ok != nullptr) ok->Enable(enabled);
}

}  // namespace kq::view
