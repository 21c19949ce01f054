// The fault matrix: every step of a backup and of a restore, with the faults
// that can strike there, and what the user is promised afterwards (see
// tests/fault/fault_matrix.h for the promise and how faults are injected).
#include <gtest/gtest.h>

#include <string>

#include "cli/common/exit_codes.h"
#include "tests/fault/fault_matrix.h"

namespace kq::fault {
namespace {

using O = Operation;
using S = Step;
using F = Fault;
using V = Values;
// Rows driven this way fill in the exit code, step and message columns, and a failing one also
// names its cause. A success leaves the cause null, as in BackupIdentityEDropped.
constexpr Via kCli = Via::kCli;
// These rows are judged by result code, files and printer values alone, so step and message stay
// "" and cause keeps its null default. Every kSilence row uses this driver, because its tap
// reports the time-outs at once.
constexpr Via kEngine = Via::kEngine;
// Fills the exit code column of kEngine rows, where no program runs and RunOutcome::exit_code
// stays empty.
constexpr int kX = kNoExitCode;
// Goes in the `committed` column. Each row marked so expects a negative result, since a run that
// stops ahead of the commit point must not report success.
constexpr bool kBefore = false;
// Says that the commit point is passed by the end of the run, even where the fault itself strikes
// earlier. BackupIdentityEDropped loses a query before the rename, yet the backup goes on to
// succeed, so the new file is what must be found.
constexpr bool kAfter = true;

// Ends inside the port name because the state file's path follows, and that differs from scene to
// scene. It goes with result -13 and kExitUnreachable, for the opening of either operation and for
// the connection of backup --verify.
constexpr char kUnreachable[] = "cannot reach the printer on 'sim:";
// A garbage reply and a half reply end in the same text, result -14 and cause "bad_reply".
// kRestartWaitFailed has the same words after its colon, so the part before the colon tells the
// two queries apart.
constexpr char kModelNameFailed[] =
    "reading the model name failed: the reply to the model name query was not understood";
// Stops after the colon because the rest depends on the fault: a dropped connection and a garbled
// reply share this start, and the cause column ("lost" or "bad_reply") separates them. It also has
// to fit whichever query a kEvery row breaks.
constexpr char kCollectionFailed[] = "collecting settings failed: ";
// Belongs to identity A alone, whose loss ends the backup with -14. Losing identity E gives no
// error text, and that row expects "wrote " instead.
constexpr char kIdentityFailed[] =
    "reading the printer identity failed: the connection was lost";
// Cut at the quote, before the path of the logo file. The result is -4, the same as for a failed
// settings query, so the exit code (kExitFileError, not kExitPrinter) and the step "checking the
// files" show which of the two happened.
constexpr char kLogoReadFailed[] =
    "cannot read the logo file '";
// Expected when the temporary file cannot be created, with result -2 for a read-only folder and
// for a full disk alike. A disk that fills later, at the header or the data area, gives
// kNotWritten and -5 instead.
constexpr char kNotCreated[] =
    "cannot write the backup file '";
// Covers the header, the data area and the sync, all with result -5. A failed sync counts as a
// failed write: the run stops ahead of the rename, so the previous backup stays in place.
constexpr char kNotWritten[] =
    "writing the backup file failed: the backup file could not be written: '";
// Has the same step, exit code and first clause as kNotWritten, so the words after the colon and
// the result -8 are what differ. A failed read-only check ends here too, and a rename that fails
// has not committed anything, hence kBefore.
constexpr char kNotReplaced[] =
    "writing the backup file failed: the previous backup file could not be replaced: '";
// The cut falls in the first bytes of the restore, ahead of logo and settings, so both groups of
// values must still be old. The result is -15, the code these rows expect whenever the connection
// drops while a piece is being sent.
constexpr char kInitialiseFailed[] =
    "initialising failed: the connection was lost";
// One text serves every piece of the logo block, as it does not say which piece was cut. The
// settings block follows the logo, so both groups of values stay old at each index.
constexpr char kLogoFailed[] =
    "logo failed: the connection was lost";
// Shared by all drops within the settings block, so only the values columns show how far the
// restore got. A cut in 1C command 0 leaves all old; in command 2, commands 0 and 1 have already
// acted, giving kPartly; in 1D command 0, the 1C values are all new. The 1D values stay old even
// when only the last byte of the leave command is lacking.
constexpr char kSettingsFailed[] =
    "settings failed: the connection was lost";
// A short start that fits two outcomes: a printer that cannot be reached after its settings
// restart (-13, "waiting for restart") and one that is back with a setting that did not take (-14,
// "confirming the settings", cause "differs"). Step, result and cause tell them apart. Unlike
// kUnreachable, -13 here goes with kExitPrinter.
constexpr char kNotBack[] = "the printer on 'sim:";
// This restart comes after the bit images are stored and before the settings block is sent, so the
// row is kBefore with all values old. Its result is -14, whereas a printer that stays away after
// the settings restart gives -13.
constexpr char kLogoRestartFailed[] =
    "logo failed: connection refused";
// The run fails although the restore has taken effect: the printer has left setting mode, so the
// row is kAfter and both groups of values must be new.
constexpr char kRestartWaitFailed[] =
    "waiting for restart failed: the reply to the model name query was not understood";
// A drop in this query is reported as a failure with -14, while a drop in the restart wait before
// it is expected to end in success. The values are new in both cases.
constexpr char kConfirmationFailed[] =
    "confirming the printer is back failed: the connection was lost";

// name, operation, via, step, index, fault,
//   result, exit code, step, message, committed, 1C 28 45 values, 1D 28 45 values, cause
const FaultCase kCases[] = {
    // ---- Backup: the printer -------------------------------------------------------------
    {"BackupOpeningRefused", O::kBackup, kCli, S::kPortOpening, 0, F::kRefused,
     -13, cli::kExitUnreachable, "opening the port", kUnreachable, kBefore, V::kOld, V::kOld, "refused"},
    {"BackupOpeningOffline", O::kBackup, kCli, S::kPortOpening, 0, F::kOffline,
     -13, cli::kExitUnreachable, "opening the port", kUnreachable, kBefore, V::kOld, V::kOld, "offline"},
    {"BackupOpeningGarbageStatus", O::kBackup, kCli, S::kPortOpening, 0, F::kGarbage,
     -13, cli::kExitUnreachable, "opening the port", kUnreachable, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"BackupOpeningDropped", O::kBackup, kCli, S::kPortOpening, 0, F::kDropped,
     -13, cli::kExitUnreachable, "opening the port", kUnreachable, kBefore, V::kOld, V::kOld, "lost"},
    {"BackupOpeningSilence", O::kBackup, kEngine, S::kPortOpening, 0, F::kSilence,
     -13, kX, "", "", kBefore, V::kOld, V::kOld},
    {"BackupModelNameGarbage", O::kBackup, kCli, S::kModelNameQuery, 0, F::kGarbage,
     -14, cli::kExitPrinter, "reading the model name", kModelNameFailed, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"BackupModelNameTruncated", O::kBackup, kCli, S::kModelNameQuery, 0, F::kTruncated,
     -14, cli::kExitPrinter, "reading the model name", kModelNameFailed, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"BackupEachQueryDropped", O::kBackup, kCli, S::kSettingQuery, kEvery, F::kDropped,
     -4, cli::kExitPrinter, "collecting settings", kCollectionFailed, kBefore, V::kOld, V::kOld, "lost"},
    {"BackupFirstQueryGarbage", O::kBackup, kCli, S::kSettingQuery, 0, F::kGarbage,
     -4, cli::kExitPrinter, "collecting settings", kCollectionFailed, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"BackupFirstQueryTruncated", O::kBackup, kCli, S::kSettingQuery, 0, F::kTruncated,
     -4, cli::kExitPrinter, "collecting settings", kCollectionFailed, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"BackupEachQueryGarbage", O::kBackup, kEngine, S::kSettingQuery, kEvery, F::kGarbage,
     -4, kX, "", "", kBefore, V::kOld, V::kOld},
    {"BackupEachQueryTruncated", O::kBackup, kEngine, S::kSettingQuery, kEvery, F::kTruncated,
     -4, kX, "", "", kBefore, V::kOld, V::kOld},
    {"BackupEachQuerySilence", O::kBackup, kEngine, S::kSettingQuery, kEvery, F::kSilence,
     -4, kX, "", "", kBefore, V::kOld, V::kOld},
    // The port object asks these questions as queries of its own, which
    // connect again when they find the connection gone.
    {"BackupEachSupportProbeDropped", O::kBackup, kCli, S::kSupportProbe, kEvery, F::kDropped,
     0, cli::kExitOk, "done", "wrote ", kAfter, V::kOld, V::kOld},
    {"BackupEachSupportProbeGarbage", O::kBackup, kEngine, S::kSupportProbe, kEvery, F::kGarbage,
     -4, kX, "", "", kBefore, V::kOld, V::kOld},
    {"BackupEachSupportProbeSilence", O::kBackup, kEngine, S::kSupportProbe, kEvery, F::kSilence,
     -4, kX, "", "", kBefore, V::kOld, V::kOld},
    {"BackupIdentityADropped", O::kBackup, kCli, S::kIdentityA, 0, F::kDropped,
     -14, cli::kExitPrinter, "reading the printer identity", kIdentityFailed, kBefore, V::kOld, V::kOld, "lost"},
    {"BackupIdentityASilence", O::kBackup, kEngine, S::kIdentityA, 0, F::kSilence,
     -14, kX, "", "", kBefore, V::kOld, V::kOld},
    // The identity texts are informative and taken as the printer sends
    // them; without identity E the file is written all the same.
    {"BackupIdentityAGarbage", O::kBackup, kEngine, S::kIdentityA, 0, F::kGarbage,
     0, kX, "", "", kAfter, V::kOld, V::kOld},
    {"BackupIdentityEDropped", O::kBackup, kCli, S::kIdentityE, 0, F::kDropped,
     0, cli::kExitOk, "done", "wrote ", kAfter, V::kOld, V::kOld},
    // ---- Backup: the files ---------------------------------------------------------------
    // The logo file and the folder of the backup file are tried before the
    // printer is: a file that cannot be read or made stops the backup there.
    {"BackupLogoFileUnreadable", O::kBackup, kCli, S::kLogoFileRead, 0, F::kIoError,
     -4, cli::kExitFileError, "checking the files", kLogoReadFailed, kBefore, V::kOld, V::kOld, "file"},
    {"BackupTempCreateReadOnlyFolder", O::kBackup, kCli, S::kTempCreate, 0, F::kReadOnlyFolder,
     -2, cli::kExitFileError, "checking the files", kNotCreated, kBefore, V::kOld, V::kOld, "file"},
    {"BackupTempCreateDiskFull", O::kBackup, kCli, S::kTempCreate, 0, F::kDiskFull,
     -2, cli::kExitFileError, "checking the files", kNotCreated, kBefore, V::kOld, V::kOld, "file"},
    {"BackupHeaderWriteDiskFull", O::kBackup, kCli, S::kHeaderWrite, 0, F::kDiskFull,
     -5, cli::kExitFileError, "writing the backup file", kNotWritten, kBefore, V::kOld, V::kOld, "file"},
    {"BackupDataWriteDiskFull", O::kBackup, kCli, S::kDataWrite, 0, F::kDiskFull,
     -5, cli::kExitFileError, "writing the backup file", kNotWritten, kBefore, V::kOld, V::kOld, "file"},
    {"BackupSyncFails", O::kBackup, kCli, S::kTempSync, 0, F::kIoError,
     -5, cli::kExitFileError, "writing the backup file", kNotWritten, kBefore, V::kOld, V::kOld, "file"},
    {"BackupReadOnlyCheckFails", O::kBackup, kCli, S::kReadOnlyCheck, 0, F::kIoError,
     -8, cli::kExitFileError, "writing the backup file", kNotReplaced, kBefore, V::kOld, V::kOld, "file"},
    {"BackupRenameRefused", O::kBackup, kCli, S::kRename, 0, F::kReadOnlyFolder,
     -8, cli::kExitFileError, "writing the backup file", kNotReplaced, kBefore, V::kOld, V::kOld, "file"},
    {"BackupRenameFails", O::kBackup, kCli, S::kRename, 0, F::kIoError,
     -8, cli::kExitFileError, "writing the backup file", kNotReplaced, kBefore, V::kOld, V::kOld, "file"},
    // After the rename the new file stays, whatever the verification finds.
    {"BackupVerifyRefused", O::kBackup, kCli, S::kVerifyConnection, 0, F::kRefused,
     -13, cli::kExitUnreachable, "verifying the backup file", kUnreachable, kAfter, V::kOld, V::kOld, "refused"},

    // ---- Restore: before anything is sent ------------------------------------------------
    {"RestoreOpeningRefused", O::kRestore, kCli, S::kPortOpening, 0, F::kRefused,
     -13, cli::kExitUnreachable, "checking the printer", kUnreachable, kBefore, V::kOld, V::kOld, "refused"},
    {"RestoreOpeningOffline", O::kRestore, kCli, S::kPortOpening, 0, F::kOffline,
     -13, cli::kExitUnreachable, "checking the printer", kUnreachable, kBefore, V::kOld, V::kOld, "offline"},
    {"RestoreOpeningGarbageStatus", O::kRestore, kCli, S::kPortOpening, 0, F::kGarbage,
     -13, cli::kExitUnreachable, "checking the printer", kUnreachable, kBefore, V::kOld, V::kOld, "bad_reply"},
    {"RestoreOpeningDropped", O::kRestore, kCli, S::kPortOpening, 0, F::kDropped,
     -13, cli::kExitUnreachable, "checking the printer", kUnreachable, kBefore, V::kOld, V::kOld, "lost"},
    {"RestoreOpeningSilence", O::kRestore, kEngine, S::kPortOpening, 0, F::kSilence,
     -13, kX, "", "", kBefore, V::kOld, V::kOld},
    {"RestoreBackupFileUnreadable", O::kRestore, kCli, S::kBackupFileRead, 0, F::kIoError,
     -3, cli::kExitFileError, "checking the backup file", "cannot read '", kBefore, V::kOld,
     V::kOld, "file"},
    // ---- Restore: the pieces sent ------------------------------------------------------
    {"RestoreInitialiseDropped", O::kRestore, kCli, S::kInitialisePiece, 0, F::kDropped,
     -15, cli::kExitPrinter, "initialising", kInitialiseFailed, kBefore, V::kOld, V::kOld, "lost"},
    // A printer that stops working takes the bytes: the loss shows when it
    // does not come back.
    {"RestoreInitialiseSilence", O::kRestore, kEngine, S::kInitialisePiece, 0, F::kSilence,
     -13, kX, "", "", kBefore, V::kOld, V::kOld},
    {"RestoreEachLogoPieceDropped", O::kRestore, kCli, S::kLogoPiece, kEvery, F::kDropped,
     -15, cli::kExitPrinter, "logo", kLogoFailed, kBefore, V::kOld, V::kOld, "lost"},
    {"RestoreEachLogoPieceSilence", O::kRestore, kEngine, S::kLogoPiece, kEvery, F::kSilence,
     -13, kX, "", "", kBefore, V::kOld, V::kOld},
    // The 1C 28 45 commands come first in the settings block and act at once.
    {"RestoreFirst1CDropped", O::kRestore, kCli, S::kSettings1C, 0, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kOld, V::kOld, "lost"},
    {"RestoreThird1CDropped", O::kRestore, kCli, S::kSettings1C, 2, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kPartly, V::kOld, "lost"},
    {"RestoreLast1CDropped", O::kRestore, kCli, S::kSettings1C, 4, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kPartly, V::kOld, "lost"},
    {"RestoreThird1CSilence", O::kRestore, kEngine, S::kSettings1C, 2, F::kSilence,
     -13, kX, "", "", kBefore, V::kPartly, V::kOld},
    {"RestoreEnterSettingModeDropped", O::kRestore, kCli, S::kSettings1D, 0, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kNew, V::kOld, "lost"},
    {"RestoreSetting1DDropped", O::kRestore, kCli, S::kSettings1D, 5, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kNew, V::kOld, "lost"},
    {"RestoreLastSetting1DDropped", O::kRestore, kCli, S::kSettings1D, kLast, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kNew, V::kOld, "lost"},
    {"RestoreSetting1DSilence", O::kRestore, kEngine, S::kSettings1D, 20, F::kSilence,
     -13, kX, "", "", kBefore, V::kNew, V::kOld},
    {"RestoreLeaveCutDropped", O::kRestore, kCli, S::kLeaveSettingMode, 0, F::kDropped,
     -15, cli::kExitPrinter, "settings", kSettingsFailed, kBefore, V::kNew, V::kOld, "lost"},
    {"RestoreLeaveCutSilence", O::kRestore, kEngine, S::kLeaveSettingMode, 0, F::kSilence,
     -13, kX, "", "", kBefore, V::kNew, V::kOld},
    {"RestoreLogoRestartNeverBack", O::kRestore, kCli, S::kLogoRestart, 0, F::kNeverBack,
     -14, cli::kExitPrinter, "logo", kLogoRestartFailed, kBefore, V::kOld, V::kOld, "refused"},
    // ---- Restore: the commit point and after ---------------------------------------------
    {"RestoreDroppedAfterLeave", O::kRestore, kCli, S::kRestart, 0, F::kDropped,
     0, cli::kExitOk, "done", "restored ", kAfter, V::kNew, V::kNew},
    {"RestoreRestartNeverBack", O::kRestore, kCli, S::kRestart, 0, F::kNeverBack,
     -13, cli::kExitPrinter, "waiting for restart", kNotBack, kAfter, V::kNew, V::kNew, "refused"},
    {"RestoreReconnectionRefused", O::kRestore, kCli, S::kReconnection, 0, F::kRefused,
     -13, cli::kExitPrinter, "waiting for restart", kNotBack, kAfter, V::kNew, V::kNew, "refused"},
    {"RestoreReconnectionOffline", O::kRestore, kCli, S::kReconnection, 0, F::kOffline,
     -13, cli::kExitPrinter, "waiting for restart", kNotBack, kAfter, V::kNew, V::kNew, "offline"},
    {"RestoreReconnectionGarbageStatus", O::kRestore, kCli, S::kReconnection, 0, F::kGarbage,
     -13, cli::kExitPrinter, "waiting for restart", kNotBack, kAfter, V::kNew, V::kNew, "bad_reply"},
    {"RestoreReconnectionDropped", O::kRestore, kCli, S::kReconnection, 0, F::kDropped,
     -13, cli::kExitPrinter, "waiting for restart", kNotBack, kAfter, V::kNew, V::kNew, "lost"},
    {"RestoreReconnectionSilence", O::kRestore, kEngine, S::kReconnection, 0, F::kSilence,
     -13, kX, "", "", kAfter, V::kNew, V::kNew},
    {"RestoreRestartWaitGarbage", O::kRestore, kCli, S::kRestartWait, 0, F::kGarbage,
     -14, cli::kExitPrinter, "waiting for restart", kRestartWaitFailed, kAfter, V::kNew, V::kNew, "bad_reply"},
    {"RestoreRestartWaitTruncated", O::kRestore, kEngine, S::kRestartWait, 0, F::kTruncated,
     -14, kX, "", "", kAfter, V::kNew, V::kNew},
    {"RestoreRestartWaitSilence", O::kRestore, kEngine, S::kRestartWait, 0, F::kSilence,
     -14, kX, "", "", kAfter, V::kNew, V::kNew},
    {"RestoreRestartWaitRefused", O::kRestore, kEngine, S::kRestartWait, 0, F::kRefused,
     -14, kX, "", "", kAfter, V::kNew, V::kNew},
    // The port connects again by itself in its next query.
    {"RestoreRestartWaitDropped", O::kRestore, kEngine, S::kRestartWait, 0, F::kDropped,
     0, kX, "", "", kAfter, V::kNew, V::kNew},
    {"RestoreConfirmationDropped", O::kRestore, kCli, S::kConfirmation, 0, F::kDropped,
     -14, cli::kExitPrinter, "confirming the printer is back", kConfirmationFailed, kAfter,
     V::kNew, V::kNew, "lost"},
    // A printer that answers a set command as taken and drops it: the check
    // after the restore finds the setting that did not take.
    {"RestoreSettingIgnored", O::kRestore, kCli, S::kSettings1D, 5, F::kIgnoredSet,
     -14, cli::kExitPrinter, "confirming the settings", kNotBack, kAfter, V::kNew, V::kPartly, "differs"},
};

// One test per row. For a kEvery row RunCase loops over the indexes inside this single test, so
// SetUp and TearDown run once around the whole loop: each index gets a fresh Scene, but the
// fixture's clock_, files_ and injected_ are shared and have to be set anew for each run.
TEST_P(FaultMatrix, KeepsItsPromise) { RunCase(GetParam()); }

// A row added to kCases becomes a test with no other change here. ValuesIn copies the rows, but
// their texts are bare pointers, so a new row must point at literals or static arrays, not at a
// temporary string.
INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores, and stops at registration otherwise. They let a
                           // filter such as *KeepsItsPromise/RestoreEach* pick rows, and unlike
                           // plain indexes they do not shift when a row is inserted.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kq::fault
