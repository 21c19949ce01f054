// The view controllers and the application object, driven directly (the
// module's own copy is driven through its entry points in
// entry_points_test.cc): views and their windows, show/focus/leave, the
// image-engine handle and session, and what the entry points answer
// without a controller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/common_form_view.h"
#include "frame/form_view_ctrl.h"
#include "frame/plugin_entries.h"
#include "host/imgengine/imgengine.h"
#include "platform/library.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/ui/headless.h"
#include "tests/backup/engine_test_support.h"
#include "tests/fixtures/scripted_port.h"
#include "tests/frame/frame_test_support.h"

namespace kq::frame {
namespace {

using kq::testing::ScriptedPort;
using kq::testing::TestHost;
using kq::testing::TestRecord;
using platform::ui::Rect;
using platform::ui::Window;

// What the views made by the test factory do, and what happened to them.
struct ViewScript {
  // Goes to the constructor of CSingleFormView and ends up as the id of the view's window. It also
  // decides which prompt is shown on leaving.
  int32_t template_id = 9;
  int32_t unsaved = 0;
  // The controller takes just 1 as saved; the leave test uses 0 and 2 as failures.
  int32_t save_result = 1;
  int32_t read_result = 1;
  int initial_updates = 0;
  int shown = 0;
  int destroyed = 0;
  std::vector<std::string> saves;
};
// The factory is a plain function without arguments, so the script reaches it through this
// pointer. It must be set before Initialize makes the views, and the script must outlive them,
// since each view keeps a reference and counts its own destruction there.
ViewScript* g_script = nullptr;

class TestView : public CSingleFormView {
 public:
  explicit TestView(ViewScript& script) : CSingleFormView(script.template_id), script_(script) {}
  ~TestView() override { ++script_.destroyed; }
  void OnInitialUpdate() override {
    // The base version loads the language texts, so it still has to run; the override just adds
    // the count.
    CSingleFormView::OnInitialUpdate();
    ++script_.initial_updates;
  }
  void OnViewShown() override { ++script_.shown; }
  int32_t HasUnsavedChanges() override { return script_.unsaved; }
  int32_t SaveChanges() override {
    // Notes which of the two save functions was called, as the controller chooses between them by
    // the record's save mode.
    script_.saves.push_back("SaveChanges");
    return script_.save_result;
  }
  int32_t SaveChangesAlt() override {
    script_.saves.push_back("SaveChangesAlt");
    return script_.save_result;
  }
  int32_t ReadPrinterSettings() override { return script_.read_result; }

 private:
  ViewScript& script_;
};

CCommonFormView* MakeTestView() { return new TestView(*g_script); }

// The prompts for leaving a view with unsaved changes. Their numbers appear in the texts, so a
// shown box tells which message was picked.
constexpr char kCommonFile[] =
    "[PLUGIN_COMMON_MSG]\n"
    "MSG_0=prompt zero\n"
    "MSG_1=prompt one\n"
    "MSG_2=prompt two\n";

// Has the controller make TestViews and watches the engine's count of open handles and sessions.
// Each test starts with an English language file, a port in the record and script_ as the current
// script; the controllers are local to the tests and are gone before these members.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    g_script = &script_;
    SetViewFactory(&MakeTestView);
    record_.SetLanguageFolder(lang_.path());
    record_.record->pPort = port_.port();
    kq::testing::WriteLanguageFile(lang_.path(), L"0409.DAT", kCommonFile);
    engine_ = platform::Library::Load(platform::JoinPath(KQ_IMGENGINE_DIR, L"IMGENGINE.dll"));
    // A constructor cannot stop a test with an assertion, so a library that did not load leaves
    // open_count_ null and SetUp reports it.
    if (engine_ != nullptr) {
      open_count_ = engine_->Function<imgengine::OpenCountFn>("KqImageEngineOpenCount");
    }
  }
  ~ControllerTest() override {
    // The factory is global to the program. Left in place, it would make TestViews for a later
    // test with a script that no longer exists.
    SetViewFactory(nullptr);
    g_script = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so Handles and Sessions are not
  // called through a null pointer.
  void SetUp() override { ASSERT_NE(open_count_, nullptr) << "no stand-in image engine"; }

  int32_t Handles() const { return open_count_(imgengine::kCountHandles); }
  int32_t Sessions() const { return open_count_(imgengine::kCountSessions); }
  int32_t Initialize(CFormViewCtrl& ctrl) {
    return ctrl.Initialize(host_.window, host_.parent, record_.record.get());
  }

  kq::testing::ScopedLibraryPath library_path_{KQ_IMGENGINE_DIR};
  platform::ui::HeadlessBackend backend_;
  platform::ui::ScopedBackend use_backend_{backend_};
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  platform::TempDir lang_;
  TestRecord record_;
  TestHost host_{backend_, &record_.lock};
  ScriptedPort port_;
  ViewScript script_;
  // The fixture's own hold on the library, so the counts can still be read after a controller has
  // been destroyed.
  std::unique_ptr<platform::Library> engine_;
  imgengine::OpenCountFn* open_count_ = nullptr;
};

TEST_F(ControllerTest, DataHeadersCarryTagIdentityAndZeros) {
  CFormViewCtrl ctrl;
  ctrl.m_nPluginDataSize = 992;
  PluginDataHeader header;
  // Filled with ones so that a byte the function does not write would differ from the expected
  // zeros.
  std::memset(&header, 0xFF, sizeof header);
  ASSERT_EQ(ctrl.GetDataHeader(&header), &header);
  // The size stands at offset 12, low byte first: 992 is 0x3E0, hence E0 03 00 00. The bytes not
  // listed, up to 32, are zero and must be zero in the header too.
  uint8_t expected[32] = {'P', 'N', 'D', 0, 0x09, 0, 0x01, 0, 0, 0, 0x01, 0, 0xE0, 0x03, 0, 0};
  EXPECT_EQ(std::memcmp(&header, expected, sizeof expected), 0);

  std::memset(&header, 0xFF, sizeof header);
  ASSERT_EQ(ctrl.MakeDataHeader(&header, 7, -2, 1 << 20), &header);
  // The arguments follow the tag as 32-bit values, low byte first: 7 is 07 00 00 00, -2 is FE FF
  // FF FF, and 1 << 20 is 00 00 10 00.
  const uint8_t made[32] = {'P', 'N', 'D', 0, 7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0};
  EXPECT_EQ(std::memcmp(&header, made, sizeof made), 0);

  EXPECT_EQ(ctrl.GetDataHeader(nullptr), nullptr);
  EXPECT_EQ(ctrl.MakeDataHeader(nullptr, 1, 2, 3), nullptr);
}

TEST_F(ControllerTest, BaseOperationsAnswerTheirDefaults) {
  CFormViewCtrl base;
  EXPECT_EQ(base.SetDefaultData(12345), 1);
  // A value other than 0, to show that the base operation clears the output even though it has no
  // data to give.
  int32_t out = 77;
  EXPECT_EQ(base.GetDependData(3, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(base.GetDependData(3, nullptr), kFrameNullArgument);
  EXPECT_EQ(base.LoadEngine(), 0);
  // The base version must actively write 0, and the derived one 1; an untouched flag would still
  // be 5.
  base.m_bPrepared = 5;
  base.PrepareViews();
  EXPECT_EQ(base.m_bPrepared, 0);
  CSTGSAV_RSTViewCtrl derived;
  derived.PrepareViews();
  EXPECT_EQ(derived.m_bPrepared, 1);
  EXPECT_EQ(base.GetActiveView(), nullptr);
  // A controller that has no view gives the same answer as a missing controller.
  EXPECT_EQ(base.ChangeMenuState(kMenuShow), kFrameNoController);
  EXPECT_EQ(base.ReadPrinterSettings(), 1);
}

TEST_F(ControllerTest, InitializeMakesTheViewsHiddenChildrenOfTheParent) {
  script_.template_id = 12;
  CSTGSAV_RSTViewCtrl ctrl;
  ASSERT_EQ(Initialize(ctrl), 0);
  EXPECT_EQ(ctrl.m_bPrepared, 1);
  EXPECT_EQ(ctrl.m_bInitialized, 1);
  EXPECT_EQ(ctrl.m_pHostWnd, host_.window);
  EXPECT_EQ(ctrl.m_pParentWnd, host_.parent);
  ASSERT_EQ(ctrl.m_arrViews.size(), 1u);
  ASSERT_EQ(ctrl.m_nActiveView, 0);
  CCommonFormView* view = ctrl.GetActiveView();
  ASSERT_NE(dynamic_cast<TestView*>(view), nullptr);
  EXPECT_EQ(view->m_pCtrl, &ctrl);
  EXPECT_NE(ctrl.m_hEngine, nullptr);
  // The view talks through the controller's engine handle and does not open one of its own, which
  // is why a single handle is counted below.
  EXPECT_EQ(view->m_comm.m_hEngine, ctrl.m_hEngine);
  EXPECT_NE(ctrl.m_hEngineSession, nullptr);
  EXPECT_EQ(Handles(), 1);
  EXPECT_EQ(Sessions(), 1);

  Window* window = view->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Parent(), host_.parent);
  EXPECT_EQ(window->Id(), 12);
  EXPECT_EQ(window->WindowRect(), host_.parent->ClientRect());
  EXPECT_FALSE(window->IsVisible());
  // The view takes over the parent's style and adds the child bit. The visible bit is masked out
  // of the comparison, because the parent's may be set while the new view has to stay hidden.
  const uint32_t expected = host_.parent->Style() | platform::ui::kWsChild | 0x400u;
  EXPECT_EQ(window->Style() & ~platform::ui::kWsVisible, expected & ~platform::ui::kWsVisible);
  // The initial update waits for the first show, so making the views does not run it yet.
  EXPECT_EQ(script_.initial_updates, 0);

  std::wstring prompt;
  EXPECT_EQ(ctrl.m_langCommon.GetText(ctrl.m_langCommon.m_mapMessage, 2, &prompt), 0);
  EXPECT_EQ(prompt, L"prompt two");
}

TEST_F(ControllerTest, ParentThatIsAChildGivesTheViewsAChildStyle) {
  platform::ui::DialogTemplate area;
  area.id = 40;
  // A parent that is itself a child window, unlike the fixture's, so the style taken over from it
  // already has the child bit.
  Window* child_parent = backend_.CreateFromTemplate(
      area, host_.parent, platform::ui::kWsChild | platform::ui::kWsVisible, Rect{0, 0, 300, 200},
      40);
  ASSERT_NE(child_parent, nullptr);
  CSTGSAV_RSTViewCtrl ctrl;
  ASSERT_EQ(ctrl.Initialize(host_.window, child_parent, record_.record.get()), 0);
  Window* window = ctrl.GetActiveView()->GetWindow();
  ASSERT_NE(window, nullptr);
  // Child and popup exclude each other, so the test looks at both bits: the first must be set and
  // the second clear.
  EXPECT_EQ(window->Style() & (platform::ui::kWsChild | platform::ui::kWsPopup),
            platform::ui::kWsChild);
  EXPECT_EQ(window->Parent(), child_parent);
  EXPECT_EQ(ctrl.Finalize(), 0);
}

TEST_F(ControllerTest, SecondInitializeIsRefusedButKeepsTheNewRecord) {
  CSTGSAV_RSTViewCtrl ctrl;
  ASSERT_EQ(Initialize(ctrl), 0);
  TestRecord other;
  EXPECT_EQ(ctrl.Initialize(host_.window, host_.parent, other.record.get()),
            kFrameAlreadyInitialised);
  // The record is stored before the check that refuses the call. The pointer given with a refused
  // Initialize is therefore the one the controller uses from then on, and it must stay valid; the
  // views and the session remain those of the first call.
  EXPECT_EQ(ctrl.m_pHostRecord, other.record.get());
  EXPECT_EQ(ctrl.m_arrViews.size(), 1u);
  EXPECT_EQ(Sessions(), 1);
}

TEST_F(ControllerTest, ShowFocusAndLeave) {
  CSTGSAV_RSTViewCtrl ctrl;
  ASSERT_EQ(Initialize(ctrl), 0);
  Window* window = ctrl.GetActiveView()->GetWindow();
  ASSERT_NE(window, nullptr);

  // Focus does not show a view: before the first show it answers 0 and changes nothing.
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuFocus), 0);  // never shown
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuShow), 1);
  EXPECT_EQ(script_.initial_updates, 1);
  EXPECT_EQ(script_.shown, 1);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_TRUE(window->IsEnabled());
  EXPECT_EQ(backend_.Focus(), window);
  EXPECT_EQ(backend_.Active(), window);
  EXPECT_EQ(window->WindowRect(), host_.parent->ClientRect());

  // Takes the focus away first; otherwise the view would still have it from the show and the next
  // check would prove nothing.
  host_.parent->SetFocus();
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuFocus), 1);
  EXPECT_EQ(backend_.Focus(), window);

  // 0 means that the host may leave. With nothing unsaved the view is hidden and disabled without
  // a question.
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuLeave), 0);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_FALSE(window->IsEnabled());
  EXPECT_TRUE(backend_.Boxes().empty());

  // Shown again, after the host made its view area larger.
  host_.parent->Move(Rect{0, 0, 800, 600}, false);
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuShow), 1);
  // The initial update belongs to the first show, while OnViewShown runs on each one. Showing also
  // fits the window to the parent again, from the earlier size to 800 x 600.
  EXPECT_EQ(script_.initial_updates, 1);
  EXPECT_EQ(script_.shown, 2);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(window->WindowRect(), (Rect{0, 0, 800, 600}));

  for (const int32_t kind : {0, 4, -1}) EXPECT_EQ(ctrl.ChangeMenuState(kind), kFrameNoController);
}

TEST_F(ControllerTest, ViewWithoutAParentWindowRunsItsInitialUpdateOnce) {
  CSTGSAV_RSTViewCtrl ctrl;
  // A null parent does not make Initialize fail. The show then answers 0 instead of 1, but the
  // initial update still runs, and the second show must not run it again.
  ASSERT_EQ(ctrl.Initialize(host_.window, nullptr, record_.record.get()), 0);
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuShow), 0);
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuShow), 0);
  EXPECT_EQ(script_.initial_updates, 1);
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuFocus), 0);
  EXPECT_EQ(ctrl.Finalize(), 0);
  EXPECT_EQ(script_.destroyed, 1);
}

TEST_F(ControllerTest, LeaveAsksToSaveChanges) {
  struct Case {
    const char* name;
    int32_t save_mode;
    int32_t template_id;
    int32_t answer;
    int32_t save_result;
    int32_t result;
    std::wstring prompt;
    std::vector<std::string> saves;
  };
  // Save mode 4 gives prompt two and SaveChangesAlt whatever the template is. In mode 0 template 9
  // gives prompt zero and template 12 prompt one, both with SaveChanges. A failed save counts as a
  // cancel, so unsaved changes are not lost by leaving.
  const Case cases[] = {
      {"yes, saved", 0, 9, platform::ui::kIdYes, 1, 0, L"prompt zero", {"SaveChanges"}},
      {"yes, not saved", 0, 9, platform::ui::kIdYes, 0, kFrameCancelled, L"prompt zero",
       {"SaveChanges"}},
      {"alternative save", 4, 12, platform::ui::kIdYes, 1, 0, L"prompt two", {"SaveChangesAlt"}},
      {"alternative save fails", 4, 9, platform::ui::kIdYes, 2, kFrameCancelled, L"prompt two",
       {"SaveChangesAlt"}},
      {"no", 0, 12, platform::ui::kIdNo, 1, 0, L"prompt one", {}},
      {"cancel", 0, 9, platform::ui::kIdCancel, 1, kFrameCancelled, L"prompt zero", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewScript script;
    script.template_id = c.template_id;
    script.unsaved = 1;
    script.save_result = c.save_result;
    // The factory reads the pointer when Initialize makes the view, so it is set to this case's
    // script before that.
    g_script = &script;
    record_.record->nSaveMode = c.save_mode;
    CSTGSAV_RSTViewCtrl ctrl;
    ASSERT_EQ(Initialize(ctrl), 0);
    ASSERT_EQ(ctrl.ChangeMenuState(kMenuShow), 1);
    Window* window = ctrl.GetActiveView()->GetWindow();
    const size_t before = backend_.Boxes().size();
    backend_.QueueBoxAnswer(c.answer);

    EXPECT_EQ(ctrl.ChangeMenuState(kMenuLeave), c.result);
    const std::vector<platform::ui::BoxRecord> boxes = backend_.Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text, c.prompt);
    EXPECT_EQ(boxes.back().type, platform::ui::kMbYesNoCancel | platform::ui::kMbIconQuestion);
    EXPECT_EQ(boxes.back().owner, window);
    EXPECT_EQ(script.saves, c.saves);
    // When leaving is refused the view must stay on screen, so that the user can go on working
    // with the unsaved changes.
    EXPECT_EQ(window->IsVisible(), c.result != 0);
    // Deletes the view while this case's script, which its destructor updates, still exists.
    EXPECT_EQ(ctrl.Finalize(), 0);
  }
}

TEST_F(ControllerTest, LeavePromptWithoutALanguageTextIsEmpty) {
  // No language file: the look-up empties the English starting text, as it
  // does for every box of the module.
  platform::TempDir empty;
  // Has to come before Initialize, which loads the prompts from the folder.
  record_.SetLanguageFolder(empty.path());
  script_.unsaved = 1;
  CSTGSAV_RSTViewCtrl ctrl;
  ASSERT_EQ(Initialize(ctrl), 0);
  backend_.QueueBoxAnswer(platform::ui::kIdNo);
  // No means leaving without a save, so the answer is 0 just as after a successful save.
  EXPECT_EQ(ctrl.LeaveView(), 0);
  ASSERT_FALSE(backend_.Boxes().empty());
  EXPECT_EQ(backend_.Boxes().back().text, L"");
  EXPECT_EQ(backend_.Boxes().back().type, platform::ui::kMbYesNoCancel | platform::ui::kMbIconQuestion);
}

TEST_F(ControllerTest, ReadPrinterSettingsAnswersWithTheLastView) {
  CFormViewCtrl ctrl;
  EXPECT_EQ(ctrl.ReadPrinterSettings(), 1);
  ViewScript five, nine;
  five.read_result = 5;
  nine.read_result = 9;
  // Null entries are what destroyed windows leave behind. They are skipped, so the answer is that
  // of the last real view, 9, and not that of the last position.
  ctrl.m_arrViews = {new TestView(five), nullptr, new TestView(nine), nullptr};
  EXPECT_EQ(ctrl.ReadPrinterSettings(), 9);
  // Initialize was not called here, and Finalize refuses to work without this flag. It has to
  // delete the views now, because the two scripts they refer to are destroyed before the
  // controller.
  ctrl.m_bInitialized = 1;
  EXPECT_EQ(ctrl.Finalize(), 0);
  EXPECT_EQ(five.destroyed + nine.destroyed, 2);
  EXPECT_TRUE(ctrl.m_arrViews.empty());
}

TEST_F(ControllerTest, FinalizeReleasesTheHandleAndDestroysTheViews) {
  CSTGSAV_RSTViewCtrl ctrl;
  EXPECT_EQ(ctrl.Finalize(), kFrameNotInitialised);
  ASSERT_EQ(Initialize(ctrl), 0);
  ASSERT_EQ(ctrl.ChangeMenuState(kMenuShow), 1);
  EXPECT_EQ(ctrl.Finalize(), 0);
  EXPECT_EQ(Handles(), 0);
  EXPECT_EQ(ctrl.m_hEngine, nullptr);
  EXPECT_EQ(script_.destroyed, 1);
  EXPECT_TRUE(ctrl.m_arrViews.empty());
  EXPECT_EQ(ctrl.GetActiveView(), nullptr);
  EXPECT_EQ(host_.parent->Child(9), nullptr);
  EXPECT_EQ(ctrl.ChangeMenuState(kMenuShow), kFrameNoController);
  // Finalize does not clear the initialised flag: a controller serves one cycle, and a later
  // Initialize is refused. The same flag lets the second Finalize succeed with nothing left to
  // release.
  EXPECT_EQ(Initialize(ctrl), kFrameAlreadyInitialised);
  EXPECT_EQ(ctrl.Finalize(), 0);
  EXPECT_EQ(Sessions(), 1);  // the session ends with the controller
}

TEST_F(ControllerTest, DestructionEndsTheSessionAndTheHandle) {
  auto ctrl = std::make_unique<CSTGSAV_RSTViewCtrl>();
  ASSERT_EQ(Initialize(*ctrl), 0);
  EXPECT_EQ(Handles(), 1);
  EXPECT_EQ(Sessions(), 1);
  // No Finalize before this: the destructor alone must release the handle, the session and the
  // views with their windows.
  ctrl.reset();
  EXPECT_EQ(Handles(), 0);
  EXPECT_EQ(Sessions(), 0);
  EXPECT_EQ(script_.destroyed, 1);
  EXPECT_EQ(host_.parent->Child(9), nullptr);
}

TEST_F(ControllerTest, EngineHandleComesFromWhicheverCallIsFirst) {
  CSTGSAV_RSTViewCtrl ctrl;
  EXPECT_EQ(ctrl.InitializeEngine(nullptr), kFrameNoEngine);
  TestRecord portless;
  // The handle needs the record's port, so a record without one is refused like a null record.
  EXPECT_EQ(ctrl.InitializeEngine(portless.record.get()), kFrameNoEngine);
  EXPECT_EQ(ctrl.InitializeEngine(record_.record.get()), 0);
  void* handle = ctrl.m_hEngine;
  EXPECT_EQ(ctrl.InitializeEngine(record_.record.get()), 0);
  ASSERT_EQ(Initialize(ctrl), 0);
  // Whichever of InitializeEngine and Initialize comes first opens the handle and the other reuses
  // it. A second open would show as a count of 2.
  EXPECT_EQ(ctrl.m_hEngine, handle);
  EXPECT_EQ(Handles(), 1);
}

TEST_F(ControllerTest, RetriedInitializeOpensOneSession) {
  CSTGSAV_RSTViewCtrl ctrl;
  record_.record->pPort = nullptr;  // the engine opens no session without a port
  EXPECT_EQ(Initialize(ctrl), -1);
  // The failed attempt leaves neither the flag nor a view behind. If the flag were set, the retry
  // would be refused as already initialised.
  EXPECT_EQ(ctrl.m_bInitialized, 0);
  EXPECT_TRUE(ctrl.m_arrViews.empty());
  EXPECT_EQ(Sessions(), 0);
  record_.record->pPort = port_.port();
  EXPECT_EQ(Initialize(ctrl), 0);
  EXPECT_EQ(Sessions(), 1);
  EXPECT_EQ(ctrl.Finalize(), 0);
}

TEST_F(ControllerTest, ApplicationOwnsOneModuleController) {
  CKQUSTGSAV_RSTApp app;
  // The controller exists as soon as the application object is constructed; InitInstance keeps it
  // and does not make another.
  ASSERT_NE(dynamic_cast<CSTGSAV_RSTViewCtrl*>(app.m_pCtrl), nullptr);
  CFormViewCtrl* ctrl = app.m_pCtrl;
  EXPECT_NE(app.InitInstance(), 0);
  EXPECT_EQ(app.m_pCtrl, ctrl);
  EXPECT_EQ(app.ExitInstance(), 0);
  // The pointer is cleared along with the controller, which lets ExitInstance run a second time
  // without deleting it again.
  EXPECT_EQ(app.m_pCtrl, nullptr);
  EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(ControllerTest, EntriesWithoutAControllerAnswerNoController) {
  int32_t out = 55;
  PluginInfo info{1, 2, 3};
  EXPECT_EQ(EntryInitialize(nullptr, host_.window->NativeHandle(), host_.parent->NativeHandle(),
                            record_.record.get()),
            kFrameNoController);
  EXPECT_EQ(EntryInitializeEngine(nullptr, record_.record.get()), kFrameNoController);
  // Finalizing nothing counts as success, unlike the other entries that return a code, which
  // answer kFrameNoController.
  EXPECT_EQ(EntryFinalize(nullptr), 0);
  EXPECT_EQ(EntryGetActiveView(nullptr), nullptr);
  EXPECT_EQ(EntryChangeMenuState(nullptr, kMenuShow), kFrameNoController);
  EXPECT_EQ(EntryReadPrinterSettings(nullptr), kFrameNoController);
  EXPECT_EQ(EntrySetDefaultData(nullptr, 1), kFrameNoController);
  EXPECT_EQ(EntryGetDependData(nullptr, 1, &out), kFrameNoController);
  // Without a controller the output is left as it was; it is the controller's own GetDependData
  // that sets it to 0.
  EXPECT_EQ(out, 55);
  EXPECT_EQ(EntryGetPluginInfo(nullptr, &info), kFrameNoController);
  EXPECT_EQ(info.nId, 1);
  // Null out-pointers are refused first.
  EXPECT_EQ(EntryGetPluginInfo(nullptr, nullptr), kFrameNullArgument);
  // With both the controller and the output missing, the null output decides the answer, so a
  // caller sees the same code whether or not a controller exists.
  EXPECT_EQ(EntryGetDependData(nullptr, 1, nullptr), kFrameNullArgument);
  CFormViewCtrl ctrl;
  EXPECT_EQ(EntryGetDependData(&ctrl, 1, nullptr), kFrameNullArgument);
  EXPECT_EQ(EntryGetPluginInfo(&ctrl, nullptr), kFrameNullArgument);
}

TEST_F(ControllerTest, NoExceptionLeavesAnEntry) {
  // Throws from operations that the entries reach directly and, through LoadEngine, from inside
  // Initialize. The entries turn the exception into a result code, as a caller on the other side
  // of the module's boundary could not be expected to catch it.
  struct ThrowingCtrl : CFormViewCtrl {
    int32_t SetDefaultData(int32_t) override { throw std::bad_alloc(); }
    int32_t GetDependData(int32_t, int32_t*) override { throw std::bad_alloc(); }
    int32_t LoadEngine() override { throw std::bad_alloc(); }
  } ctrl;
  int32_t out = 0;
  EXPECT_EQ(EntrySetDefaultData(&ctrl, 1), kFrameNoController);
  EXPECT_EQ(EntryGetDependData(&ctrl, 1, &out), kFrameNoController);
  EXPECT_EQ(EntryInitialize(&ctrl, host_.window->NativeHandle(), host_.parent->NativeHandle(),
                            record_.record.get()),
            kFrameNoController);
}

}  // namespace
}  // namespace kq::frame
