// Windows of the headless back end: made from templates, their state, the
// messages they get, their destruction and their text dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/headless.h"

namespace kq::platform::ui {
namespace {

// A form with one control of each kind the module uses.
DialogTemplate SampleForm() {
  // Positions and sizes here are dialog units, not pixels, so 200 x 100 becomes a window of 300 x
  // 200. Later tests depend on the five controls, their ids and their order, for example when they
  // count six windows per form.
  DialogTemplate form;
  form.id = 500;
  form.title = L"Backup";
  form.cx = 200;
  form.cy = 100;
  // Each entry gives id, class, text, style, x, y, cx and cy. The styles leave out kWsChild and
  // kWsVisible because creation adds both.
  form.controls = {
      {1001, std::wstring(kStaticClass), L"Logo:", 0, 4, 6, 40, 10},
      {1002, std::wstring(kButtonClass), L"Stored logo data", kBsAutoCheckBox | kWsTabStop, 10, 20,
       80, 12},
      {1003, std::wstring(kComboBoxClass), L"", kCbsDropDownList | kWsVScroll, 10, 40, 100, 60},
      {1004, std::wstring(kEditClass), L"C:\\out", kEsAutoHScroll, 10, 60, 100, 12},
      {1005, std::wstring(kButtonClass), L"Start", kBsDefPushButton, 120, 80, 50, 14},
  };
  return form;
}

// A window procedure that records what it gets.
struct Received {
  // Once the window has been destroyed this pointer is stale: it must not be followed, so checks
  // made afterwards should read the other fields.
  Window* window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// The handler keeps the log by pointer and the result by value, so the log must outlive the last
// message that can reach the window while this handler is set.
MessageHandler Recorder(std::vector<Received>* log, intptr_t result = 0) {
  return [log, result](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    log->push_back({&window, message, wparam, lparam});
    return result;
  };
}

class HeadlessWindowTest : public ::testing::Test {
 protected:
  Window* MakeHost() { return backend_.CreateTopLevel(L"KqHostWindow", L"Host"); }
  // The empty rectangle asks for the template's own size at 0,0. With kWsChild in the style the
  // second argument is a true parent; without it the same argument is an owner, which changes
  // child lookup, visibility and the order of destruction.
  Window* MakeForm(Window* parent, uint32_t style = kWsChild | kWsVisible) {
    return backend_.CreateFromTemplate(SampleForm(), parent, style, Rect{}, 500);
  }

  // Google Test builds a new fixture for each test, so windows, pending creation failures and the
  // combo limit never carry over. The back end owns the windows; the tests hold bare pointers,
  // which go stale once DestroyWindow has taken the window or one above it.
  HeadlessBackend backend_;
};

TEST_F(HeadlessWindowTest, TemplateMakesTheWindowAndItsControls) {
  Window* host = MakeHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->ClassName(), L"KqHostWindow");
  EXPECT_EQ(host->GetText(), L"Host");
  EXPECT_TRUE(host->IsVisible());
  EXPECT_EQ(host->Parent(), nullptr);

  Window* form = MakeForm(host);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ClassName(), kDialogClass);
  EXPECT_EQ(form->GetText(), L"Backup");
  EXPECT_EQ(form->Id(), 500);
  EXPECT_EQ(form->Parent(), host);
  EXPECT_EQ(host->Child(500), form);  // a form view is a child like any other
  // An empty rectangle takes the template's size (x*3/2, y*2).
  EXPECT_EQ(form->WindowRect(), (Rect{0, 0, 300, 200}));
  EXPECT_EQ(form->ClientRect(), (Rect{0, 0, 300, 200}));

  Window* check = form->Child(1002);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ClassName(), kButtonClass);
  EXPECT_EQ(check->GetText(), L"Stored logo data");
  EXPECT_EQ(check->Id(), 1002);
  EXPECT_EQ(check->Parent(), form);
  // The template gave only the first two bits; kWsChild and kWsVisible come from the creation
  // itself.
  EXPECT_EQ(check->Style(), kBsAutoCheckBox | kWsTabStop | kWsChild | kWsVisible);
  // The rectangle holds edges, not a size: x is 10*3/2 = 15, y is 20*2 = 40, the width 80*3/2 =
  // 120 and the height 12*2 = 24, so the far corner is 15+120 = 135 and 40+24 = 64.
  EXPECT_EQ(check->WindowRect(), (Rect{15, 40, 135, 64}));
  EXPECT_EQ(check->ClientRect(), (Rect{0, 0, 120, 24}));
  EXPECT_EQ(form->Child(1004)->GetText(), L"C:\\out");
  EXPECT_EQ(form->Child(9999), nullptr);
  // The lookup goes below the window it is called on, so a control does not find itself by its own
  // id.
  EXPECT_EQ(check->Child(1002), nullptr);
  // Native handles (as the host interface passes windows) map back.
  EXPECT_EQ(backend_.AdoptNativeWindow(check->NativeHandle()), check);
  EXPECT_EQ(backend_.AdoptNativeWindow(host->NativeHandle()), host);
  EXPECT_EQ(backend_.AdoptNativeWindow(nullptr), nullptr);

  // A rectangle given with a size places the window.
  Window* placed =
      backend_.CreateFromTemplate(SampleForm(), host, kWsChild, Rect{5, 6, 105, 56}, 501);
  ASSERT_NE(placed, nullptr);
  // The given 100 x 50 pixels are used as they are, without the dialog unit scaling, and the
  // template's 300 x 200 is ignored.
  EXPECT_EQ(placed->WindowRect(), (Rect{5, 6, 105, 56}));
  // Position and size are scaled separately and fractions are dropped: 3*3/2 gives 4, and the
  // width 7*3/2 gives 10, so the right edge is 14. Scaling the right edge itself, (3+7)*3/2, would
  // give 15.
  EXPECT_EQ(backend_.DialogUnitsToPixels(3, 5, 7, 9), (Rect{4, 10, 14, 28}));
}

TEST_F(HeadlessWindowTest, CreationRefusesAChildWithoutParentOrAForeignParent) {
  // The failure comes from kWsChild together with the null parent; the kWsPopup call below passes
  // the same null and succeeds.
  EXPECT_EQ(backend_.CreateFromTemplate(SampleForm(), nullptr, kWsChild, Rect{}, 1), nullptr);
  HeadlessBackend other;
  Window* foreign = other.CreateTopLevel(L"Other", L"");
  // The parent is a live window but belongs to another back end, so the creation is refused with a
  // null result.
  EXPECT_EQ(backend_.CreateFromTemplate(SampleForm(), foreign, kWsChild, Rect{}, 1), nullptr);
  // A dialog needs no owner.
  Window* dialog = backend_.CreateFromTemplate(SampleForm(), nullptr, kWsPopup, Rect{}, 7);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->IsVisible());
  EXPECT_EQ(dialog->Parent(), nullptr);
}

// A window counts as visible only if its own bit and those of its parents are set. Show changes
// just the window's own bit, which is why the tests look at Style and IsVisible separately.
TEST_F(HeadlessWindowTest, VisibilityGoesThroughParentsButNotOwners) {
  Window* host = MakeHost();
  Window* form = MakeForm(host, kWsChild);  // hidden: no kWsVisible
  Window* check = form->Child(1002);
  EXPECT_FALSE(form->IsVisible());
  EXPECT_FALSE(check->IsVisible());  // its own bit is set, its parent is hidden
  EXPECT_NE(check->Style() & kWsVisible, 0u);

  form->Show(true);
  EXPECT_TRUE(check->IsVisible());
  EXPECT_NE(form->Style() & kWsVisible, 0u);
  host->Show(false);
  EXPECT_FALSE(check->IsVisible());
  // Showing the host again brings the check box back without a call on it, because its own bit was
  // never cleared. Hiding the check box next therefore tests its own bit alone.
  host->Show(true);
  check->Show(false);
  EXPECT_FALSE(check->IsVisible());
  EXPECT_EQ(check->Style() & kWsVisible, 0u);
  EXPECT_TRUE(form->IsVisible());

  // An owned dialog is visible on its own, whatever its owner.
  Window* dialog = backend_.CreateFromTemplate(SampleForm(), host, kWsVisible, Rect{}, 9);
  host->Show(false);
  EXPECT_TRUE(dialog->IsVisible());
  EXPECT_EQ(dialog->Parent(), host);
  EXPECT_EQ(host->Child(9), nullptr);  // owned, not a child
}

TEST_F(HeadlessWindowTest, EnableKeepsTheDisabledBit) {
  Window* form = MakeForm(MakeHost());
  Window* start = form->Child(1005);
  EXPECT_TRUE(start->IsEnabled());
  start->Enable(false);
  EXPECT_FALSE(start->IsEnabled());
  // Disabling adds kWsDisabled and must leave the other style bits as they were, so the whole
  // style is compared and not just the one bit.
  EXPECT_EQ(start->Style(), kBsDefPushButton | kWsChild | kWsVisible | kWsDisabled);
  start->Enable(true);
  EXPECT_TRUE(start->IsEnabled());
  EXPECT_EQ(start->Style() & kWsDisabled, 0u);
  // A disabled parent leaves the child's own state alone (IsWindowEnabled).
  form->Enable(false);
  // This differs from visibility: IsEnabled reads only the window's own bit and does not look at
  // the parents.
  EXPECT_TRUE(start->IsEnabled());
}

TEST_F(HeadlessWindowTest, CheckStateBelongsToButtonsOnly) {
  Window* form = MakeForm(MakeHost());
  Window* check = form->Child(1002);
  Window* edit = form->Child(1004);
  EXPECT_EQ(check->GetCheck(), kUnchecked);
  check->SetCheck(kChecked);
  EXPECT_EQ(check->GetCheck(), kChecked);
  check->SetCheck(kUnchecked);
  EXPECT_EQ(check->GetCheck(), kUnchecked);
  // SetCheck on a window that is not a button is ignored without an error, and GetCheck goes on
  // reporting kUnchecked.
  edit->SetCheck(kChecked);
  EXPECT_EQ(edit->GetCheck(), kUnchecked);
  form->SetCheck(kChecked);
  EXPECT_EQ(form->GetCheck(), kUnchecked);
}

TEST_F(HeadlessWindowTest, ComboItemsDataAndSelection) {
  Window* form = MakeForm(MakeHost());
  Window* combo = form->Child(1003);
  EXPECT_EQ(combo->ComboItemCount(), 0);
  EXPECT_EQ(combo->ComboSelection(), kComboError);
  EXPECT_EQ(combo->AddComboItem(L"Logo file"), 0);
  EXPECT_EQ(combo->AddComboItem(L"Printer"), 1);
  EXPECT_EQ(combo->AddComboItem(L"Logo file"), 2);  // duplicates are kept
  EXPECT_EQ(combo->ComboItemCount(), 3);
  EXPECT_EQ(combo->ComboItemText(1), L"Printer");
  // Data that was never set reads as 0, which cannot be told from a stored 0. Likewise, data equal
  // to kComboError would look like a missing item.
  EXPECT_EQ(combo->ComboItemData(1), 0);  // no data attached yet

  EXPECT_TRUE(combo->SetComboItemData(1, 77));
  EXPECT_TRUE(combo->SetComboItemData(2, -5));
  // Three items have the indexes 0 to 2, so 3 is the first one past the end. Bad indexes on either
  // side are refused and add no item.
  EXPECT_FALSE(combo->SetComboItemData(3, 1));
  EXPECT_FALSE(combo->SetComboItemData(-1, 1));
  EXPECT_EQ(combo->ComboItemData(1), 77);
  EXPECT_EQ(combo->ComboItemData(2), -5);
  EXPECT_EQ(combo->ComboItemData(3), kComboError);
  EXPECT_EQ(combo->ComboItemText(3), L"");
  EXPECT_EQ(combo->ComboItemText(-1), L"");

  EXPECT_EQ(combo->SetComboSelection(1), 1);
  EXPECT_EQ(combo->ComboSelection(), 1);
  EXPECT_EQ(combo->GetText(), L"Printer");  // a drop-down list shows its selection
  // A missing item clears the selection, as the system does.
  EXPECT_EQ(combo->SetComboSelection(3), kComboError);
  EXPECT_EQ(combo->ComboSelection(), kComboError);
  EXPECT_EQ(combo->GetText(), L"");
  EXPECT_EQ(combo->SetComboSelection(0), 0);
  EXPECT_EQ(combo->SetComboSelection(-1), kComboError);
  EXPECT_EQ(combo->ComboSelection(), kComboError);
}

// An insertion in a sorted combo shifts the items behind it, so an index is good only until the
// next AddComboItem. The returned index is where the new item landed, not the number of items
// added so far.
TEST_F(HeadlessWindowTest, SortedComboKeepsOrderAndTheSelectedItem) {
  DialogTemplate tmpl;
  tmpl.controls = {
      {1, std::wstring(kComboBoxClass), L"", kCbsDropDownList | kCbsSort, 0, 0, 10, 10}};
  Window* dialog = backend_.CreateFromTemplate(tmpl, nullptr, 0, Rect{}, 1);
  Window* combo = dialog->Child(1);
  EXPECT_EQ(combo->AddComboItem(L"delta"), 0);
  // "Bravo" goes in front of "delta", so index 0 now means "Bravo"; the data and the selection set
  // next belong to it.
  EXPECT_EQ(combo->AddComboItem(L"Bravo"), 0);
  ASSERT_TRUE(combo->SetComboItemData(0, 2));
  EXPECT_EQ(combo->SetComboSelection(0), 0);
  // Ordering by character code would put the capital B before the small a and return 1 here.
  // Ignoring case puts "alpha" first and moves the selected "Bravo" from 0 to 1.
  EXPECT_EQ(combo->AddComboItem(L"alpha"), 0);  // case-insensitive order
  EXPECT_EQ(combo->AddComboItem(L"charlie"), 2);
  EXPECT_EQ(combo->AddComboItem(L"echo"), 4);
  std::vector<std::wstring> items;
  for (int32_t i = 0; i < combo->ComboItemCount(); ++i) items.push_back(combo->ComboItemText(i));
  EXPECT_EQ(items, (std::vector<std::wstring>{L"alpha", L"Bravo", L"charlie", L"delta", L"echo"}));
  // The data moved with its item, and the selection still names "Bravo".
  EXPECT_EQ(combo->ComboItemData(1), 2);
  EXPECT_EQ(combo->ComboSelection(), 1);
  EXPECT_EQ(combo->GetText(), L"Bravo");
}

// Each operation has its own failure value: kComboError, false, a count of 0 or an empty text.
// None of them needs the caller to check the class first.
TEST_F(HeadlessWindowTest, NonComboWindowsFailEveryComboOperation) {
  Window* edit = MakeForm(MakeHost())->Child(1004);
  EXPECT_EQ(edit->AddComboItem(L"x"), kComboError);
  EXPECT_FALSE(edit->SetComboItemData(0, 1));
  EXPECT_EQ(edit->ComboItemCount(), 0);
  EXPECT_EQ(edit->ComboItemText(0), L"");
  EXPECT_EQ(edit->ComboItemData(0), kComboError);
  EXPECT_EQ(edit->SetComboSelection(0), kComboError);
  EXPECT_EQ(edit->ComboSelection(), kComboError);
}

TEST_F(HeadlessWindowTest, NamedFaultsRefuseCreationsAndComboItems) {
  // A template creation uses up one failure, not one per control: the host takes the first, the
  // form with its five controls the second, and the next MakeHost succeeds.
  backend_.FailNextCreations(2);
  EXPECT_EQ(MakeHost(), nullptr);
  EXPECT_EQ(backend_.CreateFromTemplate(SampleForm(), nullptr, 0, Rect{}, 1), nullptr);
  EXPECT_EQ(backend_.WindowCount(), 0u);  // nothing half made
  Window* host = MakeHost();
  ASSERT_NE(host, nullptr);

  backend_.SetComboCapacity(2);
  Window* combo = MakeForm(host)->Child(1003);
  EXPECT_EQ(combo->AddComboItem(L"a"), 0);
  EXPECT_EQ(combo->AddComboItem(L"b"), 1);
  EXPECT_EQ(combo->AddComboItem(L"c"), kComboError);
  EXPECT_EQ(combo->ComboItemCount(), 2);  // the items there stay
  // A negative capacity lifts the limit. The limit is read when an item is added, so the change
  // reaches a combo that already exists.
  backend_.SetComboCapacity(-1);
  EXPECT_EQ(combo->AddComboItem(L"c"), 2);
}

TEST_F(HeadlessWindowTest, WindowCountShowsWhatIsLeft) {
  Window* host = MakeHost();
  MakeForm(host);
  backend_.CreateFromTemplate(SampleForm(), host, 0, Rect{}, 3);  // owned dialog
  // One host, then a form and an owned dialog with five controls each. Destroying the host has to
  // take both groups, the owned one included.
  EXPECT_EQ(backend_.WindowCount(), 1u + 6u + 6u);
  backend_.DestroyWindow(host);
  EXPECT_EQ(backend_.WindowCount(), 0u);
}

TEST_F(HeadlessWindowTest, MoveSendsSizeOnlyWhenTheSizeChanges) {
  Window* form = MakeForm(MakeHost());
  std::vector<Received> log;
  form->SetHandler(Recorder(&log));
  // 310-10 = 300 and 220-20 = 200, so only the position differs and no kWmSize is sent.
  form->Move(Rect{10, 20, 310, 220}, true);  // same 300 x 200, other place
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(form->WindowRect(), (Rect{10, 20, 310, 220}));

  form->Move(Rect{10, 20, 650, 500}, false);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, kWmSize);
  EXPECT_EQ(log[0].wparam, 0u);
  // The new client size is packed as height in the high 16 bits and width in the low 16: 500-20 =
  // 480 and 650-10 = 640.
  EXPECT_EQ(log[0].lparam, (480 << 16) | 640);
  EXPECT_EQ(form->ClientRect(), (Rect{0, 0, 640, 480}));

  // The handler sees the new rectangle already.
  Rect seen;
  // A handler that lays out its controls reads ClientRect during kWmSize, so Move must store the
  // new rectangle before it sends the message.
  form->SetHandler([&](Window& window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmSize) seen = window.ClientRect();
    return intptr_t{0};
  });
  form->Move(Rect{0, 0, 1, 2}, true);
  EXPECT_EQ(seen, (Rect{0, 0, 1, 2}));
}

TEST_F(HeadlessWindowTest, SendFromTheOwnerRunsTheHandlerAtOnceAndReentrantly) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  std::vector<uint32_t> order;
  host->SetHandler([&](Window&, uint32_t message, uintptr_t wparam, intptr_t) {
    order.push_back(message);
    // The nested Send returns before this handler goes on, so the form's message and its answer 42
    // are logged while the host's own message is still being handled.
    if (message == kWmUser) order.push_back(static_cast<uint32_t>(form->Send(kWmUser + 1, 0, 0)));
    return static_cast<intptr_t>(wparam * 2);
  });
  form->SetHandler([&](Window&, uint32_t message, uintptr_t, intptr_t) {
    order.push_back(message);
    return intptr_t{42};
  });
  // This 42 is the host's own result, 21*2; the 42 in the order list is the form's answer.
  EXPECT_EQ(host->Send(kWmUser, 21, 0), 42);
  EXPECT_EQ(order, (std::vector<uint32_t>{kWmUser, kWmUser + 1, 42}));
  // Without a handler a message gets the default processing (0).
  EXPECT_EQ(form->Child(1005)->Send(kWmUser, 1, 1), 0);
}

TEST_F(HeadlessWindowTest, AHandlerMayReplaceItselfWhileItRuns) {
  Window* host = MakeHost();
  int second_calls = 0;
  std::string captured = "kept alive while running";
  // The string is captured by value, so it lives inside the stored handler. SetHandler replaces
  // that handler in the middle of the call, and Send must keep the running one alive until it
  // returns, or the size below would be read from a destroyed string.
  host->SetHandler([&, captured](Window& window, uint32_t, uintptr_t, intptr_t) {
    window.SetHandler([&](Window&, uint32_t, uintptr_t, intptr_t) {
      ++second_calls;
      return intptr_t{2};
    });
    // The capture of this (replaced) procedure is still there.
    return static_cast<intptr_t>(captured.size());
  });
  EXPECT_EQ(host->Send(kWmUser, 0, 0), static_cast<intptr_t>(captured.size()));
  EXPECT_EQ(host->Send(kWmUser, 0, 0), 2);
  EXPECT_EQ(second_calls, 1);
}

TEST_F(HeadlessWindowTest, DestroySendsDestroyParentFirstThenFrees) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  std::vector<Window*> destroyed;
  auto on_destroy = [&](Window& window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) destroyed.push_back(&window);
    return intptr_t{0};
  };
  form->SetHandler(on_destroy);
  for (int32_t id : {1001, 1002, 1003, 1004, 1005}) form->Child(id)->SetHandler(on_destroy);
  // The expected pointers are collected before the destruction, since the form can no longer be
  // asked for its children afterwards. The order is the form first, then its controls as the
  // template lists them.
  std::vector<Window*> expected = {form};
  for (int32_t id : {1001, 1002, 1003, 1004, 1005}) expected.push_back(form->Child(id));

  backend_.DestroyWindow(form);
  EXPECT_EQ(destroyed, expected);
  // The parent must drop the freed child from its list, or this lookup and the dump would reach
  // freed memory.
  EXPECT_EQ(host->Child(500), nullptr);
  EXPECT_EQ(backend_.Dump(*host), L"0 KqHostWindow \"Host\" enabled visible\n");
  backend_.DestroyWindow(nullptr);  // does nothing
}

TEST_F(HeadlessWindowTest, DestroyTakesOwnedDialogsFirst) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  // A dialog owned by the form (a child window) goes with it.
  Window* dialog = backend_.CreateFromTemplate(SampleForm(), form, 0, Rect{}, 77);
  std::vector<std::wstring> order;
  auto named = [&](std::wstring name) {
    return [&order, name](Window&, uint32_t message, uintptr_t, intptr_t) {
      if (message == kWmDestroy) order.push_back(name);
      return intptr_t{0};
    };
  };
  host->SetHandler(named(L"host"));
  form->SetHandler(named(L"form"));
  dialog->SetHandler(named(L"dialog"));
  dialog->Child(1002)->SetHandler(named(L"dialog check"));
  backend_.DestroyWindow(host);
  // The owned dialog goes completely, controls included, before the host hears its own kWmDestroy;
  // then the host's tree follows from the parent down.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"dialog", L"dialog check", L"host", L"form"}));
}

TEST_F(HeadlessWindowTest, AHandlerMayDeleteItsOwnerOnDestroy) {
  // A view object that lives as long as its window, as framework views do.
  struct View {
    explicit View(Window& window, int* deleted) : deleted_(deleted), text_(L"view state") {
      window.SetHandler([this](Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        if (message == kWmDestroy) {
          // The lambda is stored in the window, not in the view, so it can still return after the
          // delete, but it must not touch a member any more. A second kWmDestroy would delete the
          // view twice, so the back end has to send it just once.
          delete this;
          return intptr_t{0};
        }
        return w.DefaultProcessing(message, wparam, lparam);
      });
    }
    ~View() { ++*deleted_; }
    int* deleted_;
    std::wstring text_;
  };
  int deleted = 0;
  Window* host = MakeHost();
  new View(*MakeForm(host), &deleted);
  new View(*host, &deleted);
  backend_.DestroyWindow(host);
  EXPECT_EQ(deleted, 2);
}

TEST_F(HeadlessWindowTest, DestroyFromInsideDestroyIsHarmless) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  int destroys = 0;
  form->SetHandler([&](Window& window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) {
      ++destroys;
      // A window already being destroyed must be skipped here; otherwise its handler would run
      // again from inside itself without end.
      backend_.DestroyWindow(&window);             // already going
      backend_.DestroyWindow(window.Child(1002));  // a child that is going too
    }
    return intptr_t{0};
  });
  backend_.DestroyWindow(host);
  EXPECT_EQ(destroys, 1);
}

// The outer destruction of the form is still running when its handler destroys the host. The
// windows must stay valid until both calls have finished with them, and neither call may send
// kWmDestroy to a window that has already had it.
TEST_F(HeadlessWindowTest, AChildMayDestroyItsParentWhileItIsDestroyed) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  Window* other = MakeForm(host);  // a second child of the host
  std::vector<std::wstring> order;
  host->SetHandler([&](Window&, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) order.push_back(L"host");
    return intptr_t{0};
  });
  other->SetHandler([&](Window&, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) order.push_back(L"other");
    return intptr_t{0};
  });
  form->Child(1002)->SetHandler([&](Window&, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) order.push_back(L"form check");
    return intptr_t{0};
  });
  form->SetHandler([&](Window&, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmDestroy) {
      order.push_back(L"form");
      backend_.DestroyWindow(host);  // takes the rest along, the form's controls included
    }
    return intptr_t{0};
  });
  backend_.DestroyWindow(form);
  // Each window heard kWmDestroy once.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"form", L"host", L"other", L"form check"}));
  EXPECT_EQ(backend_.WindowCount(), 0u);
}

TEST_F(HeadlessWindowTest, CloseDestroysByDefault) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  std::vector<Received> log;
  form->SetHandler([&](Window& window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // The message is logged before the default processing, because kWmClose sends kWmDestroy from
    // inside it; logging afterwards would reverse the two.
    log.push_back({&window, message, wparam, lparam});
    return window.DefaultProcessing(message, wparam, lparam);
  });
  EXPECT_EQ(form->Send(kWmPaint, 0, 0), 0);
  EXPECT_NE(host->Child(500), nullptr);
  // The window is destroyed during this Send, which still has to return a result. After it, form
  // is stale, so the test asks the host instead.
  EXPECT_EQ(form->Send(kWmClose, 0, 0), 0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].message, kWmClose);
  EXPECT_EQ(log[2].message, kWmDestroy);
  EXPECT_EQ(host->Child(500), nullptr);
}

TEST_F(HeadlessWindowTest, FocusAndActiveFollowTheWindowsAndForgetDestroyedOnes) {
  Window* host = MakeHost();
  Window* form = MakeForm(host);
  EXPECT_EQ(backend_.Focus(), nullptr);
  EXPECT_EQ(backend_.Active(), nullptr);
  host->SetActive();
  form->Child(1004)->SetFocus();
  EXPECT_EQ(backend_.Active(), host);
  EXPECT_EQ(backend_.Focus(), form->Child(1004));
  // The focus was on a control inside the form, so destroying the form must clear it, while the
  // active window is the host and stays.
  backend_.DestroyWindow(form);
  EXPECT_EQ(backend_.Focus(), nullptr);
  EXPECT_EQ(backend_.Active(), host);
  backend_.DestroyWindow(host);
  EXPECT_EQ(backend_.Active(), nullptr);
}

TEST_F(HeadlessWindowTest, DumpListsControlsInIdOrderWithTheirState) {
  DialogTemplate tmpl = SampleForm();
  // Out of order on purpose, and a text that needs escapes.
  tmpl.controls.insert(tmpl.controls.begin(),
                       {1000, std::wstring(kStaticClass),
                        L"Line 1\r\nLine 2\nTab\there \"q\" \\ cr\r", 0, 0, 0, 1, 1});
  Window* form = backend_.CreateFromTemplate(tmpl, MakeHost(), kWsChild | kWsVisible, Rect{}, 500);
  form->Child(1002)->SetCheck(kChecked);
  Window* combo = form->Child(1003);
  combo->AddComboItem(L"Logo file");
  combo->AddComboItem(L"Printer");
  combo->SetComboItemData(1, 12);
  combo->SetComboSelection(0);
  form->Child(1004)->Enable(false);
  form->Child(1005)->Show(false);
  const std::wstring dump = backend_.Dump(*form);
  // Indentation starts at the dumped window, not at its host. The combo's title is its selected
  // text, and its items and selection follow one level deeper.
  EXPECT_EQ(dump,
            L"500 #32770 \"Backup\" enabled visible\n"
            L"  1000 Static \"Line 1\\nLine 2\\nTab\\there \\\"q\\\" \\\\ cr\\r\" enabled visible\n"
            L"  1001 Static \"Logo:\" enabled visible\n"
            L"  1002 Button \"Stored logo data\" enabled visible checked\n"
            L"  1003 ComboBox \"Logo file\" enabled visible\n"
            L"    [0] \"Logo file\" data=0\n"
            L"    [1] \"Printer\" data=12\n"
            L"    selected=0\n"
            L"  1004 Edit \"C:\\\\out\" disabled visible\n"
            L"  1005 Button \"Start\" enabled hidden\n");

  // The same form built another way: its controls created in the opposite
  // order, under another host window, its states set in another order. The
  // dump depends on the state alone.
  DialogTemplate reversed = tmpl;
  // Control 1005 is now created first and 1000 last, so an equal dump shows that the lines are
  // ordered by id and not by creation.
  std::reverse(reversed.controls.begin(), reversed.controls.end());
  Window* twin =
      backend_.CreateFromTemplate(reversed, MakeHost(), kWsChild | kWsVisible, Rect{}, 500);
  twin->Child(1005)->Show(false);
  twin->Child(1004)->Enable(false);
  Window* twin_combo = twin->Child(1003);
  twin_combo->AddComboItem(L"Logo file");
  twin_combo->AddComboItem(L"Printer");
  // The selection is set before the data here and after it in the first form; neither call may
  // disturb what the other stored.
  twin_combo->SetComboSelection(0);
  twin_combo->SetComboItemData(1, 12);
  twin->Child(1002)->SetCheck(kChecked);
  EXPECT_EQ(backend_.Dump(*twin), dump);
}

}  // namespace
}  // namespace kq::platform::ui
