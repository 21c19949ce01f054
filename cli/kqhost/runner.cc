/*
 * Carries out the checked script commands one by one and writes what the module does in response
 * as transcript lines. Run starts the command loop; Execute turns each command into a host
 * setting, an entry point call or a user action. When the module opens a modal dialog inside such
 * a call, the back end calls DriveModal, which runs the same loop again from the next command
 * until the dialog is ended. Both levels share the position in the script and the stop flag. The
 * observer methods write boxes, dialogs and host messages as they happen, and so before the line
 * of the call that caused them.
 */
#include "cli/kqhost/runner.h"

#include <fmt/format.h>

#include "hostapi/host_messages.h"
#include "platform/error.h"
#include "platform/file.h"
#include "host/port_name.h"
#include "platform/text.h"
#include "sim/printer.h"
#include "sim/printer_state.h"

namespace kq::cli::kqhost {
namespace ui = platform::ui;

namespace {

// An address differs from run to run, so only null or not null is written and transcripts of equal
// runs stay equal.
std::string Pointer(uintptr_t value) { return value == 0 ? "0" : "ptr"; }

std::string AnswerName(intptr_t answer) {
  switch (answer) {
    case ui::kIdOk:
      return "ok";
    case ui::kIdCancel:
      return "cancel";
    case ui::kIdYes:
      return "yes";
    case ui::kIdNo:
      return "no";
    default:
      // An answer with no name here is written as its number instead of being lost.
      return std::to_string(answer);
  }
}

std::string BoxKind(uint32_t type) {
  // The type also carries bits that are not about the icon, such as the choice of buttons, so they
  // are masked off before the comparison. A box without an icon ends up as "plain".
  switch (type & ui::kMbIconMask) {
    case ui::kMbIconError:
      return "error";
    case ui::kMbIconQuestion:
      return "question";
    case ui::kMbIconWarning:
      return "warning";
    case ui::kMbIconInformation:
      return "info";
    default:
      return "plain";
  }
}

// Where a user action or a dump goes, for messages.
std::string Describe(ui::Window& target, bool modal) {
  return modal ? fmt::format("the modal dialog {}", target.Id())
               : fmt::format("the view (window {})", target.Id());
}

}  // namespace

// The lock keeps lines whole when several threads report events. Flushing after each line means
// that everything up to a crash or a hang in the module has already been written.
void Transcript::Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ << line << '\n';
  out_.flush();
}

// Which values are pointers depends on the message: wparam for the state and wait-for-worker
// messages, the answer for the open-progress message. They are reduced to "ptr" or "0". Other
// wparam values are written as signed numbers, so that -1 appears as -1 and not as the largest
// unsigned value.
std::string FormatHostMessage(const host::HostMessage& m) {
  const bool wparam_pointer =
      m.message == hostapi::kMsgHostState || m.message == hostapi::kMsgWaitWorker;
  const bool answer_pointer = m.message == hostapi::kMsgOpenProgress;
  const std::string wparam = wparam_pointer
                                 ? Pointer(m.wparam)
                                 : std::to_string(static_cast<intptr_t>(m.wparam));
  const std::string answer = answer_pointer ? Pointer(static_cast<uintptr_t>(m.answer))
                                            : std::to_string(m.answer);
  return fmt::format("host {} {} {} -> {}{}", m.message, wparam, m.lparam, answer,
                     m.window == host::HostWindowKind::kParent ? " (parent window)" : "");
}

// Caption and text are escaped, so a box whose text has several lines still takes one transcript
// line.
std::string FormatBox(const ui::BoxRecord& box) {
  return fmt::format("box {} \"{}\" \"{}\" -> {}{}", BoxKind(box.type), EscapeText(box.caption),
                     EscapeText(box.text), AnswerName(box.answer),
                     box.defaulted ? " (default)" : "");
}

// No answer in the record means that the dialog was cancelled. The path, unlike the filter, is
// written without quotes.
std::string FormatFileDialog(const ui::FileDialogRecord& dialog) {
  return fmt::format("dialog {} \"{}\" -> {}{}", dialog.spec.open ? "open" : "save",
                     EscapeText(dialog.spec.filter),
                     dialog.answer ? EscapeText(*dialog.answer) : std::string("cancel"),
                     dialog.defaulted ? " (default)" : "");
}

// Registers itself with the host and the back end, and the driver keeps a pointer to this object.
// The runner therefore has to stay at its address, and host, back end, entry points and both
// streams have to outlive it.
ScriptRunner::ScriptRunner(std::vector<Command> commands, const PluginEntries& entries,
                           host::PluginHost& host, KqhostBackend& backend, std::ostream& out,
                           std::ostream& err, RunnerOptions options)
    : commands_(std::move(commands)),
      entries_(entries),
      host_(host),
      backend_(backend),
      transcript_(out),
      err_(err),
      options_(std::move(options)) {
  backend_.SetObserver(this);
  backend_.SetModalDriver([this](ui::Window& dialog) { DriveModal(dialog); });
  backend_.SetViewParent(host_.parent_window());
  host_.SetObserver(this);
}

// Takes back the observers and the modal driver, as the host and the back end live longer than the
// runner and would otherwise call into a destroyed object.
ScriptRunner::~ScriptRunner() {
  host_.SetObserver(nullptr);
  backend_.SetModalDriver(nullptr);
  backend_.SetObserver(nullptr);
}

int ScriptRunner::Run() {
  // The outermost level has no dialog to wait for, so it ends only with the script or with a
  // failed command.
  RunCommands([] { return false; });
  if (!stopped_) {
    // Points out answers queued for boxes that did not come, without changing the exit code. The
    // wording follows the number: "1 queued box answer was not used", "2 queued box answers were
    // not used". After a stop the notes are left out, as the remaining commands did not run.
    if (const size_t n = backend_.QueuedBoxAnswers(); n != 0) {
      err_ << fmt::format("kqhost: note: {} queued box answer{} not used\n", n, n == 1 ? " was" : "s were");
    }
    if (const size_t n = backend_.QueuedFileAnswers(); n != 0) {
      err_ << fmt::format("kqhost: note: {} queued file answer{} not used\n", n, n == 1 ? " was" : "s were");
    }
  }
  // A command that could not be carried out outweighs failed expects: with both in one run the
  // exit code is kExitBadScript.
  if (stopped_) return kExitBadScript;
  return expect_failed_ ? kExitExpectFailed : kExitOk;
}

// Can be entered again from inside Execute, through DriveModal. `done` is asked before each
// command, so once a dialog is ended the next line is left to the level outside it.
void ScriptRunner::RunCommands(const std::function<bool()>& done) {
  while (!stopped_ && next_ < commands_.size() && !done()) {
    // The position moves on before the command runs, because a nested loop has to start with the
    // following line. If the command at index 3 opens a dialog that the commands at 4 and 5 deal
    // with, the outer loop goes on at 6.
    const Command& c = commands_[next_++];
    if (options_.echo) transcript_.Line("> " + c.source);
    std::string error;
    if (!Execute(c, &error)) {
      err_ << fmt::format("kqhost: line {}: {}\n", c.line, error);
      err_.flush();
      // Every level tests this flag, so an error inside a dialog also ends the loops around it.
      stopped_ = true;
      return;
    }
    // What the host's message loop does between two user actions: the
    // messages posted meanwhile (a WM_CLOSE) are delivered.
    host_.WaitIdle();
  }
}

void ScriptRunner::DriveModal(ui::Window& dialog) {
  // The ID and the address are taken first because a command may destroy the dialog. Afterwards
  // the address is only compared, not followed.
  const int32_t id = dialog.Id();
  const ui::Window* address = &dialog;
  RunCommands([this, address] { return backend_.Ended(address); });
  // The loop also returns when the script has run out or was stopped. The dialog is then still
  // open, and the line says which of the two it was.
  if (!backend_.Ended(address)) {
    transcript_.Line(fmt::format("modal {} cancelled ({})", id,
                                 stopped_ ? "the script stopped" : "end of script"));
  }
}

void ScriptRunner::OnMessageBox(const ui::BoxRecord& box) {
  {
    // The lock covers just the two fields that Expect reads and is released before the transcript
    // takes its own. The text is kept unescaped.
    std::lock_guard<std::mutex> lock(mu_);
    box_seen_ = true;
    last_box_text_ = box.text;
  }
  transcript_.Line(FormatBox(box));
}

void ScriptRunner::OnFileDialog(const ui::FileDialogRecord& dialog) {
  transcript_.Line(FormatFileDialog(dialog));
}

void ScriptRunner::OnModalBegin(ui::Window& dialog) {
  // A new dialog may lie at the address of an earlier one. With an old mark left, DriveModal would
  // take it for ended at once and run none of its commands.
  backend_.ForgetEnded(&dialog);
  transcript_.Line(fmt::format("modal {} \"{}\"", dialog.Id(), EscapeText(dialog.GetText())));
}

void ScriptRunner::OnModalEnd(ui::Window& dialog, intptr_t result) {
  backend_.ForgetEnded(&dialog);
  transcript_.Line(fmt::format("modal {} end -> {}", dialog.Id(), result));
}

void ScriptRunner::OnHostMessage(const host::HostMessage& message) {
  transcript_.Line(FormatHostMessage(message));
}

// The entry point runs while the arguments for this function are evaluated. Boxes, modal dialogs
// and host messages from inside the call therefore stand above its "call" line.
void ScriptRunner::Call(const char* name, intptr_t result, const std::string& details) {
  transcript_.Line(fmt::format("call {} -> {}{}", name, result, details));
}

void ScriptRunner::Call(const char* name, void* result) {
  transcript_.Line(fmt::format("call {} -> {}", name, Pointer(reinterpret_cast<uintptr_t>(result))));
}

// A field of the host record, set as the script says.
bool ScriptRunner::SetRecord(const Command& c, std::string* error) {
  const std::wstring value = platform::Utf8ToWide(c.text);
  switch (c.record_key) {
    case RecordKey::kLanguageId:
      host_.SetLanguageId(c.number);
      return true;
    case RecordKey::kLanguageFolder:
      return host_.SetLanguageFolder(value, error);
    case RecordKey::kSettingsFolder:
      return host_.SetSettingsFolder(value, error);
    case RecordKey::kPort:
      // Noted even before the name is accepted, so ConnectHost does not put the default printer in
      // its place; a refused name stops the script anyway.
      port_set_ = true;
      return host_.SetPortName(value, error);
    case RecordKey::kInterfaceKind:
      host_.SetInterfaceKind(c.number);
      return true;
    case RecordKey::kInterfaceDescription:
      return host_.SetInterfaceDescription(value, error);
    case RecordKey::kModel:
      return host_.SetModel(value, error);
    case RecordKey::kFlags:
      return host_.ApplyFlags(c.list, error);
  }
  return true;
}

// The first init or engine command connects the host: the settings folder
// made where it is the default, the default printer made when no port was
// named, and the port opened.
bool ScriptRunner::ConnectHost(std::string* error) {
  // Set at the start, so the port is opened at most once, whichever of init and engine comes
  // first. A failure below stops the script, so there is no second try.
  host_connected_ = true;
  const std::wstring& folder = host_.settings().settings_folder;
  // Only the default folder is created here. One that the script named is left as it is, so a
  // mistyped path does not quietly become a new folder.
  if (!folder.empty() && folder == options_.default_settings_folder &&
      !platform::Files().IsDirectory(folder)) {
    // The parent comes first, as on a fresh account the application data folder may not exist yet.
    platform::Files().CreateDirectory(platform::FolderPart(folder));
    platform::Files().CreateDirectory(folder);
  }
  if (!port_set_ && host_.settings().port_name.empty()) {
    // The default printer: a simulated one in the settings folder,
    // factory-fresh the first time.
    const std::wstring state = platform::JoinPath(folder, L"kqhost-printer.json");
    std::string why;
    // An existing state file is kept, so the default printer carries its state from run to run.
    if (!platform::Files().Exists(state) &&
        !sim::SaveState(state, sim::FactoryState(), &why)) {
      *error = "cannot make the default simulated printer: " + why;
      return false;
    }
    if (!host_.SetPortName(L"sim:" + state, error)) return false;
  }
  // The result is only written down. A port that cannot be opened does not stop the script, and
  // the module is still called.
  transcript_.Line(fmt::format("port open -> {}", host_.ConnectPrinter()));
  return true;
}

// The faults of the simulated printer behind the record's port.
bool ScriptRunner::SetPrinterFaults(const Command& c, std::string* error) {
  // The printer of the record's port, which every port object naming its
  // state file in this process shares.
  const std::optional<host::PortName> name =
      host::ParsePortName(host_.settings().port_name, nullptr);
  if (!name || name->scheme != host::PortScheme::kSim) {
    *error = "'printer': the port is not a simulated printer (sim:STATE.json)";
    return false;
  }
  std::string why;
  const std::shared_ptr<sim::Printer> printer = sim::EmbeddedPrinter(name->path, &why);
  if (printer == nullptr) {
    *error = "'printer': " + why;
    return false;
  }
  printer->SetFaults(c.faults);
  return true;
}

// `expect`: the last box shown says the script's text.
void ScriptRunner::Expect(const Command& c) {
  bool seen = false;
  std::string last;
  {
    // Copies under the lock and compares outside it. The last box is not used up, so several
    // expects can check the same one.
    std::lock_guard<std::mutex> lock(mu_);
    seen = box_seen_;
    // A script line cannot hold a line break, so the box text is escaped before the comparison: a
    // box with A, CR LF, B matches the script text A\nB, written with a backslash and an n.
    last = EscapeText(last_box_text_);
  }
  if (!seen) {
    err_ << fmt::format("kqhost: line {}: expect failed: no box was shown\n", c.line);
    // The script goes on after a failed expect; the flag only decides the exit code at the end.
    expect_failed_ = true;
  } else if (last != c.text) {
    err_ << fmt::format("kqhost: line {}: expect failed: the last box says \"{}\"\n", c.line,
                        last);
    expect_failed_ = true;
  }
}

// Returns false with a reason only when the command itself could not be carried out, which stops
// the script. A failure code from an entry point counts as a result: it goes into the transcript
// and the script continues.
bool ScriptRunner::Execute(const Command& c, std::string* error) {
  switch (c.kind) {
    case CommandKind::kRecord:
      return SetRecord(c, error);
    case CommandKind::kHost:
      if (c.host_key == "state") {
        host_.SetHostState(c.number);
      } else {
        host_.SetRefuseProgress(c.cancel);
      }
      return true;
    case CommandKind::kData: {
      std::string bytes;
      if (!platform::ReadWholeFile(platform::Utf8ToWide(c.text), &bytes)) {
        *error = fmt::format("cannot read the data file '{}': {}", c.text,
                             platform::LastErrorText());
        return false;
      }
      // The bytes of the file go in unchanged, so texts in it have to be in the encoding the
      // plug-in expects.
      host_.PutDataItem(c.id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      return true;
    }
    case CommandKind::kInit:
    case CommandKind::kEngine:
      // A later init or engine finds the host connected and goes straight to the entry point, also
      // after finalize.
      if (!host_connected_ && !ConnectHost(error)) return false;
      if (c.kind == CommandKind::kInit) {
        Call("FORMVIEWDLL_Initialize",
             entries_.Initialize(host_.host_handle(), host_.parent_handle(), host_.record()));
      } else {
        Call("FORMVIEWDLL_InitializeEngine", entries_.InitializeEngine(host_.record()));
      }
      return true;
    case CommandKind::kShow:
      Call("FORMVIEWDLL_ChangeMenuState", entries_.ChangeMenuState(2));
      return true;
    case CommandKind::kFocus:
      Call("FORMVIEWDLL_ChangeMenuState", entries_.ChangeMenuState(3));
      return true;
    case CommandKind::kLeave:
      Call("FORMVIEWDLL_ChangeMenuState", entries_.ChangeMenuState(1));
      return true;
    case CommandKind::kMenu:
      Call("FORMVIEWDLL_ChangeMenuState", entries_.ChangeMenuState(c.number));
      return true;
    case CommandKind::kFinalize:
      Call("FORMVIEWDLL_Finalize", entries_.Finalize());
      return true;
    case CommandKind::kPluginInfo: {
      frame::PluginInfo info{};
      const int32_t rc = entries_.GetPluginInfo(&info);
      // The fields are written only for result 0; otherwise the line ends after the result.
      Call("FORMVIEWDLL_GetPluginInfo", rc,
           rc == 0 ? fmt::format(" id={} version={} size={}", info.nId, info.nVersion,
                                 info.nDataSize)
                   : std::string());
      return true;
    }
    case CommandKind::kActiveView:
      Call("FORMVIEWDLL_GetActiveView", entries_.GetActiveView());
      return true;
    case CommandKind::kReadSettings:
      Call("FORMVIEWDLL_ReadPrinterSettings", entries_.ReadPrinterSettings());
      return true;
    case CommandKind::kDefaultData:
      Call("FORMVIEWDLL_SetDefaltDataToPluginDataMgr",
           entries_.SetDefaltDataToPluginDataMgr(c.number));
      return true;
    case CommandKind::kDependData: {
      // Starts at -1, so "out=-1" is what the line shows when the entry point leaves the value
      // alone.
      int32_t out = -1;
      const int32_t rc = entries_.GetDependPluginData(c.id, &out);
      Call("FORMVIEWDLL_GetDependPluginData", rc, fmt::format(" out={}", out));
      return true;
    }
    case CommandKind::kClick:
    case CommandKind::kSelect:
    case CommandKind::kCheck:
    case CommandKind::kType:
      return Act(c, error);
    case CommandKind::kAnswer:
      // Answers are queued ahead: this line has to stand before the command that makes the box
      // appear.
      backend_.QueueBoxAnswer(c.number);
      return true;
    case CommandKind::kFile:
      // An empty optional stands for the user cancelling the file dialog.
      backend_.QueueFileAnswer(c.cancel ? std::nullopt
                                        : std::optional<std::wstring>(platform::Utf8ToWide(c.text)));
      return true;
    case CommandKind::kWait:
      host_.WaitIdle();
      return true;
    case CommandKind::kDump:
      return Dump(c, error);
    case CommandKind::kPrinter:
      return SetPrinterFaults(c, error);
    case CommandKind::kExpect:
      Expect(c);
      return true;
  }
  return true;
}

bool ScriptRunner::Act(const Command& c, std::string* error) {
  // Looked up anew for each command, since the command before may have opened, ended or destroyed
  // a window. A modal dialog hides the view from user actions, as on a screen.
  ui::Window* modal = backend_.CurrentModal();
  ui::Window* target = modal != nullptr ? modal : backend_.ViewWindow();
  if (target == nullptr) {
    *error = fmt::format("'{}': there is no view and no modal dialog to act on",
                         CommandName(c.kind));
    return false;
  }
  ui::Window* control = target->Child(c.id);
  if (control == nullptr) {
    *error = fmt::format("'{}': {} has no control {}", CommandName(c.kind),
                         Describe(*target, modal != nullptr), c.id);
    return false;
  }
  bool done = false;
  // Each case sets the words that complete the common error message below.
  const char* verb = "";
  switch (c.kind) {
    case CommandKind::kClick:
      verb = "clicked";
      done = backend_.Click(*control);
      break;
    case CommandKind::kSelect:
      verb = "given a selection";
      // Gives a combo box a clearer message than the general one. Items count from 0, so with 3
      // items 2 is the last valid number and 3 is refused.
      if (control->ClassName() == ui::kComboBoxClass && c.number >= control->ComboItemCount()) {
        *error = fmt::format("'select': control {} has {} items, there is no item {}", c.id,
                             control->ComboItemCount(), c.number);
        return false;
      }
      done = backend_.Select(*control, c.number);
      break;
    case CommandKind::kCheck:
      verb = "checked or cleared";
      done = backend_.SetCheckByUser(*control, c.number);
      break;
    case CommandKind::kType:
      verb = "typed into";
      done = backend_.Type(*control, platform::Utf8ToWide(c.text));
      break;
    default:
      break;
  }
  // A successful action may have run a whole dialog and destroyed the control or its window, so
  // both are touched again only when the action was refused.
  if (!done) {
    *error = fmt::format(
        "'{}': control {} ({}) of {} cannot be {}: it is hidden, disabled or of another kind",
        CommandName(c.kind), c.id, platform::WideToUtf8(control->ClassName()),
        Describe(*target, modal != nullptr), verb);
    return false;
  }
  return true;
}

bool ScriptRunner::Dump(const Command& c, std::string* error) {
  ui::Window* modal = backend_.CurrentModal();
  ui::Window* target = modal != nullptr ? modal : backend_.ViewWindow();
  if (target == nullptr) {
    *error = "'dump': there is no view and no modal dialog to dump";
    return false;
  }
  // The whole window, or only the controls named (each with its items), so
  // that a transcript shows what its flow changes.
  std::wstring text;
  // Without IDs the loop below has nothing to do and the whole window is dumped; with IDs only
  // those controls are, in the order given.
  if (c.ids.empty()) text = backend_.Dump(*target);
  for (int32_t id : c.ids) {
    ui::Window* control = target->Child(id);
    // Nothing has been written yet at this point, so an unknown ID leaves no half dump in the
    // transcript.
    if (control == nullptr) {
      *error = fmt::format("'dump': {} has no control {}", Describe(*target, modal != nullptr), id);
      return false;
    }
    text += backend_.Dump(*control);
  }
  // Writes the text line by line, so that each line goes through the transcript's lock. For "a",
  // CR LF, "b", LF the first pass finds the LF at 2 and writes "a" without its CR, the second
  // starts at 3 and writes "b", and then start is 5, the size, so no empty line follows.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    // A last line without a line break ends at the end of the text.
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    transcript_.Line(platform::WideToUtf8(line));
    start = end + 1;
  }
  return true;
}

}  // namespace kq::cli::kqhost
