// What the Backup/Restore screen's tests share: a host (records, port object
// on an embedded simulated printer, data store, lock, host window answering
// the host messages) on the headless window back end with a manual clock,
// the shell folders pointed into a temporary folder, the view made and shown
// the way the controller does it, and faults of the port object injected at
// named points.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/form_view_ctrl.h"
#include "host/plugin_host.h"
#include "hostapi/host_record.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/profile.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/headless.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "view/stgsav_rst_view.h"

namespace kq::testing {

using Bytes = std::vector<uint8_t>;

// Faults of a port object, injected by replacing entries of its PrinterPort
// in place (the original entries serve every call that is not faulted) and
// put back on destruction. One at a time per process.
class PortFaults {
 public:
  explicit PortFaults(hostapi::PrinterPort* port) : port_(port), saved_(*port) {
    active_ = this;
    ops_ = *port->ops;
    ops_.Open = &Open;
    ops_.Close = &Close;
    ops_.GetStatus = &GetStatus;
    port->ops = &ops_;
    port->ProbePort = &ProbePort;
  }
  ~PortFaults() {
    port_->ops = saved_.ops;
    port_->ProbePort = saved_.ProbePort;
    active_ = nullptr;
  }
  PortFaults(const PortFaults&) = delete;
  PortFaults& operator=(const PortFaults&) = delete;

  // Open fails (-1) while this is set.
  std::atomic<bool> fail_open{false};
  // Close answers this without closing when it is not 0.
  std::atomic<int32_t> close_result{0};
  // The next this many probes fail (-7) without reaching the printer.
  std::atomic<int32_t> failing_probes{0};
  // GetStatus answers this status (and 0) when it is 0 or more.
  std::atomic<int32_t> status{-1};
  // GetStatus fails (-1) while this is set.
  std::atomic<bool> fail_status{false};
  // Runs at the start of every probe (for example to let time pass).
  std::function<void()> on_probe;

  std::atomic<int32_t> probes{0};
  std::atomic<int32_t> opens{0};
  std::atomic<int32_t> closes{0};

 private:
  static int32_t KQ_HOST_METHOD Open(hostapi::PrinterPort* self, int32_t mode) {
    ++active_->opens;
    if (active_->fail_open) return -1;
    return active_->saved_.ops->Open(self, mode);
  }
  static int32_t KQ_HOST_METHOD Close(hostapi::PrinterPort* self) {
    ++active_->closes;
    if (const int32_t r = active_->close_result; r != 0) return r;
    return active_->saved_.ops->Close(self);
  }
  static int32_t KQ_HOST_METHOD GetStatus(hostapi::PrinterPort* self, int32_t* status) {
    if (active_->fail_status) return -1;
    if (const int32_t s = active_->status; s >= 0) {
      *status = s;
      return 0;
    }
    return active_->saved_.ops->GetStatus(self, status);
  }
  static int32_t KQ_HOST_API ProbePort(hostapi::PortRecord* record) {
    ++active_->probes;
    if (active_->on_probe) active_->on_probe();
    if (active_->failing_probes > 0) {
      --active_->failing_probes;
      return -7;
    }
    return active_->saved_.ProbePort(record);
  }

  static inline PortFaults* active_ = nullptr;
  hostapi::PrinterPort* port_;
  hostapi::PrinterPort saved_;
  hostapi::PrinterPortOps ops_{};
};

// Makes every Open fail from the moment the progress window reports 100 %,
// so the run itself succeeds and the reconnection after it fails. Installed
// on the host for the life of the object.
class FailReconnectionAfterRun : public host::PluginHostObserver {
 public:
  FailReconnectionAfterRun(host::PluginHost& host, PortFaults& faults)
      : host_(host), faults_(faults) {
    host_.SetObserver(this);
  }
  ~FailReconnectionAfterRun() override { host_.SetObserver(nullptr); }
  FailReconnectionAfterRun(const FailReconnectionAfterRun&) = delete;
  FailReconnectionAfterRun& operator=(const FailReconnectionAfterRun&) = delete;

  void OnHostMessage(const host::HostMessage& m) override {
    if (m.window == host::HostWindowKind::kProgress && m.wparam == 100) faults_.fail_open = true;
  }

 private:
  host::PluginHost& host_;
  PortFaults& faults_;
};

// The shipped English texts the screen shows.
inline constexpr wchar_t kMsgBackupQuestion[] =
    L"This will backup your printer settings. Continue?";
inline constexpr wchar_t kMsgBackupFailed[] = L"Backup failed.";
inline constexpr wchar_t kMsgBackupDone[] = L"Backup completed successfully.";
inline constexpr wchar_t kMsgNotSupported[] = L"This file is not supported.";
inline constexpr wchar_t kMsgRestoreQuestion[] =
    L"This will restore your printer settings. Continue?";
inline constexpr wchar_t kMsgRestoreFailed[] = L"Restore failed.";
inline constexpr wchar_t kMsgRestoreDone[] = L"Restore completed successfully.";
inline constexpr wchar_t kMsgExitNotice[] =
    L"Setting has been modified.\r\nKQ-v42 Utility will now exit.\r\n"
    L"New setting will take effect after you restart KQ-v42 Utility.";
inline constexpr wchar_t kMsgCommError[] = L"A communication error occurred.";
inline constexpr wchar_t kMsgUnreachable[] = L"Communication error.";

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : scoped_backend_(backend_), scoped_clock_(&clock_) {}

  void SetUp() override {
    sim::SetEmbeddedRestartMs(0);
    settings_ = dir_.Join(L"settings");
    documents_ = dir_.Join(L"Documents");
    roaming_ = dir_.Join(L"config");
    ASSERT_TRUE(platform::Files().CreateDirectory(settings_));
    ASSERT_TRUE(platform::Files().CreateDirectory(roaming_));
    SetEnv(L"XDG_DOCUMENTS_DIR", documents_);
    SetEnv(L"XDG_CONFIG_HOME", roaming_);
    SetEnv(L"KQ_COMMON_DATA", dir_.Join(L"common"));
    language_folder_ = KQ_LANG_DATA_DIR;
    platform::ClearProfileCache();
  }

  void TearDown() override {
    view_.reset();
    host_.reset();
    sim::SetEmbeddedRestartMs(std::nullopt);
  }

  static void SetEnv(const std::wstring& name, const std::wstring& value) {
    platform::SetEnvironmentVariable(name, &value);
  }

  // An embedded printer with `state` in a state file of its own; its port
  // name.
  std::wstring NewPrinter(const sim::PrinterState& state,
                          std::shared_ptr<sim::Printer>* printer = nullptr) {
    const std::wstring path = dir_.Join(L"printer" + std::to_wstring(++printers_) + L".json");
    std::string error;
    EXPECT_TRUE(sim::SaveState(path, state, &error)) << error;
    std::shared_ptr<sim::Printer> p = sim::EmbeddedPrinter(path, &error);
    EXPECT_NE(p, nullptr) << error;
    if (printer != nullptr) *printer = p;
    return L"sim:" + path;
  }

  // A host for the printer on `port_name`, connected as a host connects
  // before it hands the printer to a module.
  void MakeHost(const std::wstring& port_name) {
    view_.reset();
    host_.reset();
    host::PluginHostSettings s;
    s.language_folder = language_folder_;
    s.settings_folder = settings_;
    s.port_name = port_name;
    std::string error;
    host_ = host::PluginHost::Create(s, &error);
    ASSERT_NE(host_, nullptr) << error;
    host_->ConnectPrinter();
    ctrl_.m_pHostRecord = host_->record();
    ctrl_.m_pHostWnd = host_->host_window();
    ctrl_.m_pParentWnd = host_->parent_window();
  }

  // The view made, updated and shown as the controller does on the first
  // showing.
  view::CSTGSAV_RSTView& OpenView() {
    view_.reset();
    view_ = std::make_unique<view::CSTGSAV_RSTView>();
    view_->m_pCtrl = &ctrl_;
    platform::ui::Window* parent = host_->parent_window();
    EXPECT_TRUE(
        view_->Create(platform::ui::kWsChild, parent->ClientRect(), parent, view::kFormTemplateId));
    view_->OnInitialUpdate();
    view_->GetWindow()->Show(true);
    view_->OnViewShown();
    return *view_;
  }
  void CloseView() { view_.reset(); }

  // A printer, its host and the view in one go.
  view::CSTGSAV_RSTView& OpenViewOn(const sim::PrinterState& state,
                                    std::shared_ptr<sim::Printer>* printer = nullptr) {
    MakeHost(NewPrinter(state, printer));
    return OpenView();
  }

  platform::ui::Window& Ctl(int32_t id) {
    platform::ui::Window* w = view_->GetWindow()->Child(id);
    EXPECT_NE(w, nullptr) << id;
    return *w;
  }
  bool Click(int32_t id) { return backend_.Click(Ctl(id)); }

  // The user backs up into `path`: Yes to the question, `path` in the save
  // dialog (the logo dialog, when one comes, is served by the modal driver).
  void BackupTo(const std::wstring& path) {
    backend_.QueueBoxAnswer(platform::ui::kIdYes);
    backend_.QueueFileAnswer(path);
    ASSERT_TRUE(Click(view::kIdcBackup));
  }
  // The user browses to `path`.
  void BrowseTo(const std::wstring& path) {
    backend_.QueueFileAnswer(path);
    ASSERT_TRUE(Click(view::kIdcBrowse));
  }
  // The user restores, answering `answer` to the question.
  void RestoreAnswering(int32_t answer = platform::ui::kIdYes) {
    backend_.QueueBoxAnswer(answer);
    ASSERT_TRUE(Click(view::kIdcRestore));
  }

  // The texts of the boxes shown since the last call (or since the start).
  std::vector<std::wstring> NewBoxes() {
    const std::vector<platform::ui::BoxRecord> boxes = backend_.Boxes();
    std::vector<std::wstring> texts;
    for (size_t i = boxes_seen_; i < boxes.size(); ++i) texts.push_back(boxes[i].text);
    boxes_seen_ = boxes.size();
    return texts;
  }
  size_t FileDialogCount() const { return backend_.FileDialogs().size(); }

  // The numbers of the host window messages of the main window, in order,
  // once the posted ones were dispatched.
  std::vector<uint32_t> HostMessages() {
    host_->WaitIdle();
    std::vector<uint32_t> numbers;
    for (const host::HostMessage& m : host_->Messages()) {
      if (m.window == host::HostWindowKind::kMain) numbers.push_back(m.message);
    }
    return numbers;
  }

  std::wstring IniPath() const {
    return settings_ + platform::PathSeparator() + L"KQUSTGSAV_RST.INI";
  }
  std::wstring IniRead(const std::wstring& section, const std::wstring& key) const {
    return platform::ProfileReadString(IniPath(), section, key, L"(absent)");
  }
  std::string IniBytes() const {
    std::string bytes;
    platform::ReadWholeFile(IniPath(), &bytes);
    return bytes;
  }
  static std::wstring SectionOfPort(const std::wstring& port) {
    return L"BackupRestorepipe://KQ/" + port;
  }
  std::wstring Section() const {
    return SectionOfPort(
        platform::FromField(host_->record()->port.szPortName, hostapi::kTextChars));
  }
  std::wstring DefaultLogoPath() const {
    const wchar_t sep = platform::PathSeparator();
    return roaming_ + sep + L"VELNA" + sep + L"KQv42UTL" + sep + L"v42LOGO.klg";
  }
  // Writes a logo file (or any bytes) at `path`, making its folders.
  static void WriteFileMakingFolders(const std::wstring& path, const Bytes& bytes) {
    std::wstring folder = platform::FolderPart(path);
    std::vector<std::wstring> chain;
    while (!folder.empty() && !platform::Files().Exists(folder)) {
      chain.push_back(folder);
      folder = platform::FolderPart(folder);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      platform::Files().CreateDirectory(*it);
    }
    ASSERT_TRUE(platform::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  static std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    platform::ReadWholeFile(path, &bytes);
    return bytes;
  }

  // A copy of the shipped English language file with `edit` applied to its
  // text, used as the host's language folder.
  void UseLanguageFile(const std::function<void(std::string&)>& edit) {
    std::string text =
        ReadBytes(std::wstring(KQ_LANG_DATA_DIR) + platform::PathSeparator() + L"0409.DAT");
    edit(text);
    const std::wstring folder = dir_.Join(L"lang");
    platform::Files().CreateDirectory(folder);
    ASSERT_TRUE(
        platform::WriteFileAtomically(folder + platform::PathSeparator() + L"0409.DAT", text));
    language_folder_ = folder;
  }
  static void ReplaceLine(std::string& text, const std::string& starting, const std::string& by) {
    const size_t at = text.find(starting);
    ASSERT_NE(at, std::string::npos) << starting;
    const size_t end = text.find('\n', at);
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, by);
  }

  // The logo record 0x10002 with `count` at byte 44, `size` bytes long.
  static Bytes LogoRecord(int32_t count, size_t size = view::kLogoItemSize) {
    Bytes bytes(size, 0);
    if (size >= 48) std::memcpy(bytes.data() + 44, &count, sizeof count);
    return bytes;
  }

  platform::TempDir dir_;
  platform::ui::HeadlessBackend backend_;
  platform::ui::ScopedBackend scoped_backend_;
  platform::ManualClock clock_;
  platform::ScopedClock scoped_clock_;
  std::wstring settings_, documents_, roaming_, language_folder_;
  int printers_ = 0;
  std::unique_ptr<host::PluginHost> host_;
  frame::CFormViewCtrl ctrl_;
  std::unique_ptr<view::CSTGSAV_RSTView> view_;
  size_t boxes_seen_ = 0;
};

}  // namespace kq::testing
