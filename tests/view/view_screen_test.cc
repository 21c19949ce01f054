// The Backup/Restore view without its commands: its form, the initial
// update with the settings file and the remembered restore file, the hook
// of each showing, the check boxes, and how the module registers the view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/module_state.h"
#include "backup/restore_log.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "sim/firmware.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/firmware_file.h"
#include "tests/view/view_fixture.h"
#include "view/settings_file.h"

namespace kq::view {
namespace {

namespace ui = platform::ui;
using testing::BackupBuilder;
using testing::Bytes;
using testing::FirmwareFile;

// Builds the bytes of a UTF-16LE file: the mark FF FE, then each code unit with its low byte
// first. "A" becomes 41 00 and U+20AC becomes AC 20. Callers that want the text without the mark
// cut the first two bytes off.
std::string Utf16File(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : platform::WideToUtf16(text)) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Adds to the shared view fixture what these tests need around a start of the view. The usual
// order is MakeHost, then files, settings and data items, then OpenView, because the view takes
// its state from them while it starts.
class ViewScreenTest : public testing::ViewTest {
 protected:
  // Writes the settings file before the view starts.
  void WriteIni(const std::string& bytes) {
    // A failed ASSERT here leaves only this helper; the calling test goes on. The cache is cleared
    // after the write so that the view does not start from an earlier content of the file.
    ASSERT_TRUE(platform::WriteFileAtomically(IniPath(), bytes));
    platform::ClearProfileCache();
  }
  std::wstring PortText() const {
    // Read from the host's record on each call, so a test that overwrites szPortName gets the new
    // text. The length limit matters because a name may fill the whole field without a terminator.
    return platform::FromField(host_->record()->port.szPortName, hostapi::kTextChars);
  }
  std::wstring Path(const std::wstring& name) const { return dir_.Join(name); }
};

TEST_F(ViewScreenTest, FormHoldsEveryControlOfItsTemplate) {
  CSTGSAV_RSTView view;
  const ui::DialogTemplate t = view.FormTemplate();
  EXPECT_EQ(t.id, 9);
  EXPECT_EQ(t.cx, 380);
  EXPECT_EQ(t.cy, 263);
  EXPECT_EQ(t.style & ui::kWsChild, ui::kWsChild);
  // One row per control, in template order. The rows are compared by position, so a control that
  // moves within the template fails here even when its own values are unchanged.
  struct Expected {
    int32_t id;
    std::wstring_view class_name;
    std::wstring text;
    uint32_t kind;  // the low style bits
    int32_t x, y, cx, cy;
  };
  const Expected expected[] = {
      {11010, ui::kButtonClass, L"Backup", ui::kBsGroupBox, 12, 12, 354, 69},
      {11017, ui::kButtonClass, L"Option", ui::kBsGroupBox, 21, 24, 240, 48},
      {11002, ui::kButtonClass, L"Stored logo data", ui::kBsAutoCheckBox, 30, 39, 120, 12},
      // Wider and with the open list's height: every source shows whole.
      {11024, ui::kComboBoxClass, L"", ui::kCbsDropDownList, 150, 39, 105, 60},
      {11004, ui::kButtonClass, L"Printer settings", ui::kBsAutoCheckBox, 30, 54, 160, 12},
      {5004, ui::kButtonClass, L"Backup", ui::kBsPushButton, 277, 48, 78, 21},
      {11011, ui::kButtonClass, L"Restore", ui::kBsGroupBox, 12, 90, 354, 99},
      {11013, ui::kStaticClass, L"File name:", 0, 21, 108, 60, 9},
      {11005, ui::kEditClass, L"", 0, 96, 107, 165, 14},
      {11006, ui::kButtonClass, L"Browse...", ui::kBsPushButton, 277, 104, 78, 21},
      {11014, ui::kButtonClass, L"Description", ui::kBsGroupBox, 21, 127, 240, 54},
      {11018, ui::kStaticClass, L"", 0, 30, 141, 216, 33},
      {11009, ui::kButtonClass, L"Restore", ui::kBsPushButton, 277, 160, 78, 21},
      {11012, ui::kButtonClass, L"Automatic Restore", ui::kBsGroupBox, 12, 192, 354, 63},
      {11019, ui::kButtonClass, L"Replaced with a new printer when you restore",
       ui::kBsAutoCheckBox, 21, 207, 297, 9},
      {11023, ui::kButtonClass, L"Display confirmation message before executing automatic restore",
       ui::kBsAutoCheckBox, 30, 222, 292, 9},
      {11020, ui::kButtonClass, L"Notify me of the restoration result", ui::kBsAutoCheckBox, 30,
       237, 292, 9},
      {11022, ui::kButtonClass, L"Automatic Restore Settings", ui::kBsPushButton, 78, 216, 228, 20},
  };
  // Must stop the test on a mismatch, since the loop below indexes the expected rows by the
  // template's count.
  ASSERT_EQ(t.controls.size(), std::size(expected));
  for (size_t i = 0; i < t.controls.size(); ++i) {
    const ui::ControlTemplate& c = t.controls[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(c.id, e.id);
    EXPECT_EQ(c.class_name, e.class_name);
    EXPECT_EQ(c.text, e.text);
    // The mask is applied to every class, not just to buttons. The static texts and the edit box
    // are therefore listed with kind 0; their other style bits are not compared here.
    EXPECT_EQ(c.style & ui::kBsTypeMask, e.kind);
    // Compared as one vector, so a failure prints the whole rectangle.
    EXPECT_EQ((std::vector<int32_t>{c.x, c.y, c.cx, c.cy}),
              (std::vector<int32_t>{e.x, e.y, e.cx, e.cy}));
  }
  // Index 3 is the logo source list (11024), and index 8 below is the file name box (11005). Both
  // depend on the order of the rows above.
  EXPECT_EQ(t.controls[3].style & ui::kWsVScroll, ui::kWsVScroll);
  // An edit box of a template has a frame (real windows draw none without
  // one, and an empty box would not be seen).
  EXPECT_EQ(t.controls[8].style & (ui::kEsReadOnly | ui::kEsAutoHScroll | ui::kWsBorder),
            ui::kEsReadOnly | ui::kEsAutoHScroll | ui::kWsBorder);
}

TEST_F(ViewScreenTest, FirstStartOnANewPort) {
  MakeHost(NewPrinter(sim::FactoryState()));
  // Another printer is listed, and a stale remembered file sits in this
  // port's section: a new port starts without one.
  const std::wstring stale = Path(L"stale.BAK");
  // The stale file is a sound backup. If the name box stays empty, it is because the port is new
  // and not because the file could not be loaded.
  ASSERT_TRUE(
      testing::WriteBytes(stale, BackupBuilder().Settings(testing::SmallSettingsBlock()).Build()));
  WriteIni(platform::WideToUtf8(L"[PortList]\r\nPort=tcp:10.0.0.5\r\n[" + Section() +
                                L"]\r\nRestoreFileName=" + stale + L"\r\n"));
  CSTGSAV_RSTView& view = OpenView();

  // The new port goes behind the existing entry, separated by a comma, and the other printer's
  // entry is kept.
  EXPECT_EQ(IniRead(L"PortList", L"Port"), L"tcp:10.0.0.5,pipe://KQ/" + PortText());
  // "(absent)" is what these tests expect from IniRead for a key that is not there. The start has
  // to remove the stale key, not merely ignore it.
  EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), L"(absent)");
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"");
  EXPECT_FALSE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_EQ(view.m_strDefaultFileName, L"KQ-v42.BAK");
  EXPECT_EQ(view.m_strDocumentsFolder, documents_);
  EXPECT_TRUE(platform::Files().IsDirectory(documents_));
  // OnBackup picks the folder of its save dialog by this flag: 1 starts from m_strRestorePath, any
  // other value from m_strDocumentsFolder.
  EXPECT_EQ(view.m_bLastFileKnown, 0);
  EXPECT_EQ(view.m_bFileLoaded, 0);

  // Texts, items and states after the initial update.
  EXPECT_EQ(Ctl(kIdcBrowse).GetText(), L"Browse...");
  ASSERT_EQ(Ctl(kIdcLogoSource).ComboItemCount(), 2);
  // The item data, not the list position, becomes m_nLogoSource. Data 0 is the value for which
  // OnBackup asks for a logo file.
  EXPECT_EQ(Ctl(kIdcLogoSource).ComboItemData(0), 0);
  EXPECT_EQ(Ctl(kIdcLogoSource).ComboSelection(), 0);
  EXPECT_EQ(Ctl(kIdcSettingsCheck).GetCheck(), ui::kChecked);
  EXPECT_EQ(view.m_nSettingsCheck, 1);
  // The whole Automatic Restore group is part of the template but hidden once the view has
  // started.
  for (int32_t id : {11012, 11019, 11020, 11023, 11022}) EXPECT_FALSE(Ctl(id).IsVisible()) << id;
  EXPECT_TRUE(Ctl(kIdcBrowse).IsVisible());
  EXPECT_TRUE(NewBoxes().empty());

  // The first start writes the list alone; a second start changes nothing.
  CloseView();
  // By the second start the port is in the list, so it must not be added again. The comparison is
  // byte for byte and would also catch a rewrite that changes only the layout.
  const std::string before = IniBytes();
  OpenView();
  EXPECT_EQ(IniBytes(), before);
}

TEST_F(ViewScreenTest, RememberedFileOfAKnownPort) {
  const Bytes sound = BackupBuilder().Settings(testing::SmallSettingsBlock()).Build();
  const Bytes logo_only = BackupBuilder().LogoFile({0x1D, 0x28, 0x4C, 0x01, 0x00, 0x30}).Build();
  BackupBuilder neither_builder;
  // A header with no block behind it. It still loads, but its description ends after the date line
  // because there is no content to name.
  const Bytes neither = neither_builder.Assemble(neither_builder.Header());
  const std::wstring described = L"KQ-v42 FW 2.07\r\n01/02/2026 03:04\r\n";
  struct Case {
    const char* what;
    std::wstring name;
    Bytes bytes;
    bool loaded;
    std::wstring description;
  };
  // The same sound bytes are used under several names to separate the two checks. "A.bak" and
  // "A.BAKX" load, while "T.txt" and "plain" do not, so the extension decides first. "G.mot" shows
  // that a firmware extension alone is not enough: the bytes must fit it too.
  const Case cases[] = {
      {"lower-case extension", L"A.bak", sound, true, described + L"(Printer Settings)"},
      {"longer extension", L"A.BAKX", sound, true, described + L"(Printer Settings)"},
      {"logo only", L"L.BAK", logo_only, true, described + L"(Logo Data)"},
      {"no blocks", L"N.BAK", neither, true, described},
      {"short file", L"S.BAK", Bytes(100, 1), false, L""},
      {"missing file", L"missing.BAK", {}, false, L""},
      {"firmware file", L"F.MOT", FirmwareFile("2.20"), true, L"KQ-v42 firmware version 2.20"},
      {"firmware extension, other bytes", L"G.mot", sound, false, L""},
      {"other extension", L"T.txt", sound, false, L""},
      {"no extension", L"plain", sound, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHost(NewPrinter(sim::FactoryState()));
    const std::wstring path = Path(c.name);
    // Empty bytes stand for a file that does not exist, so nothing is written for that row.
    if (!c.bytes.empty()) {
      ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    }
    WriteIni(platform::WideToUtf8(L"[PortList]\r\nPort=pipe://KQ/" + PortText() + L"\r\n[" +
                                  Section() + L"]\r\nRestoreFileName=" + path + L"\r\n"));
    CSTGSAV_RSTView& view = OpenView();
    // Set for every row, also for those that fail to load: it tells that the section named a file,
    // while m_bFileLoaded tells that the file could be used.
    EXPECT_EQ(view.m_bLastFileKnown, 1);
    EXPECT_EQ(view.m_strRestorePath, path);
    EXPECT_EQ(view.m_bFileLoaded, c.loaded ? 1 : 0);
    EXPECT_EQ(Ctl(kIdcRestore).IsEnabled(), c.loaded);
    // A file that fails to load leaves the name box empty, although m_strRestorePath still holds
    // its path.
    EXPECT_EQ(Ctl(kIdcFileName).GetText(), c.loaded ? c.name : L"");
    EXPECT_EQ(Ctl(kIdcDescription).GetText(), c.description);
    // Nothing is said, and the remembered value stays.
    EXPECT_TRUE(NewBoxes().empty());
    EXPECT_EQ(IniRead(Section(), L"RestoreFileName"), path);
    CloseView();
  }
}

TEST_F(ViewScreenTest, PortContainedInAListedOneCountsAsKnown) {
  MakeHost(NewPrinter(sim::FactoryState()));
  const std::wstring path = Path(L"known.BAK");
  ASSERT_TRUE(
      testing::WriteBytes(path, BackupBuilder().Settings(testing::SmallSettingsBlock()).Build()));
  // The listed entry is this port's text with ".old" behind it. The port is looked up as a part of
  // the list's text, so it is found inside the longer entry.
  WriteIni(platform::WideToUtf8(L"[PortList]\r\nPort=pipe://KQ/" + PortText() + L".old\r\n[" +
                                Section() + L"]\r\nRestoreFileName=" + path + L"\r\n"));
  const std::string before = IniBytes();
  CSTGSAV_RSTView& view = OpenView();
  // Unchanged bytes prove both halves: the port was not added to the list, and the section was not
  // cleared as it is for a new port.
  EXPECT_EQ(IniBytes(), before);
  EXPECT_EQ(view.m_bFileLoaded, 1);
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"known.BAK");
}

TEST_F(ViewScreenTest, SettingsFileKeepsItsEncodingAndTheUsersKeys) {
  // The first line is a comment, and the value holds two characters outside ASCII. A start that
  // saved the file in another encoding, or dropped lines it does not know, would show in one of
  // the checks.
  const std::wstring text =
      L"; kept by the user\r\n[User]\r\nOwn=Value "
      L"\u00E4\u20AC\r\n[PortList]\r\nPort=tcp:10.0.0.5\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    platform::ProfileEncoding encoding;
  };
  const Case cases[] = {
      {"UTF-16LE", Utf16File(text), platform::ProfileEncoding::kUtf16Le},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + platform::WideToUtf8(text),
       platform::ProfileEncoding::kUtf8Bom},
      {"UTF-8", platform::WideToUtf8(text), platform::ProfileEncoding::kUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHost(NewPrinter(sim::FactoryState()));
    WriteIni(c.bytes);
    // Starting the view is enough to have the file rewritten, since this port is not yet in the
    // list.
    OpenView();
    CloseView();
    // Without this, the encoding could be that of a profile still in memory rather than that of
    // the file on disk.
    platform::ClearProfileCache();
    EXPECT_EQ(platform::LoadProfile(IniPath())->encoding(), c.encoding);
    EXPECT_EQ(IniRead(L"User", L"Own"), L"Value \u00E4\u20AC");
    EXPECT_EQ(IniRead(L"PortList", L"Port"), L"tcp:10.0.0.5,pipe://KQ/" + PortText());
    const std::string bytes = IniBytes();
    // The comment is plain ASCII, so its bytes are the same in both UTF-8 forms. In UTF-16LE each
    // character takes two bytes; the mark is cut off because it belongs to the start of the file
    // only.
    const std::string comment = c.encoding == platform::ProfileEncoding::kUtf16Le
                                    ? Utf16File(L"; kept by the user").substr(2)
                                    : std::string("; kept by the user");
    EXPECT_NE(bytes.find(comment), std::string::npos);
  }
}

// A port that the list cannot take still has its section, and keeps its
// remembered file from one start to the next.
TEST_F(ViewScreenTest, PortsTheListCannotTakeKeepTheirSection) {
  const std::wstring path = Path(L"kept.BAK");
  ASSERT_TRUE(
      testing::WriteBytes(path, BackupBuilder().Settings(testing::SmallSettingsBlock()).Build()));
  const std::wstring full_list(250, L'L');
  struct Case {
    const char* what;
    std::wstring port_text;  // written into the record; empty: the printer's own
    std::wstring list;       // empty: no list
  };
  // Each row blocks the list in its own way. A comma separates entries, so a port text that
  // contains one could not be told from two ports.
  const Case cases[] = {
      {"list beyond 255 characters", L"", full_list},
      {"port text with a comma", L"pipe://KQ/a,b", L""},
      {"port text filling its field", std::wstring(hostapi::kTextChars, L'W'), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHost(NewPrinter(sim::FactoryState()));
    // Has to happen before the port and section are worked out below and before the view starts,
    // since both read the record.
    if (!c.port_text.empty()) {
      // The whole field, with no terminator when the text fills it.
      std::memset(host_->record()->port.szPortName, 0, sizeof host_->record()->port.szPortName);
      const std::u16string t = platform::WideToUtf16(c.port_text);
      std::memcpy(host_->record()->port.szPortName, t.data(), t.size() * 2);
    }
    // Worked out from the record as it is now, with the same steps for each row; the view must
    // arrive at the same two texts.
    const std::wstring port = NormalizePort(PortText());
    const std::wstring section = SectionOf(port);
    std::wstring ini;
    if (!c.list.empty()) ini += L"[PortList]\r\nPort=" + c.list + L"\r\n";
    ini += L"[" + section + L"]\r\nRestoreFileName=" + path + L"\r\n";
    WriteIni(platform::WideToUtf8(ini));
    // The second start is the real test: if the first had treated the port as new, the remembered
    // file would be gone by now.
    for (int start = 0; start < 2; ++start) {
      CSTGSAV_RSTView& view = OpenView();
      EXPECT_EQ(view.m_szPort, port);
      EXPECT_EQ(view.m_szSection, section);
      EXPECT_EQ(view.m_bFileLoaded, 1);
      EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"kept.BAK");
      // The list is neither extended nor, where there was none, created.
      EXPECT_EQ(IniRead(L"PortList", L"Port"), c.list.empty() ? L"(absent)" : c.list);
      CloseView();
    }
  }
}

// A remembered path is read whole, however long: one cut short would name
// another file.
TEST_F(ViewScreenTest, LongRememberedPathIsReadWhole) {
  MakeHost(NewPrinter(sim::FactoryState()));
  std::wstring path = dir_.path();
  // Four folders of 70 characters with their separators give 284, and the separator with
  // "long.BAK" adds 9. That makes 293 before the test folder's own path, which the ASSERT below
  // expects to carry it past 300.
  for (int i = 0; i < 4; ++i) path += platform::PathSeparator() + std::wstring(70, L'a' + i);
  path += platform::PathSeparator() + std::wstring(L"long.BAK");
  ASSERT_GT(path.size(), 300u);
  WriteFileMakingFolders(path, BackupBuilder().Settings(testing::SmallSettingsBlock()).Build());
  WriteIni(platform::WideToUtf8(L"[PortList]\r\nPort=pipe://KQ/" + PortText() + L"\r\n[" +
                                Section() + L"]\r\nRestoreFileName=" + path + L"\r\n"));
  CSTGSAV_RSTView& view = OpenView();
  EXPECT_EQ(view.m_strRestorePath, path);
  EXPECT_EQ(view.m_bFileLoaded, 1);
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"long.BAK");
}

// Without a settings folder there is no settings file: nothing is read or
// written (not even a file in the root of the file system).
TEST_F(ViewScreenTest, NoSettingsFolderMeansNoSettingsFile) {
  // The path that an empty folder, a separator and the file name would give if they were simply
  // joined.
  const std::wstring root_file = std::wstring(1, platform::PathSeparator()) + L"KQUSTGSAV_RST.INI";
  // Checked beforehand, so that finding no such file at the end says something about the view.
  ASSERT_FALSE(platform::Files().Exists(root_file));
  const std::wstring good = Path(L"good.BAK");
  ASSERT_TRUE(
      testing::WriteBytes(good, BackupBuilder().Settings(testing::SmallSettingsBlock()).Build()));
  MakeHost(NewPrinter(sim::FactoryState()));
  // Cleared after MakeHost has filled the record and before the view starts and reads it.
  std::memset(host_->record()->szSettingsFolder, 0, sizeof host_->record()->szSettingsFolder);
  CSTGSAV_RSTView& view = OpenView();
  EXPECT_EQ(view.m_szIniPath, L"");
  // Loading a file by hand is a moment at which its path would be remembered. With no settings
  // file this must pass without a message and without leaving a file anywhere.
  BrowseTo(good);
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(view.m_bFileLoaded, 1);
  EXPECT_FALSE(platform::Files().Exists(root_file));
  EXPECT_TRUE(platform::ListFolder(settings_).empty());
}

TEST_F(ViewScreenTest, ModelNameFromThePrinterInformationItem) {
  // Builds an item of the given size with the text at byte 212, cut where the item ends. The rest
  // stays zero, so a text that is shorter than its room is terminated.
  auto item_with = [](const std::u16string& text, size_t size) {
    Bytes bytes(size, 0);
    const size_t n = std::min(text.size() * 2, size > 212 ? size - 212 : 0);
    std::memcpy(bytes.data() + 212, text.data(), n);
    return bytes;
  };
  struct Case {
    const char* what;
    std::optional<Bytes> item;
    std::wstring model;
  };
  // From byte 212 to 992 there are 780 bytes, or 390 characters, which is where the M and N rows
  // stop. The item of 220 bytes has room for 8 bytes, so "ABCDEFGH" yields "ABCD". An item that
  // ends before byte 212 gives the same name as no item at all.
  const Case cases[] = {
      {"no item", std::nullopt, L"KQ-v42"},
      {"terminated text", item_with(u"KQ-v42 (B)", 992), L"KQ-v42 (B)"},
      // No terminator up to the end of the item: the text stops there.
      {"text to the end of the item", item_with(std::u16string(390, u'M'), 992),
       std::wstring(390, L'M')},
      {"text to the end of a short item", item_with(u"ABCDEFGH", 220), L"ABCD"},
      {"longer item, read as 992 bytes", item_with(std::u16string(600, u'N'), 2000),
       std::wstring(390, L'N')},
      {"item ending before the text", Bytes(100, 0x41), L"KQ-v42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHost(NewPrinter(sim::FactoryState()));
    if (c.item) host_->PutDataItem(kPrinterInfoItem, *c.item);
    EXPECT_EQ(OpenView().m_strModelName, c.model);
    CloseView();
  }
}

TEST_F(ViewScreenTest, LogoCheckBoxFollowsThePrintersLogoStore) {
  struct Case {
    const char* what;
    std::optional<Bytes> item;
    bool checked;
  };
  // The second argument of LogoRecord cuts the item short. With 46 bytes the count is not complete
  // and reads as no logo; with 48 it is. Only a count above zero checks the box.
  const Case cases[] = {
      {"logo stored", LogoRecord(1), true},
      {"no logo stored", LogoRecord(0), false},
      {"negative count", LogoRecord(-3), false},
      {"no item", std::nullopt, false},
      {"item that ends before the count", LogoRecord(1, 46), false},
      {"item that holds the count only", LogoRecord(2, 48), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHost(NewPrinter(sim::FactoryState()));
    if (c.item) host_->PutDataItem(kLogoItem, *c.item);
    CSTGSAV_RSTView& view = OpenView();
    EXPECT_EQ(Ctl(kIdcLogoCheck).GetCheck(), c.checked ? ui::kChecked : ui::kUnchecked);
    EXPECT_EQ(Ctl(kIdcLogoSource).IsEnabled(), c.checked);
    // 2 is the value for a cleared logo box, whatever the list shows. BackupWorker hands it on to
    // the writer, for which any value but 0 means no logo.
    EXPECT_EQ(view.m_nLogoSource, c.checked ? 0 : 2);
    // Enabled in every row, because the settings box is checked at the start and is enough for a
    // backup.
    EXPECT_TRUE(Ctl(kIdcBackup).IsEnabled());
    CloseView();
  }

  // A later showing without logo data clears the box and the chosen file.
  MakeHost(NewPrinter(sim::FactoryState()));
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  CSTGSAV_RSTView& view = OpenView();
  view.m_strLogoFilePath = L"/x/chosen.klg";
  host_->PutDataItem(kLogoItem, LogoRecord(0));
  // Called directly to stand for a later showing of the same view; the changed item is not looked
  // at before that.
  view.OnViewShown();
  EXPECT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kUnchecked);
  EXPECT_EQ(view.m_nLogoSource, 2);
  EXPECT_FALSE(Ctl(kIdcLogoSource).IsEnabled());
  // OnBackup passes this path on to the logo file dialog, so a path left here would turn up again
  // in a later backup.
  EXPECT_EQ(view.m_strLogoFilePath, L"");
  EXPECT_TRUE(Ctl(kIdcBackup).IsEnabled());
}

TEST_F(ViewScreenTest, BackupButtonFollowsTheCheckBoxes) {
  MakeHost(NewPrinter(sim::FactoryState()));
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  CSTGSAV_RSTView& view = OpenView();
  ASSERT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kChecked);
  ASSERT_TRUE(Click(kIdcSettingsCheck));  // settings off, logo on
  EXPECT_TRUE(Ctl(kIdcBackup).IsEnabled());
  EXPECT_EQ(view.m_nSettingsCheck, 0);
  ASSERT_TRUE(Click(kIdcLogoCheck));  // both off
  EXPECT_FALSE(Ctl(kIdcBackup).IsEnabled());
  EXPECT_EQ(view.m_nLogoSource, 2);
  EXPECT_FALSE(backend_.Click(Ctl(kIdcBackup)));  // the command cannot start
  ASSERT_TRUE(Click(kIdcSettingsCheck));
  EXPECT_TRUE(Ctl(kIdcBackup).IsEnabled());
  EXPECT_EQ(view.m_nSettingsCheck, 1);
  ASSERT_TRUE(Click(kIdcLogoCheck));
  // Checking the box again takes the value from the list, whose selection is still the first item
  // with data 0.
  EXPECT_EQ(view.m_nLogoSource, 0);
  // Choosing the other logo source takes its item data.
  ASSERT_TRUE(backend_.Select(Ctl(kIdcLogoSource), 1));
  EXPECT_EQ(view.m_nLogoSource, Ctl(kIdcLogoSource).ComboItemData(1));
  EXPECT_NE(view.m_nLogoSource, 0);
  EXPECT_TRUE(NewBoxes().empty());
}

// Backup is offered only when the file would hold something: the settings,
// or a logo from a logo file. The logo box with "do not back up the logo"
// and the settings clear would give a header-only file that Restore
// refuses. The rule holds whichever control the user changed last.
TEST_F(ViewScreenTest, BackupOnlyWhenTheFileWouldHoldSomething) {
  struct Case {
    const char* what;
    // source is the position in the list, as a user would pick it, not the value that ends up in
    // m_nLogoSource.
    int32_t logo, source, settings;
    bool backup;
  };
  const Case cases[] = {
      {"logo file and settings", ui::kChecked, 0, ui::kChecked, true},
      {"logo file alone", ui::kChecked, 0, ui::kUnchecked, true},
      {"no logo source, settings", ui::kChecked, 1, ui::kChecked, true},
      {"no logo source alone", ui::kChecked, 1, ui::kUnchecked, false},
      {"settings alone", ui::kUnchecked, 0, ui::kChecked, true},
      {"nothing", ui::kUnchecked, 1, ui::kUnchecked, false},
  };
  MakeHost(NewPrinter(sim::FactoryState()));
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  OpenView();
  // The view is opened once, so each pass starts from what the last one left. Six cases in two
  // orders make twelve passes.
  for (const Case& c : cases) {
    for (bool source_last : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (source_last ? ", source chosen last" : ", boxes last"));
      // From a state where every control can be used, then to the case.
      ASSERT_TRUE(backend_.SetCheckByUser(Ctl(kIdcLogoCheck), ui::kChecked));
      auto select = [&] { ASSERT_TRUE(backend_.Select(Ctl(kIdcLogoSource), c.source)); };
      if (source_last) {
        ASSERT_TRUE(backend_.SetCheckByUser(Ctl(kIdcSettingsCheck), c.settings));
        select();
        // The logo box still comes after the source here, because clearing it first would disable
        // the list.
        ASSERT_TRUE(backend_.SetCheckByUser(Ctl(kIdcLogoCheck), c.logo));
      } else {
        select();
        ASSERT_TRUE(backend_.SetCheckByUser(Ctl(kIdcLogoCheck), c.logo));
        ASSERT_TRUE(backend_.SetCheckByUser(Ctl(kIdcSettingsCheck), c.settings));
      }
      EXPECT_EQ(Ctl(kIdcBackup).IsEnabled(), c.backup);
    }
  }
  // A disabled Backup starts nothing.
  EXPECT_FALSE(backend_.Click(Ctl(kIdcBackup)));
  EXPECT_TRUE(NewBoxes().empty());
}

TEST_F(ViewScreenTest, SectionWithoutLogoSourceItems) {
  UseLanguageFile([](std::string& text) {
    // Both items of the list have the same key, so one call is made for each of the two lines.
    ReplaceLine(text, "IDC_COMBO_LOGOSOURCE_11024=", "");
    ReplaceLine(text, "IDC_COMBO_LOGOSOURCE_11024=", "");
  });
  MakeHost(NewPrinter(sim::FactoryState()));
  // A stored logo keeps the box checked, which makes the view take its source from the list; with
  // the box clear the value would be 2.
  host_->PutDataItem(kLogoItem, LogoRecord(1));
  CSTGSAV_RSTView& view = OpenView();
  EXPECT_EQ(Ctl(kIdcLogoSource).ComboItemCount(), 0);
  // An empty list has no selection and so no item data. OnBackup compares with 0 only, so -1
  // brings up no logo file dialog.
  EXPECT_EQ(view.m_nLogoSource, -1);
}

TEST_F(ViewScreenTest, WithoutLanguageFilesTheHostIsAskedToCloseTwice) {
  const std::wstring empty = dir_.Join(L"nolang");
  ASSERT_TRUE(platform::Files().CreateDirectory(empty));
  // Set before the host is made and the view opened, so that the start already finds no language
  // files.
  language_folder_ = empty;
  MakeHost(NewPrinter(sim::FactoryState()));
  OpenView();
  const std::wstring closing = L"Could not find the required files.\nClosing application.";
  // The same message comes twice, and each is matched by one close message to the host, counted
  // below.
  EXPECT_EQ(NewBoxes(), (std::vector<std::wstring>{closing, closing}));
  size_t closes = 0;
  for (uint32_t m : HostMessages()) closes += m == ui::kWmClose ? 1 : 0;
  EXPECT_EQ(closes, 2u);
  // The start is given up before the port would be written to the list.
  EXPECT_FALSE(platform::Files().Exists(IniPath()));
}

TEST_F(ViewScreenTest, RestoreLogIsOffWhileTheViewLives) {
  MakeHost(NewPrinter(sim::FactoryState()));
  {
    CSTGSAV_RSTView& view = OpenView();
    (void)view;
    EXPECT_EQ(backup::Module().log_switch, backup::kLogOff);
    EXPECT_EQ(backup::Module().port, host_->record()->pPort);
    // The module keeps the address of the host's own record, not a copy, so it sees later changes
    // to the port.
    EXPECT_EQ(backup::Module().port_record, &host_->record()->port);
  }
  CloseView();
  EXPECT_EQ(backup::Module().log_switch, 0);
  // The pointers lead into the host's record and must not be left behind once the view is gone.
  EXPECT_EQ(backup::Module().port, nullptr);
}

// The module's own file registers the view, so that the controller makes a
// Backup/Restore view rather than a plain form.
TEST_F(ViewScreenTest, ControllerMakesTheBackupRestoreView) {
  frame::CSTGSAV_RSTViewCtrl ctrl;
  ctrl.CreateViewObjects();
  // Stops the test before the element is read if no view was made.
  ASSERT_EQ(ctrl.m_arrViews.size(), 1u);
  // The cast gives null for a view of another class, such as a plain form, so this checks the
  // actual type and not just that there is a view.
  EXPECT_NE(dynamic_cast<CSTGSAV_RSTView*>(ctrl.m_arrViews[0]), nullptr);
}

}  // namespace
}  // namespace kq::view
