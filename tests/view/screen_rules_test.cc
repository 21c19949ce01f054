// The pure rules of the Backup/Restore screen: port texts and their
// sections, the port list, the serial-number keys, the extension tests, the
// header's text fields and the exit notice's text.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "backup/backup_file.h"
#include "platform/file.h"
#include "platform/text.h"
#include "view/message_text.h"
#include "view/restore_file.h"
#include "view/settings_file.h"

namespace kq::view {
namespace {

TEST(PortTextTest, NormalisedPortAndSection) {
  struct Case {
    std::wstring port_name, port, section;
  };
  const Case cases[] = {
      {L"ESDPRT001", L"pipe://KQ/ESDPRT001", L"BackupRestorepipe://KQ/ESDPRT001"},
      {L"tcp:10.0.0.5", L"tcp:10.0.0.5", L"BackupRestoretcp:10.0.0.5"},
      {L"pipe://other/X", L"pipe://other/X", L"BackupRestorepipe://other/X"},
      // Held anywhere, and matched as written (lower case only).
      {L"net-tcp:9100", L"net-tcp:9100", L"BackupRestorenet-tcp:9100"},
      {L"TCP:10.0.0.5", L"pipe://KQ/TCP:10.0.0.5", L"BackupRestorepipe://KQ/TCP:10.0.0.5"},
      {L"", L"pipe://KQ/", L"BackupRestorepipe://KQ/"},
      // A section name cannot hold "]": an IPv6 port still gets its own.
      {L"tcp:[::1]:9100", L"tcp:[::1]:9100", L"BackupRestoretcp:[::1%5D:9100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.port_name));
    EXPECT_EQ(NormalizePort(c.port_name), c.port);
    EXPECT_EQ(SectionOf(NormalizePort(c.port_name)), c.section);
  }
  // Long port texts are kept whole, never cut into another printer's.
  const std::wstring long_name(300, L'x');
  EXPECT_EQ(NormalizePort(long_name), L"pipe://KQ/" + long_name);
}

TEST(PortListTest, DecisionTable) {
  const std::wstring at_limit(kMaxPortListChars - 5, L'p');  // "," + 4 characters fit
  struct Case {
    const char* what;
    std::optional<std::wstring> list;
    std::wstring port;
    std::optional<std::wstring> write;
    bool delete_remembered;
  };
  const Case cases[] = {
      {"first port", std::nullopt, L"tcp:10.0.0.5", L"tcp:10.0.0.5", true},
      {"known port", L"tcp:10.0.0.5,tcp:10.0.0.6", L"tcp:10.0.0.6", std::nullopt, false},
      {"contained in a listed port", L"tcp:10.0.0.12", L"tcp:10.0.0.1", std::nullopt, false},
      {"new port appended", L"tcp:10.0.0.5", L"pipe://KQ/A", L"tcp:10.0.0.5,pipe://KQ/A", true},
      {"empty list", L"", L"tcp:1", L",tcp:1", true},
      {"list up to the limit", at_limit, L"abcd", at_limit + L",abcd", true},
      // Beyond the limit the list stays, and so does the remembered file.
      {"list beyond the limit", at_limit, L"abcde", std::nullopt, false},
      {"port alone beyond the limit", std::nullopt, std::wstring(256, L'q'), std::nullopt, false},
      {"port with the separator", L"tcp:1", L"pipe://KQ/a,b", std::nullopt, false},
      {"port with the separator, no list", std::nullopt, L"a,b", std::nullopt, false},
      {"port with a line break", std::nullopt, L"pipe://KQ/a\nb", std::nullopt, false},
      // A listed port is known even when it holds the separator.
      {"listed port with the separator", L"a,b", L"a,b", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortListDecision d = DecidePortList(c.list, c.port);
    EXPECT_EQ(d.write_list, c.write);
    EXPECT_EQ(d.delete_remembered, c.delete_remembered);
  }
}

TEST(SerialKeyTest, OnlyKeysThatKeepTheFileWhole) {
  for (const wchar_t* serial : {L"ABC123", L"KQ42-0000000", L"a b", L"x%y"}) {
    EXPECT_TRUE(IsWritableSerialKey(serial)) << platform::WideToUtf8(serial);
  }
  for (const std::wstring& serial :
       {std::wstring(), std::wstring(L"AB=C"), std::wstring(L"[x"), std::wstring(L"x]"),
        std::wstring(L";x"), std::wstring(L"a\nb"), std::wstring(L"a\rb"), std::wstring(L"a\0b", 3),
        std::wstring(L"RestoreFileName"), std::wstring(L"restorefilename"),
        std::wstring(L" RestoreFileName\t"), std::wstring(L"  ")}) {
    EXPECT_FALSE(IsWritableSerialKey(serial)) << platform::WideToUtf8(serial);
  }
}

TEST(ExtensionTest, FirstFourCharactersIgnoringCase) {
  struct Case {
    std::wstring path;
    bool backup, firmware;
  };
  const Case cases[] = {
      {L"/b/A.BAK", true, false},      {L"/b/A.bak", true, false}, {L"/b/A.BAKX", true, false},
      {L"/b/A.BA", false, false},      {L"/b/A.MOT", false, true}, {L"/b/A.mot", false, true},
      {L"/b/A.zip", false, true},      {L"/b/A.EFU", false, true}, {L"/b/A.mox1", false, true},
      {L"/b/A.txt", false, false},     {L"/b/A", false, false},    {L"/b.BAK/A", true, false},
      {L"/b/A.BAK.txt", false, false}, {L".BAK", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    // A file to check is a backup file by the text from the path's last
    // "."; a remembered file is a firmware file by its name's extension.
    EXPECT_EQ(ExtensionIs(ExtensionOfPath(c.path), L".BAK"), c.backup);
    EXPECT_EQ(IsFirmwareExtension(SplitPath(c.path).ext), c.firmware);
  }
  // Without a "." the whole path is the extension.
  EXPECT_EQ(ExtensionOfPath(L"/b/A"), L"/b/A");
  EXPECT_EQ(ExtensionOfPath(L"/b.x/A"), L".x/A");
}

TEST(SplitPathTest, PiecesGiveTheNameBack) {
  const wchar_t sep = platform::PathSeparator();
  const std::wstring dir = std::wstring(L"") + sep + L"home" + sep + L"u.v" + sep;
  PathPieces p = SplitPath(dir + L"KQ-v42.BAK");
  EXPECT_EQ(p.drive, L"");
  EXPECT_EQ(p.dir, dir);
  EXPECT_EQ(p.fname, L"KQ-v42");
  EXPECT_EQ(p.ext, L".BAK");
  p = SplitPath(dir + L"noext");
  EXPECT_EQ(p.fname, L"noext");
  EXPECT_EQ(p.ext, L"");
  p = SplitPath(L"a.b.c");
  EXPECT_EQ(p.dir, L"");
  EXPECT_EQ(p.fname + p.ext, L"a.b.c");
  EXPECT_EQ(p.ext, L".c");
}

TEST(HeaderTextTest, FieldsEndAtTheirZeroOrTheirWidth) {
  backup::HeaderBytes h{};
  std::memcpy(h.data() + kModelField, "KQ-v42\r\n", 8);
  EXPECT_EQ(HeaderText(h, kModelField, kModelFieldWidth), L"KQ-v42\r\n");
  // A field with no zero byte is cut at its width, not run into the next.
  std::memset(h.data() + kPrinterInfoField, 'I', kPrinterInfoFieldWidth);
  std::memcpy(h.data() + kDateField, "01/02/2026 03:04\r\n", 18);
  EXPECT_EQ(HeaderText(h, kPrinterInfoField, kPrinterInfoFieldWidth),
            std::wstring(kPrinterInfoFieldWidth, L'I'));
  // The last field of the header ends at the header's end.
  std::memset(h.data() + 250, 'Z', 6);
  EXPECT_EQ(HeaderText(h, 250, 32), L"ZZZZZZ");
  // 8-bit text is Windows-1252.
  h[kModelField] = 0xE9;
  EXPECT_EQ(HeaderText(h, kModelField, kModelFieldWidth).substr(0, 1), L"\u00E9");

  struct Contents {
    uint8_t logo, settings;
    std::wstring text;
  };
  for (const Contents& c :
       {Contents{1, 1, L"(Logo Data,Printer Settings)"}, Contents{2, 0, L"(Logo Data)"},
        Contents{0, 1, L"(Printer Settings)"}, Contents{0, 0, L""}}) {
    h[kLogoKindByte] = c.logo;
    h[kSettingsFlagByte] = c.settings;
    EXPECT_EQ(ContentsText(h), c.text);
  }
}

TEST(ExitNoticeTextTest, OnlyTheFirstTwoPlaceholdersAreFilled) {
  struct Case {
    std::wstring text, filled;
  };
  const Case cases[] = {
      {L"%s Utility will exit. Restart %s Utility.",
       L"KQ-v42 Utility will exit. Restart KQ-v42 Utility."},
      {L"No placeholder.", L"No placeholder."},
      {L"One %s.", L"One KQ-v42."},
      // Everything else stays as written: a translation cannot make the
      // formatting read what is not there.
      {L"%s %s %s %n %d %%", L"KQ-v42 KQ-v42 %s %n %d %%"},
      {L"%n%s%s", L"%nKQ-v42KQ-v42"},
      {L"100% %s", L"100% KQ-v42"},
      {L"trailing %", L"trailing %"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(FillModelName(c.text, L"KQ-v42"), c.filled);
}

}  // namespace
}  // namespace kq::view
