// The fault matrix of backup and restore: one table of cases, each naming an
// operation, the step at which a fault strikes, the fault, and what the user
// is promised afterwards.
//
// The promise depends on where the fault strikes relative to the commit
// point: for a backup, the rename of the new file over the target; for a
// restore, the printer's leaving setting mode (1D 28 45 04 00 02 4F 55 54).
//   - Before it: a documented non-zero result, no success reported, the
//     previous backup file byte for byte as it was, no temporary file left
//     beside it, and the printer's 1D 28 45 values all old.
//   - After it: a written backup keeps its new file; a restored printer holds
//     the new 1D 28 45 values.
// The 1C 28 45 values act at once, so a restore that stops in the middle of
// the settings block may leave them old, new or partly new: each case states
// which, and the fixture checks it.
//
// Faults strike at named points, never by timing:
//   - the simulator's faults (sim/faults.h), set before the run or at a named
//     point of it (a connection, a write of given bytes, a byte offset in the
//     stream of blocks, one of the engine's mandated waits);
//   - the fault file system's points (platform/fault_file_system.h), limited
//     to the backup's folder.
//
// Each case runs through one driver (Via). Adding a driver, such as the
// restore flow of the Backup/Restore view: add a Via value, a Run... member
// to FaultMatrix that performs the operation on Scene's printer and files and
// returns a RunOutcome, dispatch it in FaultMatrix::Run, and add rows with
// that Via to the table. The checks of the promises are shared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fault_file_system.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "sim/faults.h"
#include "sim/printer.h"
#include "sim/printer_state.h"

namespace kq::fault {

using Bytes = std::vector<uint8_t>;

enum class Operation { kBackup, kRestore };

// How a case is driven.
enum class Via {
  // The kqstgsav command in-process, with --json: exit code, result code,
  // step and message are checked too.
  kCli,
  // The engine functions that the command calls (WriteBackup; CheckBackupFile
  // and CRstBakfile::Restore), on a port object of the test's whose transport
  // is the real sim: transport behind a tap: faults can strike at any write or
  // connection, and a read that finds nothing waiting reports its time-out at
  // once (the embedded printer queues every reply before the write that asks
  // for it returns), so a silent printer costs no real time.
  kEngine,
};

// Where the fault strikes. `FaultCase::index` picks one of several (a query,
// a piece, a command of the settings block); kEvery runs the case at each.
enum class Step {
  // Both operations: the first connection to the printer and its status
  // query (backup via kqstgsav: the model-name check; restore: the check of
  // the file against the printer).
  kPortOpening,
  // Backup.
  kModelNameQuery,   // kqstgsav's model-name query before the writer runs
  kLogoFileRead,     // reading the logo file
  kSettingQuery,     // the index-th setting query of the collection
  kSupportProbe,     // the index-th question whether an optional function is there
  kIdentityA,        // identity query 1D 49 41
  kIdentityE,        // identity query 1D 49 45
  kTempCreate,       // creating the writer's temporary file
  kHeaderWrite,      // writing the 256-byte header
  kDataWrite,        // writing the data area
  kTempSync,         // making the temporary file durable
  kReadOnlyCheck,    // reading the target's read-only attribute
  kRename,           // the rename over the target (the commit point)
  kVerifyConnection, // after the rename: backup --verify connects again
  // Restore.
  kBackupFileRead,   // reading the backup file
  kInitialisePiece,  // the 13 initialising bytes, cut in their middle
  kLogoPiece,        // the index-th 1024-byte piece of the logo block, cut in its middle
  kSettings1C,       // the index-th 1C 28 45 command of the settings block, cut in its middle
  kSettings1D,       // the index-th 1D 28 45 command (0: enter setting mode), cut in its middle
  kLeaveSettingMode, // the leave command, all but its last byte
  kRestart,          // the leave command complete: the printer restarts (commit point)
  kLogoRestart,      // the restart after storing bit images (a bit-image logo file)
  kReconnection,     // connecting again after the settings restart
  kRestartWait,      // the model-name queries of the restart wait
  kConfirmation,     // kqstgsav's query of the restored settings afterwards
};

enum class Fault {
  kDropped,         // the printer closes the connection
  kSilence,         // the printer takes bytes and neither works on them nor answers
  kGarbage,         // the query is answered with "?" bytes
  kTruncated,       // the query is answered with the first half of its reply
  kRefused,         // the printer refuses connections
  kNeverBack,       // after its restart the printer never accepts a connection again
  kOffline,         // the status byte says offline (1A)
  kIgnoredSet,      // the set command is answered as taken and not stored
  kDiskFull,        // the file operation fails with the disk full (112)
  kReadOnlyFolder,  // the folder refuses to create, move, replace or delete (5)
  kIoError,         // the file operation fails with a device error (31)
};

// What the printer's values are afterwards, compared with before the run
// (old) and with the backup file (new).
enum class Values { kOld, kNew, kPartly };

inline constexpr int kEvery = -1;
inline constexpr int kLast = -2;  // the last of several
inline constexpr int kNoExitCode = -1;

struct FaultCase {
  const char* name;
  Operation operation;
  Via via;
  Step step;
  int index;  // which query, piece or command (from 0); kEvery; kLast; 0 where there is one
  Fault fault;
  // The promise.
  int32_t result;        // the engine's result code (0: the operation succeeds)
  int exit_code;         // kCli: the program's exit code; else kNoExitCode
  const char* cli_step;  // kCli: the JSON "step"
  const char* message;   // kCli: how the one-line message starts ("" to skip)
  bool committed;        // the fault strikes after the commit point
  Values values_1c;      // restore: the 1C 28 45 values afterwards (backup: kOld)
  Values values_1d;      // restore: the 1D 28 45 values afterwards (backup: kOld)
  const char* cause = nullptr;  // kCli: the JSON "cause" (null for a success)
};

void PrintTo(const FaultCase& c, std::ostream* os);
const char* StepName(Step step);
const char* FaultName(Fault fault);

// What a driver saw of one run.
struct RunOutcome {
  int32_t result = 0;
  std::optional<int> exit_code;  // kCli only
  std::string step;              // kCli only: the JSON "step"
  std::string message;           // kCli only: the JSON "message"
  std::string cause;             // kCli only: the JSON "cause" ("" for null)
  std::string err;               // kCli only: standard error
  std::string out;               // kCli only: standard output
};

// One write the tap saw.
struct TapWrite {
  int connection = 0;      // 1 for the first connection of the port object
  size_t offset = 0;       // bytes written on this connection before this write
  Bytes bytes;
};

// A test clock that paces the engine's mandated waits (PacedClock: each wait
// is recorded in full and slept a 200th of in real time, so a printer
// restarting in real time is back after a few of them) and can run an action
// at the n-th wait, a named point between two of the engine's operations.
class StepClock : public platform::PacedClock {
 public:
  StepClock() : PacedClock(200) {}
  // Starts counting the waits anew and runs `action(ms)` just before the
  // `n`-th of them (from 1) is recorded; 0 runs nothing.
  void At(size_t n, std::function<void(uint32_t ms)> action);
  void Sleep(uint32_t ms) override;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  size_t count_ = 0;
  size_t at_ = 0;
  std::function<void(uint32_t)> action_;
};

// A fault file system that can also run an action once the rename over a
// given path has succeeded: the point just after a backup's commit.
class HookedFileSystem : public platform::FaultFileSystem {
 public:
  void AfterReplace(std::wstring target, std::function<void()> action);
  bool Replace(const std::wstring& from, const std::wstring& to) override;

 private:
  std::wstring target_;
  std::function<void()> action_;
};

// The printer and files of one case.
struct Scene {
  platform::TempDir dir;
  std::wstring out;     // the backup's folder
  std::wstring target;  // the backup file (backup: written; restore: read)
  Bytes previous;       // backup: the previous file at `target`
  Bytes file;           // restore: the backup file restored
  sim::PrinterState old_state;  // the printer before the run
  sim::PrinterState new_state;  // restore: the printer the backup was made from
  std::shared_ptr<sim::Printer> printer;
  std::wstring state_path;      // the printer's state file (port "sim:" + this)
  std::string port;             // "sim:..."
  std::wstring logo;            // backup: a logo file, for kLogoFileRead
  // Backup: the writes of a clean engine backup of the printer (its
  // "probe.BAK" beside the folder), the map of the queries a fault aims at.
  std::vector<TapWrite> clean_writes;
};

// The fixture: builds the scene of a case, arms its fault, runs its driver,
// and checks the promise.
class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the case (each index of a kEvery case on a scene of its own).
  void RunCase(const FaultCase& c);

  // The number of queries, pieces or commands of `step` in this case.
  size_t Count(const FaultCase& c);

  // A new scene: a printer embedded in this process and the files.
  std::unique_ptr<Scene> MakeScene(const FaultCase& c, int variant);

  // One run of case `c` at index `index` on `scene`: arms the fault, runs
  // the driver, checks.
  void RunAt(const FaultCase& c, int index, Scene& scene);
  RunOutcome Run(const FaultCase& c, int index, Scene& scene);
  RunOutcome RunCli(const FaultCase& c, int index, Scene& scene);
  RunOutcome RunEngine(const FaultCase& c, int index, Scene& scene);
  void Check(const FaultCase& c, const Scene& scene, const RunOutcome& outcome);

  StepClock clock_;
  std::optional<platform::ScopedClock> scoped_clock_;
  HookedFileSystem files_;
  std::optional<platform::ScopedFileSystem> scoped_files_;
  int32_t saved_log_switch_ = 0;
  bool injected_ = false;  // the armed fault has struck (checked after the run)
};

}  // namespace kq::fault
