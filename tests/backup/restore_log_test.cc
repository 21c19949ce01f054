/*
 * Checks the restore log's line format, its pause after a written line and its results: 0 for a
 * line written, -1 when switched off, -2 when the path or its folders cannot be used. A manual
 * clock supplies the stamps and records the pauses, and a temporary folder stands for the common
 * data folder, so the tests do not really wait. The log appends to its file but makes no folders,
 * so tests that expect a line create them first.
 */
#include "backup/restore_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "backup/module_state.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "tests/backup/engine_test_support.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using kq::testing::ScopedCommonData;

class RestoreLogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the clock and the folder exist before the scoped
  // objects that use them, and are destroyed after them. The log switch is module-wide, so it is
  // set here and put back in the destructor.
  RestoreLogTest() : use_clock_(&clock_), common_data_(common_.path()) {
    Module().log_switch = 0;
  }
  ~RestoreLogTest() override { Module().log_switch = 0; }

  // Makes VELNA/KQV42Utl, the folders the log lives in.
  void MakeLogFolder() {
    ASSERT_TRUE(platform::Files().CreateDirectory(common_.Join(L"VELNA")));
    ASSERT_TRUE(platform::Files().CreateDirectory(
        platform::JoinPath(common_.Join(L"VELNA"), L"KQV42Utl")));
  }

  std::string LogText() {
    std::string text;
    platform::ReadWholeFile(LogPath(), &text);
    return text;
  }

  std::wstring LogPath() {
    return platform::JoinPath(platform::JoinPath(common_.Join(L"VELNA"), L"KQV42Utl"),
                              L"KQRESTOREAPP.LOG");
  }

  platform::ManualClock clock_;
  platform::ScopedClock use_clock_;
  platform::TempDir common_;
  ScopedCommonData common_data_;
};

TEST_F(RestoreLogTest, PathIsUnderTheCommonDataFolder) { EXPECT_EQ(RestoreLogPath(), LogPath()); }

TEST_F(RestoreLogTest, AppendsStampedLinesEachFollowedByAPause) {
  MakeLogFolder();
  ASSERT_TRUE(platform::WriteFileAtomically(LogPath(), "earlier line\r\n"));
  clock_.SetLocalTime({2026, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(RestoreLog("Try to Initialize the printer."), 0);
  // The first line's pause has already moved the manual clock on by 1000 ms, so the second stamp
  // is 7.008 + 1.000 + 0.250 = 8.258 s.
  clock_.Advance(250);
  EXPECT_EQ(RestoreLog("Try to Initialize the printer : Success"), 0);
  EXPECT_EQ(LogText(),
            "earlier line\r\n"
            "03/04/2026 05:06:07.008 Try to Initialize the printer.\r\n"
            "03/04/2026 05:06:08.258 Try to Initialize the printer : Success\r\n");
  EXPECT_THAT(clock_.Waits(), ElementsAre(1000, 1000));
}

TEST_F(RestoreLogTest, TakesTheTimeBeforeWriting) {
  MakeLogFolder();
  clock_.SetLocalTime({2026, 12, 31, 23, 59, 59, 999});
  EXPECT_EQ(RestoreLog("x"), 0);
  EXPECT_EQ(LogText(), "12/31/2026 23:59:59.999 x\r\n");
}

TEST_F(RestoreLogTest, SwitchedOffWritesNothingAndDoesNotPause) {
  MakeLogFolder();
  Module().log_switch = kLogOff;
  EXPECT_EQ(RestoreLog("Try to Initialize the printer."), -1);
  EXPECT_FALSE(platform::Files().Exists(LogPath()));
  EXPECT_THAT(clock_.Waits(), IsEmpty());
  // Any other value of the switch leaves the log on.
  Module().log_switch = 1;
  EXPECT_EQ(RestoreLog("on"), 0);
  EXPECT_THAT(clock_.Waits(), ElementsAre(1000));
}

TEST_F(RestoreLogTest, MissingFoldersAreNotCreated) {
  EXPECT_EQ(RestoreLog("no folders"), -2);
  EXPECT_FALSE(platform::Files().Exists(common_.Join(L"VELNA")));

  ASSERT_TRUE(platform::Files().CreateDirectory(common_.Join(L"VELNA")));
  EXPECT_EQ(RestoreLog("only VELNA"), -2);
  EXPECT_THAT(platform::ListFolder(common_.Join(L"VELNA")), IsEmpty());
  EXPECT_THAT(clock_.Waits(), IsEmpty());
}

TEST_F(RestoreLogTest, APathLongerThanItsBufferIsNotUsed) {
  // The two folders and the file name add 29 characters and three separators, so the log path is
  // longer than 250 + 32 = 282 characters.
  const std::wstring deep = common_.Join(std::wstring(250, L'd'));
  ScopedCommonData long_common(deep);
  EXPECT_EQ(RestoreLog("too long"), -2);
  EXPECT_THAT(clock_.Waits(), IsEmpty());
}

}  // namespace
}  // namespace kq::backup
