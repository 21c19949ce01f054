// The Browse and Restore commands: the check of a restore file against the
// connected printer, the restore of a backup file through the restore
// sequencer, the firmware update through the port object with the wait for
// the printer, the printer ready wait and the outcome.
#include <algorithm>
#include <new>

#include "backup/backup_file.h"
#include "backup/port_ops.h"
#include "backup/result_codes.h"
#include "backup/rst_bakfile.h"
#include "frame/engine_comm_ctrl.h"
#include "hostapi/host_messages.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "view/message_text.h"
#include "view/restore_file.h"
#include "view/settings_file.h"
#include "view/stgsav_rst_view.h"

namespace kq::view {
namespace {

// The wait cursor from construction to destruction.
class WaitCursor {
 public:
  // The destructor ends the wait cursor on each return path of the enclosing function. Copying is
  // deleted because a copy would end it twice.
  WaitCursor() { platform::ui::GetBackend().BeginWaitCursor(); }
  ~WaitCursor() { platform::ui::GetBackend().EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// WaitForPrinter divides the initial wait by 500 to count its steps, so this value and that
// divisor have to change together.
constexpr uint32_t kFirstWaitStepMs = 500;
constexpr int64_t kProbeLimitSeconds = 45;
constexpr uint32_t kReadyPollMs = 200;
constexpr uint32_t kReadyLimitMs = 60000;

// A negative time would turn into a huge unsigned one: -1 would become 4294967295 ms, a sleep of
// about 49 days.
uint32_t NonNegative(int32_t ms) { return static_cast<uint32_t>(std::max<int32_t>(ms, 0)); }

}  // namespace

// ---------------------------------------------------------------------------
// Checking a restore file

int32_t CSTGSAV_RSTView::CheckRestoreFile(std::wstring* serial, const std::wstring& path,
                                          std::wstring* checksum) {
  m_bUnreachableShown = false;
  hostapi::HostRecord* record = HostRecord();
  hostapi::PrinterPort* port = HostPort();
  if (ExtensionIs(ExtensionOfPath(path), L".BAK")) {
    if (port != nullptr) backup::ClosePrinterPort(port);
    const int32_t check = backup::CheckBackupFile(port, record != nullptr ? &record->port : nullptr,
                                                  serial, path, checksum);
    // Only the check decides; but a reconnection that failed has told the
    // user already that the printer cannot be reached.
    if (ReconnectPort() == frame::kReconnectUnreachable) m_bUnreachableShown = true;
    if (check == 0) return kFileBackup;
    if (check == 4) return kFileCommError;
    return kFileNotSupported;
  }
  if (port == nullptr || port->nReady == 0 || port->DescribeFirmwareFile == nullptr) {
    return kFileNotSupported;
  }
  char16_t text[hostapi::kTextChars] = {};
  int32_t info = 0;
  const std::u16string path16 = platform::WideToUtf16(path);
  if (port->DescribeFirmwareFile(path16.c_str(), text, hostapi::kTextChars, &info) != 0) {
    return kFileNotSupported;
  }
  m_strDescription = platform::FromField(text, hostapi::kTextChars);
  return kFileFirmware;
}

// ---------------------------------------------------------------------------
// Browse

void CSTGSAV_RSTView::OnBrowse() {
  RefreshLastRestoreFile();

  platform::ui::FileDialogSpec spec;
  spec.open = true;
  spec.file_name = m_strRestoreName;
  spec.filter = L"Backup File(*.BAK)|*.BAK|All Files(*.*)|*.*||";
  spec.default_ext = L"*.BAK";
  spec.options = platform::ui::kOfnFileMustExist | platform::ui::kOfnHideReadOnly;
  spec.initial_folder = m_bLastFileKnown == 1 ? m_strRestorePath : m_strDocumentsFolder;

  // Name and path are saved before they are replaced, because reject puts them back together. A
  // cancelled dialog returns before the current path or name has changed.
  m_strPrevRestoreName = m_strRestoreName;
  const std::optional<std::wstring> chosen = platform::ui::GetBackend().FileDialog(m_pWnd, spec);
  if (!chosen.has_value()) return;
  m_strPrevRestorePath = m_strRestorePath;
  m_strRestorePath = *chosen;
  SplitRestorePath();
  m_strRestoreName = m_szFName + m_szExt;

  // A rejected file leaves the previously loaded one current; the message
  // number -1 shows nothing.
  auto reject = [this](int32_t message) {
    m_strRestoreName = m_bFileLoaded == 1 ? m_strPrevRestoreName : std::wstring();
    m_strRestorePath = m_strPrevRestorePath;
    if (message >= 0) Warn(message);
  };

  switch (CheckRestoreFile(nullptr, m_strRestorePath, nullptr)) {
    case kFileBackup: {
      backup::HeaderBytes header{};
      // The check passed, but the header is read again for the description, and that read can
      // still fail; the file is then rejected like an unsupported one.
      if (backup::ReadHeader(m_strRestorePath, &header) != 0) {
        reject(4);
        break;
      }
      BuildDescription(header);
      EnableControl(kIdcRestore, true);
      RememberRestoreFile();
      m_bFileLoaded = 1;
      break;
    }
    // CheckRestoreFile has already stored the description of a firmware file, so none is built
    // here.
    case kFileFirmware:
      EnableControl(kIdcRestore, true);
      RememberRestoreFile();
      m_bFileLoaded = 1;
      break;
    case kFileCommError:
      // When the failed reconnection has already told the user that the printer cannot be reached,
      // a second message is suppressed.
      reject(m_bUnreachableShown ? -1 : 11);
      break;
    default:
      reject(4);
      break;
  }
  UpdateData(false);
}

// ---------------------------------------------------------------------------
// Restore

void KQ_HOST_API CSTGSAV_RSTView::ProgressRelay(int32_t value, void* context) {
  auto* comm = static_cast<frame::CEngineCommCtrl*>(context);
  if (comm == nullptr || comm->m_pfnProgress == nullptr) return;
  // The same callback takes percent from the backup writer, so the value is scaled down here: 1000
  // gives 100, 735 gives 73, and values below 10 give 0.
  comm->m_pfnProgress(value / 10, comm);
}

// Started through RunWorker by OnRestore. The context borrows the path buffer and the port
// pointers from the view, so m_strRestorePath must not change until Restore has returned.
int32_t CSTGSAV_RSTView::RestoreBakWorker(frame::CCommonFormView* base) {
  auto* view = static_cast<CSTGSAV_RSTView*>(base);
  hostapi::HostRecord* record = view->HostRecord();
  backup::RestoreContext context;
  context.nUnattended = 0;
  context.bProgress = 1;
  context.pfnProgress = &CSTGSAV_RSTView::ProgressRelay;
  context.pProgressContext = &view->m_comm;
  context.pszName = nullptr;
  context.pszBakPath = view->m_strRestorePath.c_str();
  context.pPort = record != nullptr ? record->pPort : nullptr;
  context.pPortRecord = record != nullptr ? &record->port : nullptr;
  try {
    backup::CRstBakfile restore(context);
    // Running out of memory becomes a result code, so that OnRestore reports a failed restore
    // instead of the exception leaving the worker.
    return restore.Restore();
  } catch (const std::bad_alloc&) {
    return backup::kErrNoMemory;
  }
}

int32_t CSTGSAV_RSTView::FirmwareWorker(frame::CCommonFormView* base) {
  auto* view = static_cast<CSTGSAV_RSTView*>(base);
  hostapi::HostRecord* record = view->HostRecord();
  hostapi::PrinterPort* port = record != nullptr ? record->pPort : nullptr;
  if (port == nullptr || port->nReady == 0 || port->UpdateFirmware == nullptr) {
    return kNoReadyPort;
  }
  const std::u16string path = platform::WideToUtf16(view->m_strRestorePath);
  const int32_t rc =
      port->UpdateFirmware(path.c_str(), &CSTGSAV_RSTView::ProgressRelay, &view->m_comm);
  if (rc != 0) return rc;
  return WaitForPrinter(view, record, port);
}

int32_t CSTGSAV_RSTView::WaitForPrinter(CSTGSAV_RSTView* view, hostapi::HostRecord* record,
                                        hostapi::PrinterPort* port) {
  if (record != nullptr) backup::ClosePrinterPort(port);
  frame::ReconnectTiming timing{};
  view->GetReconnectTiming(&timing);
  const int32_t steps = std::max<int32_t>(timing.nInitialWaitMs, 0) / 500;
  for (int32_t i = 0; i < steps; ++i) platform::Sleep(kFirstWaitStepMs);

  const int64_t start = platform::GetClock().Seconds();
  int32_t result = kPrinterNotBack;
  for (int32_t attempt = 0; attempt < timing.nTries; ++attempt) {
    if (port != nullptr && port->nReady != 0 && port->ProbePort != nullptr &&
        port->ProbePort(record != nullptr ? &record->port : nullptr) == 0) {
      result = kPrinterAnswered;
      break;
    }
    if (attempt >= 1 && platform::GetClock().Seconds() - start > kProbeLimitSeconds) break;
    platform::Sleep(NonNegative(timing.nIntervalMs));
  }
  view->ReconnectPort();
  return result;
}

int32_t CSTGSAV_RSTView::PrinterReadyWait() {
  hostapi::PrinterPort* port = HostPort();
  if (port == nullptr || port->ops == nullptr || port->ops->GetStatus == nullptr) {
    return kPrinterNotReady;
  }
  const uint32_t start = platform::TickCount();
  for (;;) {
    int32_t status = 0;
    // A status that cannot be read ends the wait at once; only a status other than 0 and 18 is
    // polled again.
    if (port->ops->GetStatus(port, &status) != 0) return kPrinterNotReady;
    if (status == 0 || status == 18) return kPrinterReady;
    platform::Sleep(kReadyPollMs);
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFF00
    // to 0x00000100 it gives 512 ms.
    if (static_cast<uint32_t>(platform::TickCount() - start) >= kReadyLimitMs) {
      return kPrinterNotReady;
    }
  }
}

void CSTGSAV_RSTView::OnRestore() {
  WaitCursor wait_cursor;

  std::wstring serial;
  std::wstring checksum;
  const int32_t kind = CheckRestoreFile(&serial, m_strRestorePath, &checksum);
  if (kind == kFileNotSupported) {
    Warn(4);
    return;
  }
  if (kind == kFileCommError) {
    if (!m_bUnreachableShown) Warn(11);
    return;
  }

  if (!AskYes(5)) return;

  hostapi::PrinterPort* port = HostPort();
  if (port == nullptr || port->ops == nullptr || port->ops->Close == nullptr ||
      port->ops->Close(port) != 0) {
    return;
  }
  platform::ui::Window* host_window = HostWindow();
  if (port->nReady != 0 && port->PrepareRestore != nullptr) port->PrepareRestore();

  m_comm.m_pfnThread =
      kind == kFileBackup ? &CSTGSAV_RSTView::RestoreBakWorker : &CSTGSAV_RSTView::FirmwareWorker;
  const int32_t result = frame::RunWorker(&m_comm, this, hostapi::kOperationRestore);

  if (ReconnectPort() == frame::kReconnectUnreachable) return;

  enum class Outcome { kSuccess, kFailure, kExit };
  Outcome outcome = Outcome::kFailure;
  if (kind == kFileBackup) {
    if (result == 0) outcome = Outcome::kSuccess;
  } else if (result == kPrinterAnswered) {
    outcome = Outcome::kSuccess;
  } else if (result == kPrinterNotBack) {
    outcome = Outcome::kExit;
  }

  switch (outcome) {
    case Outcome::kSuccess:
      PrinterReadyWait();  // the outcome stays success whatever it gives
      if (host_window != nullptr) host_window->Send(hostapi::kMsgRestoreDone, 0, 0);
      // The serial number becomes a key of the settings file: only one
      // that cannot break the file's structure is written.
      if (kind == kFileBackup && IsWritableSerialKey(serial)) {
        platform::ProfileWriteString(m_szIniPath, m_szSection, serial, checksum);
      }
      Inform(7);
      break;
    case Outcome::kFailure:
      Warn(6);
      break;
    case Outcome::kExit: {
      const std::wstring text = FillModelName(Message(9), kModelText);
      ShowWarningBox(m_pWnd, text.c_str());
      if (host_window != nullptr) {
        host_window->Send(hostapi::kMsgExitNotice, 0, 0);
        host_window->Post(platform::ui::kWmClose, 0, 0);
      }
      break;
    }
  }
}

}  // namespace kq::view
