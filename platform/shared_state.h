// What a process installs once for all its modules: the clock, the file
// system and the window back end.
//
// A host program and the libraries it loads must agree on these: a test or
// kqhost installs a manual clock, a fault-injecting file system or the
// headless back end, and the module it loads has to use them. On Linux the
// dynamic linker already binds the module's platform symbols to the
// program's. A Windows DLL links a platform copy of its own, so there the
// program publishes its SharedState under an exported name
// (kq_platform_host_state, from the object library kq_platform_host_state
// that hosts and tests link) and a library's platform takes that one in
// place of its own when its program exports it. A program that exports
// nothing (a real host) leaves every library with its own defaults: the
// system clock, the system's files, the desktop back end. The shipped DLL
// itself exports no such name.
#pragma once

#include <atomic>

namespace kq::platform {

class Clock;
class FileSystem;
namespace ui {
class Backend;
}

struct SharedState {
  std::atomic<Clock*> clock{nullptr};              // null: the system's clock
  std::atomic<FileSystem*> file_system{nullptr};   // null: the system's files
  std::atomic<ui::Backend*> backend{nullptr};      // null: the system's default back end
};

// The state in force for this module: its program's published one, else its
// own. Found once, on first use; safe from any thread.
SharedState& GetSharedState();

// This module's own state (the one a program publishes).
SharedState& OwnSharedState();

// The state the program published, or null when it published none or this
// code runs in the program itself. Per system.
SharedState* FindPublishedSharedState();

}  // namespace kq::platform
