// The Backup/Restore screen: the module's one form view. It backs up the
// printer's settings (and optionally a logo file) into a backup file,
// restores a printer from a backup file or a firmware file, and remembers
// the last restore file of each printer in the settings file
// KQUSTGSAV_RST.INI (view/settings_file.h).
//
// Threads: everything runs on the user-interface thread, except the workers,
// the progress relay and WaitForPrinter, which run on the worker thread that
// the runner (frame/engine_comm_ctrl.h) starts while a command waits inside
// it; they only read the view.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "backup/backup_file.h"
#include "frame/common_form_view.h"
#include "hostapi/host_record.h"
#include "lang/lang_res_mgr.h"
#include "platform/ui/backend.h"

namespace kq::view {

// The form's template and child-window identifier.
inline constexpr int32_t kFormTemplateId = 9;

// Controls of the form.
inline constexpr int32_t kIdcGroupBackup = 11010;
inline constexpr int32_t kIdcGroupOption = 11017;
inline constexpr int32_t kIdcLogoCheck = 11002;
inline constexpr int32_t kIdcLogoSource = 11024;
inline constexpr int32_t kIdcSettingsCheck = 11004;
inline constexpr int32_t kIdcBackup = 5004;
inline constexpr int32_t kIdcGroupRestore = 11011;
inline constexpr int32_t kIdcFileNameLabel = 11013;
inline constexpr int32_t kIdcFileName = 11005;
inline constexpr int32_t kIdcBrowse = 11006;
inline constexpr int32_t kIdcGroupDescription = 11014;
inline constexpr int32_t kIdcDescription = 11018;
inline constexpr int32_t kIdcRestore = 11009;
inline constexpr int32_t kIdcGroupAutoRestore = 11012;
inline constexpr int32_t kIdcAutoNewPrinter = 11019;
inline constexpr int32_t kIdcAutoConfirm = 11023;
inline constexpr int32_t kIdcAutoNotify = 11020;
inline constexpr int32_t kIdcAutoSettings = 11022;

// Results of CheckRestoreFile.
inline constexpr int32_t kFileNotSupported = 1;
inline constexpr int32_t kFileBackup = 2;
inline constexpr int32_t kFileFirmware = 3;
inline constexpr int32_t kFileCommError = 4;

// Results of WaitForPrinter and of the firmware worker.
inline constexpr int32_t kPrinterAnswered = 1;
inline constexpr int32_t kPrinterNotBack = -66;
// Results of the printer ready wait.
inline constexpr int32_t kPrinterReady = 1;
inline constexpr int32_t kPrinterNotReady = -64;
// The firmware worker's answer when there is no ready port object.
inline constexpr int32_t kNoReadyPort = static_cast<int32_t>(0x80000000u);

// Plug-in data items the screen reads.
inline constexpr int32_t kPrinterInfoItem = 0x10001;  // model name text at byte 212
inline constexpr uint32_t kPrinterInfoItemSize = 992;
inline constexpr size_t kPrinterInfoModelOffset = 212;
inline constexpr int32_t kLogoItem = 0x10002;  // logo count (int32) at byte 44
inline constexpr uint32_t kLogoItemSize = 144448;
inline constexpr size_t kLogoCountOffset = 44;

// The model the screen serves; the proposed backup file is "KQ-v42.BAK".
inline constexpr wchar_t kModelText[] = L"KQ-v42";

class CSTGSAV_RSTView : public frame::CSingleFormView {
 public:
  // Members as after construction; switches the restore log off for as long
  // as the view exists.
  CSTGSAV_RSTView();
  // Switches the restore log on again; a current port of the engine that is
  // this view's host's is cleared (the host may destroy it after the view).
  ~CSTGSAV_RSTView() override;

  // Form template 9: 380 x 263 dialog units, a child window without border.
  platform::ui::DialogTemplate FormTemplate() const override;

  // The first showing: language texts, settings file, remembered restore
  // file, current port of the engine.
  void OnInitialUpdate() override;
  // Routes the commands of the form: 5004 OnBackup, 11006 OnBrowse, 11009
  // OnRestore, 11002 OnLogoCheck, 11004 OnSettingsCheck (button clicks),
  // 11024 OnLogoSourceChange (selection changed). Backup, Browse and Restore
  // hold the view (HoldControls) until they end, result box included; every
  // command that comes meanwhile is ignored.
  void OnCommand(int32_t id, uint32_t code) override;
  // Each showing: the logo check box from the printer's logo store, the
  // remembered file's name.
  void OnViewShown() override;

  // Commands, in slot order.
  virtual void OnBackup();
  virtual void OnBrowse();
  virtual void OnRestore();
  virtual void OnLogoCheck();
  virtual void OnSettingsCheck();
  virtual void OnLogoSourceChange();

  // Reads "RestoreFileName" of the port's section: 1 when absent (nothing
  // else changes), else 0 with m_strRestoreName = the file's name and
  // extension. m_strRestorePath is not touched.
  int32_t ReadLastRestoreFile();
  // Before a file dialog: ReadLastRestoreFile, then m_bLastFileKnown from
  // its answer; without a remembered file the proposed name is
  // m_strDefaultFileName.
  void RefreshLastRestoreFile();
  // Sets m_strBakModel, m_strBakPrinterInfo, m_strBakDate, m_strBakContents
  // and m_strDescription from a backup file header.
  void BuildDescription(const backup::HeaderBytes& header);
  // Checks a restore file against the connected printer: kFileNotSupported,
  // kFileBackup, kFileFirmware or kFileCommError. For a backup file
  // `serial` (may be null) gets the printer's serial number and `checksum`
  // (may be null) the file's stored checksum as decimal text; for a
  // firmware file m_strDescription gets the port object's description.
  int32_t CheckRestoreFile(std::wstring* serial, const std::wstring& path, std::wstring* checksum);

  // From the start of a command until its result box is closed the form
  // and all its controls are disabled, so that no second command starts
  // and the user sees that one runs. The command's own changes of the
  // controls' enabled state are kept meanwhile and made on release; then
  // the focus goes back to the control that had it.
  void HoldControls();
  void ReleaseControls();
  bool ControlsHeld() const { return m_bControlsHeld; }

  // Data exchange between the members and the controls: edit 11005 with
  // m_strRestoreName, static 11018 with m_strDescription, check box 11004
  // with m_nSettingsCheck. `save` true copies the controls to the members.
  void UpdateData(bool save);

  // Worker entries (worker thread): the backup writer; the restore
  // sequencer on m_strRestorePath; the firmware update and WaitForPrinter.
  static int32_t BackupWorker(frame::CCommonFormView* view);
  static int32_t RestoreBakWorker(frame::CCommonFormView* view);
  static int32_t FirmwareWorker(frame::CCommonFormView* view);
  // Progress in tenths of a percent (0..1000) from the engine, relayed in
  // percent to the runner record `context` (a frame::CEngineCommCtrl).
  static void KQ_HOST_API ProgressRelay(int32_t value, void* context);
  // After a firmware update (worker thread): kPrinterAnswered when the
  // printer answers a probe within the reconnect timing, else
  // kPrinterNotBack; reconnects the host either way.
  static int32_t WaitForPrinter(CSTGSAV_RSTView* view, hostapi::HostRecord* record,
                                hostapi::PrinterPort* port);
  // After a successful restore (user-interface thread): kPrinterReady once
  // the printer reports status 0 or 18, kPrinterNotReady when the status
  // cannot be read or 60 s pass.
  int32_t PrinterReadyWait();

  // Members.
  std::wstring m_strRestoreName;
  std::wstring m_strRestorePath;
  std::wstring m_strPrevRestoreName;
  std::wstring m_strPrevRestorePath;
  std::wstring m_strDefaultFileName;
  std::wstring m_strDocumentsFolder;
  std::wstring m_strDescription;
  std::wstring m_strBakModel;
  std::wstring m_strBakPrinterInfo;
  std::wstring m_strBakDate;
  std::wstring m_strBakContents;
  std::wstring m_strModelName;
  int32_t m_nSettingsCheck = 0;
  int32_t m_nLogoSource = 2;
  std::wstring m_strLogoFilePath;
  std::wstring m_strLogoFileName;
  int32_t m_bLogoFileChosen = 0;
  int32_t m_bLastFileKnown = 0;
  int32_t m_bFileLoaded = 0;
  // The settings file path, the port text, its section, the last
  // remembered path and its pieces: kept whole, never cut to a fixed
  // length, so that a long path or port text never turns into another one.
  std::wstring m_szIniPath;
  std::wstring m_szPort;
  std::wstring m_szSection;
  std::wstring m_szRememberedPath;
  std::wstring m_szDrive;
  std::wstring m_szDir;
  std::wstring m_szFName;
  std::wstring m_szExt;
  // Loaded with "BACKUP_LOGOSELECT_DLG" and lent to the logo-file dialog.
  lang::CLangResMgr m_langLogoDlg;
  // Set by CheckRestoreFile when its reconnection failed with -60: the user
  // has then been told that the printer cannot be reached.
  bool m_bUnreachableShown = false;

 private:
  // The host link: the host plug-in record when it has a printer port
  // object, else null.
  hostapi::PrinterPort* HostPort() const;
  platform::ui::Window* Control(int32_t id) const;
  void EnableControl(int32_t id, bool enabled);
  // Enables Backup when the settings box is checked, or the logo box with
  // the logo from a logo file (source 0); disables it otherwise.
  void UpdateBackupButton();
  // The message text `number` of the view's section; empty when absent.
  std::wstring Message(int32_t number) const;
  void Warn(int32_t number);
  void Inform(int32_t number);
  bool AskYes(int32_t number);
  // Writes "RestoreFileName" = m_strRestorePath into the port's section.
  void RememberRestoreFile();
  // Splits m_szRememberedPath into m_szDrive .. m_szExt.
  void SplitRemembered();
  void SplitRestorePath();
  // Reads "RestoreFileName" of the port's section into m_szRememberedPath;
  // false when it is absent.
  bool ReadRemembered();
  void LoadRememberedFile();
  void ReadModelName();
  void SetUpSettingsFile();
  // The bytes a read of plug-in data item `key` into `capacity` bytes
  // copies: the smaller of the item's size and the capacity; 0 without the
  // item or its stream.
  uint32_t PluginItemBytes(int32_t key, uint32_t capacity) const;

  // The port object handed to the engine as its current port.
  hostapi::PrinterPort* m_pHandedPort = nullptr;

  // While the controls are held: each control's enabled state to give back
  // on release, and the control that had the focus (0: none).
  bool m_bControlsHeld = false;
  std::map<int32_t, bool> m_mapHeldEnabled;
  int32_t m_nFocusBeforeHold = 0;
};

}  // namespace kq::view
