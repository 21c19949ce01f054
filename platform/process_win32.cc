// Child processes on Windows: CreateProcessW with the arguments quoted as
// CommandLineToArgvW and the C library read them, standard input on the NUL
// device and standard output and error on pipes of their own. Anonymous pipes
// cannot be waited on, so one reader thread per pipe moves the bytes into a
// buffer and wakes the thread that waits; that thread hands them over to the
// Process and looks at the children's process handles.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <memory>
#include <mutex>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/win32_internal.h"

#include <psapi.h>

namespace kq::platform {
namespace {

using internal::UniqueHandle;
using Steady = std::chrono::steady_clock;

// The longest a wait sleeps between looks at the children's process
// handles: a child whose pipes stay open after it ended (a descendant holds
// them) is still noticed soon.
constexpr int kLookMs = 100;
// How long an ended child's readers get to reach the end of its pipes: they
// normally do at once, as the pipes close with the child; only a descendant
// that holds them keeps them open, and it is not waited for.
constexpr int kLastReadMs = 1000;
// The exit code Kill gives the child, by which its end is told from an exit
// of its own (128 + 9, as POSIX shells report a SIGKILL).
constexpr DWORD kKilledExitCode = 137;
constexpr DWORD kPipeBuffer = 64 * 1024;
// How often a wait looks at a running child's memory.
constexpr ULONGLONG kSampleMs = 50;

// What the reader threads of every child report to the waiting threads: one
// lock and one wake-up for all, never destroyed (a detached reader may
// outlive everything else).
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
};

Board& TheBoard() {
  static Board* const board = new Board();
  return *board;
}

// One captured stream, shared by its reader thread and the Process.
struct Stream {
  size_t limit = 0;
  // Guarded by the board's mutex.
  std::string pending;    // read, not yet handed to the Process
  size_t kept = 0;        // bytes kept so far, handed over or pending
  bool ended = false;     // the reader saw the end of the pipe, or an error
  bool abandoned = false; // the Process no longer wants the bytes
};

struct ReaderStart {
  std::shared_ptr<Stream> stream;
  HANDLE pipe;
};

DWORD WINAPI ReadPipe(void* parameter) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(parameter));
  Stream& stream = *start->stream;
  Board& board = TheBoard();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    // Fails with ERROR_BROKEN_PIPE once every write end is closed.
    const bool ok = ::ReadFile(start->pipe, buffer, sizeof buffer, &got, nullptr) != 0;
    if (ok && got == 0) continue;  // a write of no bytes
    {
      std::lock_guard<std::mutex> lock(board.mutex);
      if (!ok) {
        stream.ended = true;
      } else if (!stream.abandoned) {
        // Bytes beyond the limit are read and dropped, so the child never
        // blocks on a full pipe.
        const size_t room = stream.kept < stream.limit ? stream.limit - stream.kept : 0;
        const size_t keep = std::min<size_t>(room, got);
        stream.pending.append(buffer, keep);
        stream.kept += keep;
      }
    }
    board.changed.notify_all();
    if (!ok) break;
  }
  ::CloseHandle(start->pipe);
  return 0;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  ::LocalFree(text);
  // One line: the system's text ends with a line break, and may hold more.
  for (wchar_t& c : message) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  if (message.empty()) return "system error " + std::to_string(error);
  return WideToUtf8(message) + " (error " + std::to_string(error) + ")";
}

// Appends `arg` to a command line so that CommandLineToArgvW (and the C
// library's start-up code) gives it back as it is: quoted when it is empty or
// holds blanks or quotes; inside quotes, a quote is escaped by a backslash,
// and the backslashes before a quote or the closing quote are doubled.
void AppendArgument(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// The program's name as the child's first argument: quoted, without escapes
// (the start-up code takes everything up to the next quote, backslashes
// included, and a file name holds no quotes).
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : arguments) {
    line.push_back(L' ');
    AppendArgument(&line, Utf8ToWide(arg));
  }
  return line;
}

// The name part of an environment entry "NAME=VALUE"; the entries that hold
// the current folders of drives start with '=' ("=C:=C:\x").
std::wstring_view EntryName(std::wstring_view entry) {
  const size_t equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool NameBefore(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// This process's environment with the child's variables
// (ProcessSpec::environment) set (names are the same whatever their case),
// sorted by name as the system wants the block, each entry ended by a NUL
// and the block by another.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> names;
  for (const auto& [name, value] : changes) names.push_back(Utf8ToWide(name));
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const std::wstring_view name = EntryName(entry);
      const bool replaced = std::any_of(names.begin(), names.end(),
                                        [&](const std::wstring& n) { return SameName(n, name); });
      if (!replaced) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    entries.push_back(names[i] + L"=" + Utf8ToWide(changes[i].second));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return NameBefore(EntryName(a), EntryName(b));
  });
  std::wstring text;
  for (const std::wstring& entry : entries) {
    text.append(entry);
    text.push_back(L'\0');
  }
  if (entries.empty()) text.push_back(L'\0');
  text.push_back(L'\0');
  return text;
}

// Handles made inheritable for one child and inherited by no other: the
// handle list of the start-up information names them, and children are
// started one at a time, so another child started from another thread never
// sees them inheritable.
std::mutex g_start_mutex;

}  // namespace

struct Process::Impl {
  UniqueHandle process;
  ProcessId id = 0;
  bool running = true;
  bool killed = false;
  bool own_group = false;  // started in a console process group of its own
  std::shared_ptr<Stream> out_stream = std::make_shared<Stream>();
  std::shared_ptr<Stream> err_stream = std::make_shared<Stream>();
  UniqueHandle readers[2];
  std::string out;
  std::string err;
  ProcessExit exit;
  ULONGLONG next_sample = 0;  // GetTickCount64 time of the next look at the memory

  ~Impl() {
    if (running && process.valid()) {
      ::TerminateProcess(process.get(), kKilledExitCode);
      ::WaitForSingleObject(process.get(), INFINITE);
    }
    Board& board = TheBoard();
    std::unique_lock<std::mutex> lock(board.mutex);
    Abandon();
  }

  // Keeps the child's peak working set in `exit`. Windows tells it for an
  // ended child too, but not every emulation of it does (wine answers 0), so
  // it is looked at while the child runs as well, and the largest kept.
  void SamplePeak(bool always = true) {
    const ULONGLONG now = ::GetTickCount64();
    if (!always && now < next_sample) return;
    next_sample = now + kSampleMs;
    PROCESS_MEMORY_COUNTERS counters{};
    if (::GetProcessMemoryInfo(process.get(), &counters, sizeof counters) &&
        counters.PeakWorkingSetSize > 0) {
      exit.peak_rss_kb =
          std::max(exit.peak_rss_kb, static_cast<int64_t>(counters.PeakWorkingSetSize / 1024));
    }
  }

  // Moves what the readers read into `out` and `err`. Call with the board
  // locked. True when something came.
  bool TakePending() {
    bool moved = false;
    for (auto [stream, text] : {std::pair{out_stream.get(), &out}, std::pair{err_stream.get(), &err}}) {
      if (!stream->pending.empty()) {
        text->append(stream->pending);
        stream->pending.clear();
        moved = true;
      }
    }
    return moved;
  }

  bool StreamsEnded() const { return out_stream->ended && err_stream->ended; }

  // Leaves readers that have not reached the end of their pipe to
  // themselves: their bytes are dropped, and the system is asked to end the
  // read they wait in. Call with the board locked.
  void Abandon() {
    out_stream->abandoned = true;
    err_stream->abandoned = true;
    for (UniqueHandle& reader : readers) {
      if (reader.valid() && ::WaitForSingleObject(reader.get(), 0) != WAIT_OBJECT_0) {
        ::CancelSynchronousIo(reader.get());
      }
      reader.reset();
    }
  }

  // Notices the child's end without waiting for it. True when it ended now.
  // Call with the board locked (through `lock`, which it may release while
  // the readers finish).
  bool TryReap(std::unique_lock<std::mutex>& lock) {
    if (!running || ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) return false;
    running = false;
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code)) {
      if (killed && code == kKilledExitCode) {
        exit.signal = 9;
      } else {
        exit.exited = true;
        exit.exit_code = static_cast<int>(code);
      }
    }
    SamplePeak();
    // What the child wrote before it ended is still in the pipes: the
    // readers take it and then see their ends.
    TheBoard().changed.wait_for(lock, std::chrono::milliseconds(kLastReadMs),
                                [&] { return StreamsEnded(); });
    TakePending();
    Abandon();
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
  if (spec.error_terminal_columns > 0) return fail("no pseudo-terminals on this system");

  const std::wstring program = Utf8ToWide(spec.program);
  std::wstring command_line = CommandLine(program, spec.arguments);
  const std::wstring environment = EnvironmentBlock(spec.environment);

  // The parent's ends stay private; the child's ends are made inheritable
  // below, for this child only.
  UniqueHandle out_read, out_write, err_read, err_write;
  {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, kPipeBuffer)) return fail(SystemMessage(::GetLastError()));
    out_read.reset(r);
    out_write.reset(w);
    if (!::CreatePipe(&r, &w, nullptr, kPipeBuffer)) return fail(SystemMessage(::GetLastError()));
    err_read.reset(r);
    err_write.reset(w);
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return fail(SystemMessage(::GetLastError()));

  HANDLE inherited[3] = {nul.get(), out_write.get(), err_write.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<char[]> list_memory(new char[list_size]);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return fail(SystemMessage(::GetLastError()));
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return fail(SystemMessage(::GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = list;

  PROCESS_INFORMATION info{};
  DWORD start_error = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    for (HANDLE h : {out_write.get(), err_write.get()}) {
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // The program is named exactly: no search along PATH, no ".exe" added,
    // as posix_spawn takes its path.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                              (spec.own_process_group ? CREATE_NEW_PROCESS_GROUP : 0),
                          const_cast<wchar_t*>(environment.data()), nullptr,
                          &startup.StartupInfo, &info)) {
      start_error = ::GetLastError();
    }
    // The child holds its own copies now; the parent's go before another
    // child can start (so that none inherits them even where the handle
    // list is not honoured), and so that the pipes end when the child ends.
    out_write.reset();
    err_write.reset();
    nul.reset();
  }
  if (start_error != ERROR_SUCCESS) return fail(SystemMessage(start_error));
  if (info.hProcess == nullptr) {
    // Wine runs a program of its host system (an ELF file) as a process of
    // that system: it reports success but gives no process to wait for or
    // end, and the program writes to wine's own streams, not to the pipes.
    // Such a child could never be noticed to end.
    if (info.hThread != nullptr) ::CloseHandle(info.hThread);
    return fail("not a Windows program");
  }
  ::CloseHandle(info.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process.reset(info.hProcess);
  impl->id = info.dwProcessId;
  impl->own_group = spec.own_process_group;
  impl->SamplePeak();
  impl->out_stream->limit = spec.capture_limit;
  impl->err_stream->limit = spec.capture_limit;
  UniqueHandle* pipes[2] = {&out_read, &err_read};
  std::shared_ptr<Stream> streams[2] = {impl->out_stream, impl->err_stream};
  for (int i = 0; i < 2; ++i) {
    auto start = std::make_unique<ReaderStart>(ReaderStart{streams[i], pipes[i]->get()});
    HANDLE thread = ::CreateThread(nullptr, 64 * 1024, ReadPipe, start.get(),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
      // The child runs without a reader: end it, as a start that failed.
      const DWORD e = ::GetLastError();
      std::lock_guard<std::mutex> lock(TheBoard().mutex);
      streams[i]->ended = true;
      for (int j = i + 1; j < 2; ++j) streams[j]->ended = true;
      return fail(SystemMessage(e));  // ~Impl kills the child
    }
    start.release();    // the reader owns it now
    pipes[i]->release();  // and closes the pipe
    impl->readers[i].reset(thread);
  }
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

ProcessId Process::Id() const { return impl_->id; }
bool Process::Running() const { return impl_->running; }
const std::string& Process::Output() const { return impl_->out; }
const std::string& Process::Errors() const { return impl_->err; }
const ProcessExit& Process::Exit() const { return impl_->exit; }

bool Process::Wait(int32_t timeout_ms) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (impl_->running) {
    int32_t wait_ms = kWaitForever;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) {
        WaitForProcesses({this}, 0);
        break;
      }
      wait_ms = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    }
    WaitForProcesses({this}, wait_ms);
  }
  return !impl_->running;
}

void Process::Kill() {
  if (impl_->running && impl_->process.valid() &&
      ::TerminateProcess(impl_->process.get(), kKilledExitCode)) {
    impl_->killed = true;
  }
}

bool Process::RequestStop(StopRequest) {
  // Ctrl+Break reaches a console process group; a child outside a group of
  // its own shares this process's and cannot be asked alone.
  if (!impl_->running || !impl_->own_group) return false;
  return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->id) != 0;
}

int WaitForProcesses(const std::vector<Process*>& processes, int32_t timeout_ms) {
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  Board& board = TheBoard();
  std::unique_lock<std::mutex> lock(board.mutex);
  int ended = 0;
  for (;;) {
    bool any_running = false;
    bool moved = false;
    // A child whose pipes have ended is about to end itself: look again soon.
    bool ending = false;
    for (Process* p : processes) {
      if (p == nullptr || !p->impl_->running) continue;
      Process::Impl& c = *p->impl_;
      any_running = true;
      c.SamplePeak(/*always=*/false);
      moved |= c.TakePending();
      if (c.TryReap(lock)) {
        ++ended;
      } else if (c.StreamsEnded()) {
        ending = true;
      }
    }
    if (!any_running || ended > 0 || moved) return ended;
    auto wait = std::chrono::milliseconds(ending ? 5 : kLookMs);
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return ended;
      wait = std::min(wait, left);
    }
    board.changed.wait_for(lock, wait);
  }
}

std::string CurrentExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return WideToUtf8(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

int64_t PeakRssKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<int64_t>(counters.PeakWorkingSetSize / 1024);
}

unsigned ProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

uint64_t RaiseOpenFileLimit(uint64_t) {
  // Windows has no limit of its own per process to raise; handles run out
  // at the kernel's 2^24 per process.
  return uint64_t{1} << 24;
}

}  // namespace kq::platform
