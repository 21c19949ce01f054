// The reference host's side of a plug-in: everything a host gives a plug-in
// module and answers it while the module runs.
//
// A PluginHost owns the host plug-in record (filled from PluginHostSettings),
// the printer port object it points to, the plug-in data store, the host
// lock (a platform::CriticalSection; record pLock is its native critical
// section, a CRITICAL_SECTION* on Windows), the host main window and
// the parent window of the plug-in's views. The host main window answers the
// host window messages:
//
//   1225  fills *wParam (an int32_t*) with the host state (default 100) and
//         answers the state;
//   1124  opens and shows a progress window (a top-level window that takes
//         1127) and answers its native handle (Window::NativeHandle);
//         answers 0 (refuses) when told to;
//   1125  waits, dispatching the user-interface thread's messages, until the
//         worker thread of the WorkerStartRecord in wParam has ended (its
//         native handle, a HANDLE on Windows, is signalled; so the
//         1127 the worker sends reaches the progress window meanwhile), then
//         closes the progress window; answers 0;
//   1226, 1227  answered 0;
//   WM_CLOSE (posted by the module) marks the host as asked to close; the
//         window stays (the program decides what to do); answers 0.
// Each of these, and each 1127 the progress window takes, is recorded and
// told to the observer as it happens. The parent window answers the same
// messages the same way (a module that sends them to its parent is served
// alike). Other messages get the default processing and are not recorded.
//
// Threads: create, use and destroy a PluginHost on the user-interface thread,
// with the window back end (platform/ui/backend.h) installed for its whole
// life. The observer may be told from the thread that sent a message only
// when that is the user-interface thread: window messages are delivered
// there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/data_store.h"
#include "host/port_object.h"
#include "hostapi/host_record.h"
#include "platform/thread.h"
#include "platform/ui/window.h"

namespace kq::host {

// What the record is filled with.
struct PluginHostSettings {
  int32_t language_id = 0x0409;
  std::wstring language_folder;
  std::wstring settings_folder;
  std::wstring port_name;  // "tcp:HOST[:PORT]", "file:PATH", "sim:STATE.json"; empty: none
  // The interface kind (4 = network); nullopt: from the port name (4 for a
  // tcp: port, else 1).
  std::optional<int32_t> interface_kind;
  std::wstring interface_description;
  std::wstring model = L"KQ-v42";
  // Filter overrides "OFFSET=VALUE" as the command-line tool's --flags takes
  // them (host/record_setup.h); every filter is on by default.
  std::vector<std::string> flags;
  int32_t host_state = 100;       // what 1225 reports
  bool refuse_progress = false;   // 1124 answers 0
};

// Which of the host's windows took a message.
enum class HostWindowKind { kMain, kParent, kProgress };

// One recorded host window message.
struct HostMessage {
  HostWindowKind window = HostWindowKind::kMain;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  intptr_t answer = 0;
};

class PluginHostObserver {
 public:
  virtual ~PluginHostObserver() = default;
  // A host window message, once answered; 1125 is told when the wait begins
  // (its answer, 0, is fixed), so that what happens during the wait follows
  // it.
  virtual void OnHostMessage(const HostMessage& message) = 0;
};

class PluginHost {
 public:
  // Fills the record from `settings` and creates the windows. Null with a
  // one-line `*error` for settings that cannot be used (a text too long for
  // its field, a port name that cannot be parsed, bad flags) or windows the
  // back end cannot create.
  static std::unique_ptr<PluginHost> Create(const PluginHostSettings& settings,
                                            std::string* error);
  // Destroys the progress window, the parent window (with any views still
  // in it) and the host main window.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  hostapi::HostRecord* record() { return record_.get(); }
  platform::ui::Window* host_window() const { return host_window_; }
  platform::ui::Window* parent_window() const { return parent_window_; }
  // The two windows as a module's FORMVIEWDLL_Initialize takes them: their
  // native handles (Window::NativeHandle).
  void* host_handle() const { return host_window_->NativeHandle(); }
  void* parent_handle() const { return parent_window_->NativeHandle(); }
  // The progress window while one is open (between 1124 and the end of
  // 1125), else null.
  platform::ui::Window* progress_window() const { return progress_window_; }
  PortObject& port_object() { return *port_object_; }
  MemoryDataStore& data_store() { return data_store_; }
  platform::CriticalSection& lock() { return lock_; }
  const PluginHostSettings& settings() const { return settings_; }

  // Changing the record after creation; each false with `*error` (record
  // unchanged) for a value that cannot be used.
  void SetLanguageId(int32_t id);
  bool SetLanguageFolder(const std::wstring& folder, std::string* error);
  bool SetSettingsFolder(const std::wstring& folder, std::string* error);
  // Also sets the interface kind from the port unless it was given.
  bool SetPortName(const std::wstring& port_name, std::string* error);
  void SetInterfaceKind(int32_t kind);
  bool SetInterfaceDescription(const std::wstring& text, std::string* error);
  bool SetModel(const std::wstring& model, std::string* error);
  // Applies filter overrides on top of the current filters.
  bool ApplyFlags(const std::vector<std::string>& assignments, std::string* error);
  void SetHostState(int32_t state);
  void SetRefuseProgress(bool refuse);

  // Adds a plug-in data item (or replaces the item with that key). The bytes
  // are stored as given; texts inside items are UTF-16LE.
  void PutDataItem(int32_t key, const std::vector<uint8_t>& bytes);

  // What a host does before it hands the printer to a module: selects the
  // record's port and opens it. The port object's result (0 = ok); a failure
  // is no error for the host, the module connects again itself.
  int32_t ConnectPrinter();

  // Waits, dispatching, until no worker the host is waiting for runs, then
  // dispatches every pending message (posted WM_CLOSE among them).
  void WaitIdle();

  void SetObserver(PluginHostObserver* observer);
  std::vector<HostMessage> Messages() const;
  // True once a WM_CLOSE reached one of the host's windows.
  bool CloseRequested() const;

 private:
  PluginHost();
  intptr_t HandleHostMessage(HostWindowKind kind, platform::ui::Window& window, uint32_t message,
                             uintptr_t wparam, intptr_t lparam);
  intptr_t HandleProgressMessage(platform::ui::Window& window, uint32_t message,
                                 uintptr_t wparam, intptr_t lparam);
  intptr_t OpenProgressWindow();
  void WaitForWorker(const void* start_record);
  void CloseProgressWindow();
  void Record(const HostMessage& message);

  PluginHostSettings settings_;
  std::unique_ptr<hostapi::HostRecord> record_;
  std::unique_ptr<PortObject> port_object_;
  MemoryDataStore data_store_;
  std::vector<uint8_t> filter_item_;
  platform::CriticalSection lock_;
  platform::ui::Window* host_window_ = nullptr;
  platform::ui::Window* parent_window_ = nullptr;
  platform::ui::Window* progress_window_ = nullptr;
  // The native handle of the worker thread 1125 waits for, while it waits.
  void* waited_worker_ = nullptr;

  mutable std::mutex mu_;  // guards what follows
  PluginHostObserver* observer_ = nullptr;
  std::vector<HostMessage> messages_;
  bool close_requested_ = false;
};

}  // namespace kq::host
