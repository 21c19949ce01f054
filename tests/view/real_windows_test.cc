// The Backup/Restore screen on real windows (Windows only): the host's
// windows, the form, its controls, message boxes and the save dialog come
// from the Win32 back end; clicks are the system's BM_CLICK; a helper thread
// plays the user on the boxes and dialogs the screen shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/win32_backend.h"
#include "sim/printer_state.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/view/view_fixture.h"

namespace kq::view {
namespace {

namespace ui = platform::ui;

constexpr uint32_t kBmClick = 0x00F5;
// The text of a message box, and the file name field of a file dialog
// (cmb13 on Windows, edt1 under wine).
constexpr int32_t kBoxText = 0xFFFF;
constexpr int32_t kFileNameFields[] = {0x047C, 0x0480};

// The user, on a thread of its own: answers every message box with Yes
// when it has that button, else OK, and fills each file dialog with the
// next of `files`. Keeps the texts of the boxes.
class User {
 public:
  User(ui::Win32Backend& backend, std::vector<std::wstring> files)
      : backend_(backend), files_(std::move(files)), thread_([this] { Run(); }) {}
  ~User() {
    stop_ = true;
    thread_.join();
  }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  std::vector<std::wstring> Boxes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return boxes_;
  }

 private:
  void Run() {
    while (!stop_) {
      void* handle = backend_.FindTopLevel(ui::kDialogClass, L"");
      ui::Window* dialog = handle != nullptr ? backend_.AdoptNativeWindow(handle) : nullptr;
      if (dialog == nullptr || !dialog->IsVisible() || !Answer(*dialog)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Until the dialog is gone, it is not answered again.
      while (!stop_ && backend_.AdoptNativeWindow(handle) != nullptr && dialog->IsVisible()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // False when the dialog is not ready to be answered yet.
  bool Answer(ui::Window& dialog) {
    for (int32_t id : kFileNameFields) {
      ui::Window* name = dialog.Child(id);
      if (name == nullptr) continue;
      if (next_file_ >= files_.size()) return false;
      name->SetText(files_[next_file_++]);
      dialog.Child(ui::kIdOk)->Send(kBmClick, 0, 0);
      return true;
    }
    ui::Window* text = dialog.Child(kBoxText);
    ui::Window* button = dialog.Child(ui::kIdYes);
    if (button == nullptr) button = dialog.Child(ui::kIdOk);
    if (text == nullptr || button == nullptr) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      boxes_.push_back(dialog.GetText() + L": " + text->GetText());
    }
    button->Send(kBmClick, 0, 0);
    return true;
  }

  ui::Win32Backend& backend_;
  const std::vector<std::wstring> files_;
  size_t next_file_ = 0;
  mutable std::mutex mu_;
  std::vector<std::wstring> boxes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The screen tests' host and view, on the Win32 back end.
class RealScreenTest : public testing::ViewTest {
 protected:
  void Press(int32_t id) { Ctl(id).Send(kBmClick, 0, 0); }

  ui::Win32Backend real_;
  ui::ScopedBackend use_real_{real_};
};

TEST_F(RealScreenTest, TheFormIsMadeOfTheSystemsControls) {
  OpenViewOn(sim::SeededState(1));
  ui::Window* form = view_->GetWindow();
  EXPECT_EQ(form->ClassName(), ui::kDialogClass);
  EXPECT_EQ(form->Parent(), host_->parent_window());
  EXPECT_TRUE(form->IsVisible());
  EXPECT_EQ(Ctl(kIdcBackup).ClassName(), ui::kButtonClass);
  EXPECT_EQ(Ctl(kIdcLogoSource).ClassName(), ui::kComboBoxClass);
  EXPECT_EQ(Ctl(kIdcFileName).ClassName(), ui::kEditClass);
  EXPECT_EQ(Ctl(kIdcDescription).ClassName(), ui::kStaticClass);
  // The language file's items are in the system's combo box; the Automatic
  // Restore group is hidden; nothing to restore yet.
  EXPECT_GT(Ctl(kIdcLogoSource).ComboItemCount(), 0);
  EXPECT_EQ(Ctl(kIdcLogoSource).ComboSelection(), 0);
  for (int32_t id : {kIdcGroupAutoRestore, kIdcAutoNewPrinter, kIdcAutoConfirm, kIdcAutoNotify,
                     kIdcAutoSettings}) {
    EXPECT_FALSE(Ctl(id).IsVisible()) << id;
  }
  EXPECT_FALSE(Ctl(kIdcRestore).IsEnabled());
  EXPECT_TRUE(Ctl(kIdcBrowse).IsEnabled());
}

TEST_F(RealScreenTest, ClickedCheckBoxesDecideWhetherBackupIsOffered) {
  OpenViewOn(sim::SeededState(1));
  ASSERT_EQ(Ctl(kIdcLogoCheck).GetCheck(), ui::kUnchecked);  // no logo data in the printer
  ASSERT_EQ(Ctl(kIdcSettingsCheck).GetCheck(), ui::kChecked);
  ASSERT_TRUE(Ctl(kIdcBackup).IsEnabled());

  Press(kIdcSettingsCheck);  // both clear now
  EXPECT_EQ(Ctl(kIdcSettingsCheck).GetCheck(), ui::kUnchecked);
  EXPECT_FALSE(Ctl(kIdcBackup).IsEnabled());
  Press(kIdcLogoCheck);
  EXPECT_TRUE(Ctl(kIdcBackup).IsEnabled());
  EXPECT_TRUE(Ctl(kIdcLogoSource).IsEnabled());
  Press(kIdcLogoCheck);
  EXPECT_FALSE(Ctl(kIdcBackup).IsEnabled());
  EXPECT_FALSE(Ctl(kIdcLogoSource).IsEnabled());
}

TEST_F(RealScreenTest, BackupThroughTheSystemsBoxesAndSaveDialog) {
  OpenViewOn(sim::SeededState(1));
  const std::wstring file = dir_.Join(L"KQ-v42.BAK");
  std::vector<std::wstring> boxes;
  {
    User user(real_, {file});
    Press(kIdcBackup);  // runs the whole command, the worker included
    boxes = user.Boxes();
  }
  EXPECT_EQ(boxes, (std::vector<std::wstring>{
                       std::wstring(L"KQ-v42 Utility: ") + testing::kMsgBackupQuestion,
                       std::wstring(L"KQ-v42 Utility: ") + testing::kMsgBackupDone}));
  EXPECT_TRUE(platform::Files().Exists(file));
  EXPECT_EQ(Ctl(kIdcFileName).GetText(), L"KQ-v42.BAK");
  EXPECT_TRUE(Ctl(kIdcRestore).IsEnabled());

  // The worker's progress reached the host's real progress window.
  std::vector<uintptr_t> progress;
  for (const host::HostMessage& m : host_->Messages()) {
    if (m.window == host::HostWindowKind::kProgress) progress.push_back(m.wparam);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);
}

}  // namespace
}  // namespace kq::view
