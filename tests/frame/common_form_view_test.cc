// The common form view: its window, message boxes, reconnection timing and
// reconnection, plug-in data access and language loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/common_form_view.h"
#include "frame/form_view_ctrl.h"
#include "host/data_store.h"
#include "hostapi/host_record.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/ui/headless.h"
#include "tests/fixtures/scripted_port.h"
#include "tests/frame/frame_test_support.h"

namespace kq::frame {
namespace {

using kq::testing::kCaption;
using kq::testing::kClosingNotice;
using kq::testing::kEnglishNotice;
using kq::testing::ScriptedPort;
using kq::testing::TestHost;
using kq::testing::TestRecord;
using kq::testing::WriteLanguageFile;
using platform::ui::BoxRecord;
using platform::ui::Rect;
using platform::ui::Window;

// The sections carry the suffix _MSG, which callers leave off: LoadSection(L"SECOND") reads
// [SECOND_MSG]. MSG_5 is then looked up as number 5 in the manager's m_mapMessage.
constexpr char kEnglishFile[] =
    "[KQ_UTILITY_APP_MSG]\n"
    "MSG_5=Printer cannot be reached.\n"
    "[KQUSTGSAV_RST_DLL_MSG]\n"
    "MSG_0=english view text\n"
    "[SECOND_MSG]\n"
    "MSG_1=second section text\n";
// Holds the view section alone, with another text for the same number 0, so a lookup of that text
// tells which of the two language files was loaded.
constexpr char kJapaneseFile[] =
    "[KQUSTGSAV_RST_DLL_MSG]\n"
    "MSG_0=japanese view text\n";

// Wires a controller and a view by hand, without CFormViewCtrl::Initialize: the controller gets
// the host's windows and record, the view gets the controller. view_ has no window until a test
// creates one, and the language folder starts empty, so each language test writes the files it
// needs.
class CommonFormViewTest : public ::testing::Test {
 protected:
  CommonFormViewTest() {
    ctrl_.m_pHostWnd = host_.window;
    ctrl_.m_pParentWnd = host_.parent;
    ctrl_.m_pHostRecord = record_.record.get();
    view_.m_pCtrl = &ctrl_;
    record_.SetLanguageFolder(lang_.path());
    record_.record->pPort = port_.port();
    record_.record->pDataStore = store_.store();
  }

  hostapi::HostRecord& record() { return *record_.record; }
  std::vector<BoxRecord> Boxes() const { return backend_.Boxes(); }
  // Delivers what was posted to the host, then counts its kWmClose.
  size_t CloseRequests() {
    // A posted message lies in the queue until it is dispatched, so counting without this step
    // would miss a close just requested. The count runs from the start of the test: a second call
    // without a new request gives the same number.
    backend_.DispatchPending();
    return host_.Count(platform::ui::kWmClose);
  }
  void CreateViewWindow(const Rect& rect = Rect{0, 0, 200, 100}) {
    ASSERT_TRUE(view_.Create(platform::ui::kWsChild, rect, host_.parent, 9));
  }

  // The order of the members matters. The backend and the clock are put in use before anything
  // that opens windows or waits, and record_ comes before host_, which is given its lock.
  // Destruction runs the other way, so view_ and ctrl_ go while the record, the port and the
  // backend still exist.
  platform::ui::HeadlessBackend backend_;
  platform::ui::ScopedBackend use_backend_{backend_};
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  platform::TempDir lang_;
  TestRecord record_;
  TestHost host_{backend_, &record_.lock};
  ScriptedPort port_;
  host::MemoryDataStore store_;
  CFormViewCtrl ctrl_;
  CSingleFormView view_;
};

// ---- window ---------------------------------------------------------------

TEST_F(CommonFormViewTest, CreateMakesAChildOfTheTemplateAndRoutesCommands) {
  // Records the decoded commands instead of handling them, which shows how the view splits a raw
  // message into the arguments of OnCommand.
  struct CommandView : CSingleFormView {
    void OnCommand(int32_t id, uint32_t code) override { seen.push_back({id, code}); }
    std::vector<std::pair<int32_t, uint32_t>> seen;
  } view;
  ASSERT_TRUE(view.Create(platform::ui::kWsChild, Rect{0, 0, 300, 200}, host_.parent, 9));
  Window* window = view.GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Parent(), host_.parent);
  EXPECT_EQ(window->Id(), 9);
  EXPECT_EQ(host_.parent->Child(9), window);
  // A view holds one window at a time; a second Create is refused rather than replacing the first.
  EXPECT_FALSE(view.Create(platform::ui::kWsChild, Rect{}, host_.parent, 9));  // has one

  // The low 16 bits of the parameter are the control's id and the next 16 its notification code:
  // (1 << 16) | 5004 arrives as id 5004, code 1, and a plain 11024 as id 11024, code 0.
  window->Send(platform::ui::kWmCommand, (1u << 16) | 5004u, 0);
  window->Send(platform::ui::kWmCommand, 11024u, 0);
  EXPECT_EQ(view.seen,
            (std::vector<std::pair<int32_t, uint32_t>>{{5004, 1u}, {11024, 0u}}));
}

// A shown view that is smaller than the parent in either direction is stretched over the whole
// client area; one at least as large keeps its size but is put at the origin. Moving to {10, 20,
// 710, 520} asks for 700 x 500, which exceeds 640 x 480, so the result is {0, 0, 700, 500}.
TEST_F(CommonFormViewTest, SizeFitsAShownViewToItsParent) {
  struct Case {
    const char* name;
    bool shown;
    Rect move_to;
    Rect expected;
  };
  // The parent's client area is 640 x 480.
  const Case cases[] = {
      {"smaller, shown: fills the parent", true, Rect{5, 5, 105, 55}, Rect{0, 0, 640, 480}},
      {"narrower only: fills the parent", true, Rect{0, 0, 600, 480}, Rect{0, 0, 640, 480}},
      {"larger, shown: keeps its size at the origin", true, Rect{10, 20, 710, 520},
       Rect{0, 0, 700, 500}},
      {"hidden: left where it was moved", false, Rect{5, 5, 105, 55}, Rect{5, 5, 105, 55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view for each case: its destructor removes the window, so id 9 is free under the
    // parent again for the next one.
    CSingleFormView view;
    ASSERT_TRUE(view.Create(platform::ui::kWsChild, Rect{0, 0, 320, 240}, host_.parent, 9));
    // Visibility has to be set before the move, because the move is what triggers the fitting and
    // a hidden view is left alone.
    view.GetWindow()->Show(c.shown);
    view.GetWindow()->Move(c.move_to, true);
    EXPECT_EQ(view.GetWindow()->WindowRect(), c.expected);
  }
}

TEST_F(CommonFormViewTest, DestroyedWindowDeletesAViewThatOwnsItself) {
  // Sanitizers report a view deleted twice or not at all.
  auto* view = new CSingleFormView;
  view->m_pCtrl = &ctrl_;
  // From here the window's destruction deletes the view, so the test has no delete of its own and
  // must not use the pointer after DestroyWindow.
  view->m_bAutoDelete = 1;
  ctrl_.m_arrViews.push_back(view);
  // Makes the view the active one, so that GetActiveView reads the very slot that the destruction
  // has to clear.
  ctrl_.m_nActiveView = 0;
  ASSERT_EQ(ctrl_.GetActiveView(), view);
  ASSERT_TRUE(view->Create(platform::ui::kWsChild, Rect{0, 0, 10, 10}, host_.parent, 9));
  backend_.DestroyWindow(view->GetWindow());
  // The slot is set to null and not erased, so the positions of other views, and m_nActiveView
  // with them, keep their meaning. Code that walks m_arrViews must expect null entries.
  ASSERT_EQ(ctrl_.m_arrViews.size(), 1u);
  EXPECT_EQ(ctrl_.m_arrViews[0], nullptr);
  EXPECT_EQ(ctrl_.GetActiveView(), nullptr);
}

// A window's controls are destroyed after it and may still tell it so, as
// a real combo box or edit losing the focus sends a command: that command
// must not reach a view that its window's destruction deleted.
TEST_F(CommonFormViewTest, ControlsDestroyedAfterTheViewDoNotReachIt) {
  // Kept outside the view, since it is read after the view has been deleted.
  struct State {
    bool deleted = false;
    int commands_after_deletion = 0;
  } state;
  struct NotifiedView : CSingleFormView {
    explicit NotifiedView(State* s) : state(s) {}
    ~NotifiedView() override { state->deleted = true; }
    // Adds a combo box to the base template, so that Create makes it as a real child of the form
    // and it is destroyed along with the form.
    platform::ui::DialogTemplate FormTemplate() const override {
      platform::ui::DialogTemplate t = CSingleFormView::FormTemplate();
      t.controls.push_back({11024, std::wstring(platform::ui::kComboBoxClass), L"",
                            platform::ui::kCbsDropDownList, 0, 0, 90, 30});
      return t;
    }
    void OnCommand(int32_t, uint32_t) override {
      // The destructor sets the flag, so commands that arrive while the view is still alive are
      // not counted.
      if (state->deleted) ++state->commands_after_deletion;
    }
    State* state;
  };
  auto* view = new NotifiedView(&state);
  view->m_bAutoDelete = 1;
  ASSERT_TRUE(view->Create(platform::ui::kWsChild, Rect{0, 0, 10, 10}, host_.parent, 9));
  Window* form = view->GetWindow();
  Window* combo = form->Child(11024);
  ASSERT_NE(combo, nullptr);
  // Replaces the combo's handler so that it sends its form a last command, code 4 from id 11024,
  // at the moment it is itself destroyed. By then the form has already handled its own
  // destruction.
  combo->SetHandler([form](Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == platform::ui::kWmDestroy) {
      form->Send(platform::ui::kWmCommand, (4u << 16) | 11024u, 0);  // CBN_KILLFOCUS
    }
    return w.DefaultProcessing(message, wparam, lparam);
  });
  backend_.DestroyWindow(form);
  EXPECT_TRUE(state.deleted);
  EXPECT_EQ(state.commands_after_deletion, 0);
}

TEST_F(CommonFormViewTest, DeletedViewTakesItsWindowAlong) {
  auto* view = new CSingleFormView;
  ASSERT_TRUE(view->Create(platform::ui::kWsChild, Rect{0, 0, 10, 10}, host_.parent, 9));
  ASSERT_NE(host_.parent->Child(9), nullptr);
  // m_bAutoDelete is not set, so the test owns the view. This is the opposite direction to the
  // tests above: the view goes first and has to destroy its window, or the parent would keep a
  // child without a view.
  delete view;
  EXPECT_EQ(host_.parent->Child(9), nullptr);
}

TEST_F(CommonFormViewTest, RequestHostClosePostsCloseToTheHost) {
  view_.RequestHostClose();
  EXPECT_EQ(CloseRequests(), 1u);
  // Without a controller there is no way to the host window, so the request is dropped silently.
  // The count stays at the 1 left by the first request.
  CSingleFormView orphan;  // no controller: nothing to close
  orphan.RequestHostClose();
  EXPECT_EQ(CloseRequests(), 1u);
}

// ---- message boxes --------------------------------------------------------

TEST_F(CommonFormViewTest, MessageBoxesUseTheCaptionTheirTypeAndDefaultTexts) {
  using Show = std::function<int32_t(Window*, const wchar_t*)>;
  // One row for each box function. The answer differs between rows where the buttons allow it, so
  // a function that returned a fixed value instead of the user's choice would be noticed.
  struct Case {
    const char* name;
    Show show;
    uint32_t type;
    std::wstring default_text;
    int32_t answer;
  };
  const std::wstring save = L"Do you want to save your changes to the settings to the printer?";
  const Case cases[] = {
      {"info", [&](Window* o, const wchar_t* t) { return view_.ShowInfoBox(o, t); },
       platform::ui::kMbOk | platform::ui::kMbIconInformation,
       L"Settings were changed successfully.", platform::ui::kIdOk},
      {"warning", [&](Window* o, const wchar_t* t) { return view_.ShowWarningBox(o, t); },
       platform::ui::kMbOk | platform::ui::kMbIconWarning, L"Failed to change settings.",
       platform::ui::kIdOk},
      {"yes/no/cancel",
       [&](Window* o, const wchar_t* t) { return view_.AskSaveYesNoCancel(o, t); },
       platform::ui::kMbYesNoCancel | platform::ui::kMbIconQuestion, save,
       platform::ui::kIdCancel},
      {"yes/no", [&](Window* o, const wchar_t* t) { return view_.AskSaveYesNo(o, t); },
       platform::ui::kMbYesNo | platform::ui::kMbIconQuestion, save, platform::ui::kIdYes},
  };
  // Each function is called twice: with a null text, which selects the default text, and with a
  // text of its own and no owner, which must be passed on unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend keeps the boxes of the earlier rows, so this row's two are found at before and
    // before + 1.
    const size_t before = Boxes().size();
    // The answer must be queued first, because the call shows the box and returns its answer in
    // one go.
    backend_.QueueBoxAnswer(c.answer);
    EXPECT_EQ(c.show(host_.parent, nullptr), c.answer);
    backend_.QueueBoxAnswer(c.answer);
    EXPECT_EQ(c.show(nullptr, L"own text"), c.answer);
    const std::vector<BoxRecord> boxes = Boxes();
    ASSERT_EQ(boxes.size(), before + 2);
    EXPECT_EQ(boxes[before].caption, kCaption);
    EXPECT_EQ(boxes[before].text, c.default_text);
    EXPECT_EQ(boxes[before].type, c.type);
    EXPECT_EQ(boxes[before].owner, host_.parent);
    EXPECT_FALSE(boxes[before].defaulted);
    EXPECT_EQ(boxes[before + 1].text, L"own text");
    EXPECT_EQ(boxes[before + 1].owner, nullptr);
  }
}

TEST_F(CommonFormViewTest, WarningIfTextShowsNothingWithoutAText) {
  // With a null text the result is kIdCancel although no box was shown, so a caller cannot take
  // kIdCancel here as the user's choice.
  EXPECT_EQ(view_.ShowWarningIfText(host_.parent, nullptr), platform::ui::kIdCancel);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(view_.ShowWarningIfText(host_.parent, L"careful"), platform::ui::kIdOk);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, L"careful");
  EXPECT_EQ(Boxes()[0].type, platform::ui::kMbOk | platform::ui::kMbIconWarning);
}

// ---- reconnection timing --------------------------------------------------

TEST_F(CommonFormViewTest, ReconnectTimingWaitsLongerForSlowNetworkInterfaces) {
  struct Case {
    int32_t kind;
    std::wstring description;
    int32_t initial_wait;
  };
  // The long wait needs both an interface kind of 4 and a matching description. The match finds
  // "Wi-Fi" inside a longer name and heeds case, so "wi-fi" gets the short wait; kind 1 gets it
  // even with "Wi-Fi".
  const Case cases[] = {
      {4, L"Wi-Fi", 15000},
      {4, L"KQ-v42 Wi-Fi adapter (2.4 GHz)", 15000},
      {4, L"RZ-N100", 15000},
      {4, L"Ethernet", 1000},
      {4, L"wi-fi", 1000},
      {4, L"", 1000},
      {1, L"Wi-Fi", 1000},
      {3, L"RZ-N", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.description) + " kind " + std::to_string(c.kind));
    record().nInterfaceKind = c.kind;
    platform::CopyToField(record().szInterfaceDescription, hostapi::kTextChars, c.description);
    // Starts from values that are never a valid answer, so a field that was left unset would show.
    ReconnectTiming timing{-1, -1, -1};
    EXPECT_EQ(view_.GetReconnectTiming(&timing), 1);
    EXPECT_EQ(timing.nInitialWaitMs, c.initial_wait);
    // The tries and the interval are the same for every interface. A caller that waits one
    // interval per try spends up to 15000 + 30 * 1000 = 45000 ms on a slow interface and 31000 ms
    // on others.
    EXPECT_EQ(timing.nTries, 30);
    EXPECT_EQ(timing.nIntervalMs, 1000);
  }
  EXPECT_EQ(view_.GetReconnectTiming(nullptr), 0);
}

// ---- plug-in data ---------------------------------------------------------

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Neighbouring bytes differ, and the sequence 1, 8, 15, ... takes 256 steps to repeat because 7
  // and 256 share no factor. A copy that starts at a wrong offset is therefore noticed.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(CommonFormViewTest, ReadsCopyTheSmallerOfItemSizeAndCapacity) {
  const std::vector<uint8_t> item = Pattern(992);
  store_.Put(0x10001, item);
  // The plug-in's own data is an ordinary item of the same store, filed under the controller's
  // plug-in id; ReadOwnPluginData looks it up there.
  store_.Put(ctrl_.m_nPluginId, Pattern(40));
  struct Case {
    uint32_t capacity;
    size_t copied;
  };
  // The number of bytes copied is the smaller of the two sizes: 100 of 992 for a capacity of 100,
  // and 992 for a capacity of 2000.
  for (const Case& c : {Case{100, 100}, Case{2000, 992}, Case{992, 992}, Case{0, 0}}) {
    SCOPED_TRACE(c.capacity);
    // Larger than the largest capacity, so there is a filler byte to check behind the copied part
    // in each case.
    std::vector<uint8_t> buffer(2100, 0xEE);
    // The result is 0 for a shortened copy and for a capacity of 0 as well, so it does not tell
    // the caller how many bytes arrived.
    EXPECT_EQ(view_.ReadPluginDataOf(0x10001, buffer.data(), c.capacity), 0);
    EXPECT_TRUE(std::equal(item.begin(), item.begin() + static_cast<long>(c.copied),
                           buffer.begin()));
    EXPECT_EQ(buffer[c.copied], 0xEE);
  }
  std::vector<uint8_t> own(64, 0);
  EXPECT_EQ(view_.ReadOwnPluginData(own.data(), 64), 0);
  EXPECT_EQ(std::vector<uint8_t>(own.begin(), own.begin() + 40), Pattern(40));

  uint8_t buffer[8];
  // An unknown key and a null buffer both give -1, unlike a buffer that is merely too small.
  EXPECT_EQ(view_.ReadPluginDataOf(0x777, buffer, sizeof buffer), -1);
  EXPECT_EQ(view_.ReadPluginDataOf(0x10001, nullptr, 10), -1);
}

TEST_F(CommonFormViewTest, WritesStoreTheSizeInTheHeaderAndReplaceTheItem) {
  // The old item is much longer than the new one. The comparison at the end would fail if any of
  // the 500 bytes were left behind the 48 new ones.
  store_.Put(ctrl_.m_nPluginId, Pattern(500));
  std::vector<uint8_t> data(48, 0);
  PluginDataHeader header;
  ctrl_.GetDataHeader(&header);
  std::memcpy(data.data(), &header, sizeof header);
  // Lies behind the 32 bytes that the header tests compare, so it stands for the plug-in's own
  // content, which has to be stored unchanged.
  data[40] = 0xAB;
  EXPECT_EQ(view_.WriteOwnPluginData(data.data(), 48), 0);
  int32_t size_field = 0;
  // The write puts the size into the caller's own buffer, at bytes 12 to 15, before storing it.
  // That is why the buffer can be compared with the stored item as it is, and why the data cannot
  // be constant.
  std::memcpy(&size_field, data.data() + 12, 4);
  EXPECT_EQ(size_field, 48);
  EXPECT_EQ(store_.Get(ctrl_.m_nPluginId), data);

  // Writing replaces an item that exists; it does not create one for a new key.
  EXPECT_EQ(view_.WritePluginDataOf(0x777, data.data(), 48), -1);
}

TEST_F(CommonFormViewTest, UnusableItemsAndDataAreRefused) {
  // A store with a null entry, an item without a stream, and one real item.
  hostapi::DataItem no_stream{};
  no_stream.nKey = 2;
  no_stream.nSize = 50;
  // The null entry stands first, so the search has to step over it to reach key 2.
  hostapi::DataItem* items[] = {nullptr, &no_stream};
  hostapi::DataStore store{};
  store.ppItems = items;
  store.nCount = 2;
  record().pDataStore = &store;
  std::vector<uint8_t> data(32, 0x11);
  // An item without a stream answers 0 although nothing is stored, and the caller's buffer does
  // not get its size field either. A result of 0 is thus no proof that data was written.
  EXPECT_EQ(view_.WritePluginDataOf(2, data.data(), 32), 0);
  EXPECT_EQ(no_stream.nSize, 50);  // nothing written
  EXPECT_EQ(data, std::vector<uint8_t>(32, 0x11));
  // Reading such an item also answers 0 and leaves the buffer as it was, so the caller keeps
  // whatever it held before.
  EXPECT_EQ(view_.ReadPluginDataOf(2, data.data(), 32), 0);
  EXPECT_EQ(data, std::vector<uint8_t>(32, 0x11));

  record().pDataStore = store_.store();
  store_.Put(3, Pattern(20));
  // Data too short to hold the header's size field, or none at all.
  uint8_t small[8] = {};
  // The size field ends at byte 16, so 8 bytes cannot hold it. The item exists, which means that
  // the refusal comes from the data and not from the key.
  EXPECT_EQ(view_.WritePluginDataOf(3, small, 8), -1);
  EXPECT_EQ(view_.WritePluginDataOf(3, nullptr, 32), -1);
  EXPECT_EQ(view_.WritePluginDataOf(3, data.data(), -5), -1);
  EXPECT_EQ(store_.Get(3), Pattern(20));

  CSingleFormView orphan;
  // The plug-in id and the record are both reached through the controller, so without one there is
  // nothing to look up.
  EXPECT_EQ(orphan.ReadOwnPluginData(data.data(), 32), -1);
  EXPECT_EQ(orphan.WriteOwnPluginData(data.data(), 32), -1);
}

// ---- printer reconnection -------------------------------------------------

TEST_F(CommonFormViewTest, ReconnectReopensThePort) {
  int opens = 0;
  // The hook runs before the port decides how the open ends. With ++opens < 3 the first and second
  // open fail and the third succeeds.
  port_.on_call = [&](const std::string& op) {
    if (op == "Open") port_.fail_open = ++opens < 3;
  };
  EXPECT_EQ(view_.ReconnectPort(), 0);
  // The port is closed and selected again once, then only the open is repeated. The status is
  // asked after the open that succeeded.
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"Close", "SelectPort", "CheckPort", "Open",
                                                   "Open", "Open", "CheckStatus"}));
  EXPECT_EQ(port_.last_open_mode, 0);
  // One wait of 500 ms follows each failed open and none follows the successful one. The manual
  // clock records the waits, so the test takes no real time.
  EXPECT_EQ(clock_.Waits(), (std::vector<uint32_t>{500, 500}));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CommonFormViewTest, ReconnectRefusals) {
  // The expected calls show where the sequence breaks off: the step that fails is the last one in
  // the list, and none of these failures is retried.
  struct Case {
    const char* name;
    std::function<void(ScriptedPort&)> set_up;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"port not ready", [](ScriptedPort& p) { p.port()->nReady = 0; }, {"Close"}},
      {"select fails", [](ScriptedPort& p) { p.fail_select = true; }, {"Close", "SelectPort"}},
      {"check port fails", [](ScriptedPort& p) { p.fail_check_port = true; },
       {"Close", "SelectPort", "CheckPort"}},
      {"status fails", [](ScriptedPort& p) { p.fail_check_status = true; },
       {"Close", "SelectPort", "CheckPort", "Open", "CheckStatus"}},
      {"not ready after the open",
       [](ScriptedPort& p) {
         // Here the open itself succeeds but leaves the port not ready. The missing CheckStatus
         // shows that readiness is looked at a second time after the open, not just before
         // SelectPort.
         p.on_call = [&p](const std::string& op) {
           if (op == "Open") p.port()->nReady = 0;
         };
       },
       {"Close", "SelectPort", "CheckPort", "Open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    c.set_up(port);
    record().pPort = port.port();
    EXPECT_EQ(view_.ReconnectPort(), kReconnectRefused);
    EXPECT_EQ(port.calls, c.calls);
  }
  record().pPort = nullptr;
  EXPECT_EQ(view_.ReconnectPort(), kReconnectRefused);
  // Refusals are silent and immediate. A message box and waits belong to a printer that cannot be
  // opened, which has a result of its own.
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(clock_.Waits().empty());

  CSingleFormView orphan;
  // A view without a controller has a code different from a missing port, so callers can tell the
  // two apart.
  EXPECT_EQ(orphan.ReconnectPort(), kReconnectNoController);
}

TEST_F(CommonFormViewTest, UnreachablePrinterIsToldOnceAfterTenWaits) {
  struct Case {
    const char* name;
    const char* file;  // 0409.DAT, or none
    std::wstring text;
  };
  const Case cases[] = {
      {"language text", kEnglishFile, L"Printer cannot be reached."},
      {"no language text: an empty box", nullptr, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so the file of the first case cannot supply a text to the
    // second.
    platform::TempDir folder;
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteLanguageFile(folder.path(), L"0409.DAT", c.file));
    }
    record_.SetLanguageFolder(folder.path());
    CSingleFormView view;
    view.m_pCtrl = &ctrl_;
    ASSERT_TRUE(view.Create(platform::ui::kWsChild, Rect{0, 0, 10, 10}, host_.parent, 9));
    // Loads the texts that ReconnectPort shows later. Without a language file this step puts up a
    // box of its own, so the boxes are counted after it.
    view.OnInitialUpdate();
    const size_t boxes_before = Boxes().size();
    // Drops the waits of the case before; otherwise the second case would see twenty.
    clock_.ClearWaits();
    ScriptedPort port;
    port.fail_open = true;
    record().pPort = port.port();

    EXPECT_EQ(view.ReconnectPort(), kReconnectUnreachable);
    EXPECT_EQ(port.open_calls, 10);
    // Each of the ten failed opens is followed by a wait, the last one included: 10 * 500 = 5000
    // ms pass before the user is told.
    EXPECT_EQ(clock_.Waits(), std::vector<uint32_t>(10, 500));
    EXPECT_EQ(clock_.TotalSlept(), 5000u);
    const std::vector<BoxRecord> boxes = Boxes();
    ASSERT_EQ(boxes.size(), boxes_before + 1);
    // The text is message 5 of the application section. When it was not loaded the box still
    // appears, with an empty text.
    EXPECT_EQ(boxes.back().text, c.text);
    EXPECT_EQ(boxes.back().caption, kCaption);
    EXPECT_EQ(boxes.back().type, platform::ui::kMbOk | platform::ui::kMbIconWarning);
    EXPECT_EQ(boxes.back().owner, host_.parent);
  }
}

// ---- language loading -----------------------------------------------------

TEST_F(CommonFormViewTest, InitialUpdateLoadsBothSections) {
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0409.DAT", kEnglishFile));
  view_.OnInitialUpdate();
  std::wstring text;
  // The two managers read different sections of the same file: m_langApp the application's
  // messages, m_langView those of this module. GetText answers 0 when it finds the number.
  EXPECT_EQ(view_.m_langApp.GetText(view_.m_langApp.m_mapMessage, 5, &text), 0);
  EXPECT_EQ(text, L"Printer cannot be reached.");
  EXPECT_EQ(view_.m_langView.GetText(view_.m_langView.m_mapMessage, 0, &text), 0);
  EXPECT_EQ(text, L"english view text");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(CloseRequests(), 0u);
}

TEST_F(CommonFormViewTest, MissingLanguageFilesCloseTheHost) {
  // The folder is never created, so neither the host's language nor the English fallback can be
  // found.
  record_.SetLanguageFolder(lang_.Join(L"missing"));
  EXPECT_EQ(view_.LoadPluginLanguage(), -1);
  const std::vector<BoxRecord> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kClosingNotice);
  EXPECT_EQ(boxes[0].caption, kCaption);
  EXPECT_EQ(boxes[0].type, platform::ui::kMbOk | platform::ui::kMbIconWarning);
  EXPECT_EQ(boxes[0].owner, nullptr);
  // LoadPluginLanguage asks the host to close by itself. LoadLanguageSections shows the same
  // notice but leaves that request to its caller.
  EXPECT_EQ(CloseRequests(), 1u);
  EXPECT_EQ(view_.m_langView.m_bFileFound, 0);
  EXPECT_TRUE(view_.m_langView.m_mapMessage.empty());
  EXPECT_EQ(record().nLanguageId, 0x0409);
}

TEST_F(CommonFormViewTest, EnglishFallbackTellsOnceAndSwitchesTheHost) {
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0409.DAT", kEnglishFile));
  record().nLanguageId = 0x0411;
  // The record holds the language twice, as a number and as text. Both are set here, and the
  // fallback has to bring both back to English together.
  platform::CopyToField(record().szLanguageCode, hostapi::kTextChars, L"0411");
  // The result tells which file was used: 2 for the host's language, 1 for the English fallback,
  // -1 for none. The file name is the id in four hex digits, 0x0411 giving 0411.DAT.
  EXPECT_EQ(view_.LoadPluginLanguage(), 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, kEnglishNotice);
  EXPECT_EQ(Boxes()[0].owner, nullptr);
  EXPECT_EQ(record().nLanguageId, 0x0409);
  EXPECT_EQ(record_.LanguageCode(), L"0409");
  std::wstring text;
  EXPECT_EQ(view_.m_langView.GetText(view_.m_langView.m_mapMessage, 0, &text), 0);
  EXPECT_EQ(text, L"english view text");

  // Again with the host's language still without a file: no second notice,
  // but the host is switched again.
  record().nLanguageId = 0x0411;
  platform::CopyToField(record().szLanguageCode, hostapi::kTextChars, L"0411");
  EXPECT_EQ(view_.LoadPluginLanguage(), 1);
  // Still the box from the first load: the notice is shown once for this view, while the switch of
  // the record is repeated on each fallback.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(record().nLanguageId, 0x0409);
  EXPECT_EQ(record_.LanguageCode(), L"0409");
  EXPECT_EQ(CloseRequests(), 0u);
}

TEST_F(CommonFormViewTest, UsersLanguageLoadsSilently) {
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0409.DAT", kEnglishFile));
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0411.DAT", kJapaneseFile));
  record().nLanguageId = 0x0411;
  EXPECT_EQ(view_.LoadPluginLanguage(), 2);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(record().nLanguageId, 0x0411);
  std::wstring text;
  EXPECT_EQ(view_.m_langView.GetText(view_.m_langView.m_mapMessage, 0, &text), 0);
  // Both files have a message 0 in this section, so the text proves that the English file was not
  // preferred.
  EXPECT_EQ(text, L"japanese view text");
}

TEST_F(CommonFormViewTest, LoadLanguageSectionsLoadsEachManager) {
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0409.DAT", kEnglishFile));
  record().nLanguageId = 0x0411;  // falls back to English without a word
  lang::CLangResMgr first, second;
  // The list of managers ends with a null entry, while the names have no end mark and are matched
  // by position. There must be at least one name for each manager before the null.
  lang::CLangResMgr* managers[] = {&first, &second, nullptr};
  const wchar_t* names[] = {L"KQUSTGSAV_RST_DLL", L"SECOND"};
  EXPECT_EQ(LoadLanguageSections(&view_, managers, names), 0);
  std::wstring text;
  EXPECT_EQ(first.GetText(first.m_mapMessage, 0, &text), 0);
  EXPECT_EQ(text, L"english view text");
  EXPECT_EQ(second.GetText(second.m_mapMessage, 1, &text), 0);
  EXPECT_EQ(text, L"second section text");
  EXPECT_TRUE(Boxes().empty());
  // The fallback here neither tells the user nor switches the host's language; LoadPluginLanguage
  // does both.
  EXPECT_EQ(record().nLanguageId, 0x0411);
}

TEST_F(CommonFormViewTest, LoadLanguageSectionsStopsAtTheFirstMissingFile) {
  // The second manager holds texts from before; they stay.
  ASSERT_TRUE(WriteLanguageFile(lang_.path(), L"0409.DAT", kEnglishFile));
  lang::CLangResMgr first, second;
  // Wanted language and fallback are both 0x0409, and 2 reports that the wanted one was found.
  ASSERT_EQ(second.FindLanguageFile(lang_.path(), 0x0409, 0x0409), 2);
  ASSERT_EQ(second.LoadSection(L"SECOND"), 0);
  record_.SetLanguageFolder(lang_.Join(L"missing"));
  lang::CLangResMgr* managers[] = {&first, &second, nullptr};
  const wchar_t* names[] = {L"KQUSTGSAV_RST_DLL", L"SECOND"};
  EXPECT_EQ(LoadLanguageSections(&view_, managers, names), -1);
  // One notice for two managers: the loop ends at the first that finds no file, so the second is
  // neither searched nor emptied.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, kClosingNotice);
  EXPECT_EQ(CloseRequests(), 0u);  // the caller asks the host to close
  EXPECT_EQ(second.m_mapMessage.size(), 1u);

  lang::CLangResMgr* none[] = {nullptr};
  // An empty list and a null list count as failures too, but without a notice, as no file was
  // looked for.
  EXPECT_EQ(LoadLanguageSections(&view_, none, names), -1);
  EXPECT_EQ(LoadLanguageSections(&view_, nullptr, names), -1);
  EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
}  // namespace kq::frame
