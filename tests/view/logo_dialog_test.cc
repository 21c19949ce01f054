// The logo-file dialog, shown modally on the headless back end with a
// driver that acts as the user.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lang/lang_res_mgr.h"
#include "platform/environment.h"
#include "platform/shell_folders.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/view/view_fixture.h"
#include "view/logo_file_select_dlg.h"

namespace kq::view {
namespace {

namespace ui = platform::ui;

// Runs the logo-file dialog modally without a screen and checks what it shows, returns and leaves
// in its members. Show installs a driver that first records the title, the proposed file name and
// the state of OK, then plays the test's clicks while DoModal is still running. Browse takes its
// answers from a queue, so a test queues them before Show, in the order of its clicks. Results
// that exist only while the dialog is open are copied into locals by the driver and compared after
// Show has returned.
class LogoDialogTest : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Fatal checks: a failure here skips the test body, which would otherwise show dialogs without
    // their texts.
    ASSERT_EQ(lang_.FindLanguageFile(KQ_LANG_DATA_DIR, 0x0409, 0x0409), 2);
    ASSERT_EQ(lang_.LoadSection(L"BACKUP_LOGOSELECT_DLG"), 0);
  }
  // Shows `dialog` with `user` acting inside it; the dialog's result.
  intptr_t Show(CBackupLogoFileSelectDlg& dialog, std::function<void(ui::Window&)> user) {
    // The driver holds `user` by reference, so it is good only until Show returns; a later showing
    // needs Show again or a driver of its own.
    backend_.SetModalDriver([&](ui::Window& window) {
      // Read before `user` acts, so these three hold the opening state whatever the clicks change
      // later.
      shown_title_ = window.GetText();
      shown_name_ = window.Child(kIdcLogoFileName)->GetText();
      ok_enabled_ = window.Child(kIdcOk)->IsEnabled();
      if (user) user(window);
    });
    // Must be set before DoModal, because the title is already read from the manager when the
    // driver runs.
    dialog.m_pLangMgr = &lang_;
    return dialog.DoModal(nullptr);
  }
  // Creates the file below the test's own folder and returns its full path; `name` may contain a
  // subfolder, as in mine/own.klg.
  std::wstring Write(const std::wstring& name, const testing::Bytes& bytes) {
    const std::wstring path = dir_.Join(name);
    WriteFileMakingFolders(path, bytes);
    return path;
  }

  lang::CLangResMgr lang_;
  std::wstring shown_title_, shown_name_;
  bool ok_enabled_ = false;
};

TEST_F(LogoDialogTest, DefaultLogoFileIsProposedAndAccepted) {
  WriteFileMakingFolders(DefaultLogoPath(), testing::SampleLogoFile());
  // The file was written where the fixture expects it; the module must compute the same path or
  // the dialog would find no default.
  EXPECT_EQ(GetDefaultLogoPath(), DefaultLogoPath());
  CBackupLogoFileSelectDlg dialog;
  dialog.m_strLogoFilePath = L"/handed/in.klg";  // not shown again
  const intptr_t result =
      Show(dialog, [&](ui::Window& w) { EXPECT_TRUE(backend_.Click(*w.Child(kIdcOk))); });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(shown_title_, L"Select Logo File");
  EXPECT_EQ(shown_name_, L"v42LOGO.klg");
  EXPECT_TRUE(ok_enabled_);
  EXPECT_EQ(dialog.m_strLogoFilePath, DefaultLogoPath());
  EXPECT_EQ(dialog.m_strLogoFileName, L"v42LOGO.klg");
  // Accepting the proposal does not count as a choice; picking through Browse sets this to 1.
  EXPECT_EQ(dialog.m_bLogoFileChosen, 0);
  EXPECT_TRUE(backend_.Boxes().empty());
  EXPECT_TRUE(backend_.ModalStack().empty());
}

TEST_F(LogoDialogTest, WithoutTheDefaultFileOkWaitsForBrowse) {
  const std::wstring picked = Write(L"mine/own.klg", testing::SampleLogoFile());
  CBackupLogoFileSelectDlg dialog;
  // The start values are the opposite of what is expected, so a driver that never ran fails the
  // checks below.
  bool ok_after_cancel = true, ok_after_pick = false;
  std::wstring name_after_cancel = L"?", name_after_pick;
  backend_.QueueFileAnswer(std::nullopt);
  backend_.QueueFileAnswer(picked);
  const intptr_t result = Show(dialog, [&](ui::Window& w) {
    // A click on a disabled control returns false and has no effect, so the dialog is still open
    // for the Browse clicks.
    EXPECT_FALSE(backend_.Click(*w.Child(kIdcOk)));         // disabled
    EXPECT_TRUE(backend_.Click(*w.Child(kIdcLogoBrowse)));  // cancelled
    ok_after_cancel = w.Child(kIdcOk)->IsEnabled();
    name_after_cancel = w.Child(kIdcLogoFileName)->GetText();
    EXPECT_TRUE(backend_.Click(*w.Child(kIdcLogoBrowse)));  // picks a file
    ok_after_pick = w.Child(kIdcOk)->IsEnabled();
    name_after_pick = w.Child(kIdcLogoFileName)->GetText();
    EXPECT_TRUE(backend_.Click(*w.Child(kIdcOk)));
  });
  EXPECT_FALSE(ok_enabled_);
  EXPECT_EQ(shown_name_, L"");
  EXPECT_FALSE(ok_after_cancel);
  EXPECT_EQ(name_after_cancel, L"");
  EXPECT_TRUE(ok_after_pick);
  EXPECT_EQ(name_after_pick, L"own.klg");
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(dialog.m_strLogoFilePath, picked);
  EXPECT_EQ(dialog.m_bLogoFileChosen, 1);
  // Browse started at the default file's place.
  const std::vector<ui::FileDialogRecord> dialogs = backend_.FileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0].spec.open);
  EXPECT_EQ(dialogs[0].spec.file_name, L"v42LOGO.klg");
  EXPECT_EQ(dialogs[0].spec.initial_folder, platform::FolderPart(DefaultLogoPath()));
  EXPECT_EQ(dialogs[0].spec.filter, L"klg(*.klg)|*.klg||");
  EXPECT_EQ(dialogs[0].spec.default_ext, L"*.klg");
  EXPECT_EQ(dialogs[0].spec.options, ui::kOfnFileMustExist | ui::kOfnHideReadOnly);
}

TEST_F(LogoDialogTest, AFileThatIsNoLogoFileKeepsTheDialogOpen) {
  // The extension is right and the content is not, so the refusal has to come from reading the
  // file.
  const std::wstring text = Write(L"notes.klg", testing::Bytes{'t', 'e', 'x', 't'});
  CBackupLogoFileSelectDlg dialog;
  backend_.QueueFileAnswer(text);
  backend_.QueueFileAnswer(dir_.Join(L"vanished.klg"));  // gone by the time OK is clicked
  size_t modal_after_ok = 0;
  const intptr_t result = Show(dialog, [&](ui::Window& w) {
    backend_.Click(*w.Child(kIdcLogoBrowse));
    backend_.Click(*w.Child(kIdcOk));
    // Taken inside the driver, since the stack empties once the dialog ends. One entry means the
    // warning box has closed and the dialog is still up.
    modal_after_ok = backend_.ModalStack().size();
    backend_.Click(*w.Child(kIdcLogoBrowse));
    backend_.Click(*w.Child(kIdcOk));
    backend_.Click(*w.Child(kIdcCancel));
  });
  EXPECT_EQ(result, ui::kIdCancel);
  EXPECT_EQ(modal_after_ok, 1u);
  const std::vector<ui::BoxRecord> boxes = backend_.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const ui::BoxRecord& box : boxes) {
    EXPECT_EQ(box.text, testing::kMsgNotSupported);
    EXPECT_EQ(box.caption, L"KQ-v42 Utility");
    EXPECT_EQ(box.type, ui::kMbOk | ui::kMbIconWarning);
  }
}

TEST_F(LogoDialogTest, EachShowingStartsFromTheDefaultFile) {
  WriteFileMakingFolders(DefaultLogoPath(), testing::SampleLogoFile());
  const std::wstring picked = Write(L"earlier/pick.klg", testing::SampleLogoFile());
  // Picked in an earlier showing: the caller hands it back in.
  CBackupLogoFileSelectDlg dialog;
  // These members do not change the proposed name; they only decide where Browse starts.
  dialog.m_bLogoFileChosen = 1;
  dialog.m_strLogoFilePath = picked;
  dialog.m_strLogoFileName = L"pick.klg";
  // Browse is cancelled, so OK accepts the default file and replaces the handed-in path.
  backend_.QueueFileAnswer(std::nullopt);
  const intptr_t result = Show(dialog, [&](ui::Window& w) {
    backend_.Click(*w.Child(kIdcLogoBrowse));
    backend_.Click(*w.Child(kIdcOk));
  });
  EXPECT_EQ(shown_name_, L"v42LOGO.klg");
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(dialog.m_strLogoFilePath, DefaultLogoPath());
  ASSERT_EQ(backend_.FileDialogs().size(), 1u);
  EXPECT_EQ(backend_.FileDialogs()[0].spec.initial_folder, platform::FolderPart(picked));
  EXPECT_EQ(backend_.FileDialogs()[0].spec.file_name, L"pick.klg");
}

TEST_F(LogoDialogTest, TitleIsStringZeroOfTheSection) {
  UseLanguageFile([](std::string& text) { ReplaceLine(text, "STR_0=Select Logo File", ""); });
  // A second manager is needed because SetUp loaded lang_ before the language file was edited.
  lang::CLangResMgr without_title;
  ASSERT_EQ(without_title.FindLanguageFile(language_folder_, 0x0409, 0x0409), 2);
  ASSERT_EQ(without_title.LoadSection(L"BACKUP_LOGOSELECT_DLG"), 0);
  CBackupLogoFileSelectDlg dialog;
  // Show would put lang_ into the dialog, so the driver is set directly. It clicks nothing, which
  // ends the dialog with Cancel.
  backend_.SetModalDriver([&](ui::Window& w) { shown_title_ = w.GetText(); });
  dialog.m_pLangMgr = &without_title;
  EXPECT_EQ(dialog.DoModal(nullptr), ui::kIdCancel);
  EXPECT_EQ(shown_title_, L"");
  // The captions still come from the section.
  EXPECT_EQ(CBackupLogoFileSelectDlg::Template().title, L"Select Logo File");
}

TEST_F(LogoDialogTest, WithoutApplicationDataThePathStartsAtTheRoot) {
  std::wstring home;
  // The environment belongs to the whole process, so HOME is put back as soon as the path is
  // computed; had_home tells an unset variable from an empty one.
  const bool had_home = platform::GetEnvironmentVariable(L"HOME", &home);
  platform::SetEnvironmentVariable(L"XDG_CONFIG_HOME", nullptr);
  // Both variables have to go, since the configuration folder falls back to one below HOME when
  // XDG_CONFIG_HOME is unset.
  platform::SetEnvironmentVariable(L"HOME", nullptr);
  const std::wstring path = GetDefaultLogoPath();
  if (had_home) platform::SetEnvironmentVariable(L"HOME", &home);
  const wchar_t sep = platform::PathSeparator();
  const std::wstring below = std::wstring(1, sep) + L"VELNA" + sep + L"KQv42UTL" + sep + L"v42LOGO.klg";
#if defined(_WIN32)
  // Windows always knows the roaming folder: the environment does not hide it.
  EXPECT_EQ(path, platform::RoamingAppDataFolder() + below);
#else
  // The folder part is empty, so with '/' as separator the result is /VELNA/KQv42UTL/v42LOGO.klg.
  EXPECT_EQ(path, below);
#endif
}

TEST_F(LogoDialogTest, TemplateOfTheDialog) {
  const ui::DialogTemplate t = CBackupLogoFileSelectDlg::Template();
  EXPECT_EQ(t.id, 11000);
  EXPECT_EQ(t.cx, 309);
  EXPECT_EQ(t.cy, 96);
  EXPECT_EQ(t.style & ui::kWsChild, 0u);
  // Comparing the masked value with the full mask requires all three bits; a plain non-zero test
  // would pass with one.
  EXPECT_EQ(t.style & (ui::kWsPopup | ui::kWsCaption | ui::kWsSysMenu),
            ui::kWsPopup | ui::kWsCaption | ui::kWsSysMenu);
  // Fatal, because the checks below index up to controls[4].
  ASSERT_EQ(t.controls.size(), 5u);
  EXPECT_EQ(t.controls[1].id, kIdcLogoFileName);
  EXPECT_EQ(t.controls[1].style & (ui::kEsReadOnly | ui::kWsBorder),
            ui::kEsReadOnly | ui::kWsBorder);
  EXPECT_EQ(t.controls[3].id, kIdcOk);
  // The button type is a number held in several bits, not a flag, so it is masked out and compared
  // whole.
  EXPECT_EQ(t.controls[3].style & ui::kBsTypeMask, ui::kBsDefPushButton);
  EXPECT_EQ(t.controls[4].id, kIdcCancel);
}

}  // namespace
}  // namespace kq::view
