// A small plug-in library for kqhost's tests: it exports the nine plug-in
// entry points and, behind the buttons of its one view, shows every kind of
// event kqhost writes to its transcript, with fixed texts:
//   100 two message boxes (an error box whose texts hold a tab, CR LF, a lone
//       CR and a lone LF, then a plain box echoing edit 104);
//   101 an open file dialog, then a modal dialog (OK 1, Cancel 2, a nested
//       message box button 3, edit 201);
//   102 a worker run through the host messages (1225, 1124, 1125 with a
//       worker thread sending 1127, 1226);
//   103 a WM_CLOSE posted to the host window and 1227 sent to the parent;
//   108 a box with the text (UTF-16LE) of plug-in data item 5.
#include <cstdint>
#include <memory>
#include <string>

#include "hostapi/data_store.h"
#include "hostapi/host_messages.h"
#include "hostapi/host_record.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/ui/backend.h"

namespace {
namespace ui = kq::platform::ui;
namespace hostapi = kq::hostapi;

// State shared by all entry points. A null `view` means not initialized: Initialize refuses a
// second view and Finalize refuses to run without one.
struct Plugin {
  ui::Window* host = nullptr;
  ui::Window* parent = nullptr;
  ui::Window* view = nullptr;
  // Borrowed from the host and read again when button 108 is pressed, so it must stay valid as
  // long as the view is in use.
  hostapi::HostRecord* record = nullptr;

  ~Plugin() {
    // Unloaded without Finalize: the view goes with the module.
    if (view != nullptr) ui::GetBackend().DestroyWindow(view);
  }
};

// Created on the first call; its destructor runs when the module's statics are destroyed.
Plugin& The() {
  static Plugin plugin;
  return plugin;
}

// All controls get the same size and no position of their own; they are told apart by id.
ui::ControlTemplate Control(int32_t id, std::wstring_view cls, std::wstring_view text,
                            uint32_t style = 0) {
  ui::ControlTemplate c;
  c.id = id;
  c.class_name = std::wstring(cls);
  c.text = std::wstring(text);
  c.style = style;
  c.cx = 40;
  c.cy = 12;
  return c;
}

void RunDialog(ui::Window& owner) {
  ui::DialogTemplate t;
  t.id = 200;
  t.title = L"Fake dialog";
  t.cx = 100;
  t.cy = 60;
  t.controls = {Control(1, ui::kButtonClass, L"OK"), Control(2, ui::kButtonClass, L"Cancel"),
                Control(3, ui::kButtonClass, L"Ask"), Control(201, ui::kEditClass, L"")};
  ui::Backend& backend = ui::GetBackend();
  ui::Window* dialog = backend.CreateFromTemplate(t, &owner, 0, ui::Rect{}, 200);
  if (dialog == nullptr) return;
  // The control id is in the low 16 bits of wparam. OK and Cancel end the modal loop with their
  // own id as the result, while Ask only shows a box and leaves the dialog open.
  dialog->SetHandler([](ui::Window& w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != ui::kWmCommand) return w.DefaultProcessing(message, wparam, lparam);
    const int32_t id = static_cast<int32_t>(wparam & 0xFFFF);
    if (id == 1 || id == 2) ui::GetBackend().EndModal(&w, id);
    if (id == 3) ui::GetBackend().MessageBox(&w, L"Inside", L"Dialog", ui::kMbOkCancel);
    return intptr_t{0};
  });
  const intptr_t result = backend.RunModal(dialog);
  // The text is read after the modal loop has ended but before the window is destroyed. Typing abc
  // and pressing OK leads to "result 1 text abc".
  const std::wstring typed = dialog->Child(201)->GetText();
  backend.DestroyWindow(dialog);
  backend.MessageBox(&owner, L"result " + std::to_wstring(result) + L" text " + typed, L"Dialog",
                     ui::kMbOk | ui::kMbIconInformation);
}

// Plays the plug-in's side of a worker run. The order matters: the progress window must exist
// before the thread can report to it, and the exit code is read only after the wait message
// returns.
void RunWorker(ui::Window& owner) {
  Plugin& p = The();
  // The host is handed this variable's address to fill in; -1 in the final box means it wrote
  // nothing.
  int32_t state = -1;
  p.host->Send(hostapi::kMsgHostState, reinterpret_cast<uintptr_t>(&state), 0);
  ui::Window* progress = ui::GetBackend().AdoptNativeWindow(
      reinterpret_cast<void*>(p.host->Send(hostapi::kMsgOpenProgress, 0, 0)));
  if (progress == nullptr) {
    ui::GetBackend().MessageBox(&owner, L"no progress window", L"Work",
                                ui::kMbOk | ui::kMbIconWarning);
    return;
  }
  // The thread captures this event by reference, so it is declared first and is destroyed after
  // the thread object.
  kq::platform::Event event(true);
  std::unique_ptr<kq::platform::Thread> thread =
      kq::platform::Thread::Create([progress, &event]() -> uint32_t {
        // Three progress reports, each followed by setting the event. The return value 7 is what
        // the last box should show as "exit 7".
        for (uintptr_t value : {0u, 50u, 100u}) {
          progress->Send(hostapi::kMsgProgress, value, 0);
          event.Set();
        }
        return 7;
      });
  if (!thread) return;
  // The start record carries the addresses of these two locals, not the handles themselves. They
  // stay valid because Send returns only once the host has handled the message.
  void* thread_field = thread->Native();
  void* event_field = event.Native();
  hostapi::WorkerStartRecord start{&thread_field, &event_field, hostapi::kOperationBackup, 1};
  thread->Resume();
  p.host->Send(hostapi::kMsgWaitWorker, reinterpret_cast<uintptr_t>(&start), 0);
  const uint32_t code = thread->ExitCode();
  p.host->Send(hostapi::kMsgRestoreDone, 0, 0);
  ui::GetBackend().MessageBox(&owner, L"state " + std::to_wstring(state) + L" exit " +
                                          std::to_wstring(code),
                              L"Work", ui::kMbOk | ui::kMbIconInformation);
}

// Ids without a case, such as the edit 104 or the check box 106, change nothing here and return 0.
intptr_t ViewHandler(ui::Window& view, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message != ui::kWmCommand) return view.DefaultProcessing(message, wparam, lparam);
  ui::Backend& backend = ui::GetBackend();
  switch (wparam & 0xFFFF) {
    case 100:
      backend.MessageBox(&view, L"tab\there\r\nCR\ronly\nLF", L"Fake \"plug-in\"",
                         ui::kMbYesNoCancel | ui::kMbIconError);
      // The edit is read after the first box has been closed, so it echoes the text as it is at
      // that moment.
      backend.MessageBox(&view, view.Child(104)->GetText(), L"Echo", ui::kMbOk);
      break;
    case 101: {
      ui::FileDialogSpec spec;
      spec.open = true;
      spec.filter = L"Any file(*.*)|*.*||";
      const std::optional<std::wstring> path = backend.FileDialog(&view, spec);
      // A cancelled file dialog gives no path, and then the modal dialog is not shown. The path
      // itself is not used.
      if (path) RunDialog(view);
      break;
    }
    case 102:
      RunWorker(view);
      break;
    case 103:
      // Post only queues the close, while Send is handled at once, so the parent gets 1227 before
      // the host acts on WM_CLOSE.
      The().host->Post(ui::kWmClose, 0, 0);
      The().parent->Send(hostapi::kMsgExitNotice, 0, 0);
      break;
    case 108: {
      // Zero-filled, and the size passed is one unit short (126 of 128 bytes), so the last unit
      // stays zero and the text is always terminated.
      char16_t text[64] = {};
      const int32_t rc = hostapi::ReadPluginData(The().record->pDataStore, 5, text,
                                                 sizeof text - sizeof text[0]);
      backend.MessageBox(&view, rc == 0 ? kq::platform::Utf16ToWide(text) : L"no item",
                         L"Item 5", ui::kMbOk | ui::kMbIconInformation);
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace

// C linkage keeps the names unmangled and default visibility keeps them exported even in a build
// that hides symbols, so they can be looked up by name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int32_t FORMVIEWDLL_Initialize(void* host, void* parent, hostapi::HostRecord* record) {
  Plugin& p = The();
  // Stored before the check below, so a call refused with -3 still replaces the record.
  p.record = record;
  if (p.view != nullptr) return -3;
  p.host = ui::GetBackend().AdoptNativeWindow(host);
  p.parent = ui::GetBackend().AdoptNativeWindow(parent);
  ui::DialogTemplate t;
  t.id = 9;
  t.cx = 100;
  t.cy = 60;
  t.controls = {Control(100, ui::kButtonClass, L"Box"), Control(101, ui::kButtonClass, L"Dialog"),
                Control(102, ui::kButtonClass, L"Work"), Control(103, ui::kButtonClass, L"Close"),
                Control(104, ui::kEditClass, L"edit me"),
                Control(106, ui::kButtonClass, L"Check", ui::kBsAutoCheckBox),
                Control(107, ui::kButtonClass, L"Off"), Control(108, ui::kButtonClass, L"Item")};
  p.view = ui::GetBackend().CreateFromTemplate(t, p.parent, ui::kWsChild, p.parent->ClientRect(), 9);
  // The view is null on this path, so Initialize may be called again.
  if (p.view == nullptr) return -1;
  p.view->SetHandler(&ViewHandler);
  // Gives the view one disabled control beside the enabled ones.
  p.view->Child(107)->Enable(false);
  return 0;
}

FAKE_EXPORT int32_t FORMVIEWDLL_InitializeEngine(hostapi::HostRecord*) { return 0; }

FAKE_EXPORT int32_t FORMVIEWDLL_Finalize() {
  Plugin& p = The();
  if (p.view == nullptr) return -2;
  ui::GetBackend().DestroyWindow(p.view);
  // Clearing the pointer keeps the destructor from destroying the window twice, lets Initialize
  // run again and makes a second Finalize return -2.
  p.view = nullptr;
  return 0;
}

FAKE_EXPORT void* FORMVIEWDLL_GetActiveView() { return The().view; }

// Kind 1 hides the view and returns 0; 2 shows it and 3 focuses it, both returning 1. Other kinds,
// or having no view, give -1.
FAKE_EXPORT int32_t FORMVIEWDLL_ChangeMenuState(int32_t kind) {
  ui::Window* view = The().view;
  if (view == nullptr) return -1;
  switch (kind) {
    case 1:
      view->Show(false);
      return 0;
    case 2:
      view->Show(true);
      return 1;
    case 3:
      view->SetFocus();
      return 1;
    default:
      return -1;
  }
}

// Writes three values, so the caller's array needs room for at least three.
FAKE_EXPORT int32_t FORMVIEWDLL_GetPluginInfo(int32_t* info) {
  if (info == nullptr) return -6;
  info[0] = 1;
  info[1] = 2;
  info[2] = 3;
  return 0;
}

FAKE_EXPORT int32_t FORMVIEWDLL_ReadPrinterSettings() { return 1; }

FAKE_EXPORT int32_t FORMVIEWDLL_SetDefaltDataToPluginDataMgr(int32_t) { return 1; }

// The answer is derived from the key, so 5 gives 6. `out` may be null, and the return value is 1
// either way.
FAKE_EXPORT int32_t FORMVIEWDLL_GetDependPluginData(int32_t key, int32_t* out) {
  if (out != nullptr) *out = key + 1;
  return 1;
}
