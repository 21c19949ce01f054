// Child processes on POSIX: posix_spawn with the child's standard output and
// error on pipes of their own, read without blocking and multiplexed with
// poll; wait4 notices the end and reports the child's peak memory.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/thread.h"

extern char** environ;

namespace kq::platform {
namespace {

using Steady = std::chrono::steady_clock;

// The longest a wait sleeps between looks at the children's ends: a child
// whose pipes stay open after it ended (a descendant holds them) is still
// noticed soon.
constexpr int kLookMs = 100;

std::string ErrnoText(int e) { return std::generic_category().message(e); }

void CloseFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

// A pipe whose ends are closed on exec, so that a child started later
// does not keep another child's pipe open.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// Milliseconds left until `deadline`, for poll: at least 0, at most INT_MAX.
int MsLeft(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  if (left <= 0) return 0;
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

// A pseudo-terminal of `columns` columns: its master end (non-blocking,
// closed on exec) in `*master` and the path of the end a child opens.
bool OpenPseudoTerminal(uint16_t columns, int* master, std::string* child_end) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const char* name = nullptr;
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || (name = ::ptsname(fd)) == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  ::ioctl(fd, TIOCSWINSZ, &size);
  *master = fd;
  *child_end = name;
  return true;
}

}  // namespace

struct Process::Impl {
  pid_t pid = -1;
  bool running = true;
  int out_fd = -1;
  int err_fd = -1;
  size_t limit = 0;
  std::string out;
  std::string err;
  ProcessExit exit;

  ~Impl() {
    if (running && pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    CloseFd(&out_fd);
    CloseFd(&err_fd);
  }

  // Reads what `*fd` holds now into `text`; closes it at its end or on an
  // error. True when something was read or the pipe ended.
  bool Drain(int* fd, std::string* text) {
    bool moved = false;
    char buffer[16384];
    for (int round = 0; *fd >= 0 && round < 64; ++round) {
      const ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        const size_t room = text->size() < limit ? limit - text->size() : 0;
        text->append(buffer, std::min(room, static_cast<size_t>(n)));
        moved = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      CloseFd(fd);  // end of the stream, or the pipe failed
      moved = true;
    }
    return moved;
  }

  // Notices the child's end without waiting for it. True when it ended now.
  bool TryReap() {
    if (!running) return false;
    int status = 0;
    rusage usage{};
    pid_t got;
    do {
      got = ::wait4(pid, &status, WNOHANG, &usage);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    running = false;
    if (got == pid) {
      exit.peak_rss_kb = usage.ru_maxrss;
      if (WIFEXITED(status)) {
        exit.exited = true;
        exit.exit_code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
      }
    }
    // What the child wrote before it ended is in the pipes; a descendant
    // that still holds them is not waited for.
    Drain(&out_fd, &out);
    Drain(&err_fd, &err);
    CloseFd(&out_fd);
    CloseFd(&err_fd);
    return true;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

std::unique_ptr<Process> Process::Start(const ProcessSpec& spec, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Process> {
    if (error != nullptr) *error = "cannot start " + spec.program + ": " + why;
    return nullptr;
  };
  if (spec.program.empty()) return fail("no program named");

  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(spec.environment.begin(), spec.environment.end(),
                                      [&](const auto& v) { return v.first == name; });
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : spec.environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_text;
  arg_text.push_back(spec.program);
  arg_text.insert(arg_text.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& s : arg_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  std::string terminal_name;  // the pseudo-terminal's own end, for the child
  if (!MakePipe(out_pipe)) return fail(ErrnoText(errno));
  if (spec.error_terminal_columns > 0 ? !OpenPseudoTerminal(spec.error_terminal_columns,
                                                            &err_pipe[0], &terminal_name)
                                      : !MakePipe(err_pipe)) {
    const int e = errno;
    CloseFd(&out_pipe[0]);
    CloseFd(&out_pipe[1]);
    return fail(ErrnoText(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (terminal_name.empty()) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
  }
  // The child starts with every signal at its default and none blocked,
  // whatever this process ignores or blocks.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(&out_pipe[1]);
  CloseFd(&err_pipe[1]);
  if (rc != 0) {
    CloseFd(&out_pipe[0]);
    CloseFd(&err_pipe[0]);
    return fail(ErrnoText(rc));
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->out_fd = out_pipe[0];
  impl->err_fd = err_pipe[0];
  impl->limit = spec.capture_limit;
  for (int fd : {impl->out_fd, impl->err_fd}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

ProcessId Process::Id() const { return static_cast<ProcessId>(impl_->pid); }
bool Process::Running() const { return impl_->running; }
const std::string& Process::Output() const { return impl_->out; }
const std::string& Process::Errors() const { return impl_->err; }
const ProcessExit& Process::Exit() const { return impl_->exit; }

bool Process::Wait(int32_t timeout_ms) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // Bounded: each round waits until output or the end arrives, or the
  // deadline passes.
  while (impl_->running) {
    int wait_ms = kWaitForever;
    if (timeout_ms >= 0) {
      wait_ms = MsLeft(deadline);
      if (wait_ms == 0) {
        WaitForProcesses({this}, 0);
        break;
      }
    }
    WaitForProcesses({this}, wait_ms);
  }
  return !impl_->running;
}

void Process::Kill() {
  if (impl_->running && impl_->pid > 0) ::kill(impl_->pid, SIGKILL);
}

bool Process::RequestStop(StopRequest request) {
  if (!impl_->running || impl_->pid <= 0) return false;
  const int number = request == StopRequest::kInterrupt ? SIGINT
                     : request == StopRequest::kHangUp  ? SIGHUP
                                                        : SIGTERM;
  return ::kill(impl_->pid, number) == 0;
}

int WaitForProcesses(const std::vector<Process*>& processes, int32_t timeout_ms) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int ended = 0;
  std::vector<pollfd> fds;
  std::vector<std::pair<Process::Impl*, bool>> owners;  // (child, its stdout?) per pollfd
  for (;;) {
    fds.clear();
    owners.clear();
    bool any_running = false;
    for (Process* p : processes) {
      if (p == nullptr || !p->impl_->running) continue;
      any_running = true;
      Process::Impl& c = *p->impl_;
      if (c.out_fd >= 0) {
        fds.push_back({c.out_fd, POLLIN, 0});
        owners.push_back({&c, true});
      }
      if (c.err_fd >= 0) {
        fds.push_back({c.err_fd, POLLIN, 0});
        owners.push_back({&c, false});
      }
    }
    if (!any_running) return ended;

    int wait_ms = timeout_ms < 0 ? kLookMs : std::min(MsLeft(deadline), kLookMs);
    if (fds.empty()) {
      // Only children whose pipes have ended: look again for their ends soon.
      wait_ms = std::min(wait_ms, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    } else if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      return ended;
    }

    bool moved = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Process::Impl& c = *owners[i].first;
      moved |= owners[i].second ? c.Drain(&c.out_fd, &c.out) : c.Drain(&c.err_fd, &c.err);
    }
    for (Process* p : processes) {
      if (p != nullptr && p->impl_->TryReap()) ++ended;
    }
    if (ended > 0 || moved) return ended;
    if (timeout_ms >= 0 && MsLeft(deadline) == 0) return ended;
  }
}

std::string CurrentExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

int64_t PeakRssKb() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_maxrss;
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace kq::platform
