// The plug-in entry points, called the way the plug-in host calls them: the
// built module is loaded by name and its exported functions are looked up.
//
// This program exports its own symbols, so the loaded module shares its
// window back end, clock and file system: the headless back end and the
// manual clock installed here serve the module's views and waits.
//
// Each test loads a fresh copy of the module (the module's application
// object lives as long as the loaded module, and a module that the system
// cannot unload would carry one test's state into the next).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/common_form_view.h"
#include "frame/entry_points.h"
#include "frame/form_view_ctrl.h"
#include "host/data_store.h"
#include "host/imgengine/imgengine.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/ui/headless.h"
#include "tests/backup/engine_test_support.h"
#include "tests/fixtures/scripted_port.h"
#include "tests/frame/frame_test_support.h"

namespace kq::frame {
namespace {

using kq::testing::kClosingNotice;
using kq::testing::kEnglishNotice;
using kq::testing::TestHost;
using kq::testing::TestRecord;
using platform::ui::Window;

// SetUp writes this text as 0409.DAT, the file for the 0x0409 language that TestRecord sets. Tests
// that want a failed look-up change the record's folder or language and leave this file alone.
constexpr char kLanguageFile[] =
    "[PLUGIN_COMMON_MSG]\n"
    "MSG_0=Save the changes?\n"
    "[KQ_UTILITY_APP_MSG]\n"
    "MSG_5=Communication error.\n";

// SetUp fills the host record, loads a private copy of the module and looks up its exports; the
// tests then drive the module through those pointers. What the module does is read back from the
// host windows, the headless back end, the data store and the engine library's own counters.
class PluginEntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_.SetLanguageFolder(lang_.path());
    platform::CopyToField(record().szSettingsFolder, hostapi::kTextChars, settings_.path());
    platform::CopyToField(record().szModelName, hostapi::kTextChars, L"KQ-v42");
    record().pPort = port_.port();
    record().pDataStore = store_.store();
    ASSERT_TRUE(kq::testing::WriteLanguageFile(lang_.path(), L"0409.DAT", kLanguageFile));
    // Done before the module is loaded, so the baseline counts hold just what earlier tests in
    // this process left open.
    UseEngineFolder(KQ_MODULE_DIR);

    // The system loader hands back the module it already has when the same file is loaded again.
    // Copying the bytes into this test's own folder gives a new path, and so a module with its own
    // application object.
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(
        platform::JoinPath(KQ_MODULE_DIR, platform::Library::SystemFileName(L"KQUSTGSAV_RST.dll")),
        &bytes));
    ASSERT_TRUE(platform::WriteFileAtomically(
        module_dir_.Join(platform::Library::SystemFileName(L"KQUSTGSAV_RST.dll")), bytes));
    module_ = platform::Library::Load(module_dir_.Join(L"KQUSTGSAV_RST.dll"));
    ASSERT_TRUE(module_);
    initialize_ = module_->Function<FormViewInitializeFn>("FORMVIEWDLL_Initialize");
    initialize_engine_ =
        module_->Function<FormViewInitializeEngineFn>("FORMVIEWDLL_InitializeEngine");
    finalize_ = module_->Function<FormViewFinalizeFn>("FORMVIEWDLL_Finalize");
    active_view_ = module_->Function<FormViewGetActiveViewFn>("FORMVIEWDLL_GetActiveView");
    menu_state_ = module_->Function<FormViewChangeMenuStateFn>("FORMVIEWDLL_ChangeMenuState");
    plugin_info_ = module_->Function<FormViewGetPluginInfoFn>("FORMVIEWDLL_GetPluginInfo");
    read_settings_ =
        module_->Function<FormViewReadPrinterSettingsFn>("FORMVIEWDLL_ReadPrinterSettings");
    // The string has to match the exported name letter for letter, odd spelling included. A name
    // that isn't found gives a null pointer, which the loop below turns into a failed set-up.
    set_default_ =
        module_->Function<FormViewSetDefaultDataFn>("FORMVIEWDLL_SetDefaltDataToPluginDataMgr");
    depend_data_ =
        module_->Function<FormViewGetDependPluginDataFn>("FORMVIEWDLL_GetDependPluginData");
    // The pointers have different function types, so they are cast to void* to go through one
    // list. A fatal failure in SetUp keeps the test body from running, so the tests call these
    // pointers without checking them.
    for (void* entry : {reinterpret_cast<void*>(initialize_),
                        reinterpret_cast<void*>(initialize_engine_),
                        reinterpret_cast<void*>(finalize_), reinterpret_cast<void*>(active_view_),
                        reinterpret_cast<void*>(menu_state_), reinterpret_cast<void*>(plugin_info_),
                        reinterpret_cast<void*>(read_settings_),
                        reinterpret_cast<void*>(set_default_),
                        reinterpret_cast<void*>(depend_data_)}) {
      ASSERT_NE(entry, nullptr);
    }
  }
  // The host finalises before its windows and back end go.
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, and the pointer is then still null. The result
    // is ignored because a test may have finalised already or never have initialised.
    if (finalize_ != nullptr) finalize_();
  }

  // The folder where the module finds "IMGENGINE.dll".
  void UseEngineFolder(const std::wstring& folder) {
    // The old path guard is ended before the next one is made, so the two never overlap.
    library_path_.reset();
    library_path_.emplace(folder);
    // CountOpen reads this folder, so it must be set before the baselines are taken. The two count
    // selectors also serve as indexes into opened_before_, which has two elements, so they have to
    // stay 0 and 1.
    engine_folder_ = folder;
    for (int32_t what : {imgengine::kCountHandles, imgengine::kCountSessions}) {
      opened_before_[what] = CountOpen(what);
    }
  }
  // Handles or sessions of the engine library in that folder that this
  // test opened and did not release (modules of earlier tests in the same
  // process may hold their own).
  int32_t OpenCount(int32_t what) { return CountOpen(what) - opened_before_[what]; }
  // Asks the engine library itself for its count, loading it by full path from the current engine
  // folder. If the module has that file loaded, the loader gives the same instance and therefore
  // the same counters. A missing library or export counts as 0, which lets UseEngineFolder accept
  // an empty folder. Example for OpenCount: an earlier test left 1 handle open, this one opens
  // another, and 2 - 1 gives 1.
  int32_t CountOpen(int32_t what) {
    auto engine = platform::Library::Load(platform::JoinPath(engine_folder_, L"IMGENGINE.dll"));
    if (engine == nullptr) return 0;
    auto* count = engine->Function<imgengine::OpenCountFn>("KqImageEngineOpenCount");
    return count != nullptr ? count(what) : 0;
  }

  hostapi::HostRecord& record() { return *record_.record; }
  // A null argument selects the fixture's own record, so this helper can't be used to pass a null
  // record to the module.
  int32_t Initialize(hostapi::HostRecord* r = nullptr) {
    return initialize_(host_.window->NativeHandle(), host_.parent->NativeHandle(),
                       r != nullptr ? r : &record());
  }
  Window* ViewWindow() {
    CCommonFormView* view = active_view_();
    return view != nullptr ? view->GetWindow() : nullptr;
  }
  // Posted messages reach the host's handler only when dispatched, so the queue is emptied before
  // counting. The number is the total since the host was made; to find new requests, compare it
  // with an earlier result.
  size_t CloseRequests() {
    backend_.DispatchPending();
    return host_.Count(platform::ui::kWmClose);
  }

  // The declaration order matters, since members are destroyed in reverse. The host makes its
  // windows from backend_, destroys them through it and keeps a pointer to the lock in record_, so
  // both come before host_. module_ comes after all of these and is released while they still
  // exist.
  platform::ui::HeadlessBackend backend_;
  platform::ui::ScopedBackend use_backend_{backend_};
  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  platform::TempDir lang_;
  platform::TempDir settings_;
  platform::TempDir module_dir_;
  TestRecord record_;
  TestHost host_{backend_, &record_.lock};
  kq::testing::ScriptedPort port_;
  host::MemoryDataStore store_;
  std::optional<kq::testing::ScopedLibraryPath> library_path_;
  std::wstring engine_folder_;
  int32_t opened_before_[2] = {0, 0};
  std::unique_ptr<platform::Library> module_;
  FormViewInitializeFn* initialize_ = nullptr;
  FormViewInitializeEngineFn* initialize_engine_ = nullptr;
  FormViewFinalizeFn* finalize_ = nullptr;
  FormViewGetActiveViewFn* active_view_ = nullptr;
  FormViewChangeMenuStateFn* menu_state_ = nullptr;
  FormViewGetPluginInfoFn* plugin_info_ = nullptr;
  FormViewReadPrinterSettingsFn* read_settings_ = nullptr;
  FormViewSetDefaultDataFn* set_default_ = nullptr;
  FormViewGetDependPluginDataFn* depend_data_ = nullptr;
};

TEST_F(PluginEntryPointsTest, PluginInfoAndDataQueries) {
  EXPECT_EQ(plugin_info_(nullptr), kFrameNullArgument);
  // The fields start at -1 so that the expected data size of 0 can only come from the call.
  PluginInfo info{-1, -1, -1};
  EXPECT_EQ(plugin_info_(&info), 0);
  EXPECT_EQ(info.nId, 65545);
  EXPECT_EQ(info.nVersion, 65536);
  EXPECT_EQ(info.nDataSize, 0);

  EXPECT_EQ(set_default_(42), 1);
  // Starts at a value other than 0, to show that the call writes its output.
  int32_t out = 9;
  EXPECT_EQ(depend_data_(3, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(depend_data_(3, nullptr), kFrameNullArgument);
  EXPECT_EQ(read_settings_(), 1);  // no views yet
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(read_settings_(), 1);
}

TEST_F(PluginEntryPointsTest, CallingOrderResults) {
  EXPECT_EQ(finalize_(), kFrameNotInitialised);
  EXPECT_EQ(active_view_(), nullptr);
  EXPECT_EQ(menu_state_(kMenuShow), kFrameNoController);

  ASSERT_EQ(Initialize(), 0);
  CCommonFormView* view = active_view_();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(OpenCount(imgengine::kCountHandles), 1);
  EXPECT_EQ(OpenCount(imgengine::kCountSessions), 1);

  TestRecord other;
  // The second call reports an error code and still has an effect: the controller now points at
  // the other record, while the view stays the same.
  EXPECT_EQ(Initialize(other.record.get()), kFrameAlreadyInitialised);
  ASSERT_NE(view->m_pCtrl, nullptr);
  EXPECT_EQ(view->m_pCtrl->m_pHostRecord, other.record.get());
  EXPECT_EQ(active_view_(), view);

  // Finalised here and not left to TearDown, because the controller points at `other`, which is
  // gone once the test body ends.
  EXPECT_EQ(finalize_(), 0);
  EXPECT_EQ(active_view_(), nullptr);
  EXPECT_EQ(host_.parent->Child(9), nullptr);
  EXPECT_EQ(menu_state_(kMenuShow), kFrameNoController);
  EXPECT_EQ(OpenCount(imgengine::kCountHandles), 0);
  // Finalising doesn't return the module to its first state: the view is gone, yet a new
  // Initialize is still refused. This is why one loaded copy can't serve several tests.
  EXPECT_EQ(Initialize(), kFrameAlreadyInitialised);
}

TEST_F(PluginEntryPointsTest, InitializeMakesTheViewAHiddenChildOfTheParent) {
  ASSERT_EQ(Initialize(), 0);
  CCommonFormView* view = active_view_();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->m_comm.m_hEngine, nullptr);
  Window* window = view->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(host_.parent->Child(9), window);
  EXPECT_EQ(window->Parent(), host_.parent);
  EXPECT_EQ(window->Id(), view->m_nTemplateId);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_EQ(window->WindowRect(), host_.parent->ClientRect());
  // The view takes over the parent's style bits with some added. The visible bit is masked out on
  // both sides because the view starts hidden whatever the parent shows.
  const uint32_t style = host_.parent->Style() | platform::ui::kWsChild | 0x400u;
  EXPECT_EQ(window->Style() & ~platform::ui::kWsVisible, style & ~platform::ui::kWsVisible);
}

TEST_F(PluginEntryPointsTest, ShowFocusAndLeave) {
  EXPECT_EQ(menu_state_(kMenuFocus), kFrameNoController);  // no view yet
  ASSERT_EQ(Initialize(), 0);
  Window* window = ViewWindow();
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(menu_state_(kMenuFocus), 0);  // not shown yet
  EXPECT_EQ(menu_state_(kMenuShow), 1);
  EXPECT_TRUE(window->IsVisible());
  EXPECT_TRUE(window->IsEnabled());
  EXPECT_EQ(backend_.Active(), window);
  EXPECT_EQ(backend_.Focus(), window);
  EXPECT_EQ(window->WindowRect(), host_.parent->ClientRect());

  // Moves the focus away first; otherwise the view would still have it from the showing and the
  // next check would prove nothing.
  host_.parent->SetFocus();
  EXPECT_EQ(menu_state_(kMenuFocus), 1);
  EXPECT_EQ(backend_.Focus(), window);

  EXPECT_EQ(menu_state_(kMenuLeave), 0);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_FALSE(window->IsEnabled());

  EXPECT_EQ(menu_state_(kMenuShow), 1);
  EXPECT_TRUE(window->IsVisible());
  // Unknown kinds give the same code as a missing view, even while a view is shown, so that code
  // alone doesn't tell the two cases apart.
  for (const int32_t kind : {0, 4, 100}) EXPECT_EQ(menu_state_(kind), kFrameNoController);
  EXPECT_TRUE(backend_.Boxes().empty());
}

TEST_F(PluginEntryPointsTest, InitialUpdateRunsOnlyOnTheFirstShow) {
  // Without language files the initial update tells the user and asks the
  // host to close; a second showing does neither again.
  record_.SetLanguageFolder(lang_.Join(L"missing"));
  ASSERT_EQ(Initialize(), 0);
  EXPECT_TRUE(backend_.Boxes().empty());  // the controller's own section loads silently
  menu_state_(kMenuShow);
  const std::vector<platform::ui::BoxRecord> boxes = backend_.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].text, kClosingNotice);
  EXPECT_EQ(boxes[0].caption, kq::testing::kCaption);
  EXPECT_EQ(boxes[0].owner, nullptr);
  // Both the box list and the close count only grow, so equal totals after the second showing mean
  // that nothing was added.
  const size_t closes = CloseRequests();
  EXPECT_GE(closes, 1u);

  menu_state_(kMenuLeave);
  menu_state_(kMenuShow);
  EXPECT_EQ(backend_.Boxes().size(), boxes.size());
  EXPECT_EQ(CloseRequests(), closes);
}

TEST_F(PluginEntryPointsTest, EnglishFallbackIsToldOnceAndSwitchesTheHost) {
  // Only 0409.DAT exists, so 0x0411 has no file of its own and the first showing has to fall back.
  // Number and code text are set together, and both are expected to change.
  record().nLanguageId = 0x0411;
  platform::CopyToField(record().szLanguageCode, hostapi::kTextChars, L"0411");
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(record().nLanguageId, 0x0411);  // the controller's own look-up changes nothing
  EXPECT_EQ(menu_state_(kMenuShow), 1);
  const std::vector<platform::ui::BoxRecord> boxes = backend_.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kEnglishNotice);
  EXPECT_EQ(record().nLanguageId, 0x0409);
  EXPECT_EQ(record_.LanguageCode(), L"0409");
  EXPECT_EQ(CloseRequests(), 0u);

  menu_state_(kMenuLeave);
  EXPECT_EQ(menu_state_(kMenuShow), 1);
  EXPECT_EQ(backend_.Boxes().size(), 1u);
}

TEST_F(PluginEntryPointsTest, ViewReadsAndWritesThePluginDataStore) {
  // Each byte holds its index modulo 256, so a shifted copy would show. At index 100 the item has
  // 0x64, which differs from the 0xEE filler and so reveals a copy that runs past the capacity.
  std::vector<uint8_t> item(992);
  for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<uint8_t>(i);
  store_.Put(0x10001, item);
  // The same number that the plug-in info reports as nId; the view's own data is stored under it.
  // The 32 zero bytes are replaced by the 40 written below.
  store_.Put(65545, std::vector<uint8_t>(32, 0));
  ASSERT_EQ(Initialize(), 0);
  CCommonFormView* view = active_view_();
  ASSERT_NE(view, nullptr);

  struct Case {
    uint32_t capacity;
    size_t copied;
  };
  // The copy length is the smaller of capacity and item size: 100 of 992 bytes in the first case,
  // all 992 in the second. The byte just after the copy must still be filler.
  for (const Case& c : {Case{100, 100}, Case{2000, 992}}) {
    SCOPED_TRACE(c.capacity);
    std::vector<uint8_t> buffer(2000, 0xEE);
    EXPECT_EQ(view->ReadPluginDataOf(0x10001, buffer.data(), c.capacity), 0);
    EXPECT_TRUE(std::equal(item.begin(), item.begin() + static_cast<long>(c.copied),
                           buffer.begin()));
    if (c.copied < buffer.size()) {
      EXPECT_EQ(buffer[c.copied], 0xEE);
    }
  }
  uint8_t small[4];
  // An id that the store doesn't hold gives -1.
  EXPECT_EQ(view->ReadPluginDataOf(0x4242, small, sizeof small), -1);

  PluginDataHeader header;
  ASSERT_NE(view->m_pCtrl->GetDataHeader(&header), nullptr);
  // The 0x5A filler differs from the zeros stored before, so old content can't pass for the new.
  // The controller's header then goes over the front of the record.
  std::vector<uint8_t> data(40, 0x5A);
  std::memcpy(data.data(), &header, sizeof header);
  EXPECT_EQ(view->WriteOwnPluginData(data.data(), 40), 0);
  EXPECT_EQ(store_.Get(65545), data);
  // Checked after the write: byte 12 of the caller's buffer has to hold the length passed in, 40,
  // and not the filler.
  EXPECT_EQ(data[12], 40);
  std::vector<uint8_t> back(40, 0);
  EXPECT_EQ(view->ReadOwnPluginData(back.data(), 40), 0);
  EXPECT_EQ(back, data);
}

TEST_F(PluginEntryPointsTest, ViewTellsTheReconnectionTiming) {
  ASSERT_EQ(Initialize(), 0);
  CCommonFormView* view = active_view_();
  ASSERT_NE(view, nullptr);
  struct Case {
    int32_t kind;
    const wchar_t* description;
    int32_t initial_wait;
  };
  // The long first wait needs both the interface kind 4 and a matching description. The last two
  // cases each break one of these conditions and get 1000 ms.
  for (const Case& c : {Case{4, L"KQ Wi-Fi", 15000}, Case{4, L"RZ-N", 15000},
                        Case{4, L"LAN", 1000}, Case{2, L"Wi-Fi", 1000}}) {
    // The record is changed after Initialize, so the view must read these fields at each call and
    // not keep earlier values.
    record().nInterfaceKind = c.kind;
    platform::CopyToField(record().szInterfaceDescription, hostapi::kTextChars, c.description);
    ReconnectTiming timing{};
    EXPECT_EQ(view->GetReconnectTiming(&timing), 1);
    EXPECT_EQ(timing.nInitialWaitMs, c.initial_wait);
    EXPECT_EQ(timing.nTries, 30);
    EXPECT_EQ(timing.nIntervalMs, 1000);
  }
}

TEST_F(PluginEntryPointsTest, EngineHandleFromInitializeEngineIsKept) {
  EXPECT_EQ(initialize_engine_(nullptr), kFrameNoEngine);
  EXPECT_EQ(initialize_engine_(&record()), 0);
  // A repeated call succeeds without opening a second handle, and Initialize below goes on with
  // the one that is already open. Finalize then releases it.
  EXPECT_EQ(initialize_engine_(&record()), 0);
  EXPECT_EQ(OpenCount(imgengine::kCountHandles), 1);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(OpenCount(imgengine::kCountHandles), 1);
  EXPECT_EQ(finalize_(), 0);
  EXPECT_EQ(OpenCount(imgengine::kCountHandles), 0);
}

TEST_F(PluginEntryPointsTest, EngineWithoutGetUsedKeyCodesFailsInitialize) {
  // Switching folders this late works because the module looks for the engine library during the
  // call, not when it is loaded itself. The baselines are taken again for the new folder.
  UseEngineFolder(KQ_NO_KEY_CODES_DIR);
  EXPECT_EQ(Initialize(), kFrameNoController);
  EXPECT_EQ(active_view_(), nullptr);
  EXPECT_EQ(OpenCount(imgengine::kCountSessions), 0);
  // A failed Initialize leaves the module uninitialised, so there is nothing to finalise.
  EXPECT_EQ(finalize_(), kFrameNotInitialised);
  EXPECT_EQ(menu_state_(kMenuShow), kFrameNoController);
}

TEST_F(PluginEntryPointsTest, EngineWithoutHandleGivesNoEngine) {
  UseEngineFolder(KQ_NO_HANDLE_DIR);
  EXPECT_EQ(Initialize(), kFrameNoEngine);
  EXPECT_EQ(active_view_(), nullptr);
  // Initialize may be called again; the session opened first is kept.
  EXPECT_EQ(Initialize(), kFrameNoEngine);
  // Still 1 after two attempts, so a retry doesn't add a session.
  EXPECT_EQ(OpenCount(imgengine::kCountSessions), 1);
  EXPECT_EQ(initialize_engine_(&record()), kFrameNoEngine);
  EXPECT_EQ(finalize_(), kFrameNotInitialised);
}

TEST_F(PluginEntryPointsTest, NoEngineLibraryFailsInitialize) {
  platform::TempDir empty;
  UseEngineFolder(empty.path());
  // With no library at all, the two entry points report different codes: Initialize says there is
  // no controller, InitializeEngine that there is no engine.
  EXPECT_EQ(Initialize(), kFrameNoController);
  EXPECT_EQ(initialize_engine_(&record()), kFrameNoEngine);
  EXPECT_EQ(active_view_(), nullptr);
}

}  // namespace
}  // namespace kq::frame
