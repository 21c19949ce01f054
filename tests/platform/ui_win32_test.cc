// The Win32 back end on real windows: windows from templates with the
// system's controls, the messages the system sends them, messages across
// threads, modal loops, message boxes and file dialogs answered by a helper
// thread that acts as the user. Built for Windows only; needs a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/default_backend.h"
#include "platform/ui/win32_backend.h"

namespace kq::platform::ui {
namespace {

// Messages and codes of the system that the window layer does not name.
constexpr uint32_t kBmClick = 0x00F5;
constexpr uint32_t kWmDestroyMessage = kWmDestroy;
constexpr int32_t kSaveFileName[] = {0x047C, 0x0480};  // cmb13, or edt1
constexpr int32_t kFileTypes = 0x0470;                 // cmb1

// The form: one control of each kind the module's screens use.
DialogTemplate Form() {
  DialogTemplate form;
  form.id = 500;
  form.cx = 220;
  form.cy = 120;
  form.controls = {
      {1001, std::wstring(kStaticClass), L"File name:", 0, 7, 9, 51, 11},
      {1002, std::wstring(kButtonClass), L"Stored logo data", kBsAutoCheckBox | kWsTabStop, 13, 23,
       83, 13},
      {1003, std::wstring(kComboBoxClass), L"", kCbsDropDownList | kWsVScroll | kWsTabStop, 101, 23,
       90, 60},
      {1004, std::wstring(kComboBoxClass), L"", kCbsDropDownList | kCbsSort, 101, 41, 90, 60},
      {1005, std::wstring(kEditClass), L"C:\\out", kEsAutoHScroll, 13, 59, 117, 14},
      {1006, std::wstring(kButtonClass), L"Backup", kBsPushButton | kWsTabStop, 139, 77, 53, 21},
      {1007, std::wstring(kButtonClass), L"Option", kBsGroupBox, 5, 3, 201, 101},
  };
  return form;
}

// A modal dialog with OK and Cancel, as the logo file dialog has.
DialogTemplate ModalDialog(const std::wstring& title) {
  DialogTemplate dialog;
  dialog.id = 700;
  dialog.title = title;
  dialog.cx = 160;
  dialog.cy = 60;
  dialog.controls = {
      {kIdOk, std::wstring(kButtonClass), L"OK", kBsDefPushButton | kWsTabStop, 46, 37, 50, 14},
      {kIdCancel, std::wstring(kButtonClass), L"Cancel", kBsPushButton | kWsTabStop, 103, 37, 50,
       14},
  };
  return dialog;
}
constexpr uint32_t kModalStyle = kWsPopup | kWsCaption | kWsSysMenu | 0x80;  // DS_MODALFRAME

struct Received {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  std::thread::id thread;
};

// Records `kinds` of messages (all when empty) and gives every message the
// default processing.
MessageHandler Recorder(std::vector<Received>* log, std::vector<uint32_t> kinds = {}) {
  return [log, kinds](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), message) != kinds.end()) {
      log->push_back({message, wparam, lparam, std::this_thread::get_id()});
    }
    return window.DefaultProcessing(message, wparam, lparam);
  };
}

// Polls until `found` answers something; aborts the program when it never
// does, since the thread that waits on the window would wait for ever.
void* Await(const std::function<void*()>& found, const char* what) {
  for (int i = 0; i < 2000; ++i) {
    if (void* handle = found()) return handle;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "never appeared: " << what;
  std::abort();
}

class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = backend_.CreateTopLevel(L"KqTestHost", L"Host");
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The host takes its children and the windows it owns with it.
    backend_.DestroyWindow(host_);
    backend_.DispatchPending();
  }
  Window* MakeForm(uint32_t style = kWsChild | kWsVisible, const Rect& rect = Rect{}) {
    return backend_.CreateFromTemplate(Form(), host_, style, rect, 500);
  }

  // A top-level dialog of this process that is up (visible, with the child
  // `child`), found and adopted from a helper thread.
  Window* AwaitDialog(std::wstring_view title, int32_t child) {
    void* handle = Await(
        [&]() -> void* {
          void* found = backend_.FindTopLevel(kDialogClass, title);
          Window* box = found != nullptr ? backend_.AdoptNativeWindow(found) : nullptr;
          return box != nullptr && box->IsVisible() && box->Child(child) != nullptr ? found
                                                                                    : nullptr;
        },
        "a dialog");
    return backend_.AdoptNativeWindow(handle);
  }

  Win32Backend backend_;
  Window* host_ = nullptr;
};

TEST_F(Win32BackendTest, IsTheDefaultBackend) {
  EXPECT_NE(dynamic_cast<Win32Backend*>(&DefaultBackend()), nullptr);
  EXPECT_EQ(&GetBackend(), &DefaultBackend());  // nothing installed here
}

TEST_F(Win32BackendTest, TemplateMakesTheSystemsControls) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ClassName(), kDialogClass);
  EXPECT_EQ(form->Id(), 500);
  EXPECT_EQ(form->Parent(), host_);
  EXPECT_EQ(host_->Child(500), form);  // one wrapper for one window
  EXPECT_TRUE(form->IsVisible());
  EXPECT_NE(form->Style() & kWsChild, 0u);

  struct Expected {
    int32_t id;
    std::wstring_view class_name;
    std::wstring_view text;
  };
  for (const Expected& e : {Expected{1001, kStaticClass, L"File name:"},
                            Expected{1002, kButtonClass, L"Stored logo data"},
                            Expected{1003, kComboBoxClass, L""}, Expected{1005, kEditClass, L"C:\\out"},
                            Expected{1006, kButtonClass, L"Backup"},
                            Expected{1007, kButtonClass, L"Option"}}) {
    SCOPED_TRACE(e.id);
    Window* control = form->Child(e.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->ClassName(), e.class_name);
    EXPECT_EQ(control->GetText(), e.text);
    EXPECT_EQ(control->Id(), e.id);
    EXPECT_EQ(control->Parent(), form);
    EXPECT_EQ(control->Child(e.id), nullptr);
    EXPECT_EQ(form->Child(e.id), control);
    EXPECT_EQ(backend_.AdoptNativeWindow(control->NativeHandle()), control);
    EXPECT_EQ(control->Style() & (kWsChild | kWsVisible), kWsChild | kWsVisible);
  }
  EXPECT_EQ(form->Child(1002)->Style() & kBsTypeMask, kBsAutoCheckBox);
  EXPECT_EQ(form->Child(9999), nullptr);

  // Texts go through the system in full, beyond ASCII.
  Window* edit = form->Child(1005);
  edit->SetText(L"D:\\Sicherung\\Größe \u00e9\u4e2d.BAK");
  EXPECT_EQ(edit->GetText(), L"D:\\Sicherung\\Größe \u00e9\u4e2d.BAK");
  form->SetText(L"");
  EXPECT_EQ(form->GetText(), L"");

  // Hidden unless asked for; a top-level dialog is owned by the host.
  Window* hidden = MakeForm(kWsChild);
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(hidden->IsVisible());
  Window* dialog = backend_.CreateFromTemplate(ModalDialog(L"Owned"), form, kModalStyle, Rect{}, 700);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->IsVisible());
  EXPECT_EQ(dialog->GetText(), L"Owned");
  EXPECT_EQ(dialog->Parent(), host_);  // the owner is the form's top-level window
  EXPECT_EQ(form->Child(700), nullptr);

  // A child needs a parent.
  EXPECT_EQ(backend_.CreateFromTemplate(Form(), nullptr, kWsChild, Rect{}, 1), nullptr);
}

TEST_F(Win32BackendTest, DialogUnitsMapAsTheSystemPlacesTemplates) {
  // The system places each control of a template with the dialog font's
  // base units (MapDialogRect); DialogUnitsToPixels must land on the same
  // pixels, also at odd positions where rounding shows.
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  for (const ControlTemplate& control : Form().controls) {
    if (control.class_name == kComboBoxClass) continue;  // its height is the closed box's
    SCOPED_TRACE(control.id);
    EXPECT_EQ(form->Child(control.id)->WindowRect(),
              backend_.DialogUnitsToPixels(control.x, control.y, control.cx, control.cy));
  }
  // An empty rectangle gives the template's size.
  const Rect size = backend_.DialogUnitsToPixels(0, 0, Form().cx, Form().cy);
  EXPECT_EQ(form->ClientRect(), (Rect{0, 0, size.Width(), size.Height()}));
  EXPECT_GT(size.Width(), Form().cx);  // "MS Shell Dlg" 8 pt: more than a pixel a unit
  // A given rectangle places it.
  Window* placed = MakeForm(kWsChild, Rect{7, 9, 207, 109});
  EXPECT_EQ(placed->WindowRect(), (Rect{7, 9, 207, 109}));
}

TEST_F(Win32BackendTest, ControlStatesAndComboItems) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  Window* check = form->Child(1002);
  check->SetCheck(kChecked);
  EXPECT_EQ(check->GetCheck(), kChecked);
  check->SetCheck(kUnchecked);
  EXPECT_EQ(check->GetCheck(), kUnchecked);
  Window* label = form->Child(1001);
  label->SetCheck(kChecked);  // not a button: ignored
  EXPECT_EQ(label->GetCheck(), kUnchecked);

  Window* combo = form->Child(1003);
  EXPECT_EQ(combo->AddComboItem(L"Logo file"), 0);
  EXPECT_EQ(combo->AddComboItem(L"Printer"), 1);
  EXPECT_TRUE(combo->SetComboItemData(1, -1));  // -1 is data like any other
  EXPECT_TRUE(combo->SetComboItemData(0, 7));
  EXPECT_FALSE(combo->SetComboItemData(2, 7));
  EXPECT_EQ(combo->ComboItemCount(), 2);
  EXPECT_EQ(combo->ComboItemText(1), L"Printer");
  EXPECT_EQ(combo->ComboItemData(0), 7);
  EXPECT_EQ(combo->ComboItemData(1), -1);
  EXPECT_EQ(combo->ComboItemText(2), L"");
  EXPECT_EQ(combo->ComboItemData(2), kComboError);
  EXPECT_EQ(combo->ComboSelection(), kComboError);
  EXPECT_EQ(combo->SetComboSelection(1), 1);
  EXPECT_EQ(combo->ComboSelection(), 1);
  EXPECT_EQ(combo->GetText(), L"Printer");  // a drop-down list shows its selection
  EXPECT_EQ(combo->SetComboSelection(5), kComboError);
  EXPECT_EQ(combo->ComboSelection(), kComboError);  // cleared, as the system does

  Window* sorted = form->Child(1004);
  EXPECT_EQ(sorted->AddComboItem(L"beta"), 0);
  EXPECT_EQ(sorted->AddComboItem(L"Alpha"), 0);  // case-insensitive order
  EXPECT_EQ(sorted->ComboItemText(1), L"beta");

  // A window that is not a combo box refuses every item operation.
  EXPECT_EQ(label->AddComboItem(L"x"), kComboError);
  EXPECT_EQ(label->ComboItemCount(), 0);
  EXPECT_EQ(label->SetComboSelection(0), kComboError);
  EXPECT_FALSE(label->SetComboItemData(0, 1));

  Window* button = form->Child(1006);
  button->Enable(false);
  EXPECT_FALSE(button->IsEnabled());
  EXPECT_NE(button->Style() & kWsDisabled, 0u);
  button->Enable(true);
  EXPECT_TRUE(button->IsEnabled());
  button->Show(false);
  EXPECT_FALSE(button->IsVisible());
  EXPECT_EQ(button->Style() & kWsVisible, 0u);
  button->Show(true);
  form->Show(false);
  EXPECT_FALSE(button->IsVisible());  // a hidden parent hides its children
  form->Show(true);
  EXPECT_TRUE(button->IsVisible());
}

TEST_F(Win32BackendTest, MoveGetsItsSizeMessageFromTheSystem) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  std::vector<Received> log;
  form->SetHandler(Recorder(&log, {kWmSize}));

  form->Move(Rect{10, 20, 310, 220}, false);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].wparam, 0u);
  EXPECT_EQ(log[0].lparam, (200 << 16) | 300);
  EXPECT_EQ(form->WindowRect(), (Rect{10, 20, 310, 220}));  // in the host's client area
  EXPECT_EQ(form->ClientRect(), (Rect{0, 0, 300, 200}));

  form->Move(Rect{0, 0, 300, 200}, true);  // same size: no size message
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(form->WindowRect(), (Rect{0, 0, 300, 200}));
}

TEST_F(Win32BackendTest, ClickedButtonsNotifyTheirParent) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  std::vector<Received> log;
  form->SetHandler(Recorder(&log, {kWmCommand}));
  Window* check = form->Child(1002);
  Window* push = form->Child(1006);

  check->Send(kBmClick, 0, 0);
  push->Send(kBmClick, 0, 0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].wparam, (uintptr_t{kBnClicked} << 16) | 1002);
  EXPECT_EQ(backend_.AdoptNativeWindow(reinterpret_cast<void*>(log[0].lparam)), check);
  EXPECT_EQ(log[1].wparam, (uintptr_t{kBnClicked} << 16) | 1006);
  EXPECT_EQ(reinterpret_cast<void*>(log[1].lparam), push->NativeHandle());
  EXPECT_EQ(check->GetCheck(), kChecked);  // an automatic check box toggles itself

  // A handler that throws answers 0; the exception stays in the procedure.
  form->SetHandler([](Window&, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == kWmUser) throw std::runtime_error("handler failed");
    return 5;
  });
  EXPECT_EQ(form->Send(kWmUser, 0, 0), 0);
  EXPECT_EQ(form->Send(kWmUser + 1, 0, 0), 5);
}

TEST_F(Win32BackendTest, SentFromAWorkerWaitsUntilTheOwnerDispatches) {
  std::vector<Received> log;
  host_->SetHandler([&](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != kWmUser + 3) return window.DefaultProcessing(message, wparam, lparam);
    log.push_back({message, wparam, lparam, std::this_thread::get_id()});
    return static_cast<intptr_t>(wparam) + lparam;
  });
  backend_.DispatchPending();  // what the window's creation left
  std::atomic<bool> ended{false};
  std::vector<intptr_t> results;
  std::thread worker([&] {
    for (uintptr_t i = 0; i < 50; ++i) results.push_back(host_->Send(kWmUser + 3, i, 1000));
    ended = true;
  });
  Await([&]() -> void* { return backend_.HasQueuedMessages() ? host_ : nullptr; },
        "the worker's message");
  EXPECT_TRUE(log.empty());  // it waits for this thread
  EXPECT_FALSE(ended);
  backend_.WaitDispatching([&] { return ended.load(); });
  worker.join();

  ASSERT_EQ(log.size(), 50u);
  for (uintptr_t i = 0; i < 50; ++i) {
    EXPECT_EQ(log[i].wparam, i);
    EXPECT_EQ(log[i].thread, std::this_thread::get_id());
    EXPECT_EQ(results[i], static_cast<intptr_t>(1000 + i));
  }

  // Posted messages wait for DispatchPending.
  log.clear();
  std::thread poster([&] { EXPECT_TRUE(host_->Post(kWmUser + 3, 9, 0)); });
  poster.join();
  EXPECT_TRUE(log.empty());
  backend_.DispatchPending();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].wparam, 9u);
}

// The modal dialog's procedure of the framework: OK and Cancel end it with
// their identifiers; a user message ends it with its wParam.
MessageHandler ModalProcedure(Backend& backend, std::vector<Received>* log,
                              std::vector<bool>* owner_enabled, Window* owner) {
  return [&backend, log, owner_enabled, owner](Window& window, uint32_t message, uintptr_t wparam,
                                              intptr_t lparam) -> intptr_t {
    if (message == kWmCommand || message == kWmClose || message >= kWmUser) {
      log->push_back({message, wparam, lparam, std::this_thread::get_id()});
      owner_enabled->push_back(owner->IsEnabled());
    }
    if (message == kWmCommand && ((wparam & 0xFFFF) == kIdOk || (wparam & 0xFFFF) == kIdCancel)) {
      backend.EndModal(&window, static_cast<intptr_t>(wparam & 0xFFFF));
      return 0;
    }
    if (message == kWmUser + 1) {
      backend.EndModal(&window, static_cast<intptr_t>(wparam));
      return 0;
    }
    return window.DefaultProcessing(message, wparam, lparam);
  };
}

TEST_F(Win32BackendTest, RunModalRunsUntilEndModal) {
  Window* dialog =
      backend_.CreateFromTemplate(ModalDialog(L"Modal"), host_, kModalStyle, Rect{}, 700);
  ASSERT_NE(dialog, nullptr);
  std::vector<Received> log;
  std::vector<bool> owner_enabled;
  dialog->SetHandler(ModalProcedure(backend_, &log, &owner_enabled, host_));

  // Ended from a message posted before the loop began.
  ASSERT_TRUE(dialog->Post(kWmUser + 1, 42, 0));
  EXPECT_EQ(backend_.RunModal(dialog), 42);
  ASSERT_EQ(owner_enabled.size(), 1u);
  EXPECT_FALSE(owner_enabled[0]);  // the owner was disabled while it ran
  EXPECT_TRUE(host_->IsEnabled());
  EXPECT_FALSE(dialog->IsVisible());

  // Ended from a message that another thread sends: the loop wakes up.
  std::thread sender([&] { dialog->Send(kWmUser + 1, 7, 0); });
  EXPECT_EQ(backend_.RunModal(dialog), 7);
  sender.join();

  // EndModal of a dialog that does not run does nothing; the next run
  // still needs its own end.
  backend_.EndModal(dialog, 99);
  ASSERT_TRUE(dialog->Post(kWmUser + 1, 3, 0));
  EXPECT_EQ(backend_.RunModal(dialog), 3);

  EXPECT_EQ(backend_.RunModal(nullptr), -1);
}

TEST_F(Win32BackendTest, ModalDialogDestroyedWhileItRunsEndsItsLoop) {
  Window* dialog =
      backend_.CreateFromTemplate(ModalDialog(L"Doomed"), host_, kModalStyle, Rect{}, 700);
  ASSERT_NE(dialog, nullptr);
  void* handle = dialog->NativeHandle();
  dialog->SetHandler([this](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == kWmUser + 5) {
      backend_.DestroyWindow(&window);
      return intptr_t{0};
    }
    return window.DefaultProcessing(message, wparam, lparam);
  });
  std::thread sender([&] {
    Await([&]() -> void* { return backend_.FindTopLevel(kDialogClass, L"Doomed"); }, "the dialog");
    dialog->Send(kWmUser + 5, 0, 0);
  });
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
  sender.join();
  EXPECT_EQ(backend_.AdoptNativeWindow(handle), nullptr);
  EXPECT_TRUE(host_->IsEnabled());
}

TEST_F(Win32BackendTest, CloseOnAModalDialogBecomesCancel) {
  Window* dialog =
      backend_.CreateFromTemplate(ModalDialog(L"Closing"), host_, kModalStyle, Rect{}, 700);
  ASSERT_NE(dialog, nullptr);
  std::vector<Received> log;
  std::vector<bool> owner_enabled;
  dialog->SetHandler(ModalProcedure(backend_, &log, &owner_enabled, host_));

  // The dialog default turns WM_CLOSE into the Cancel button's command.
  ASSERT_TRUE(dialog->Post(kWmClose, 0, 0));
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, kWmClose);
  EXPECT_EQ(log[1].message, kWmCommand);
  EXPECT_EQ(log[1].wparam, (uintptr_t{kBnClicked} << 16) | kIdCancel);
  EXPECT_EQ(reinterpret_cast<void*>(log[1].lparam), dialog->Child(kIdCancel)->NativeHandle());
  EXPECT_EQ(backend_.AdoptNativeWindow(dialog->NativeHandle()), dialog);  // still there

  // A plain window's default for WM_CLOSE destroys it; its wrapper goes.
  Window* plain = backend_.CreateTopLevel(L"KqTestPlain", L"Plain");
  std::vector<Received> plain_log;
  plain->SetHandler(Recorder(&plain_log, {kWmDestroyMessage}));
  void* handle = plain->NativeHandle();
  plain->Send(kWmClose, 0, 0);
  EXPECT_EQ(plain_log.size(), 1u);
  EXPECT_EQ(backend_.AdoptNativeWindow(handle), nullptr);
}

TEST_F(Win32BackendTest, DestroyWindowTellsTheWindowAndItsControls) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  std::vector<Received> log;
  form->SetHandler(Recorder(&log, {kWmDestroyMessage}));
  std::vector<Received> control_log;
  form->Child(1006)->SetHandler(Recorder(&control_log, {kWmDestroyMessage}));
  void* form_handle = form->NativeHandle();
  void* control_handle = form->Child(1006)->NativeHandle();

  backend_.DestroyWindow(form);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(control_log.size(), 1u);
  EXPECT_EQ(backend_.AdoptNativeWindow(form_handle), nullptr);
  EXPECT_EQ(backend_.AdoptNativeWindow(control_handle), nullptr);
  EXPECT_EQ(host_->Child(500), nullptr);
  backend_.DestroyWindow(nullptr);
}

TEST_F(Win32BackendTest, MessageBoxIsAnsweredByTheUser) {
  struct Case {
    uint32_t type;
    int32_t click;
    std::vector<int32_t> buttons;  // the box has these
    std::vector<int32_t> absent;   // and not these
  };
  const Case cases[] = {
      {kMbYesNo | kMbIconQuestion, kIdNo, {kIdYes, kIdNo}, {kIdOk, kIdCancel}},
      {kMbYesNoCancel | kMbIconQuestion, kIdYes, {kIdYes, kIdNo, kIdCancel}, {kIdOk}},
      {kMbOk | kMbIconWarning, kIdOk, {kIdOk}, {kIdYes, kIdNo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<bool> present, missing;
    std::thread user([&] {
      Window* box = AwaitDialog(L"KQ-v42 Utility", c.click);
      for (int32_t id : c.buttons) present.push_back(box->Child(id) != nullptr);
      for (int32_t id : c.absent) missing.push_back(box->Child(id) == nullptr);
      box->Child(c.click)->Send(kBmClick, 0, 0);
    });
    EXPECT_EQ(backend_.MessageBox(host_, L"Do you want to save?", L"KQ-v42 Utility", c.type),
              c.click);
    user.join();
    EXPECT_EQ(present, std::vector<bool>(c.buttons.size(), true));
    EXPECT_EQ(missing, std::vector<bool>(c.absent.size(), true));
  }
}

// Key messages as the keyboard queues them for the focused control; taken
// and dispatched by a plain loop that knows nothing of dialogs, as a host's.
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uintptr_t kVkTab = 0x09;
constexpr uintptr_t kVkReturn = 0x0D;

void PressKey(Window& focused, uintptr_t key, Backend& backend) {
  focused.Post(kWmKeyDown, key, 1);
  focused.Post(kWmKeyUp, key, static_cast<intptr_t>(0xC0000001u));
  backend.DispatchPending();
}

// The id of the control of `form` that has the focus; 0 when none has.
int32_t FocusedControl(Window& form) {
  for (int32_t id : {1002, 1003, 1004, 1005, 1006}) {
    if (form.Child(id) != nullptr && form.Child(id)->HasFocus()) return id;
  }
  return 0;
}

TEST_F(Win32BackendTest, RoutedFormTakesItsKeysFromAPlainLoop) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  std::vector<Received> commands;
  form->SetHandler(Recorder(&commands, {kWmCommand}));
  form->Child(1002)->SetFocus();
  ASSERT_EQ(FocusedControl(*form), 1002);

  // Not routed: the plain loop hands Tab to the check box, which ignores it.
  PressKey(*form->Child(1002), kVkTab, backend_);
  EXPECT_EQ(FocusedControl(*form), 1002);

  // Routed: Tab goes through the tab stops in template order, and round.
  backend_.RouteDialogKeys(form, true);
  std::vector<int32_t> order;
  for (int i = 0; i < 3; ++i) {
    Window* focused = form->Child(FocusedControl(*form));
    ASSERT_NE(focused, nullptr);
    PressKey(*focused, kVkTab, backend_);
    order.push_back(FocusedControl(*form));
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1003, 1006, 1002}));

  // Enter presses the focused push button.
  form->Child(1006)->SetFocus();
  commands.clear();
  PressKey(*form->Child(1006), kVkReturn, backend_);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wparam, (static_cast<uintptr_t>(kBnClicked) << 16) | 1006u);

  // Routing off, and a destroyed form takes its routing with it.
  backend_.RouteDialogKeys(form, false);
  form->Child(1002)->SetFocus();
  PressKey(*form->Child(1002), kVkTab, backend_);
  EXPECT_EQ(FocusedControl(*form), 1002);
  backend_.RouteDialogKeys(form, true);
  backend_.DestroyWindow(form);
  Window* next = MakeForm();
  ASSERT_NE(next, nullptr);
  next->Child(1002)->SetFocus();
  PressKey(*next->Child(1002), kVkTab, backend_);
  EXPECT_EQ(FocusedControl(*next), 1002);
}

TEST_F(Win32BackendTest, FocusComesBackAfterABoxOrDialog) {
  Window* form = MakeForm();
  ASSERT_NE(form, nullptr);
  host_->SetActive();
  form->Child(1006)->SetFocus();
  ASSERT_EQ(FocusedControl(*form), 1006);
  std::thread user([&] {
    Window* box = AwaitDialog(L"Focus test", kIdOk);
    box->Child(kIdOk)->Send(kBmClick, 0, 0);
  });
  EXPECT_EQ(backend_.MessageBox(form, L"Backup completed successfully.", L"Focus test",
                                kMbOk | kMbIconInformation),
            kIdOk);
  user.join();
  EXPECT_EQ(FocusedControl(*form), 1006);

  // A modal dialog, ended from a message it takes in its loop.
  Window* dialog =
      backend_.CreateFromTemplate(ModalDialog(L"Focus test dialog"), host_, kModalStyle, Rect{}, 700);
  ASSERT_NE(dialog, nullptr);
  std::vector<Received> log;
  std::vector<bool> owner_enabled;
  dialog->SetHandler(ModalProcedure(backend_, &log, &owner_enabled, host_));
  form->Child(1002)->SetFocus();
  ASSERT_TRUE(dialog->Post(kWmUser + 1, kIdCancel, 0));
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
  EXPECT_EQ(FocusedControl(*form), 1002);
  backend_.DestroyWindow(dialog);
}

TEST_F(Win32BackendTest, SaveDialogTakesTheFilterAndTheDefaultExtension) {
  const std::wstring folder = std::filesystem::temp_directory_path().wstring();
  const std::wstring typed =
      (std::filesystem::temp_directory_path() / L"kq-ui-test-backup").wstring();
  FileDialogSpec spec;
  spec.open = false;
  spec.file_name = L"KQ-v42.BAK";
  spec.filter = L"Backup File(*.BAK)|*.BAK|All Files(*.*)|*.*||";
  spec.default_ext = L"*.BAK";
  spec.options = kOfnOverwritePrompt | kOfnHideReadOnly | kOfnPathMustExist | kOfnNoReadOnlyReturn;
  spec.initial_folder = folder;

  std::wstring first_type, second_type, proposed;
  std::thread user([&] {
    Window* dialog = AwaitDialog(L"", kIdOk);
    Window* types = dialog->Child(kFileTypes);
    if (types != nullptr) {
      first_type = types->ComboItemText(0);
      second_type = types->ComboItemText(1);
    }
    for (int32_t id : kSaveFileName) {
      if (Window* name = dialog->Child(id)) {
        proposed = name->GetText();
        name->SetText(typed);
        break;
      }
    }
    dialog->Child(kIdOk)->Send(kBmClick, 0, 0);
  });
  const std::optional<std::wstring> chosen = backend_.FileDialog(host_, spec);
  user.join();
  EXPECT_EQ(first_type, L"Backup File(*.BAK)");
  EXPECT_EQ(second_type, L"All Files(*.*)");
  EXPECT_EQ(proposed, L"KQ-v42.BAK");
  ASSERT_TRUE(chosen.has_value());
  // The typed name with the default extension; the case of an appended
  // extension is the dialog's (file names compare without case here).
  ASSERT_EQ(chosen->size(), typed.size() + 4);
  EXPECT_EQ(chosen->substr(0, typed.size()), typed);
  std::wstring extension = chosen->substr(typed.size());
  std::transform(extension.begin(), extension.end(), extension.begin(), ::towupper);
  EXPECT_EQ(extension, L".BAK");
}

TEST_F(Win32BackendTest, CancelledOpenDialogAnswersNothing) {
  FileDialogSpec spec;
  spec.open = true;
  spec.filter = L"klg(*.klg)|*.klg||";
  spec.default_ext = L"*.klg";
  spec.options = kOfnFileMustExist | kOfnHideReadOnly;
  // A file path as the initial location: the dialog starts in its folder.
  spec.initial_folder = (std::filesystem::temp_directory_path() / L"v42LOGO.klg").wstring();
  std::thread user([&] {
    Window* dialog = AwaitDialog(L"", kIdCancel);
    dialog->Child(kIdCancel)->Send(kBmClick, 0, 0);
  });
  EXPECT_EQ(backend_.FileDialog(host_, spec), std::nullopt);
  user.join();
}

}  // namespace
}  // namespace kq::platform::ui
