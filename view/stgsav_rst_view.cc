// The Backup/Restore view: construction, form, initial update, the hook run
// at each showing, the check boxes and the logo source, the settings file
// and the description of a restore file. The commands are in
// view/backup_flow.cc and view/restore_flow.cc.
#include "view/stgsav_rst_view.h"

#include <cstring>
#include <optional>
#include <vector>

#include "backup/module_state.h"
#include "backup/restore_log.h"
#include "frame/form_view_ctrl.h"
#include "hostapi/data_store.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/shell_folders.h"
#include "platform/text.h"
#include "view/restore_file.h"
#include "view/settings_file.h"

namespace kq::view {
namespace {

using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;

// Builds one entry of the form's control list. The class name is copied into a string of the
// entry's own, so the template does not depend on the caller's text. Position and size are in
// dialog units, measured from the form's corner.
ControlTemplate Item(int32_t id, std::wstring_view class_name, std::wstring text, uint32_t style,
                     int32_t x, int32_t y, int32_t cx, int32_t cy) {
  return ControlTemplate{id, std::wstring(class_name), std::move(text), style, x, y, cx, cy};
}

}  // namespace

CSTGSAV_RSTView::CSTGSAV_RSTView() : frame::CSingleFormView(kFormTemplateId) {
  // No restore log while the screen exists: the log is for unattended
  // restores.
  backup::Module().log_switch = backup::kLogOff;
}

CSTGSAV_RSTView::~CSTGSAV_RSTView() {
  // The engine's port is compared with the one this view handed over, so a port set by somebody
  // else in the meantime stays in place. A view that never handed one over has a null
  // m_pHandedPort and leaves both fields alone.
  backup::ModuleState& module = backup::Module();
  module.log_switch = 0;
  if (m_pHandedPort != nullptr && module.port == m_pHandedPort) {
    module.port = nullptr;
    module.port_record = nullptr;
  }
}

DialogTemplate CSTGSAV_RSTView::FormTemplate() const {
  using namespace platform::ui;
  constexpr uint32_t kCheck = kBsAutoCheckBox | kWsTabStop;
  constexpr uint32_t kPush = kBsPushButton | kWsTabStop;
  DialogTemplate t;
  t.id = kFormTemplateId;
  t.style = kWsChild;
  t.cx = 380;
  t.cy = 263;
  t.controls = {
      Item(kIdcGroupBackup, kButtonClass, L"Backup", kBsGroupBox, 12, 12, 354, 69),
      Item(kIdcGroupOption, kButtonClass, L"Option", kBsGroupBox, 21, 24, 240, 48),
      Item(kIdcLogoCheck, kButtonClass, L"Stored logo data", kCheck, 30, 39, 120, 12),
      // The height is the open list's: room for every logo source at once.
      // The width holds the longest source text beside the arrow.
      Item(kIdcLogoSource, kComboBoxClass, L"", kCbsDropDownList | kWsVScroll | kWsTabStop, 150, 39,
           105, 60),
      Item(kIdcSettingsCheck, kButtonClass, L"Printer settings", kCheck, 30, 54, 160, 12),
      Item(kIdcBackup, kButtonClass, L"Backup", kPush, 277, 48, 78, 21),
      Item(kIdcGroupRestore, kButtonClass, L"Restore", kBsGroupBox, 12, 90, 354, 99),
      Item(kIdcFileNameLabel, kStaticClass, L"File name:", 0, 21, 108, 60, 9),
      Item(kIdcFileName, kEditClass, L"", kEsReadOnly | kEsAutoHScroll | kWsBorder | kWsTabStop, 96,
           107, 165, 14),
      Item(kIdcBrowse, kButtonClass, L"Browse...", kPush, 277, 104, 78, 21),
      Item(kIdcGroupDescription, kButtonClass, L"Description", kBsGroupBox, 21, 127, 240, 54),
      Item(kIdcDescription, kStaticClass, L"", 0, 30, 141, 216, 33),
      Item(kIdcRestore, kButtonClass, L"Restore", kPush, 277, 160, 78, 21),
      Item(kIdcGroupAutoRestore, kButtonClass, L"Automatic Restore", kBsGroupBox, 12, 192, 354, 63),
      Item(kIdcAutoNewPrinter, kButtonClass, L"Replaced with a new printer when you restore",
           kCheck, 21, 207, 297, 9),
      Item(kIdcAutoConfirm, kButtonClass,
           L"Display confirmation message before executing automatic restore", kCheck, 30, 222, 292,
           9),
      Item(kIdcAutoNotify, kButtonClass, L"Notify me of the restoration result", kCheck, 30, 237,
           292, 9),
      Item(kIdcAutoSettings, kButtonClass, L"Automatic Restore Settings", kPush, 78, 216, 228, 20),
  };
  return t;
}

// ---------------------------------------------------------------------------
// Helpers

hostapi::PrinterPort* CSTGSAV_RSTView::HostPort() const {
  hostapi::HostRecord* record = HostRecord();
  return record != nullptr ? record->pPort : nullptr;
}

// Gives null before the form's window exists as well as for a child that is not there, so callers
// test the result before they use it.
platform::ui::Window* CSTGSAV_RSTView::Control(int32_t id) const {
  return m_pWnd != nullptr ? m_pWnd->Child(id) : nullptr;
}

void CSTGSAV_RSTView::EnableControl(int32_t id, bool enabled) {
  if (m_bControlsHeld) {
    // Made when the command has ended and the controls are released.
    if (auto held = m_mapHeldEnabled.find(id); held != m_mapHeldEnabled.end()) {
      held->second = enabled;
      return;
    }
  }
  if (platform::ui::Window* control = Control(id)) control->Enable(enabled);
}

void CSTGSAV_RSTView::HoldControls() {
  if (m_bControlsHeld || m_pWnd == nullptr) return;
  m_bControlsHeld = true;
  m_nFocusBeforeHold = 0;
  m_mapHeldEnabled.clear();
  for (const platform::ui::ControlTemplate& item : FormTemplate().controls) {
    platform::ui::Window* control = Control(item.id);
    if (control == nullptr) continue;
    if (control->HasFocus()) m_nFocusBeforeHold = item.id;
    m_mapHeldEnabled[item.id] = control->IsEnabled();
  }
  for (const auto& [id, enabled] : m_mapHeldEnabled) {
    if (enabled) Control(id)->Enable(false);
  }
  m_pWnd->Enable(false);
}

void CSTGSAV_RSTView::ReleaseControls() {
  if (!m_bControlsHeld) return;
  m_bControlsHeld = false;
  if (m_pWnd == nullptr) return;  // the window went during the command
  m_pWnd->Enable(true);
  for (const auto& [id, enabled] : m_mapHeldEnabled) {
    if (platform::ui::Window* control = Control(id)) control->Enable(enabled);
  }
  m_mapHeldEnabled.clear();
  platform::ui::Window* focus = m_nFocusBeforeHold != 0 ? Control(m_nFocusBeforeHold) : nullptr;
  if (focus != nullptr && focus->IsEnabled() && focus->IsVisible()) focus->SetFocus();
}

std::wstring CSTGSAV_RSTView::Message(int32_t number) const {
  std::wstring text;
  m_langView.GetText(m_langView.m_mapMessage, number, &text);
  return text;
}

void CSTGSAV_RSTView::Warn(int32_t number) {
  const std::wstring text = Message(number);
  ShowWarningBox(m_pWnd, text.c_str());
}

void CSTGSAV_RSTView::Inform(int32_t number) {
  const std::wstring text = Message(number);
  ShowInfoBox(m_pWnd, text.c_str());
}

// Any answer other than Yes counts as no, so a command goes ahead only on an explicit agreement.
bool CSTGSAV_RSTView::AskYes(int32_t number) {
  const std::wstring text = Message(number);
  return AskSaveYesNo(m_pWnd, text.c_str()) == platform::ui::kIdYes;
}

uint32_t CSTGSAV_RSTView::PluginItemBytes(int32_t key, uint32_t capacity) const {
  hostapi::HostRecord* record = HostRecord();
  if (record == nullptr || record->pDataStore == nullptr) return 0;
  const hostapi::DataStore* store = record->pDataStore;
  const int32_t index = hostapi::FindPluginDataItem(store, key);
  if (index < 0 || store->ppItems == nullptr) return 0;
  const hostapi::DataItem* item = store->ppItems[index];
  if (item == nullptr || item->pStream == nullptr) return 0;
  // For example, an item of 300 bytes read into 992 gives 300, and one of 2000 bytes gives 992.
  // Callers use the result to tell bytes that came from the item from the zeros their buffer was
  // filled with.
  const uint32_t size = static_cast<uint32_t>(item->nSize);
  return size < capacity ? size : capacity;
}

// A missing control is skipped in both directions, and its member keeps its value. Each call moves
// all three values, so a member changed before a call with `save` true is overwritten by what the
// screen still shows.
void CSTGSAV_RSTView::UpdateData(bool save) {
  platform::ui::Window* name = Control(kIdcFileName);
  platform::ui::Window* description = Control(kIdcDescription);
  platform::ui::Window* settings = Control(kIdcSettingsCheck);
  if (save) {
    if (name != nullptr) m_strRestoreName = name->GetText();
    if (description != nullptr) m_strDescription = description->GetText();
    if (settings != nullptr) m_nSettingsCheck = settings->GetCheck();
  } else {
    if (name != nullptr) name->SetText(m_strRestoreName);
    if (description != nullptr) description->SetText(m_strDescription);
    if (settings != nullptr) settings->SetCheck(m_nSettingsCheck);
  }
}

// ---------------------------------------------------------------------------
// Settings file

bool CSTGSAV_RSTView::ReadRemembered() {
  // Read whole: a remembered path is never cut to a shorter one that names
  // another file.
  m_szRememberedPath =
      platform::ProfileReadString(m_szIniPath, m_szSection, kRestoreFileKey, kNoValue);
  // When the key is absent, m_szRememberedPath holds the marker text "no value" and not a path, so
  // callers must test the answer before they split or open it.
  return m_szRememberedPath != kNoValue;
}

// Shares m_szDrive to m_szExt with SplitRestorePath: the pieces belong to whichever path was split
// last.
void CSTGSAV_RSTView::SplitRemembered() {
  PathPieces pieces = SplitPath(m_szRememberedPath);
  m_szDrive = std::move(pieces.drive);
  m_szDir = std::move(pieces.dir);
  m_szFName = std::move(pieces.fname);
  m_szExt = std::move(pieces.ext);
}

void CSTGSAV_RSTView::SplitRestorePath() {
  PathPieces pieces = SplitPath(m_strRestorePath);
  m_szDrive = std::move(pieces.drive);
  m_szDir = std::move(pieces.dir);
  m_szFName = std::move(pieces.fname);
  m_szExt = std::move(pieces.ext);
}

// Needs m_szIniPath and m_szSection, which OnInitialUpdate and SetUpSettingsFile set. A later
// start for the same port finds the path through ReadRemembered.
void CSTGSAV_RSTView::RememberRestoreFile() {
  platform::ProfileWriteString(m_szIniPath, m_szSection, kRestoreFileKey, m_strRestorePath);
}

int32_t CSTGSAV_RSTView::ReadLastRestoreFile() {
  // Returns before anything is split, so without a remembered file the name and the path pieces
  // keep their earlier values.
  if (!ReadRemembered()) return 1;
  SplitRemembered();
  m_strRestoreName = m_szFName + m_szExt;
  return 0;
}

void CSTGSAV_RSTView::RefreshLastRestoreFile() {
  if (ReadLastRestoreFile() == 0) {
    m_bLastFileKnown = 1;
  } else {
    m_bLastFileKnown = 0;
    // The default name replaces whatever name was shown before, because ReadLastRestoreFile leaves
    // m_strRestoreName alone when it finds nothing.
    m_strRestoreName = m_strDefaultFileName;
  }
}

void CSTGSAV_RSTView::SetUpSettingsFile() {
  // The record is used without a test: OnInitialUpdate calls this only after it has found a host
  // record and set m_szIniPath.
  hostapi::HostRecord* record = HostRecord();
  m_szPort = NormalizePort(platform::FromField(record->port.szPortName, hostapi::kTextChars));
  // The whole list is read: one cut at its 255th character would make a
  // listed port look new and lose the user's list on the next write.
  const std::wstring list =
      platform::ProfileReadString(m_szIniPath, kPortListSection, kPortKey, kNoValue);
  m_szSection = SectionOf(m_szPort);
  const PortListDecision decision =
      DecidePortList(list == kNoValue ? std::nullopt : std::optional<std::wstring>(list), m_szPort);
  if (decision.write_list.has_value()) {
    platform::ProfileWriteString(m_szIniPath, kPortListSection, kPortKey, *decision.write_list);
  }
  if (decision.delete_remembered) {
    platform::ProfileDeleteKey(m_szIniPath, m_szSection, kRestoreFileKey);
  }
}

void CSTGSAV_RSTView::LoadRememberedFile() {
  if (!ReadRemembered()) {
    m_strDefaultFileName = std::wstring(kModelText) + L".BAK";
    m_strDocumentsFolder = platform::DocumentsFolder();
    if (!m_strDocumentsFolder.empty()) platform::Files().CreateDirectory(m_strDocumentsFolder);
    m_strRestoreName.clear();
    EnableControl(kIdcRestore, false);
    return;
  }
  m_bLastFileKnown = 1;
  SplitRemembered();
  bool valid = false;
  if (ExtensionIs(m_szExt, L".BAK")) {
    backup::HeaderBytes header{};
    if (backup::ReadHeader(m_szRememberedPath, &header) == 0) {
      BuildDescription(header);
      valid = true;
    }
  } else if (IsFirmwareExtension(m_szExt)) {
    hostapi::PrinterPort* port = HostPort();
    if (port != nullptr && port->nReady != 0 && port->DescribeFirmwareFile != nullptr) {
      char16_t text[hostapi::kTextChars] = {};
      int32_t info = 0;
      const std::u16string path = platform::WideToUtf16(m_szRememberedPath);
      if (port->DescribeFirmwareFile(path.c_str(), text, hostapi::kTextChars, &info) == 0) {
        m_strDescription = platform::FromField(text, hostapi::kTextChars);
        valid = true;
      }
    }
  }
  m_strRestorePath = m_szRememberedPath;
  if (valid) {
    m_strRestoreName = m_szFName + m_szExt;
    EnableControl(kIdcRestore, true);
    m_bFileLoaded = 1;
  } else {
    // The remembered value stays in the settings file; the screen shows no
    // file and no message.
    m_strRestoreName.clear();
    m_strDescription.clear();
    EnableControl(kIdcRestore, false);
  }
}

// ---------------------------------------------------------------------------
// Initial update and showing

void CSTGSAV_RSTView::ReadModelName() {
  hostapi::HostRecord* record = HostRecord();
  // The record's name is set first as the fallback; each early return below leaves it in place.
  m_strModelName = platform::FromField(record->szModelName, hostapi::kTextChars);
  if (record->pDataStore == nullptr) return;
  std::vector<uint8_t> item(kPrinterInfoItemSize, 0);
  if (ReadPluginDataOf(kPrinterInfoItem, item.data(), kPrinterInfoItemSize) != 0) return;
  // The text is read up to its terminator, but never beyond the bytes the
  // item holds; an item that ends before the text leaves the record's name.
  const uint32_t bytes = PluginItemBytes(kPrinterInfoItem, kPrinterInfoItemSize);
  // A full item of 992 bytes leaves (992 - 212) / 2 = 390 characters for the text. The division
  // drops an odd last byte, so the copy never reads half a character.
  if (bytes <= kPrinterInfoModelOffset) return;
  std::u16string text((bytes - kPrinterInfoModelOffset) / 2, u'\0');
  std::memcpy(text.data(), item.data() + kPrinterInfoModelOffset, text.size() * 2);
  m_strModelName = platform::FromField(text.data(), text.size());
}

void CSTGSAV_RSTView::OnInitialUpdate() {
  frame::CCommonFormView::OnInitialUpdate();

  // The two arrays run in parallel, with a null at the end of each; a further manager needs its
  // section name at the same index.
  lang::CLangResMgr* const managers[] = {&m_langLogoDlg, nullptr};
  const wchar_t* const names[] = {L"BACKUP_LOGOSELECT_DLG", nullptr};
  // On failure the host is asked to close and the rest is skipped: no settings file is touched and
  // no port is handed to the engine.
  if (frame::LoadLanguageSections(this, managers, names) == -1) {
    RequestHostClose();
    return;
  }

  m_langView.SetCaptions(m_pWnd);
  m_langView.SetComboItems(m_pWnd);

  // The first entry is selected before OnLogoSourceChange runs, because that method reads the
  // current selection.
  if (platform::ui::Window* combo = Control(kIdcLogoSource)) combo->SetComboSelection(0);
  OnLogoSourceChange();
  if (platform::ui::Window* settings = Control(kIdcSettingsCheck)) {
    settings->SetCheck(platform::ui::kChecked);
  }

  m_bLogoFileChosen = 0;
  m_bLastFileKnown = 0;
  m_bFileLoaded = 0;
  m_strLogoFilePath.clear();
  m_strLogoFileName.clear();

  // The Automatic Restore group is never shown.
  for (int32_t id : {kIdcGroupAutoRestore, kIdcAutoNewPrinter, kIdcAutoNotify, kIdcAutoConfirm,
                     kIdcAutoSettings}) {
    if (platform::ui::Window* control = Control(id)) control->Show(false);
  }

  hostapi::HostRecord* record = HostRecord();
  if (record == nullptr) return;  // a view without a host has no settings
  // The order of these steps matters: the path is needed to read the port list, and the section
  // that comes with it is needed to look up the remembered file.
  m_szIniPath =
      SettingsFilePath(platform::FromField(record->szSettingsFolder, hostapi::kTextChars));
  ReadModelName();

  SetUpSettingsFile();
  LoadRememberedFile();

  // UpdateData(false) copies this member to the check box. The member starts at 0, so without this
  // line the copy would clear the check mark set above.
  m_nSettingsCheck = 1;
  UpdateData(false);

  if (record->pPort != nullptr) {
    backup::Module().port = record->pPort;
    backup::Module().port_record = &record->port;
    // Kept so that the destructor can recognise this port as its own.
    m_pHandedPort = record->pPort;
  }
}

void CSTGSAV_RSTView::OnViewShown() {
  std::vector<uint8_t> logo(kLogoItemSize, 0);
  bool has_logo = false;
  // The logo count lies at bytes 44..47: an item that copies fewer bytes
  // holds no count, and counts as holding no logo.
  if (ReadPluginDataOf(kLogoItem, logo.data(), kLogoItemSize) == 0 &&
      PluginItemBytes(kLogoItem, kLogoItemSize) >= kLogoCountOffset + 4) {
    int32_t count = 0;
    std::memcpy(&count, logo.data() + kLogoCountOffset, sizeof count);
    // A negative count is treated like zero.
    has_logo = count > 0;
  }
  if (platform::ui::Window* check = Control(kIdcLogoCheck)) {
    check->SetCheck(has_logo ? platform::ui::kChecked : platform::ui::kUnchecked);
  }
  if (!has_logo) m_strLogoFilePath.clear();

  // Has to come before the name is set below: it ends in OnSettingsCheck, which copies the
  // controls back into the members and would replace a new m_strRestoreName with the old text of
  // the edit field.
  OnLogoCheck();

  // The name is read again from the settings file at each showing, but only once a file has been
  // accepted; a remembered file that failed its check stays hidden.
  if (m_bFileLoaded != 0) {
    ReadLastRestoreFile();
  } else {
    m_strRestoreName.clear();
  }
  UpdateData(false);
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// A command of the view from its start to its end: the view held, and kept
// alive, until the command and its result box are done.
class CommandScope {
 public:
  explicit CommandScope(CSTGSAV_RSTView* view) : view_(view) {
    view_->BeginCommand();
    view_->HoldControls();
  }
  ~CommandScope() {
    view_->ReleaseControls();
    view_->EndCommand();  // may delete the view: nothing of it is touched after
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  CSTGSAV_RSTView* view_;
};

}  // namespace

void CSTGSAV_RSTView::OnCommand(int32_t id, uint32_t code) {
  // A click or key that reaches the view while a command runs (a message
  // dispatched inside a box, a dialog or the host's wait for the worker)
  // starts nothing.
  if (InCommand()) return;
  if (code == platform::ui::kBnClicked) {
    switch (id) {
      case kIdcBackup: {
        CommandScope scope(this);
        OnBackup();
        return;
      }
      case kIdcBrowse: {
        CommandScope scope(this);
        OnBrowse();
        return;
      }
      case kIdcRestore: {
        CommandScope scope(this);
        OnRestore();
        return;
      }
      case kIdcLogoCheck:
        OnLogoCheck();
        return;
      case kIdcSettingsCheck:
        OnSettingsCheck();
        return;
      default:
        break;
    }
  }
  if (code == platform::ui::kCbnSelChange && id == kIdcLogoSource) {
    OnLogoSourceChange();
    UpdateBackupButton();
  }
}

void CSTGSAV_RSTView::OnLogoCheck() {
  platform::ui::Window* check = Control(kIdcLogoCheck);
  if (check != nullptr && check->GetCheck() == platform::ui::kChecked) {
    // Checking the box again restores the source still selected in the list, since m_nLogoSource
    // was overwritten while the box was unchecked.
    OnLogoSourceChange();
    EnableControl(kIdcLogoSource, true);
  } else {
    // This is also the member's initial value. The list keeps its own selection while it is
    // disabled.
    m_nLogoSource = 2;
    EnableControl(kIdcLogoSource, false);
  }
  // The logo box also counts towards the Backup button, so the button's state is worked out again
  // after each change.
  OnSettingsCheck();
}

void CSTGSAV_RSTView::OnSettingsCheck() {
  UpdateData(true);
  UpdateBackupButton();
}

void CSTGSAV_RSTView::UpdateBackupButton() {
  platform::ui::Window* logo = Control(kIdcLogoCheck);
  platform::ui::Window* settings = Control(kIdcSettingsCheck);
  // Backup is offered only when something would go into the file: the
  // settings, or a logo from a logo file. A checked logo box whose source
  // is "do not back up the logo" adds nothing; with the settings clear that
  // backup would be a header without data, which Restore refuses.
  const bool logo_from_file = logo != nullptr && logo->GetCheck() == platform::ui::kChecked &&
                              m_nLogoSource == 0;
  const bool settings_on = settings != nullptr && settings->GetCheck() == platform::ui::kChecked;
  EnableControl(kIdcBackup, logo_from_file || settings_on);
}

void CSTGSAV_RSTView::OnLogoSourceChange() {
  platform::ui::Window* combo = Control(kIdcLogoSource);
  if (combo == nullptr) {
    m_nLogoSource = platform::ui::kComboError;
    return;
  }
  // The value is the data attached to the selected entry, not its position in the list.
  m_nLogoSource = static_cast<int32_t>(combo->ComboItemData(combo->ComboSelection()));
}

// ---------------------------------------------------------------------------
// Description

void CSTGSAV_RSTView::BuildDescription(const backup::HeaderBytes& header) {
  m_strBakModel = HeaderText(header, kModelField, kModelFieldWidth);
  m_strBakPrinterInfo = HeaderText(header, kPrinterInfoField, kPrinterInfoFieldWidth);
  m_strBakDate = HeaderText(header, kDateField, kDateFieldWidth);
  m_strBakContents = ContentsText(header);
  // Only the description uses the shortened model; m_strBakModel keeps the whole field. A field
  // "KQ-v42", carriage return, more text gives "KQ-v42", and one without a carriage return is used
  // whole, because substr then gets npos as its length.
  const std::wstring model = m_strBakModel.substr(0, m_strBakModel.find(L'\r'));
  // Only the model is followed by a space here; any other separation between the parts must
  // already be in their texts.
  m_strDescription = model + L" " + m_strBakPrinterInfo + m_strBakDate + m_strBakContents;
}

}  // namespace kq::view
