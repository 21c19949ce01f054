// Message boxes, file dialogs, modal dialogs, the wait cursor and the user
// actions of the headless back end.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/headless.h"

namespace kq::platform::ui {
namespace {

// The ids must differ, because controls are looked up by them, and must fit in 16 bits, because
// kWmCommand carries them in the low half of wParam.
constexpr int32_t kCheckId = 11002;
constexpr int32_t kComboId = 11003;
constexpr int32_t kEditId = 11004;
constexpr int32_t kStartId = 11005;
constexpr int32_t kGroupId = 11006;
constexpr int32_t kReadOnlyId = 11007;
constexpr int32_t kLabelId = 11008;

// Has controls that accept user actions and some that must refuse them. The group box shares its
// class with the buttons and the read-only field its class with the edit, so the class name alone
// cannot decide what a user may do.
DialogTemplate Form() {
  DialogTemplate form;
  form.id = 600;
  form.title = L"Logo";
  form.cx = 100;
  form.cy = 80;
  form.controls = {
      {kCheckId, std::wstring(kButtonClass), L"Stored logo data", kBsAutoCheckBox, 0, 0, 10, 10},
      {kComboId, std::wstring(kComboBoxClass), L"", kCbsDropDownList, 0, 10, 10, 10},
      {kEditId, std::wstring(kEditClass), L"", kEsAutoHScroll, 0, 20, 10, 10},
      {kStartId, std::wstring(kButtonClass), L"Start", kBsPushButton, 0, 30, 10, 10},
      {kGroupId, std::wstring(kButtonClass), L"Group", kBsGroupBox, 0, 40, 10, 10},
      {kReadOnlyId, std::wstring(kEditClass), L"fixed", kEsReadOnly, 0, 50, 10, 10},
      {kLabelId, std::wstring(kStaticClass), L"Label", 0, 0, 60, 10, 10},
  };
  return form;
}

// One kWmCommand as the parent got it.
struct Command {
  uint32_t code;
  int32_t id;
  Window* control;
  int32_t check_then;  // the control's check state when the parent heard of it
  // Read inside the handler like check_then, so a test can see whether the control had changed
  // before the notification went out.
  std::wstring text_then;
};

// Gives each test a host window with the form as its child, and a log of the commands that reach
// the form. Since the form is no top-level window, tests can also see how its parent's state
// affects the controls.
class HeadlessDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = backend_.CreateTopLevel(L"KqHostWindow", L"Host");
    // The last argument is the id under which the host finds this child again, as the last test
    // does.
    form_ = backend_.CreateFromTemplate(Form(), host_, kWsChild | kWsVisible, Rect{}, 600);
    form_->SetHandler([this](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
      if (message != kWmCommand) return window.DefaultProcessing(message, wparam, lparam);
      // lParam carries the control's native handle.
      Window* control = backend_.AdoptNativeWindow(reinterpret_cast<void*>(lparam));
      // The high half of wParam is the notification code and the low half the control id: code 1
      // from control 11003 arrives as 0x00012AFB.
      commands_.push_back({static_cast<uint32_t>(wparam >> 16),
                           static_cast<int32_t>(wparam & 0xFFFF), control, control->GetCheck(),
                           control->GetText()});
      return intptr_t{0};
    });
  }
  // Follows the result of Child without a check, so the id must belong to a control that still
  // exists in the form.
  Window& Control(int32_t id) { return *form_->Child(id); }

  HeadlessBackend backend_;
  Window* host_ = nullptr;
  Window* form_ = nullptr;
  std::vector<Command> commands_;
};

// The answer each kind of box gives to each queued answer.
TEST_F(HeadlessDialogsTest, BoxesAnswerFromTheQueueOrTheirDefaultButton) {
  struct Case {
    uint32_t type;
    // Empty means that nothing is queued before the box opens, which differs from a queued answer
    // the box cannot give.
    std::optional<int32_t> queued;
    int32_t answer;
    bool defaulted;
  };
  // A queued answer counts only if the box has that button. Otherwise boxes with OK answer OK and
  // boxes with Yes and No answer No, marked as defaulted: kMbYesNo with kIdOk queued gives kIdNo.
  // The icon bits in the type do not change the answer.
  const Case cases[] = {
      {kMbOk, std::nullopt, kIdOk, true},
      {kMbOk, kIdOk, kIdOk, false},
      {kMbOk, kIdCancel, kIdOk, true},
      {kMbOk | kMbIconError, kIdYes, kIdOk, true},
      {kMbOkCancel, std::nullopt, kIdOk, true},
      {kMbOkCancel, kIdCancel, kIdCancel, false},
      {kMbOkCancel, kIdNo, kIdOk, true},
      {kMbYesNo, std::nullopt, kIdNo, true},
      {kMbYesNo | kMbIconQuestion, kIdYes, kIdYes, false},
      {kMbYesNo, kIdNo, kIdNo, false},
      {kMbYesNo, kIdCancel, kIdNo, true},
      {kMbYesNo, kIdOk, kIdNo, true},
      {kMbYesNoCancel, std::nullopt, kIdNo, true},
      {kMbYesNoCancel | kMbIconWarning, kIdCancel, kIdCancel, false},
      {kMbYesNoCancel, kIdYes, kIdYes, false},
      {kMbYesNoCancel, kIdOk, kIdNo, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << c.type << " queued " << (c.queued ? *c.queued : 0));
    // A new back end for each case, so that the queue starts empty and the box list holds just
    // this one record. The owner comes from the fixture's back end and is only expected to be
    // recorded.
    HeadlessBackend backend;
    if (c.queued) backend.QueueBoxAnswer(*c.queued);
    EXPECT_EQ(backend.MessageBox(host_, L"text", L"caption", c.type), c.answer);
    EXPECT_EQ(backend.QueuedBoxAnswers(), 0u);  // a mismatching answer is used up too
    const std::vector<BoxRecord> boxes = backend.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].answer, c.answer);
    EXPECT_EQ(boxes[0].defaulted, c.defaulted);
    EXPECT_EQ(boxes[0].type, c.type);
    EXPECT_EQ(boxes[0].owner, host_);
    EXPECT_EQ(boxes[0].text, L"text");
    EXPECT_EQ(boxes[0].caption, L"caption");
  }
}

TEST_F(HeadlessDialogsTest, BoxAnswersAreTakenInOrder) {
  backend_.QueueBoxAnswer(kIdYes);
  backend_.QueueBoxAnswer(kIdCancel);
  backend_.QueueBoxAnswer(kIdNo);
  EXPECT_EQ(backend_.QueuedBoxAnswers(), 3u);
  // Each box takes one answer from the front: Yes fits the first, Cancel is spent on the second
  // without fitting, No reaches the third, and the fourth finds the queue empty.
  EXPECT_EQ(backend_.MessageBox(nullptr, L"1", L"", kMbYesNo), kIdYes);
  EXPECT_EQ(backend_.MessageBox(nullptr, L"2", L"", kMbYesNo), kIdNo);  // Cancel: not a button
  EXPECT_EQ(backend_.MessageBox(nullptr, L"3", L"", kMbYesNo), kIdNo);
  EXPECT_EQ(backend_.MessageBox(nullptr, L"4", L"", kMbOk), kIdOk);
  const std::vector<BoxRecord> boxes = backend_.Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[1].text, L"2");
  // The second and third boxes both answered No; only this flag tells the fallback from the queued
  // answer.
  EXPECT_TRUE(boxes[1].defaulted);
  EXPECT_FALSE(boxes[2].defaulted);
  EXPECT_TRUE(boxes[3].defaulted);
}

TEST_F(HeadlessDialogsTest, FileDialogsAnswerFromTheirQueue) {
  FileDialogSpec save;
  save.open = false;
  save.file_name = L"PRINTER.BAK";
  save.filter = L"Backup File(*.BAK)|*.BAK||";
  save.default_ext = L"*.BAK";
  save.initial_folder = L"/data";
  save.options = kOfnOverwritePrompt | kOfnHideReadOnly;
  backend_.QueueFileAnswer(L"/data/out.BAK");
  // An empty optional is a real entry that means the user cancels, so it counts towards the
  // queue's length.
  backend_.QueueFileAnswer(std::nullopt);
  EXPECT_EQ(backend_.QueuedFileAnswers(), 2u);
  EXPECT_EQ(backend_.FileDialog(host_, save), std::optional<std::wstring>(L"/data/out.BAK"));
  EXPECT_EQ(backend_.FileDialog(host_, FileDialogSpec{}), std::nullopt);
  EXPECT_EQ(backend_.FileDialog(host_, FileDialogSpec{}), std::nullopt);  // empty: cancel
  const std::vector<FileDialogRecord> dialogs = backend_.FileDialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_FALSE(dialogs[0].spec.open);
  EXPECT_EQ(dialogs[0].spec.file_name, L"PRINTER.BAK");
  EXPECT_EQ(dialogs[0].spec.filter, L"Backup File(*.BAK)|*.BAK||");
  EXPECT_EQ(dialogs[0].spec.default_ext, L"*.BAK");
  EXPECT_EQ(dialogs[0].spec.initial_folder, L"/data");
  EXPECT_EQ(dialogs[0].spec.options, kOfnOverwritePrompt | kOfnHideReadOnly);
  // The last two dialogs return the same nullopt, so defaulted is what separates a queued cancel
  // from an empty queue.
  EXPECT_FALSE(dialogs[0].defaulted);
  EXPECT_FALSE(dialogs[1].defaulted);  // cancelled on purpose
  EXPECT_FALSE(dialogs[1].answer.has_value());
  EXPECT_TRUE(dialogs[2].defaulted);
}

// Records the observer's events as text.
class EventLog : public HeadlessObserver {
 public:
  void OnMessageBox(const BoxRecord& box) override { events.push_back(L"box " + box.text); }
  void OnFileDialog(const FileDialogRecord& dialog) override {
    events.push_back(L"file " + dialog.answer.value_or(L"(cancel)"));
  }
  // The title goes into the text so that the order of nested dialogs can be read from the log.
  void OnModalBegin(Window& dialog) override { events.push_back(L"begin " + dialog.GetText()); }
  void OnModalEnd(Window& dialog, intptr_t result) override {
    events.push_back(L"end " + dialog.GetText() + L" " + std::to_wstring(result));
  }
  std::vector<std::wstring> events;
};

TEST_F(HeadlessDialogsTest, ModalDriverActsAndEndModalGivesTheResult) {
  EventLog log;
  backend_.SetObserver(&log);
  DialogTemplate tmpl = Form();
  tmpl.title = L"Select";
  // The owner passed here is the form, a child window, yet it is the host above it that the modal
  // run must disable.
  Window* dialog = backend_.CreateFromTemplate(tmpl, form_, kWsPopup | kWsCaption, Rect{}, 0);
  ASSERT_NE(dialog, nullptr);
  // The dialog's OK button ends it from the button's handler.
  dialog->SetHandler([&](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Looks only at the id in the low half of wParam, so any notification from this button would
    // end the dialog. The form's start button serves as the OK button here.
    if (message == kWmCommand && (wparam & 0xFFFF) == kStartId) {
      backend_.EndModal(&window, kIdOk);
      return intptr_t{0};
    }
    return window.DefaultProcessing(message, wparam, lparam);
  });
  // Shows that the driver was called at all; without it, the expectations inside could be skipped
  // unnoticed.
  bool driven = false;
  // Plays the user: RunModal calls it while the dialog is up, and a click made here travels
  // through the dialog's handler to EndModal, whose value RunModal then returns.
  backend_.SetModalDriver([&](Window& running) {
    driven = true;
    EXPECT_EQ(&running, dialog);
    EXPECT_TRUE(running.IsVisible());
    EXPECT_EQ(backend_.ModalStack(), std::vector<Window*>{dialog});
    EXPECT_FALSE(host_->IsEnabled());  // the owner's top-level window
    EXPECT_EQ(backend_.Active(), dialog);
    // The owner's controls are out of reach while the dialog runs.
    EXPECT_FALSE(backend_.Click(Control(kStartId)));
    EXPECT_TRUE(backend_.Click(*running.Child(kStartId)));
  });
  EXPECT_EQ(backend_.RunModal(dialog), kIdOk);
  EXPECT_TRUE(driven);
  EXPECT_FALSE(dialog->IsVisible());
  EXPECT_TRUE(host_->IsEnabled());
  EXPECT_TRUE(backend_.ModalStack().empty());
  EXPECT_EQ(backend_.Active(), host_);
  // The trailing 1 is kIdOk written as a number.
  EXPECT_EQ(log.events, (std::vector<std::wstring>{L"begin Select", L"end Select 1"}));
  // The form heard nothing: the click on its own button was refused, and the other one went to the
  // dialog's handler, although both buttons have the same id.
  EXPECT_TRUE(commands_.empty());
}

TEST_F(HeadlessDialogsTest, ModalNotEndedIsCancelled) {
  Window* dialog = backend_.CreateFromTemplate(Form(), host_, 0, Rect{}, 0);
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);  // no driver
  int calls = 0;
  backend_.SetModalDriver([&](Window&) { ++calls; });
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);  // a driver that does nothing
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(host_->IsEnabled());
  // EndModal on a dialog that does not run changes nothing.
  backend_.EndModal(dialog, kIdOk);
  // The early EndModal must not leave its kIdOk behind for this run, so the idle driver still
  // leads to a cancel.
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
}

TEST_F(HeadlessDialogsTest, ModalLeavesAnOwnerDisabledBeforeDisabled) {
  Window* dialog = backend_.CreateFromTemplate(Form(), host_, 0, Rect{}, 0);
  // The modal run has to put back the state it found. Simply enabling the owner at the end would
  // pass the other tests and fail this one.
  host_->Enable(false);
  backend_.RunModal(dialog);
  EXPECT_FALSE(host_->IsEnabled());
}

TEST_F(HeadlessDialogsTest, NestedModalsStackAndEndInnermostFirst) {
  EventLog log;
  backend_.SetObserver(&log);
  DialogTemplate outer_tmpl = Form();
  outer_tmpl.title = L"Outer";
  DialogTemplate inner_tmpl = Form();
  inner_tmpl.title = L"Inner";
  Window* outer = backend_.CreateFromTemplate(outer_tmpl, host_, 0, Rect{}, 0);
  // Owned by the outer dialog, so running the inner one disables the outer and hands activation
  // back to it afterwards.
  Window* inner = backend_.CreateFromTemplate(inner_tmpl, outer, 0, Rect{}, 0);
  std::vector<std::vector<Window*>> stacks;
  // One driver serves both levels and tells them apart by address. Called for the outer dialog, it
  // runs the inner one, which calls it again before the first call has returned.
  backend_.SetModalDriver([&](Window& dialog) {
    stacks.push_back(backend_.ModalStack());
    if (&dialog == outer) {
      EXPECT_EQ(backend_.RunModal(inner), 42);
      EXPECT_TRUE(outer->IsEnabled());  // enabled again after the inner one
      EXPECT_EQ(backend_.Active(), outer);
      // Comes too late: the inner level has already ended the outer dialog with 99, so this 7 is
      // dropped.
      backend_.EndModal(outer, 7);
    } else {
      EXPECT_FALSE(outer->IsEnabled());
      backend_.EndModal(outer, 99);  // not the innermost: ends the outer only
      backend_.EndModal(inner, 42);
    }
  });
  EXPECT_EQ(backend_.RunModal(outer), 99);  // its first EndModal counts
  ASSERT_EQ(stacks.size(), 2u);
  EXPECT_EQ(stacks[0], std::vector<Window*>{outer});
  EXPECT_EQ(stacks[1], (std::vector<Window*>{outer, inner}));
  EXPECT_EQ(log.events, (std::vector<std::wstring>{L"begin Outer", L"begin Inner", L"end Inner 42",
                                                   L"end Outer 99"}));
}

TEST_F(HeadlessDialogsTest, ModalDispatchesWhatWasPostedMeanwhile) {
  Window* dialog = backend_.CreateFromTemplate(Form(), host_, 0, Rect{}, 0);
  dialog->SetHandler([&](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == kWmUser) backend_.EndModal(&window, static_cast<intptr_t>(wparam));
    return window.DefaultProcessing(message, wparam, lparam);
  });
  // Post only queues the message, so the driver returns with the dialog not yet ended. RunModal
  // must deliver what is queued before it falls back to cancel, and the 5 in wParam then becomes
  // the result.
  backend_.SetModalDriver([&](Window& running) { running.Post(kWmUser, 5, 0); });
  EXPECT_EQ(backend_.RunModal(dialog), 5);
}

TEST_F(HeadlessDialogsTest, DialogDestroyedWhileModalEndsTheLoop) {
  EventLog log;
  backend_.SetObserver(&log);
  Window* dialog = backend_.CreateFromTemplate(Form(), host_, 0, Rect{}, 0);
  // This dialog has no handler of its own, so the default processing of kWmClose destroys it while
  // RunModal is still on the stack. RunModal may not use the window after that, but still has to
  // enable and activate the owner.
  backend_.SetModalDriver([&](Window& running) { running.Send(kWmClose, 0, 0); });
  EXPECT_EQ(backend_.RunModal(dialog), kIdCancel);
  EXPECT_TRUE(host_->IsEnabled());
  EXPECT_TRUE(backend_.ModalStack().empty());
  EXPECT_EQ(backend_.Active(), host_);
  ASSERT_EQ(log.events.size(), 1u);  // the window is gone before its end
  // Nothing to run: no window, or not one of ours.
  EXPECT_EQ(backend_.RunModal(nullptr), -1);
  // The pointer is stale by now, so RunModal has to recognise it as unknown without reading
  // through it.
  EXPECT_EQ(backend_.RunModal(dialog), -1);  // destroyed
}

TEST_F(HeadlessDialogsTest, WaitCursorCountsDepthAndBegins) {
  EXPECT_EQ(backend_.WaitCursorDepth(), 0);
  backend_.BeginWaitCursor();
  backend_.BeginWaitCursor();
  EXPECT_EQ(backend_.WaitCursorDepth(), 2);
  backend_.EndWaitCursor();
  backend_.EndWaitCursor();
  backend_.EndWaitCursor();  // one too many stays at 0
  EXPECT_EQ(backend_.WaitCursorDepth(), 0);
  backend_.BeginWaitCursor();
  // Shows that the extra end was not stored: two begins and three ends would give -1, and this
  // begin would then bring the depth to 0 instead of 1.
  EXPECT_EQ(backend_.WaitCursorDepth(), 1);
  // Counts begins over the whole run and is not lowered by the ends.
  EXPECT_EQ(backend_.WaitCursorBegins(), 3);
}

TEST_F(HeadlessDialogsTest, ClickTogglesAnAutoCheckBoxBeforeTheParentHears) {
  EXPECT_TRUE(backend_.Click(Control(kCheckId)));
  EXPECT_TRUE(backend_.Click(Control(kCheckId)));
  EXPECT_TRUE(backend_.Click(Control(kStartId)));
  ASSERT_EQ(commands_.size(), 3u);
  EXPECT_EQ(commands_[0].code, kBnClicked);
  EXPECT_EQ(commands_[0].id, kCheckId);
  EXPECT_EQ(commands_[0].control, &Control(kCheckId));
  // Both values were read inside the handler, so checked and then unchecked shows that each toggle
  // came before its notification.
  EXPECT_EQ(commands_[0].check_then, kChecked);
  EXPECT_EQ(commands_[1].check_then, kUnchecked);
  EXPECT_EQ(commands_[2].id, kStartId);
  EXPECT_EQ(Control(kStartId).GetCheck(), kUnchecked);  // a push button has no check
}

TEST_F(HeadlessDialogsTest, SelectAndTypeNotifyWithTheNewState) {
  Window& combo = Control(kComboId);
  // Filling the list from code must not notify the parent; the two commands counted below come
  // from the user actions alone.
  combo.AddComboItem(L"Logo file");
  combo.AddComboItem(L"Printer");
  EXPECT_TRUE(backend_.Select(combo, 1));
  EXPECT_TRUE(backend_.Type(Control(kEditId), L"C:\\logo.bmp"));
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0].code, kCbnSelChange);
  EXPECT_EQ(commands_[0].id, kComboId);
  // The text read from the combo box is that of item 1, counted from zero, so the selection had
  // already moved when the parent heard.
  EXPECT_EQ(commands_[0].text_then, L"Printer");
  EXPECT_EQ(combo.ComboSelection(), 1);
  EXPECT_EQ(commands_[1].code, kEnChange);
  EXPECT_EQ(commands_[1].id, kEditId);
  EXPECT_EQ(commands_[1].text_then, L"C:\\logo.bmp");
}

TEST_F(HeadlessDialogsTest, SetCheckByUserClicksOnlyWhenTheStateDiffers) {
  // True means that the box is in the wanted state, not that a click took place: it is unchecked
  // already, so no command follows.
  EXPECT_TRUE(backend_.SetCheckByUser(Control(kCheckId), kUnchecked));
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(backend_.SetCheckByUser(Control(kCheckId), kChecked));
  EXPECT_TRUE(backend_.SetCheckByUser(Control(kCheckId), kChecked));
  // Three calls have succeeded, but only the one that changed the state clicked.
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(Control(kCheckId).GetCheck(), kChecked);
  EXPECT_FALSE(backend_.SetCheckByUser(Control(kCheckId), 2));
  EXPECT_FALSE(backend_.SetCheckByUser(Control(kStartId), kChecked));  // not a check box
}

// Every action refuses a control a user could not use, and does nothing.
TEST_F(HeadlessDialogsTest, UserActionsRefuseUnreachableOrWrongControls) {
  // Makes index 0 a valid choice, so that the refusals in the loop can only come from the control
  // being out of reach.
  Control(kComboId).AddComboItem(L"only");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Hides or disables one level at a time, since a control is usable only if it, the form and the
  // host are all visible and enabled.
  const Case unreachable[] = {
      {"control hidden",
       [this] {
         for (int32_t id : {kCheckId, kComboId, kEditId, kStartId}) Control(id).Show(false);
       }},
      {"control disabled",
       [this] {
         for (int32_t id : {kCheckId, kComboId, kEditId, kStartId}) Control(id).Enable(false);
       }},
      {"form hidden", [this] { form_->Show(false); }},
      {"form disabled", [this] { form_->Enable(false); }},
      {"host hidden", [this] { host_->Show(false); }},
      {"host disabled", [this] { host_->Enable(false); }},
  };
  for (const Case& c : unreachable) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_FALSE(backend_.Click(Control(kCheckId)));
    EXPECT_FALSE(backend_.Click(Control(kStartId)));
    EXPECT_FALSE(backend_.Select(Control(kComboId), 0));
    EXPECT_FALSE(backend_.SetCheckByUser(Control(kCheckId), kChecked));
    EXPECT_FALSE(backend_.Type(Control(kEditId), L"x"));
    EXPECT_EQ(Control(kCheckId).GetCheck(), kUnchecked);
    EXPECT_EQ(Control(kComboId).ComboSelection(), kComboError);
    EXPECT_EQ(Control(kEditId).GetText(), L"");
    // Undoes every arrangement without asking which one ran, so that the next case starts with a
    // single obstacle. The comma makes both calls the body of the loop.
    for (Window* w : {host_, form_}) w->Show(true), w->Enable(true);
    for (int32_t id : {kCheckId, kComboId, kEditId, kStartId}) {
      Control(id).Show(true);
      Control(id).Enable(true);
    }
  }
  // Wrong kinds, missing items, foreign windows.
  EXPECT_FALSE(backend_.Click(Control(kGroupId)));
  EXPECT_FALSE(backend_.Click(Control(kEditId)));
  EXPECT_FALSE(backend_.Click(Control(kLabelId)));
  EXPECT_FALSE(backend_.Select(Control(kEditId), 0));
  // The list has one item, so 1 is just past its end; -1, which would mean no selection, cannot be
  // chosen by a user either.
  EXPECT_FALSE(backend_.Select(Control(kComboId), 1));
  EXPECT_FALSE(backend_.Select(Control(kComboId), -1));
  EXPECT_FALSE(backend_.Type(Control(kReadOnlyId), L"x"));
  // The combo box was made with kCbsDropDownList, which offers no field to type in.
  EXPECT_FALSE(backend_.Type(Control(kComboId), L"x"));
  EXPECT_EQ(Control(kReadOnlyId).GetText(), L"fixed");
  HeadlessBackend other;
  // Given a button's class so that it is not refused for its kind; it belongs to another back end.
  Window* stranger = other.CreateTopLevel(std::wstring(kButtonClass), L"");
  EXPECT_FALSE(backend_.Click(*stranger));
  // Covers the loop as well: no refused action may have sent the form a command.
  EXPECT_TRUE(commands_.empty());
}

TEST_F(HeadlessDialogsTest, AClickMayDestroyTheFormThatHearsIt) {
  // Replaces the fixture's recorder, which would go on to use the form and its controls.
  form_->SetHandler([this](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != kWmCommand) return window.DefaultProcessing(message, wparam, lparam);
    backend_.DestroyWindow(&window);  // the window is gone: touch nothing of it
    return intptr_t{0};
  });
  // The clicked control goes down with the form during the notification, so Click must not touch
  // either afterwards, and still reports that the click was made.
  EXPECT_TRUE(backend_.Click(Control(kCheckId)));
  EXPECT_EQ(host_->Child(600), nullptr);
}

}  // namespace
}  // namespace kq::platform::ui
