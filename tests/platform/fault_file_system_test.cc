/*
 * Exercises a file system wrapper that forwards calls to the real one until a test injects a
 * fault, then makes the matching calls fail with a chosen error number. The fixture installs the
 * wrapper as the current file system, so helpers such as WriteFileAtomically and ReadWholeFile
 * meet the faults too. Tests inject a fault, make the call, check the result and last error, and
 * clear the faults before looking at what is on disk.
 */
#include "platform/fault_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/temp_dir.h"

namespace kq::platform {
namespace {

// Gives each test a fresh folder holding one 12-byte file. The wrapper is already installed when
// SetUp runs, but it has no faults yet, so the first write goes through.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.Join(L"settings.ini");
    ASSERT_TRUE(WriteFileAtomically(path_, "old contents"));
  }

  // Reads through the installed wrapper, so injected read faults apply here as well; tests with
  // such faults clear them first. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::string Contents() {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path_, &bytes));
    return bytes;
  }

  // The order of these members matters. The guard takes the address of the wrapper, so it comes
  // after it; destruction runs in reverse, so the guard lets go of the wrapper before the wrapper
  // is destroyed, and the folder goes last.
  TempDir dir_;
  std::wstring path_;
  FaultFileSystem faults_;
  ScopedFileSystem use_{&faults_};
};

TEST_F(FaultFileSystemTest, IsInstalledAndRestoredByTheGuard) {
  EXPECT_EQ(&Files(), &faults_);
  FaultFileSystem other;
  {
    ScopedFileSystem inner(&other);
    EXPECT_EQ(&Files(), &other);
  }
  // The guard puts back what was installed before it, here the fixture's wrapper and not the
  // system's file system.
  EXPECT_EQ(&Files(), &faults_);
}

TEST_F(FaultFileSystemTest, PassesCallsThroughWithoutFaults) {
  ASSERT_TRUE(WriteFileAtomically(path_, "new"));
  EXPECT_EQ(Contents(), "new");
}

TEST_F(FaultFileSystemTest, PassesInfoAndTheClockThrough) {
  FileInfo through, direct;
  ASSERT_TRUE(Files().GetInfo(path_, &through));
  ASSERT_TRUE(SystemFileSystem().GetInfo(path_, &direct));
  EXPECT_EQ(through.size, direct.size);
  EXPECT_EQ(through.write_time_ns, direct.write_time_ns);
  EXPECT_EQ(through.change_time_ns, direct.change_time_ns);
  EXPECT_FALSE(through.is_directory);
  auto file = Files().Open(path_, OpenMode::kRead);
  ASSERT_TRUE(file);
  FileInfo opened;
  ASSERT_TRUE(file->GetInfo(&opened));
  EXPECT_EQ(opened.size, direct.size);
  EXPECT_EQ(opened.write_time_ns, direct.write_time_ns);
  SetLastError(0);
  // A genuine failure keeps its own error number when it passes through the wrapper.
  EXPECT_FALSE(Files().GetInfo(dir_.Join(L"missing"), &through));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  const int64_t a = Files().FileTimeNow();
  const int64_t b = SystemFileSystem().FileTimeNow();
  // The wrapper's time is read first, so it may equal the direct reading but not exceed it.
  EXPECT_LE(a, b);
  EXPECT_LT(b - a, int64_t{1000000000});
}

TEST_F(FaultFileSystemTest, InfoFaultsFollowThePathFilter) {
  // Two separate points: kGetInfo is the query by path, kInfo the query on an open file. The first
  // is spent after one failure, while the second has no limit and keeps failing.
  faults_.Inject(Fault(FaultPoint::kGetInfo, kErrorAccessDenied).ForPaths(L"settings").Times(1));
  faults_.Inject(Fault(FaultPoint::kInfo, kErrorGenFailure).ForPaths(L"settings"));
  const std::wstring other = dir_.Join(L"other.txt");
  ASSERT_TRUE(WriteFileAtomically(other, "x"));
  FileInfo info;
  EXPECT_TRUE(Files().GetInfo(other, &info));
  SetLastError(0);
  EXPECT_FALSE(Files().GetInfo(path_, &info));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(Files().GetInfo(path_, &info));  // spent after one failure
  EXPECT_EQ(info.size, 12u);
  auto unrelated = Files().Open(other, OpenMode::kRead);
  ASSERT_TRUE(unrelated);
  EXPECT_TRUE(unrelated->GetInfo(&info));
  auto file = Files().Open(path_, OpenMode::kRead);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->GetInfo(&info));
  EXPECT_EQ(GetLastError(), kErrorGenFailure);
  // The whole-file read still works without the open file's info.
  std::string bytes;
  // Starts as true so that the false checked below must have been written by the call.
  bool known = true;
  ASSERT_TRUE(ReadWholeFile(path_, &bytes, &info, &known));
  EXPECT_FALSE(known);
  EXPECT_EQ(bytes, "old contents");
  EXPECT_EQ(faults_.Failures(FaultPoint::kGetInfo), 1u);
}

// Each failure of an atomic write leaves the old file as it was, reports the
// injected error, and leaves no temporary file behind.
TEST_F(FaultFileSystemTest, AtomicWriteKeepsTheOldFileOnEveryFault) {
  // One fault for each stage of the write: opening the temporary file, writing it, syncing it and
  // replacing the target. The case with AfterBytes(3) fails when part of the data has already been
  // written.
  const std::vector<Fault> cases = {
      Fault(FaultPoint::kOpenWrite, kErrorAccessDenied),
      Fault(FaultPoint::kWrite, kErrorDiskFull),
      Fault(FaultPoint::kWrite, kErrorDiskFull).AfterBytes(3),
      Fault(FaultPoint::kSync, kErrorGenFailure),
      Fault(FaultPoint::kReplace, kErrorAccessDenied),
  };
  for (const Fault& fault : cases) {
    SCOPED_TRACE(static_cast<int>(fault.point));
    // Clearing also resets the failure counts. Two cases in a row use kWrite, and each expects a
    // count of exactly 1.
    faults_.Clear();
    faults_.Inject(fault);
    SetLastError(0);
    EXPECT_FALSE(WriteFileAtomically(path_, "new contents that are longer"));
    EXPECT_EQ(GetLastError(), fault.error);
    EXPECT_EQ(faults_.Failures(fault.point), 1u);
    faults_.Clear();
    EXPECT_EQ(Contents(), "old contents");
    // The exact list shows both that the target survived and that no temporary file remains.
    EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::wstring>{L"settings.ini"});
  }
}

TEST_F(FaultFileSystemTest, DiskFullWritesWhatFitsAndReportsTheCount) {
  // The allowance of 5 bytes is shared by successive writes: "abc" uses 3, "defg" gets 2 in and
  // fails, and "h" finds none left. A failing write still reports how many bytes it took.
  faults_.Inject(Fault(FaultPoint::kWrite, kErrorDiskFull).AfterBytes(5));
  const std::wstring other = dir_.Join(L"log.txt");
  auto file = Files().Open(other, OpenMode::kCreateAlways);
  ASSERT_TRUE(file);
  uint32_t written = 0;
  ASSERT_TRUE(file->Write("abc", 3, &written));
  EXPECT_EQ(written, 3u);
  EXPECT_FALSE(file->Write("defg", 4, &written));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_FALSE(file->Write("h", 1, &written));
  EXPECT_EQ(written, 0u);
  // Closes the file before its contents are read back.
  file.reset();
  faults_.Clear();
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(other, &bytes));
  EXPECT_EQ(bytes, "abcde");
}

TEST_F(FaultFileSystemTest, PathFilterSkipAndTimes) {
  // Only the second read of a path containing "settings" fails, once.
  faults_.Inject(Fault(FaultPoint::kOpenRead, kErrorFileNotFound).ForPaths(L"settings").SkipCalls(1).Times(1));
  const std::wstring unrelated = dir_.Join(L"other.txt");
  ASSERT_TRUE(WriteFileAtomically(unrelated, "x"));
  // Opens of a path outside the filter do not use up the skip. If they did, the first open of the
  // settings file below would already fail.
  EXPECT_TRUE(Files().Open(unrelated, OpenMode::kRead));
  EXPECT_TRUE(Files().Open(unrelated, OpenMode::kRead));
  EXPECT_TRUE(Files().Open(path_, OpenMode::kRead));
  SetLastError(0);
  EXPECT_FALSE(Files().Open(path_, OpenMode::kRead));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Times(1) is used up by the failure above, so the third matching open succeeds.
  EXPECT_TRUE(Files().Open(path_, OpenMode::kRead));
  EXPECT_EQ(faults_.Failures(FaultPoint::kOpenRead), 1u);
}

// Covers the points one call at a time; kWrite and kSync are left to the atomic write test.
TEST_F(FaultFileSystemTest, EveryPointFailsWithItsError) {
  // Opened before any fault is set, since the read, seek, size and info cases need a working
  // handle. Faults injected later still reach it, so an open file consults the wrapper at each
  // call.
  auto file = Files().Open(path_, OpenMode::kRead);
  ASSERT_TRUE(file);
  const std::wstring moved = dir_.Join(L"moved.ini");
  char buf[4];
  uint32_t n = 0;
  uint64_t size = 0;
  FileInfo info;
  bool flag = false;
  struct Case {
    FaultPoint point;
    std::function<bool()> call;
  };
  const Case cases[] = {
      {FaultPoint::kOpenRead, [&] { return Files().Open(path_, OpenMode::kRead) != nullptr; }},
      {FaultPoint::kOpenWrite, [&] { return Files().Open(path_, OpenMode::kAppend) != nullptr; }},
      {FaultPoint::kRead, [&] { return file->Read(buf, sizeof buf, &n); }},
      {FaultPoint::kSeek, [&] { return file->Seek(0); }},
      {FaultPoint::kSize, [&] { return file->Size(&size); }},
      {FaultPoint::kInfo, [&] { return file->GetInfo(&info); }},
      {FaultPoint::kGetSize, [&] { return Files().GetSize(path_, &size); }},
      {FaultPoint::kGetInfo, [&] { return Files().GetInfo(path_, &info); }},
      {FaultPoint::kMove, [&] { return Files().Move(path_, moved); }},
      {FaultPoint::kReplace, [&] { return Files().Replace(path_, moved); }},
      {FaultPoint::kDelete, [&] { return Files().Delete(path_); }},
      {FaultPoint::kGetReadOnly, [&] { return Files().GetReadOnly(path_, &flag); }},
      {FaultPoint::kSetReadOnly, [&] { return Files().SetReadOnly(path_, true); }},
      {FaultPoint::kCreateDirectory, [&] { return Files().CreateDirectory(dir_.Join(L"sub")); }},
  };
  // Each case gets its own number, 1001 for the first and 1014 for the last, so an error left from
  // an earlier case cannot pass for the current one.
  uint32_t error = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.point));
    faults_.Clear();
    faults_.Inject(Fault(c.point, ++error));
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), error);
  }
  faults_.Clear();
  // An injected failure must stop the call before it touches the disk: the file was not moved,
  // replaced or deleted, and no folder was made.
  EXPECT_EQ(Contents(), "old contents");
  EXPECT_FALSE(Files().Exists(moved));
  EXPECT_FALSE(Files().Exists(dir_.Join(L"sub")));
}

}  // namespace
}  // namespace kq::platform
