// Runs a parsed kqhost script against a loaded plug-in library and a
// PluginHost, writing the transcript.
//
// Transcript lines (one event a line, texts escaped with EscapeText):
//   box KIND "CAPTION" "TEXT" -> ANSWER[ (default)]
//   dialog open|save "FILTER" -> PATH|cancel[ (default)]
//   host MESSAGE WPARAM LPARAM -> ANSWER
//   call ENTRYPOINT -> RESULT[ details]
//   port open -> RESULT
//   modal ID "TITLE"  /  modal ID cancelled (...)  /  modal ID end -> RESULT
//   the lines of `dump`
// Pointers are written as "ptr" (a null pointer as 0), so that transcripts
// of two runs compare equal.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/kqhost/backend.h"
#include "cli/kqhost/plugin.h"
#include "cli/kqhost/script.h"
#include "host/plugin_host.h"

namespace kq::cli::kqhost {

// The exit codes of kqhost.
inline constexpr int kExitOk = 0;
inline constexpr int kExitExpectFailed = 1;
inline constexpr int kExitBadScript = 2;
inline constexpr int kExitScriptUnreadable = 3;
inline constexpr int kExitNoLibrary = 4;
inline constexpr int kExitInternal = 70;

// Writes whole lines, from any thread, flushing each.
class Transcript {
 public:
  explicit Transcript(std::ostream& out) : out_(out) {}
  void Line(const std::string& line);

 private:
  std::mutex mu_;
  std::ostream& out_;
};

// The transcript line of a host window message.
std::string FormatHostMessage(const host::HostMessage& message);
// The transcript line of a message box.
std::string FormatBox(const platform::ui::BoxRecord& box);
// The transcript line of a file dialog.
std::string FormatFileDialog(const platform::ui::FileDialogRecord& dialog);

struct RunnerOptions {
  bool echo = false;                 // write each command as "> LINE" before it runs
  std::wstring default_settings_folder;  // created at `init` when the script kept it and it is missing
};

class ScriptRunner : public platform::ui::HeadlessObserver, public host::PluginHostObserver {
 public:
  ScriptRunner(std::vector<Command> commands, const PluginEntries& entries,
               host::PluginHost& host, KqhostBackend& backend, std::ostream& out,
               std::ostream& err, RunnerOptions options = {});
  ~ScriptRunner() override;

  // Runs the whole script (modal dialogs take the lines that follow them
  // while they are up). kExitOk, kExitExpectFailed or kExitBadScript (a
  // command that could not be carried out; nothing after it ran).
  int Run();

  // HeadlessObserver.
  void OnMessageBox(const platform::ui::BoxRecord& box) override;
  void OnFileDialog(const platform::ui::FileDialogRecord& dialog) override;
  void OnModalBegin(platform::ui::Window& dialog) override;
  void OnModalEnd(platform::ui::Window& dialog, intptr_t result) override;
  // PluginHostObserver.
  void OnHostMessage(const host::HostMessage& message) override;

 private:
  // Runs commands until `done` answers true (asked before each), the
  // script ends or it stopped.
  void RunCommands(const std::function<bool()>& done);
  void DriveModal(platform::ui::Window& dialog);
  // Carries out one command; false with `*error` when it cannot be.
  bool Execute(const Command& c, std::string* error);
  bool SetRecord(const Command& c, std::string* error);
  bool ConnectHost(std::string* error);
  bool SetPrinterFaults(const Command& c, std::string* error);
  void Expect(const Command& c);
  bool Act(const Command& c, std::string* error);
  bool Dump(const Command& c, std::string* error);
  void Call(const char* name, intptr_t result, const std::string& details = {});
  void Call(const char* name, void* result);

  std::vector<Command> commands_;
  size_t next_ = 0;
  bool stopped_ = false;
  bool expect_failed_ = false;
  bool port_set_ = false;
  bool host_connected_ = false;
  const PluginEntries entries_;
  host::PluginHost& host_;
  KqhostBackend& backend_;
  Transcript transcript_;
  std::ostream& err_;
  RunnerOptions options_;

  std::mutex mu_;  // guards what follows (boxes may come from a worker)
  bool box_seen_ = false;
  std::wstring last_box_text_;
};

}  // namespace kq::cli::kqhost
