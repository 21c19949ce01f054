#include "platform/process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/fixtures/wait.h"

namespace kq::platform {
namespace {

using kq::testing::RealTick;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The test helper program, built beside this test program (see
// process_test_helper.cc for its commands).
std::string HelperPath() {
  const std::wstring self = Utf8ToWide(CurrentExecutablePath());
#ifdef _WIN32
  const wchar_t* name = L"process_test_helper.exe";
#else
  const wchar_t* name = L"process_test_helper";
#endif
  return WideToUtf8(JoinPath(FolderPart(self), name));
}

std::unique_ptr<Process> Start(const std::string& program, std::vector<std::string> arguments,
                               Environment env = {}, size_t capture_limit = 1u << 20) {
  ProcessSpec spec;
  spec.program = program;
  spec.arguments = std::move(arguments);
  spec.environment = std::move(env);
  spec.capture_limit = capture_limit;
  std::string error;
  std::unique_ptr<Process> p = Process::Start(spec, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

// A child running the helper with `commands`.
std::unique_ptr<Process> Helper(std::vector<std::string> commands, Environment env = {},
                                size_t capture_limit = 1u << 20) {
  return Start(HelperPath(), std::move(commands), std::move(env), capture_limit);
}


// Waits until the child's output holds `text` (or 10 s pass).
bool WaitForOutput(Process& p, const std::string& text) {
  const uint32_t start = RealTick();
  while (p.Output().find(text) == std::string::npos && p.Running() && RealTick() - start < 10000) {
    WaitForProcesses({&p}, 1000);
  }
  return p.Output().find(text) != std::string::npos;
}

TEST(Process, KeepsStdoutAndStderrApartAndReportsTheExitCode) {
  auto p = Helper({"out", "one\ntwo", "err", "bad", "read-in", "exit", "3"});
  ASSERT_TRUE(p);
  EXPECT_GT(p->Id(), 0u);
  EXPECT_TRUE(p->Wait(10000)) << "standard input reads nothing, so read-in ends at once";
  EXPECT_FALSE(p->Running());
  EXPECT_EQ(p->Output(), "one\ntwo") << "bytes pass unchanged, line ends included";
  EXPECT_EQ(p->Errors(), "bad");
  EXPECT_TRUE(p->Exit().exited);
  EXPECT_EQ(p->Exit().exit_code, 3);
  EXPECT_EQ(p->Exit().signal, 0);
  EXPECT_GT(p->Exit().peak_rss_kb, 0);
}

TEST(Process, SetsVariablesAndInheritsTheRest) {
  const std::wstring inherited = L"KQ_PROCESS_TEST_INHERITED";
  const std::wstring replaced = L"KQ_PROCESS_TEST_REPLACED";
  const std::wstring a = L"from parent \u00e9";
  ASSERT_TRUE(SetEnvironmentVariable(inherited, &a));
  ASSERT_TRUE(SetEnvironmentVariable(replaced, &a));
  auto p = Helper({"env", "KQ_PROCESS_TEST_INHERITED", "out", "|", "env", "KQ_PROCESS_TEST_REPLACED",
                   "out", "|", "env", "KQ_PROCESS_TEST_NEW"},
                  {{"KQ_PROCESS_TEST_REPLACED", "for child"}, {"KQ_PROCESS_TEST_NEW", "x=y"}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->Output(), "from parent \xC3\xA9|for child|x=y");
  SetEnvironmentVariable(inherited, nullptr);
  SetEnvironmentVariable(replaced, nullptr);
}

TEST(Process, VariableNamesFollowTheSystemsCaseRules) {
  const std::wstring name = L"KQ_PROCESS_TEST_CASE";
  const std::wstring a = L"from parent";
  ASSERT_TRUE(SetEnvironmentVariable(name, &a));
  auto p = Helper({"env", "KQ_PROCESS_TEST_CASE", "out", "|", "env", "kq_process_test_case"},
                  {{"kq_process_test_case", "for child"}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
#ifdef _WIN32
  // One variable whatever the case of its name: the child's value replaces
  // the parent's, and the child sees no second copy.
  EXPECT_EQ(p->Output(), "for child|for child");
#else
  EXPECT_EQ(p->Output(), "from parent|for child");
#endif
  SetEnvironmentVariable(name, nullptr);
}

TEST(Process, PassesEveryArgumentAsItIs) {
  // What needs quoting where the command line is one text (Windows): blanks,
  // quotes, backslashes before quotes and at the end, empty arguments.
  const std::vector<std::string> arguments = {
      "plain",          "",           "two words", "tab\there",        "quote\"inside",
      "\"quoted\"",     "back\\slash", "trailing\\", "trailing two\\\\", "\\\"",
      "a\\\\\"b",       "\\\\server\\share\\", "  padded  ", "caf\xC3\xA9 \xE2\x82\xAC",
      "\xD0\x96 \xF0\x9F\x98\x80",  // beyond any 8-bit code page
  };
  std::vector<std::string> commands = {"args"};
  commands.insert(commands.end(), arguments.begin(), arguments.end());
  auto p = Helper(commands);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  std::string expected;
  for (const std::string& arg : arguments) expected += "[" + arg + "]\n";
  EXPECT_EQ(p->Output(), expected);
}

TEST(Process, AProgramThatCannotStartIsAnErrorNamingIt) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A file that is no program (on Windows its name even says it is one).
  const std::wstring text_file = dir.Join(L"not-a-program.exe");
  ASSERT_TRUE(WriteFileAtomically(text_file, "just text\n"));
  std::vector<std::string> programs = {"/no/such/program", WideToUtf8(text_file),
                                       WideToUtf8(dir.path()), ""};
#ifdef _WIN32
  // A program of another system: missing on Windows; under wine a program
  // of its host, which wine would run out of reach of a wait.
  programs.push_back("/bin/true");
#endif
  for (const std::string& program : programs) {
    ProcessSpec spec;
    spec.program = program;
    std::string error;
    EXPECT_EQ(Process::Start(spec, &error), nullptr) << program;
    EXPECT_EQ(error.rfind("cannot start " + program + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find('\r'), std::string::npos) << error;
  }
}

TEST(Process, WaitTimesOutThenKillEndsTheChild) {
  auto p = Helper({"out", "started\n", "sleep", "30000"});
  ASSERT_TRUE(p);
  // The child's output is read while waiting (a program can take a while to
  // start, under wine most of all: wait for the output itself).
  const uint32_t begun = RealTick();
  while (p->Output().empty() && RealTick() - begun < 20000) EXPECT_FALSE(p->Wait(50));
  EXPECT_EQ(p->Output(), "started\n") << "output is read while waiting";
  const uint32_t start = RealTick();
  EXPECT_FALSE(p->Wait(150));
  EXPECT_GE(RealTick() - start, 150u);
  EXPECT_TRUE(p->Running());
  p->Kill();
  EXPECT_TRUE(p->Wait(5000));
  EXPECT_LT(RealTick() - start, 5000u);
  EXPECT_FALSE(p->Exit().exited);
  EXPECT_EQ(p->Exit().signal, 9);
  p->Kill();  // ended: nothing happens
}

TEST(Process, ReportsACrash) {
  // A sanitizer that would report the fault itself is told not to.
  auto p = Helper({"out", "before", "crash"}, {{"ASAN_OPTIONS", "handle_segv=0"}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  // What the child wrote stays; the system may add its own report of the
  // fault (wine's debugger writes one to the child's standard output).
  EXPECT_EQ(p->Output().substr(0, 6), "before");
#ifdef _WIN32
  // The exception code is the exit code: STATUS_ACCESS_VIOLATION.
  EXPECT_TRUE(p->Exit().exited);
  EXPECT_EQ(static_cast<uint32_t>(p->Exit().exit_code), 0xC0000005u);
  EXPECT_EQ(p->Exit().signal, 0);
#else
  EXPECT_FALSE(p->Exit().exited);
  EXPECT_EQ(p->Exit().signal, 11);  // SIGSEGV
#endif
}

#ifndef _WIN32
TEST(Process, ReportsTheSignalThatEndedIt) {
  auto p = Start("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_FALSE(p->Exit().exited);
  EXPECT_EQ(p->Exit().signal, 15);
}
#endif

// A child asked to stop gets the request as its own termination request
// (SIGINT or SIGTERM; Ctrl+Break on Windows), which it may handle, and only
// a child in a process group of its own can be asked on Windows.
TEST(Process, AChildAskedToStopHandlesTheRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "console control events need a console of the test's own";
#endif
  for (const StopRequest request : {StopRequest::kInterrupt, StopRequest::kTerminate}) {
    ProcessSpec spec;
    spec.program = HelperPath();
    spec.arguments = {"wait-stop", "20000"};
    spec.own_process_group = true;
    std::string error;
    std::unique_ptr<Process> p = Process::Start(spec, &error);
    ASSERT_TRUE(p) << error;
    ASSERT_TRUE(WaitForOutput(*p, "ready\n"));
    EXPECT_TRUE(p->RequestStop(request));
    EXPECT_TRUE(p->Wait(10000));
    EXPECT_EQ(p->Output(), "ready\nstop requested\n");
    EXPECT_TRUE(p->Exit().exited);
    EXPECT_EQ(p->Exit().exit_code, 0);
    EXPECT_FALSE(p->RequestStop(request)) << "an ended child cannot be asked";
  }
}

// Standard error on a pseudo-terminal: the child sees a terminal of the
// given width, and what it writes there is read like a pipe's output.
TEST(Process, StandardErrorOnAPseudoTerminal) {
  ProcessSpec spec;
  spec.program = HelperPath();
  spec.arguments = {"terminal", "out", "done"};
  spec.error_terminal_columns = 93;
  std::string error;
  std::unique_ptr<Process> p = Process::Start(spec, &error);
#ifdef _WIN32
  EXPECT_FALSE(p);
  EXPECT_NE(error.find("no pseudo-terminals"), std::string::npos) << error;
#else
  ASSERT_TRUE(p) << error;
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->Errors(), "terminal yes 93\r\n") << "a terminal turns line ends into CR LF";
  EXPECT_EQ(p->Output(), "done");

  auto piped = Helper({"terminal"});
  ASSERT_TRUE(piped);
  EXPECT_TRUE(piped->Wait(10000));
  EXPECT_EQ(piped->Errors(), "terminal no 0\n");
#endif
}

TEST(Process, DestroyingARunningChildEndsIt) {
  // The child holds a file open; on Windows, where it is shared for reading
  // only, it can be deleted only once the child has ended.
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring held = dir.Join(L"held.txt");
  auto p = Helper({"hold", WideToUtf8(held), "sleep", "30000"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput(*p, "held\n"));
  const ProcessId pid = p->Id();
#ifdef _WIN32
  SetLastError(0);
  EXPECT_FALSE(Files().Delete(held));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation) << "while the child runs";
#endif
  const uint32_t start = RealTick();
  p.reset();
  EXPECT_LT(RealTick() - start, 5000u);
#ifdef _WIN32
  EXPECT_TRUE(Files().Delete(held)) << GetLastError();
  (void)pid;
#else
  // The child was killed and waited for: its identifier is no longer a
  // child of ours (kill -0 from a shell fails for it).
  auto check = Start("/bin/sh", {"-c", "kill -0 " + std::to_string(pid) +
                                           " 2>/dev/null && echo alive || echo gone"});
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->Wait(10000));
  EXPECT_EQ(check->Output(), "gone\n");
#endif
}

#ifndef _WIN32
TEST(Process, ChildrenKeepOnlyTheirOwnStreams) {
  // A new child holds its three standard streams and whatever this process
  // itself inherited for its children; another child's pipes stay closed in
  // it.
  auto list_fds = [] {
    auto p = Start("/bin/sh", {"-c", "ls /proc/$$/fd"});
    EXPECT_TRUE(p && p->Wait(10000));
    return p ? p->Output() : std::string();
  };
  const std::string alone = list_fds();
  EXPECT_EQ(alone.rfind("0\n1\n", 0), 0u) << alone;
  auto other = Helper({"sleep", "30000"});
  ASSERT_TRUE(other);
  EXPECT_EQ(list_fds(), alone);
}
#endif

TEST(Process, AChildsStreamsEndWithItWhileOthersStartBesideIt) {
  // Children started from two threads at once: a long-running child that
  // inherited a short one's pipe would keep that pipe open after the short
  // one ended, and its end would wait for the long one's.
  std::vector<std::unique_ptr<Process>> sleepers;
  std::thread starter([&] {
    for (int i = 0; i < 8; ++i) sleepers.push_back(Helper({"sleep", "30000"}));
  });
  std::vector<uint32_t> slow;
  for (int i = 0; i < 8; ++i) {
    auto p = Helper({"out", std::to_string(i)});
    ASSERT_TRUE(p);
    const uint32_t start = RealTick();
    EXPECT_TRUE(p->Wait(10000));
    EXPECT_EQ(p->Output(), std::to_string(i));
    if (RealTick() - start >= 900) slow.push_back(i);
  }
  starter.join();
  EXPECT_TRUE(slow.empty()) << slow.size() << " children ended late";
}

TEST(Process, ManyChildrenAreServedTogetherAndLargeOutputNeverBlocks) {
  // Each child writes more than a pipe holds, on both streams, so it can
  // only end when it is read while the others are read too.
  constexpr int kChildren = 24;
  std::vector<std::unique_ptr<Process>> children;
  for (int i = 0; i < kChildren; ++i) {
    const std::string n = std::to_string(i);
    children.push_back(Helper({"fill-out", "200000", "120", "out", n + "\n", "fill-err", "100000", "0",
                               "exit", n}));
    ASSERT_TRUE(children.back());
  }
  std::vector<Process*> all;
  for (auto& c : children) all.push_back(c.get());
  int ended = 0;
  const uint32_t start = RealTick();
  for (int round = 0; round < 100000 && ended < kChildren && RealTick() - start < 30000; ++round) {
    ended += WaitForProcesses(all, 1000);
  }
  EXPECT_EQ(ended, kChildren);
  for (int i = 0; i < kChildren; ++i) {
    const Process& c = *children[i];
    EXPECT_FALSE(c.Running());
    EXPECT_EQ(c.Output(), std::string(200000, 'x') + std::to_string(i) + "\n");
    EXPECT_EQ(c.Errors().size(), 100000u);
    EXPECT_EQ(c.Exit().exit_code, i);
  }
  EXPECT_EQ(WaitForProcesses(all, 1000), 0) << "nothing runs: returns at once";
  EXPECT_LT(RealTick() - start, 30000u);
}

TEST(Process, HoldsOnlyTheCaptureLimitAndStillDrainsTheRest) {
  auto p = Helper({"fill-out", "300000", "0", "err", "done\n"}, {}, 1000);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->Output(), std::string(1000, '\0'));
  EXPECT_EQ(p->Errors(), "done\n");
  EXPECT_EQ(p->Exit().exit_code, 0);
}

TEST(Process, NamesThisProgram) {
  const std::string self = CurrentExecutablePath();
  ASSERT_FALSE(self.empty());
#ifdef _WIN32
  ASSERT_GE(self.size(), 3u);
  EXPECT_EQ(self.substr(1, 2), ":\\") << self;
  EXPECT_EQ(self.substr(self.size() - 4), ".exe") << self;
#else
  EXPECT_EQ(self.front(), '/');
#endif
  EXPECT_NE(self.find("platform_test"), std::string::npos) << self;
  EXPECT_TRUE(Files().Exists(Utf8ToWide(self)));
  EXPECT_GE(ProcessorCount(), 1u);
  EXPECT_GT(PeakRssKb(), 0);
  // The limit is never lowered.
  const uint64_t now = RaiseOpenFileLimit(0);
  EXPECT_GT(now, 3u);
  EXPECT_GE(RaiseOpenFileLimit(now), now);
}

}  // namespace
}  // namespace kq::platform
