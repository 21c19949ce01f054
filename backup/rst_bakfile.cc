#include "backup/rst_bakfile.h"

#include <algorithm>
#include <new>
#include <vector>

#include "backup/module_state.h"
#include "backup/port_ops.h"
#include "backup/restore_log.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/stop_request.h"
#include "platform/clock.h"

namespace kq::backup {
namespace {

// The commands that bring the printer into a known state before a restore;
// they change nothing stored.
std::vector<uint8_t> InitialiseCommands() {
  std::vector<uint8_t> bytes;
  for (const char* hex : {"1B53", "1D5400", "1B6100", "1B2100", "1C2E"}) {
    const std::vector<uint8_t> part = HexToBytes(hex);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

bool IsNetworkPort(const hostapi::PortRecord* record) {
  if (record == nullptr) return false;
  return record->szPortName[0] == u't' && record->szPortName[1] == u'c' &&
         record->szPortName[2] == u'p';
}

}  // namespace

CRstBakfile::CRstBakfile(const RestoreContext& context) : m_context(context) {
  if (context.pszBakPath != nullptr) m_strBakPath = context.pszBakPath;
  m_context.pszBakPath = m_strBakPath.c_str();
  if (context.pszName != nullptr) m_strName = context.pszName;
  m_context.pszName = context.pszName != nullptr ? m_strName.c_str() : nullptr;

  ModuleState& module = Module();
  if (context.pPort != nullptr) module.port = context.pPort;
  if (context.pPortRecord != nullptr) module.port_record = context.pPortRecord;
  if (module.port == nullptr || OpenPort(&m_nPortOpened) == kOk) m_bCloseOnDestruction = 1;

  try {
    m_nLoadResult = ReadBlocks(m_strBakPath, &m_backup);
  } catch (const std::bad_alloc&) {
    m_backup.Clear();
    m_nLoadResult = kErrNoMemory;
  } catch (...) {
    // A constructor left by an exception gets no destructor call: close the
    // port opened above here, or it would stay open after the caller has
    // turned the exception into its failure code.
    m_backup.Clear();
    if (m_bCloseOnDestruction != 0 && module.port != nullptr) ClosePrinterPort(module.port);
    throw;
  }
}

CRstBakfile::~CRstBakfile() {
  m_backup.Clear();
  if (m_bCloseOnDestruction != 0 && Module().port != nullptr) ClosePrinterPort(Module().port);
}

void CRstBakfile::Report(int32_t value) {
  if (m_context.bProgress == 1 && m_context.pfnProgress != nullptr) {
    m_context.pfnProgress(value, m_context.pProgressContext);
  }
}

int32_t CRstBakfile::OpenPort(int32_t* opened) {
  return OpenPrinterPort(Module().port, Module().port_record, opened);
}

uint32_t CRstBakfile::QueryModelName(std::string* name) {
  return backup::QueryModelName(Module().port, name);
}

uint32_t CRstBakfile::QueryIdentity(char which, std::string* text) {
  return backup::QueryIdentity(Module().port, which, text);
}

int32_t CRstBakfile::SendChunked(const uint8_t* bytes, int32_t length) {
  hostapi::PrinterPort* port = Module().port;
  if (port == nullptr || port->ops == nullptr || port->ops->Send == nullptr) return kErrSend;
  if (port->ops->PrepareSend != nullptr) port->ops->PrepareSend(port);
  if (bytes == nullptr || length <= 0) return kOk;

  int32_t done = 0;
  int32_t retry = 0;
  for (;;) {
    const int32_t rest = length - done;
    int32_t sent = 0;
    const int32_t rc = port->ops->Send(port, bytes + done, rest, &sent, hostapi::kTimeoutShort);
    // What the call took counts whether it succeeded or not: a failing call
    // may have written part of the rest before it broke off, and sending that
    // part again would give the printer those bytes twice. A count outside
    // 0..rest is held to those bounds.
    sent = std::clamp(sent, 0, rest);
    if (sent == rest) return kOk;
    done += sent;
    if (rc == 0 && sent > 0) {
      // Part of the rest went out: the printer is taking data, so the
      // failures counted so far no longer matter.
      retry = 0;
      platform::Sleep(kSendProgressMs);
    } else {
      // A failed call, or a successful one that took nothing: counted as a
      // failure, so that a port that keeps taking nothing cannot hold the
      // sender for ever.
      if (retry == kSendTries - 1) return kErrSend;
      platform::Sleep(kSendRetryMs);
    }
    ++retry;
  }
}

int32_t CRstBakfile::SendBlock(int32_t start, int32_t end, const uint8_t* bytes, uint32_t length) {
  Report(start);
  if (bytes == nullptr) return length == 0 ? kOk : kErrSend;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t piece = std::min<uint32_t>(length - done, kSendPieceBytes);
    if (int32_t rc = SendChunked(bytes + done, static_cast<int32_t>(piece)); rc != kOk) return rc;
    done += piece;
    Report(start + static_cast<int32_t>(int64_t{end - start} * done / length));
    platform::Sleep(piece < static_cast<uint32_t>(kSendPieceBytes) ? kShortPieceMs : kPieceMs);
  }
  return kOk;
}

int32_t CRstBakfile::WaitForRestart(int32_t from, int32_t to) {
  RestoreLog("Waiting for Reboot the printer.");
  Report(from);
  platform::Sleep(kStepMs);
  const int64_t started = platform::GetClock().Seconds();
  const int64_t limit = Module().restart_wait_limit_s;
  // The tries of the default limit; a longer limit allows a try per second
  // of it (each try waits a step at least), so that the time bounds the wait.
  const int64_t tries = limit > kWaitLimitSeconds ? limit : kRestartTries;
  int32_t rc = kErrQuery;
  for (int64_t attempt = 0; attempt < tries; ++attempt) {
    if (attempt != 0) platform::Sleep(kStepMs);
    std::string name;
    if (QueryModelName(&name) == kOk) {
      rc = kOk;
      break;
    }
    if (platform::GetClock().Seconds() - started > limit) {
      rc = kErrSend;
      break;
    }
  }
  Report(to);
  RestoreLog(rc == kOk ? "Waiting for Reboot the printer : Success"
                       : "Waiting for Reboot the printer : Fail");
  return rc;
}

int32_t CRstBakfile::Reconnect() {
  const int64_t started = platform::GetClock().Seconds();
  const int64_t limit = Module().restart_wait_limit_s;
  const int64_t tries = limit > kWaitLimitSeconds ? limit : kReconnectTries;
  int32_t rc = kErrPortOpen;
  for (int64_t attempt = 0; attempt < tries; ++attempt) {
    rc = OpenPort(&m_nPortOpened);
    if (rc == kOk) return kOk;
    if (platform::GetClock().Seconds() - started > limit) return kErrSend;
    platform::Sleep(kStepMs);
  }
  return rc;
}

// After the settings block: it made the printer leave setting mode and
// restart; let the host finish, close, reconnect and wait for the printer.
int32_t CRstBakfile::RestoreSettings() {
  ModuleState& module = Module();
  if (IsNetworkPort(module.port_record)) platform::Sleep(kTcpSettleMs);
  if (module.port != nullptr && module.port_record != nullptr && module.port->nReady != 0 &&
      module.port->FinishSettings != nullptr) {
    module.port->FinishSettings();
  }
  platform::Sleep(kStepMs);
  ClosePrinterPort(module.port);
  platform::Sleep(kStepMs);
  if (module.port != nullptr) {
    if (int32_t rc = Reconnect(); rc != kOk) return rc;
  }
  if (int32_t rc = WaitForRestart(900, 1000); rc != kOk) return rc;
  return StopAt(StopPoint::kAfterRestart) ? kInterrupted : kOk;
}

bool CRstBakfile::StopAt(StopPoint point) {
  if (!StopRequested()) return false;
  m_stoppedAt = point;
  return true;
}

int32_t CRstBakfile::RunSteps() {
  Report(0);
  // A file whose blocks did not load is refused before the printer is touched.
  if (m_nLoadResult != kOk) return m_nLoadResult;
  const bool has_logo = m_backup.logo_kind != kLogoNone && !m_backup.logo.empty();
  const bool has_settings = m_backup.has_settings != 0 && !m_backup.settings.empty();
  if (!has_logo && !has_settings) return kErrNotUsable;  // nothing loaded (or restored already)

  if (Module().port != nullptr) {
    if (int32_t rc = OpenPort(&m_nPortOpened); rc != kOk) return rc;
  }

  RestoreLog("Try to Initialize the printer.");
  const std::vector<uint8_t> init = InitialiseCommands();
  int32_t rc = SendBlock(50, 100, init.data(), static_cast<uint32_t>(init.size()));
  RestoreLog(rc == kOk ? "Try to Initialize the printer : Success"
                       : "Try to Initialize the printer : Fail");
  if (rc != kOk) return rc;

  if (StopAt(StopPoint::kBeforeLogo)) return kInterrupted;
  if (has_logo) {
    RestoreLog("Try to Restore Logo to the printer.");
    rc = SendBlock(200, 600, m_backup.logo.data(), static_cast<uint32_t>(m_backup.logo.size()));
    RestoreLog(rc == kOk ? "Try to Restore Logo to the printer : Success"
                         : "Try to Restore Logo to the printer : Fail");
    if (rc != kOk) return rc;
  } else {
    Report(200);
  }

  if (m_backup.logo_kind == kLogoBitImage) {
    if (rc = WaitForRestart(600, 700); rc != kOk) return rc;
  }

  if (StopAt(StopPoint::kBeforeSettings)) return kInterrupted;
  RestoreLog("Try to Restore Settings to the printer.");
  if (has_settings) {
    rc = SendBlock(700, 900, m_backup.settings.data(),
                   static_cast<uint32_t>(m_backup.settings.size()));
    if (rc != kOk) {
      RestoreLog("Try to Restore Settings to the printer : Fail");
      return rc;
    }
  } else {
    Report(700);
  }
  RestoreLog("Try to Restore Settings to the printer : Success");

  if (has_settings) return RestoreSettings();
  return kOk;
}

int32_t CRstBakfile::Restore() {
  int32_t rc;
  try {
    rc = RunSteps();
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }
  ClosePrinterPort(Module().port);
  Report(1000);
  m_backup.Clear();
  return rc;
}

}  // namespace kq::backup
