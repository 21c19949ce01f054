// The restore sequencer: loads a backup file and restores it to the printer
// (initialise, logo, restart wait, settings, reconnection, restart wait).
//
// The printer port object and port record it works on are the module-wide
// ones (backup/module_state.h); constructing a CRstBakfile replaces each with
// the context's value when that value is not null.
#pragma once

#include <cstdint>
#include <string>

#include "backup/backup_file.h"
#include "hostapi/host_record.h"

namespace kq::backup {

// Restore context record, built by the caller.
struct RestoreContext {
  int32_t nUnattended = 0;               // 1 from the unattended entry point; not read here
  int32_t bProgress = 0;                 // 1 = call pfnProgress
  hostapi::ProgressFn pfnProgress = nullptr;  // progress in thousandths (0..1000)
  void* pProgressContext = nullptr;      // passed back to pfnProgress
  const wchar_t* pszName = nullptr;      // extra name of the unattended caller; not read
  const wchar_t* pszBakPath = nullptr;   // the backup file
  hostapi::PrinterPort* pPort = nullptr;      // or null
  hostapi::PortRecord* pPortRecord = nullptr;  // or null
};

// Waits and limits of the sequence.
inline constexpr int32_t kSendPieceBytes = 1024;
inline constexpr int32_t kSendTries = 20;         // consecutive failed Send calls allowed
inline constexpr uint32_t kSendRetryMs = 500;     // after a failed Send
inline constexpr uint32_t kSendProgressMs = 100;  // after a Send that left bytes unsent
inline constexpr uint32_t kPieceMs = 200;         // after a full 1024-byte piece
inline constexpr uint32_t kShortPieceMs = 1000;   // after a shorter piece
inline constexpr uint32_t kTcpSettleMs = 5000;    // network ports, before reconnecting
inline constexpr uint32_t kStepMs = 1000;         // around closing, between tries
inline constexpr int32_t kReconnectTries = 30;
inline constexpr int32_t kRestartTries = 30;
// The default of the restart wait's limit (ModuleState::restart_wait_limit_s).
inline constexpr int64_t kWaitLimitSeconds = 60;

// Where a restore stopped at a stop request (backup/stop_request.h).
enum class StopPoint {
  kNone,            // it did not stop early
  kBeforeLogo,      // after initialising, before the logo block: nothing stored changed
  kBeforeSettings,  // after the logo block (and its restart), before the settings block
  kAfterRestart,    // the settings block was sent and the printer restarted and answers
};

class CRstBakfile {
 public:
  // Takes the context's port object and port record into the module-wide
  // state, opens the port (the object then closes it on destruction) and
  // loads the backup file. A failed load leaves the loaded fields cleared;
  // LoadResult() tells why.
  explicit CRstBakfile(const RestoreContext& context);
  virtual ~CRstBakfile();
  CRstBakfile(const CRstBakfile&) = delete;
  CRstBakfile& operator=(const CRstBakfile&) = delete;

  // The whole restore. 0 or the first error: the load error (-1, -3, -4,
  // -9, -11, -12) before anything is sent, -13, -14, -15; kInterrupted
  // when it stopped at a stop request (StoppedAt tells where).
  int32_t Restore();
  StopPoint StoppedAt() const { return m_stoppedAt; }

  // Port opening on the module-wide port object and record: 0 or -13.
  int32_t OpenPort(int32_t* opened);
  // Sends one piece with retries: 0 or -15. Every call's sent count moves
  // the piece on, a failing call's too; a call that leaves nothing unsent
  // ends it.
  int32_t SendChunked(const uint8_t* bytes, int32_t length);
  // Sends a block in pieces of 1024 bytes, reporting progress from `start`
  // to `end`: 0 or -15.
  int32_t SendBlock(int32_t start, int32_t end, const uint8_t* bytes, uint32_t length);
  // Waits until the printer answers the model-name query after a restart,
  // reporting `from` and then `to`: 0, -14 (30 failed tries) or -15 (more
  // than 60 s).
  int32_t WaitForRestart(int32_t from, int32_t to);
  // Reopens the port after the settings restart: 0, the last opening error
  // after 30 tries, or -15 (more than 60 s).
  int32_t Reconnect();

  // The model name and identity texts of the module-wide port object.
  uint32_t QueryModelName(std::string* name);
  uint32_t QueryIdentity(char which, std::string* text);

  const LoadedBackup& Loaded() const { return m_backup; }
  int32_t LoadResult() const { return m_nLoadResult; }
  bool CloseOnDestruction() const { return m_bCloseOnDestruction != 0; }

 private:
  void Report(int32_t value);
  int32_t RunSteps();
  int32_t RestoreSettings();
  // True (and the point noted) when a stop was requested.
  bool StopAt(StopPoint point);

  RestoreContext m_context;
  std::wstring m_strName;     // the context's texts, kept by this object
  std::wstring m_strBakPath;
  int32_t m_nPortOpened = 0;
  uint8_t m_bCloseOnDestruction = 0;
  LoadedBackup m_backup;
  int32_t m_nLoadResult = 0;
  StopPoint m_stoppedAt = StopPoint::kNone;
};

}  // namespace kq::backup
