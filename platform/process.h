// Child processes: a program started with its arguments and environment,
// its standard output and standard error captured through pipes (standard
// input reads nothing), waited for with a time-out, killed when needed.
// Many children are served from one thread: WaitForProcesses reads whatever
// any of them wrote and notices the ones that ended.
//
// Time-outs are in milliseconds of real time (like platform/thread.h, these
// calls do not use the installed Clock); kWaitForever waits without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kq::platform {

struct ProcessSpec {
  std::string program;                 // path of the program file (UTF-8)
  std::vector<std::string> arguments;  // the arguments after the program's name
  // Variables set for the child (replacing inherited ones of the same name);
  // the child inherits the rest of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // At most this many bytes of each stream are kept; the rest is read and
  // dropped, so a chatty child neither blocks nor fills the memory.
  size_t capture_limit = 1u << 20;
  // The child runs in a process group of its own, so that an interrupt typed
  // at the terminal reaches only this process, which passes it on with
  // Process::RequestStop (POSIX: a new process group; Windows: a new
  // console process group).
  bool own_process_group = false;
  // The child's standard error is a pseudo-terminal of this many columns
  // instead of a pipe (read through Errors() all the same), so that the
  // child draws what it draws on a terminal. 0: a pipe. POSIX only: Start
  // fails on Windows when it is set.
  uint16_t error_terminal_columns = 0;
};

// How a child is asked to stop: as an interrupt key would (SIGINT; Windows:
// Ctrl+Break to its console process group), as a system shutdown would
// (SIGTERM; Windows: the same Ctrl+Break) or as a terminal that went away
// would (SIGHUP; Windows: the same Ctrl+Break).
enum class StopRequest { kInterrupt, kTerminate, kHangUp };

// How a child ended.
struct ProcessExit {
  // It ended with an exit code of its own: it returned from main or called
  // exit (on Windows also ExitProcess, or a crash, whose exception code is
  // then the exit code).
  bool exited = false;
  int exit_code = -1;
  // It was ended by this signal (0: it was not). Windows has no signals: a
  // child ended by Kill reports 9 there, as SIGKILL would.
  int signal = 0;
  // Its peak resident set size in KiB as the system reports it for an ended
  // child; -1 when not known. On POSIX that is at least the size of the
  // parent when it started the child (the kernel counts the parent's memory
  // the child ran in before it loaded its program), so it bounds the child's
  // own peak from above; on Windows it is the child's peak working set
  // (where the system no longer tells it for an ended child, the largest
  // seen while it ran).
  int64_t peak_rss_kb = -1;
};

// The system's identifier of a process (a pid on POSIX, a process id on
// Windows); never 0 for a started child.
using ProcessId = uint32_t;

class Process {
 public:
  // Starts the child. Null with a one-line `*error` when the program cannot
  // be started (missing, not executable, no pipes or processes left). Safe
  // from several threads at once: a child inherits only its own pipes.
  static std::unique_ptr<Process> Start(const ProcessSpec& spec, std::string* error);

  // A child that still runs is killed and waited for.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The system's identifier of the child.
  ProcessId Id() const;
  // True until the child's end has been noticed by a wait.
  bool Running() const;
  // What the child wrote to its standard output and error so far (up to the
  // capture limit).
  const std::string& Output() const;
  const std::string& Errors() const;
  // How the child ended; meaningful once Running() is false.
  const ProcessExit& Exit() const;

  // Reads the child's output until it has ended, at most `timeout_ms`.
  // True when it has ended.
  bool Wait(int32_t timeout_ms);
  // Ends the child at once (SIGKILL on POSIX, TerminateProcess on Windows).
  // Its end is noticed by the next wait. Does nothing once it has ended.
  void Kill();
  // Asks the child to stop, which it may handle. True when the request was
  // delivered. On Windows only a child started with own_process_group can
  // be asked.
  bool RequestStop(StopRequest request);

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend int WaitForProcesses(const std::vector<Process*>& processes, int32_t timeout_ms);
};

// Reads what the running children among `processes` wrote and notices the
// ones that ended, waiting up to `timeout_ms` until at least one of them
// wrote something or ended (0: only looks). Returns how many ended during
// this call. Null entries and children already ended are passed over.
int WaitForProcesses(const std::vector<Process*>& processes, int32_t timeout_ms);

// The path of this process's own program file, in UTF-8 (/proc/self/exe on
// POSIX, the module file name of the program on Windows); empty when it
// cannot be told.
std::string CurrentExecutablePath();

// The peak resident set size of this process so far, in KiB; -1 when it
// cannot be told. (A waited-for child's is in its ProcessExit.)
int64_t PeakRssKb();

// How many processors this process may run on (at least 1).
unsigned ProcessorCount();

// Raises this process's limit of open files (handles) to at least `wanted`
// when the system allows it; the limit is inherited by children started
// afterwards. Returns the limit now in force (never lowered). Windows sets no
// such limit per process: there this only answers a large number.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

}  // namespace kq::platform
