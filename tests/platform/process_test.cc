#include "platform/process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"

namespace kq::platform {
namespace {

// A child running `script` in the system shell.
std::unique_ptr<Process> Shell(const std::string& script,
                               std::vector<std::pair<std::string, std::string>> env = {},
                               size_t capture_limit = 1u << 20) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", script};
  spec.environment = std::move(env);
  spec.capture_limit = capture_limit;
  std::string error;
  std::unique_ptr<Process> p = Process::Start(spec, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

uint32_t Now() { return SystemClock().TickCount(); }

TEST(Process, KeepsStdoutAndStderrApartAndReportsTheExitCode) {
  auto p = Shell("printf 'one\\ntwo'; printf 'bad' >&2; cat; exit 3");
  ASSERT_TRUE(p);
  EXPECT_GT(p->Id(), 0u);
  EXPECT_TRUE(p->Wait(10000)) << "standard input reads nothing, so cat ends at once";
  EXPECT_FALSE(p->Running());
  EXPECT_EQ(p->Output(), "one\ntwo");
  EXPECT_EQ(p->Errors(), "bad");
  EXPECT_TRUE(p->Exit().exited);
  EXPECT_EQ(p->Exit().exit_code, 3);
  EXPECT_EQ(p->Exit().signal, 0);
  EXPECT_GT(p->Exit().peak_rss_kb, 0);
}

TEST(Process, SetsVariablesAndInheritsTheRest) {
  const std::wstring inherited = L"KQ_PROCESS_TEST_INHERITED";
  const std::wstring replaced = L"KQ_PROCESS_TEST_REPLACED";
  const std::wstring a = L"from parent";
  ASSERT_TRUE(SetEnvironmentVariable(inherited, &a));
  ASSERT_TRUE(SetEnvironmentVariable(replaced, &a));
  auto p = Shell(
      "printf '%s|%s|%s' \"$KQ_PROCESS_TEST_INHERITED\" \"$KQ_PROCESS_TEST_REPLACED\" "
      "\"$KQ_PROCESS_TEST_NEW\"",
      {{"KQ_PROCESS_TEST_REPLACED", "for child"}, {"KQ_PROCESS_TEST_NEW", "x=y"}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->Output(), "from parent|for child|x=y");
  SetEnvironmentVariable(inherited, nullptr);
  SetEnvironmentVariable(replaced, nullptr);
}

TEST(Process, AProgramThatCannotStartIsAnErrorNamingIt) {
  for (const std::string program : {"/no/such/program", "/etc/hostname", ""}) {
    ProcessSpec spec;
    spec.program = program;
    std::string error;
    EXPECT_EQ(Process::Start(spec, &error), nullptr) << program;
    EXPECT_EQ(error.rfind("cannot start " + program + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(Process, WaitTimesOutThenKillEndsTheChild) {
  auto p = Shell("echo started; exec sleep 30");
  ASSERT_TRUE(p);
  const uint32_t start = Now();
  EXPECT_FALSE(p->Wait(150));
  EXPECT_GE(Now() - start, 150u);
  EXPECT_TRUE(p->Running());
  EXPECT_EQ(p->Output(), "started\n") << "output is read while waiting";
  p->Kill();
  EXPECT_TRUE(p->Wait(5000));
  EXPECT_LT(Now() - start, 5000u);
  EXPECT_FALSE(p->Exit().exited);
  EXPECT_EQ(p->Exit().signal, 9);
  p->Kill();  // ended: nothing happens
}

TEST(Process, ReportsTheSignalThatEndedIt) {
  auto p = Shell("kill -TERM $$");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_FALSE(p->Exit().exited);
  EXPECT_EQ(p->Exit().signal, 15);
}

TEST(Process, DestroyingARunningChildEndsIt) {
  auto p = Shell("exec sleep 30");
  ASSERT_TRUE(p);
  const ProcessId pid = p->Id();
  const uint32_t start = Now();
  p.reset();
  EXPECT_LT(Now() - start, 5000u);
  // The child was killed and waited for: its identifier is no longer a
  // child of ours (kill -0 from a shell fails for it).
  auto check = Shell("kill -0 " + std::to_string(pid) + " 2>/dev/null && echo alive || echo gone");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->Wait(10000));
  EXPECT_EQ(check->Output(), "gone\n");
}

TEST(Process, ChildrenKeepOnlyTheirOwnStreams) {
  // A new child holds its three standard streams and whatever this process
  // itself inherited for its children; another child's pipes stay closed in
  // it.
  auto list_fds = [] {
    auto p = Shell("ls /proc/$$/fd");
    EXPECT_TRUE(p && p->Wait(10000));
    return p ? p->Output() : std::string();
  };
  const std::string alone = list_fds();
  EXPECT_EQ(alone.rfind("0\n1\n", 0), 0u) << alone;
  auto other = Shell("exec sleep 30");
  ASSERT_TRUE(other);
  EXPECT_EQ(list_fds(), alone);
}

TEST(Process, ManyChildrenAreServedTogetherAndLargeOutputNeverBlocks) {
  // Each child writes more than a pipe holds, on both streams, so it can
  // only end when it is read while the others are read too.
  constexpr int kChildren = 24;
  std::vector<std::unique_ptr<Process>> children;
  for (int i = 0; i < kChildren; ++i) {
    const std::string n = std::to_string(i);
    children.push_back(Shell("head -c 200000 /dev/zero | tr '\\000' x; echo " + n +
                             "; head -c 100000 /dev/zero >&2; exit " + n));
    ASSERT_TRUE(children.back());
  }
  std::vector<Process*> all;
  for (auto& c : children) all.push_back(c.get());
  int ended = 0;
  const uint32_t start = Now();
  for (int round = 0; round < 100000 && ended < kChildren && Now() - start < 30000; ++round) {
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
  EXPECT_LT(Now() - start, 30000u);
}

TEST(Process, HoldsOnlyTheCaptureLimitAndStillDrainsTheRest) {
  auto p = Shell("head -c 300000 /dev/zero; echo done >&2", {}, 1000);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait(10000));
  EXPECT_EQ(p->Output(), std::string(1000, '\0'));
  EXPECT_EQ(p->Errors(), "done\n");
  EXPECT_EQ(p->Exit().exit_code, 0);
}

TEST(Process, NamesThisProgram) {
  const std::string self = CurrentExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  EXPECT_NE(self.find("platform_test"), std::string::npos) << self;
  EXPECT_GE(ProcessorCount(), 1u);
  EXPECT_GT(PeakRssKb(), 0);
  // The limit is never lowered.
  const uint64_t now = RaiseOpenFileLimit(0);
  EXPECT_GT(now, 3u);
  EXPECT_GE(RaiseOpenFileLimit(now), now);
}

}  // namespace
}  // namespace kq::platform
