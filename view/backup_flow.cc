// The Backup command: confirmation, the logo file (when the logo comes from
// one), the save dialog, the backup writer on a worker thread, the
// reconnection of the host and the outcome.
#include <new>

#include "backup/backup_file.h"
#include "backup/backup_writer.h"
#include "backup/result_codes.h"
#include "frame/engine_comm_ctrl.h"
#include "hostapi/host_messages.h"
#include "platform/file.h"
#include "view/logo_file_select_dlg.h"
#include "view/stgsav_rst_view.h"

namespace kq::view {
namespace {

// The writer reports percent; the runner record forwards it to the host's
// progress window.
int32_t WriterProgressRelay(int32_t percent, void* record) {
  auto* comm = static_cast<frame::CEngineCommCtrl*>(record);
  if (comm == nullptr || comm->m_pfnProgress == nullptr) return 0;
  return comm->m_pfnProgress(percent, comm);
}

}  // namespace

int32_t CSTGSAV_RSTView::BackupWorker(frame::CCommonFormView* base) {
  auto* view = static_cast<CSTGSAV_RSTView*>(base);
  backup::WriterProgress progress;
  progress.pfnProgress = &WriterProgressRelay;
  progress.pRecord = &view->m_comm;
  try {
    // Logo source 0 reads the logo from the file; any other value is "no
    // logo" for the writer.
    return backup::WriteBackup(view->m_strRestorePath, view->HostRecord(), view->m_strModelName,
                               view->m_strLogoFilePath, view->m_nLogoSource, view->m_nSettingsCheck,
                               &progress);
  } catch (const std::bad_alloc&) {
    return backup::kErrNoMemory;
  }
}

void CSTGSAV_RSTView::OnBackup() {
  if (!AskYes(0)) return;

  if (m_nLogoSource == 0) {
    CBackupLogoFileSelectDlg dialog;
    dialog.m_pLangMgr = &m_langLogoDlg;
    dialog.m_bLogoFileChosen = m_bLogoFileChosen;
    dialog.m_strLogoFilePath = m_strLogoFilePath;
    dialog.m_strLogoFileName = m_strLogoFileName;
    if (dialog.DoModal(m_pWnd) != platform::ui::kIdOk) return;
    m_bLogoFileChosen = dialog.m_bLogoFileChosen;
    m_strLogoFilePath = dialog.m_strLogoFilePath;
    m_strLogoFileName = dialog.m_strLogoFileName;
  }

  RefreshLastRestoreFile();

  platform::ui::FileDialogSpec spec;
  spec.open = false;
  spec.file_name = m_strRestoreName;
  spec.filter = L"Backup File(*.BAK)|*.BAK||";
  spec.default_ext = L"*.BAK";
  spec.options = platform::ui::kOfnOverwritePrompt | platform::ui::kOfnHideReadOnly |
                 platform::ui::kOfnPathMustExist | platform::ui::kOfnNoReadOnlyReturn;
  spec.initial_folder = m_bLastFileKnown == 1 ? m_strRestorePath : m_strDocumentsFolder;

  m_strPrevRestoreName = m_strRestoreName;
  const std::optional<std::wstring> chosen = platform::ui::GetBackend().FileDialog(m_pWnd, spec);
  if (!chosen.has_value()) return;
  m_strPrevRestorePath = m_strRestorePath;
  m_strRestorePath = *chosen;
  m_strRestoreName = platform::NamePart(*chosen);

  // Until the writer has written it, the chosen file is no restore file:
  // every way out before that puts the previous one back, so that Restore
  // never works on a path that the screen does not show.
  auto restore_previous = [this] {
    m_strRestoreName = m_strPrevRestoreName;
    m_strRestorePath = m_strPrevRestorePath;
  };

  hostapi::PrinterPort* port = HostPort();
  if (port == nullptr || port->ops == nullptr || port->ops->Close == nullptr ||
      port->ops->Close(port) != 0) {
    restore_previous();
    return;
  }

  m_comm.m_pfnThread = &CSTGSAV_RSTView::BackupWorker;
  const int32_t result = frame::RunWorker(&m_comm, this, hostapi::kOperationBackup);

  if (ReconnectPort() == frame::kReconnectUnreachable) {
    // The user has been told that the printer cannot be reached. A file
    // that was written stays the view's path; one that was not is dropped.
    if (result != 0) restore_previous();
    return;
  }

  if (result != 0) {
    restore_previous();
    Warn(2);
    return;
  }

  backup::HeaderBytes header{};
  if (backup::ReadHeader(m_strRestorePath, &header) == 0) {
    BuildDescription(header);
    EnableControl(kIdcRestore, true);
    RememberRestoreFile();
    Inform(3);
    m_bFileLoaded = 1;
    UpdateData(false);
  } else {
    m_strRestoreName = m_bFileLoaded == 1 ? m_strPrevRestoreName : std::wstring();
    m_strRestorePath = m_strPrevRestorePath;
    Warn(4);
    UpdateData(false);
  }
}

}  // namespace kq::view
