#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// The last errors where the systems differ: Windows reports a missing
// folder on the way (3, ERROR_PATH_NOT_FOUND) apart from a missing file, and
// an existing target as 183 (ERROR_ALREADY_EXISTS).
#ifdef _WIN32
constexpr uint32_t kMissingFolder = kErrorPathNotFound;
constexpr uint32_t kExists = kErrorAlreadyExists;
#else
constexpr uint32_t kMissingFolder = kErrorFileNotFound;
constexpr uint32_t kExists = kErrorFileExists;
#endif

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::wstring Path(const std::wstring& name) const { return dir_.Join(name); }

  void Write(const std::wstring& path, std::string_view bytes) {
    ASSERT_TRUE(WriteFileAtomically(path, bytes)) << GetLastError();
  }

  std::string Read(const std::wstring& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes)) << GetLastError();
    return bytes;
  }

  // True when this process can create a file in `folder` although its write
  // bits are cleared (root), found out by trying.
  bool CanWriteInto(const std::wstring& folder) {
    const std::wstring probe = JoinPath(folder, L"probe");
    if (!Files().Open(probe, OpenMode::kCreateAlways)) return false;
    Files().Delete(probe);
    return true;
  }

  FileSystem& fs_ = SystemFileSystem();
  TempDir dir_;
};

TEST_F(FileTest, WritesReadsAndReportsSize) {
  const std::wstring path = Path(L"data.bin");
  const std::string bytes("a\0b\xFF", 4);
  Write(path, bytes);
  EXPECT_EQ(Read(path), bytes);
  uint64_t size = 0;
  ASSERT_TRUE(fs_.GetSize(path, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(fs_.Exists(path));
  EXPECT_FALSE(fs_.IsDirectory(path));
  EXPECT_TRUE(fs_.IsDirectory(dir_.path()));
}

// Names beyond ASCII, one beyond the Basic Multilingual Plane included,
// reach the disk as they are (UTF-8 on POSIX, UTF-16 on Windows) and come
// back the same from a listing.
TEST_F(FileTest, NonAsciiNamesRoundTrip) {
  const std::wstring name = L"caf\u00e9 \u20AC \u0416 \U0001F600.txt";
  const std::wstring path = Path(name);
  Write(path, "x");
  EXPECT_TRUE(fs_.Exists(path));
  EXPECT_EQ(Read(path), "x");
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::wstring>{name});
  const std::wstring folder = Path(L"\u00fcber");
  ASSERT_TRUE(fs_.CreateDirectory(folder));
  EXPECT_TRUE(fs_.IsDirectory(folder));
  ASSERT_TRUE(fs_.Move(path, JoinPath(folder, name)));
  EXPECT_EQ(Read(JoinPath(folder, name)), "x");
}

TEST_F(FileTest, OpenModes) {
  const std::wstring path = Path(L"f.txt");
  {
    auto f = fs_.Open(path, OpenMode::kAppend);  // creates
    ASSERT_TRUE(f);
    uint32_t n = 0;
    ASSERT_TRUE(f->Write("abc", 3, &n));
    EXPECT_EQ(n, 3u);
  }
  {
    auto f = fs_.Open(path, OpenMode::kAppend);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Seek(0));  // appending writes go to the end anyway
    uint32_t n = 0;
    ASSERT_TRUE(f->Write("de", 2, &n));
    ASSERT_TRUE(f->Sync());
  }
  EXPECT_EQ(Read(path), "abcde");
  {
    auto f = fs_.Open(path, OpenMode::kRead);
    ASSERT_TRUE(f);
    uint64_t size = 0;
    ASSERT_TRUE(f->Size(&size));
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(f->Seek(3));
    char buf[8];
    uint32_t n = 0;
    ASSERT_TRUE(f->Read(buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), "de");
    ASSERT_TRUE(f->Read(buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);  // end of file
  }
  {
    auto f = fs_.Open(path, OpenMode::kCreateAlways);  // truncates
    ASSERT_TRUE(f);
  }
  EXPECT_EQ(Read(path), "");
}

TEST_F(FileTest, MissingFileGivesFileNotFound) {
  const std::wstring missing = Path(L"missing.bin");
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(missing, OpenMode::kRead));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  std::string bytes;
  SetLastError(0);
  EXPECT_FALSE(ReadWholeFile(missing, &bytes));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  uint64_t size;
  SetLastError(0);
  EXPECT_FALSE(fs_.GetSize(missing, &size));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  SetLastError(0);
  EXPECT_FALSE(fs_.Delete(missing));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // A missing folder on the way: Windows tells it apart.
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(Path(L"no-folder/x.bin"), OpenMode::kCreateAlways));
  EXPECT_EQ(GetLastError(), kMissingFolder);

  SetLastError(kErrorDiskFull);
  EXPECT_FALSE(fs_.Exists(missing));
  EXPECT_EQ(GetLastError(), kErrorDiskFull);  // Exists sets no error
}

TEST_F(FileTest, ReadOnlyFileRefusesWritesAndDeletion) {
  const std::wstring path = Path(L"ro.txt");
  Write(path, "old");
  bool read_only = true;
  ASSERT_TRUE(fs_.GetReadOnly(path, &read_only));
  EXPECT_FALSE(read_only);
  ASSERT_TRUE(fs_.SetReadOnly(path, true));
  ASSERT_TRUE(fs_.GetReadOnly(path, &read_only));
  EXPECT_TRUE(read_only);

  SetLastError(0);
  EXPECT_FALSE(fs_.Open(path, OpenMode::kCreateAlways));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(path, OpenMode::kAppend));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(fs_.Delete(path));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(Read(path), "old");
  EXPECT_TRUE(fs_.Open(path, OpenMode::kRead));

  ASSERT_TRUE(fs_.SetReadOnly(path, false));
  ASSERT_TRUE(fs_.GetReadOnly(path, &read_only));
  EXPECT_FALSE(read_only);
  EXPECT_TRUE(fs_.Delete(path));
  EXPECT_FALSE(fs_.Exists(path));
}

TEST_F(FileTest, ReadOnlyFolderRefusesNewFiles) {
  const std::wstring folder = Path(L"locked");
  ASSERT_TRUE(fs_.CreateDirectory(folder));
  ASSERT_TRUE(fs_.SetReadOnly(folder, true));
#ifdef _WIN32
  // The read-only attribute of a folder only marks it for the shell: new
  // files go in all the same.
  EXPECT_TRUE(CanWriteInto(folder));
  EXPECT_TRUE(WriteFileAtomically(JoinPath(folder, L"new.txt"), "x")) << GetLastError();
  return;
#endif
  if (CanWriteInto(folder)) GTEST_SKIP() << "this process writes whatever the permission bits say";
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(JoinPath(folder, L"new.txt"), OpenMode::kCreateAlways));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(WriteFileAtomically(JoinPath(folder, L"new.txt"), "x"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FileTest, FoldersAreNotFiles) {
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(dir_.path(), OpenMode::kRead));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(dir_.path(), OpenMode::kCreateAlways));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetLastError(0);
  EXPECT_FALSE(fs_.Delete(dir_.path()));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FileTest, MoveRefusesAnExistingTarget) {
  const std::wstring a = Path(L"a.txt");
  const std::wstring b = Path(L"b.txt");
  Write(a, "A");
  Write(b, "B");
  SetLastError(0);
  EXPECT_FALSE(fs_.Move(a, b));
  EXPECT_EQ(GetLastError(), kExists);
  EXPECT_EQ(Read(a), "A");
  EXPECT_EQ(Read(b), "B");

  const std::wstring c = Path(L"c.txt");
  ASSERT_TRUE(fs_.Move(a, c));
  EXPECT_FALSE(fs_.Exists(a));
  EXPECT_EQ(Read(c), "A");

  SetLastError(0);
  EXPECT_FALSE(fs_.Move(a, Path(L"d.txt")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(FileTest, ReplaceOverwritesInOneStep) {
  const std::wstring a = Path(L"a.txt");
  const std::wstring b = Path(L"b.txt");
  Write(a, "A");
  Write(b, "B");
  ASSERT_TRUE(fs_.Replace(a, b));
  EXPECT_FALSE(fs_.Exists(a));
  EXPECT_EQ(Read(b), "A");

  // A folder is not replaced, and the file stays where it was.
  const std::wstring folder = Path(L"folder");
  ASSERT_TRUE(fs_.CreateDirectory(folder));
  const uint32_t start = SystemClock().TickCount();
  SetLastError(0);
  EXPECT_FALSE(fs_.Replace(b, folder));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_LT(SystemClock().TickCount() - start, 500u) << "refused at once, not waited for";
  EXPECT_EQ(Read(b), "A");
  EXPECT_TRUE(fs_.IsDirectory(folder));
}

#ifndef _WIN32
// A file replaced in one step keeps the permission bits it had: a backup
// kept private (0600) or shared with a group (0640) stays so, whatever
// the new file was made with.
TEST_F(FileTest, ReplaceKeepsTheReplacedFilesPermissionBits) {
  for (const uint32_t bits : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(bits);
    const std::wstring old_file = Path(L"old.BAK");
    const std::wstring new_file = Path(L"new.tmp");
    Write(old_file, "old");
    Write(new_file, "new");
    ASSERT_TRUE(SetPermissionBits(old_file, bits));
    ASSERT_TRUE(SetPermissionBits(new_file, 0644));
    ASSERT_TRUE(fs_.Replace(new_file, old_file));
    uint32_t now = 0;
    ASSERT_TRUE(GetPermissionBits(old_file, &now));
    EXPECT_EQ(now, bits);
    EXPECT_EQ(Read(old_file), "new");
  }
  // Through WriteFileAtomically too (the inventory, the settings file).
  const std::wstring path = Path(L"inventory.csv");
  Write(path, "a");
  ASSERT_TRUE(SetPermissionBits(path, 0600));
  ASSERT_TRUE(WriteFileAtomically(path, "b"));
  uint32_t now = 0;
  ASSERT_TRUE(GetPermissionBits(path, &now));
  EXPECT_EQ(now, 0600u);
}
#endif

TEST_F(FileTest, WriteFileAtomicallyReplacesAndLeavesNoTemporaryFile) {
  const std::wstring path = Path(L"settings.ini");
  Write(path, "first");
  Write(path, "second, longer");
  EXPECT_EQ(Read(path), "second, longer");
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(FileTest, CreateDirectorySucceedsWhenItExists) {
  const std::wstring folder = Path(L"sub");
  ASSERT_TRUE(fs_.CreateDirectory(folder));
  EXPECT_TRUE(fs_.IsDirectory(folder));
  EXPECT_TRUE(fs_.CreateDirectory(folder));
  const std::wstring file = Path(L"plain");
  Write(file, "");
  SetLastError(0);
  EXPECT_FALSE(fs_.CreateDirectory(file));
  EXPECT_EQ(GetLastError(), kExists);
  SetLastError(0);
  EXPECT_FALSE(fs_.CreateDirectory(Path(L"a/b")));
  EXPECT_EQ(GetLastError(), kMissingFolder);
}

// File times come from a coarser clock than FileTimeNow (the kernel stamps
// them with its clock tick), so they are compared with a margin.
constexpr int64_t kTimeMarginNs = 1'000'000'000;

TEST_F(FileTest, GetInfoTellsSizeTimesAndKindInOneCall) {
  const std::wstring path = Path(L"info.bin");
  const int64_t before = fs_.FileTimeNow();
  Write(path, std::string(1234, 'x'));
  const int64_t after = fs_.FileTimeNow();
  FileInfo info;
  ASSERT_TRUE(fs_.GetInfo(path, &info)) << GetLastError();
  EXPECT_EQ(info.size, 1234u);
  EXPECT_FALSE(info.is_directory);
  EXPECT_GE(info.write_time_ns, before - kTimeMarginNs);
  EXPECT_LE(info.write_time_ns, after + kTimeMarginNs);
  EXPECT_GE(info.change_time_ns, before - kTimeMarginNs);
  EXPECT_LE(info.change_time_ns, after + kTimeMarginNs);
  uint64_t size = 0;
  ASSERT_TRUE(fs_.GetSize(path, &size));
  EXPECT_EQ(info.size, size);

  // Folders count, with no size.
  FileInfo folder;
  folder.size = 99;
  ASSERT_TRUE(fs_.GetInfo(dir_.path(), &folder));
  EXPECT_TRUE(folder.is_directory);
  EXPECT_EQ(folder.size, 0u);

  // A rewrite with another size shows at once.
  Write(path, "short");
  ASSERT_TRUE(fs_.GetInfo(path, &info));
  EXPECT_EQ(info.size, 5u);
}

TEST_F(FileTest, GetInfoOfAMissingPathGivesFileNotFound) {
  Write(Path(L"plain"), "x");
  FileInfo info;
  const std::pair<std::wstring, uint32_t> cases[] = {
      {Path(L"missing"), kErrorFileNotFound},
      {Path(L"plain/below"), kMissingFolder},
      {Path(L"no/such"), kMissingFolder},
  };
  for (const auto& [path, error] : cases) {
    SetLastError(0);
    EXPECT_FALSE(fs_.GetInfo(path, &info)) << WideToUtf8(path);
    EXPECT_EQ(GetLastError(), error) << WideToUtf8(path);
  }
}

TEST_F(FileTest, AnOpenFileTellsItsCurrentInfo) {
  const std::wstring path = Path(L"growing.log");
  Write(path, "abc");
  auto reader = fs_.Open(path, OpenMode::kRead);
  ASSERT_TRUE(reader);
  FileInfo by_path, by_file;
  ASSERT_TRUE(fs_.GetInfo(path, &by_path));
  ASSERT_TRUE(reader->GetInfo(&by_file)) << GetLastError();
  EXPECT_EQ(by_file.size, 3u);
  EXPECT_EQ(by_file.write_time_ns, by_path.write_time_ns);
  EXPECT_EQ(by_file.change_time_ns, by_path.change_time_ns);
  EXPECT_FALSE(by_file.is_directory);
#ifdef _WIN32
  // A file open for reading is shared for reading only: no writer gets in
  // beside it. A writer's own handle tells the size it has written.
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(path, OpenMode::kAppend));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  reader.reset();
  auto writer = fs_.Open(path, OpenMode::kAppend);
  ASSERT_TRUE(writer);
  uint32_t n = 0;
  ASSERT_TRUE(writer->Write("defg", 4, &n));
  ASSERT_TRUE(writer->GetInfo(&by_file)) << GetLastError();
  EXPECT_EQ(by_file.size, 7u);
#else
  {
    auto writer = fs_.Open(path, OpenMode::kAppend);
    ASSERT_TRUE(writer);
    uint32_t n = 0;
    ASSERT_TRUE(writer->Write("defg", 4, &n));
  }
  // Not the size at opening: the size now.
  ASSERT_TRUE(reader->GetInfo(&by_file));
  EXPECT_EQ(by_file.size, 7u);
#endif
}

TEST_F(FileTest, ReadWholeFileWithInfoReportsTheFileRead) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{70000}}) {
    const std::wstring path = Path(L"whole-" + std::to_wstring(size));
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
    Write(path, bytes);
    std::string read;
    FileInfo info;
    bool known = false;
    ASSERT_TRUE(ReadWholeFile(path, &read, &info, &known)) << size;
    EXPECT_EQ(read, bytes) << size;
    EXPECT_TRUE(known);
    EXPECT_EQ(info.size, size);
    FileInfo by_path;
    ASSERT_TRUE(fs_.GetInfo(path, &by_path));
    EXPECT_EQ(info.write_time_ns, by_path.write_time_ns);
    EXPECT_EQ(Read(path), bytes) << size;
  }
  std::string read = "untouched";
  FileInfo info;
  bool known = false;
  SetLastError(0);
  EXPECT_FALSE(ReadWholeFile(Path(L"missing"), &read, &info, &known));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  SetLastError(0);
  EXPECT_FALSE(ReadWholeFile(dir_.path(), &read, &info, &known));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(read, "untouched");
}

// A file system that keeps the defaults: it cannot tell file times.
class TimelessFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::wstring&, OpenMode) override { return nullptr; }
  bool Exists(const std::wstring&) override { return false; }
  bool IsDirectory(const std::wstring&) override { return false; }
  bool GetSize(const std::wstring&, uint64_t*) override { return false; }
  bool Move(const std::wstring&, const std::wstring&) override { return false; }
  bool Replace(const std::wstring&, const std::wstring&) override { return false; }
  bool Delete(const std::wstring&) override { return false; }
  bool GetReadOnly(const std::wstring&, bool*) override { return false; }
  bool SetReadOnly(const std::wstring&, bool) override { return false; }
  bool CreateDirectory(const std::wstring&) override { return false; }
};

// A file that keeps the default: it cannot tell its times.
class TimelessFile : public File {
 public:
  bool Read(void*, uint32_t, uint32_t* read) override { *read = 0; return true; }
  bool Write(const void*, uint32_t, uint32_t* written) override { *written = 0; return false; }
  bool Seek(uint64_t) override { return true; }
  bool Size(uint64_t* size) override { *size = 0; return true; }
  bool Sync() override { return true; }
};

TEST(FileInfoDefaults, WithoutTimesGetInfoIsNotSupportedAndTheClockIsTheSystems) {
  TimelessFileSystem fs;
  FileInfo info;
  SetLastError(0);
  EXPECT_FALSE(fs.GetInfo(L"anything", &info));
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
  TimelessFile file;
  SetLastError(0);
  EXPECT_FALSE(file.GetInfo(&info));
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
  // The default clock and the system file system's agree, and both count
  // from 1970: a time after 2020-01-01 and before 2200-01-01.
  const int64_t a = fs.FileTimeNow();
  const int64_t b = SystemFileSystem().FileTimeNow();
  EXPECT_LE(a, b);
  EXPECT_LT(b - a, kTimeMarginNs);
  EXPECT_GT(a, int64_t{1577836800} * 1000000000);
  EXPECT_LT(a, int64_t{7258118400} * 1000000000);
}

// A file that another handle holds open for reading: on Windows, where
// every open of this file system shares a file for reading only, it can be
// read beside that handle but neither replaced, deleted nor written until
// the handle closes, and a failed atomic write leaves it as it was. POSIX
// lets the holder keep the old contents and changes the name at once.
TEST_F(FileTest, AFileHeldOpenForReading) {
  const std::wstring path = Path(L"held.ini");
  Write(path, "old");
  auto holder = fs_.Open(path, OpenMode::kRead);
  ASSERT_TRUE(holder);
  EXPECT_EQ(Read(path), "old") << "readers share";
#ifdef _WIN32
  SetLastError(0);
  EXPECT_FALSE(fs_.Open(path, OpenMode::kCreateAlways));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  SetLastError(0);
  EXPECT_FALSE(fs_.Delete(path));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // Replace waits a while for the holder, then gives up.
  SetLastError(0);
  EXPECT_FALSE(WriteFileAtomically(path, "new"));
  EXPECT_TRUE(GetLastError() == kErrorAccessDenied || GetLastError() == kErrorSharingViolation)
      << GetLastError();
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::wstring>{L"held.ini"})
      << "no temporary file stays";
  EXPECT_EQ(Read(path), "old");
  holder.reset();
  Write(path, "new");
  EXPECT_EQ(Read(path), "new");
  // A holder that lets go while Replace waits: the write goes through.
  holder = fs_.Open(path, OpenMode::kRead);
  ASSERT_TRUE(holder);
  std::thread closer([&] {
    SystemClock().Sleep(100);
    holder.reset();
  });
  EXPECT_TRUE(WriteFileAtomically(path, "newer")) << GetLastError();
  closer.join();
  EXPECT_EQ(Read(path), "newer");
#else
  Write(path, "new");
  EXPECT_EQ(Read(path), "new");
  char buffer[8];
  uint32_t n = 0;
  ASSERT_TRUE(holder->Read(buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), "old");
#endif
}

// On Windows names are the same whatever their case, and a move to another
// case of the same name renames the file; on POSIX they are other names.
TEST_F(FileTest, CaseOfNames) {
  const std::wstring path = Path(L"Settings.INI");
  Write(path, "x");
#ifdef _WIN32
  EXPECT_TRUE(fs_.Exists(Path(L"settings.ini")));
  EXPECT_EQ(Read(Path(L"SETTINGS.ini")), "x");
  ASSERT_TRUE(fs_.Move(path, Path(L"settings.ini"))) << GetLastError();
  EXPECT_EQ(ListFolder(dir_.path()).size(), 1u);
  Write(Path(L"other.ini"), "y");
  SetLastError(0);
  EXPECT_FALSE(fs_.Move(Path(L"OTHER.ini"), Path(L"SETTINGS.INI")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  ASSERT_TRUE(fs_.Replace(Path(L"OTHER.ini"), Path(L"SETTINGS.INI")));
  EXPECT_EQ(Read(path), "y");
#else
  EXPECT_FALSE(fs_.Exists(Path(L"settings.ini")));
  ASSERT_TRUE(fs_.Move(path, Path(L"settings.ini")));
  Write(path, "y");
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::wstring>{L"Settings.INI", L"settings.ini"}));
#endif
}

#ifdef _WIN32
TEST(Paths, JoinAndSplit) {
  EXPECT_EQ(PathSeparator(), L'\\');
  EXPECT_EQ(JoinPath(L"a", L"b"), L"a\\b");
  EXPECT_EQ(JoinPath(L"a\\", L"b"), L"a\\b");
  EXPECT_EQ(JoinPath(L"a/", L"b"), L"a/b");  // "/" is a separator too
  EXPECT_EQ(JoinPath(L"C:\\", L"b"), L"C:\\b");
  EXPECT_EQ(JoinPath(L"", L"b"), L"b");
  EXPECT_EQ(NamePart(L"C:\\x\\y\\z.BAK"), L"z.BAK");
  EXPECT_EQ(NamePart(L"C:\\x/y\\z.BAK"), L"z.BAK");
  EXPECT_EQ(NamePart(L"C:/x/y.BAK"), L"y.BAK");
  EXPECT_EQ(NamePart(L"z.BAK"), L"z.BAK");
  EXPECT_EQ(NamePart(L"\\x\\"), L"");
  EXPECT_EQ(FolderPart(L"C:\\x\\y\\z.BAK"), L"C:\\x\\y");
  EXPECT_EQ(FolderPart(L"C:\\x\\y/z.BAK"), L"C:\\x\\y");  // the last of either
  EXPECT_EQ(FolderPart(L"z.BAK"), L"");
  EXPECT_EQ(FolderPart(L"a\\b"), L"a");
  for (const wchar_t* absolute : {L"C:\\x", L"c:x", L"\\x", L"/x", L"\\\\server\\share"}) {
    EXPECT_TRUE(IsAbsolutePath(absolute)) << absolute;
    EXPECT_EQ(ResolvePath(L"D:\\inv", absolute), absolute);
  }
  EXPECT_FALSE(IsAbsolutePath(L"x\\y.BAK"));
  EXPECT_EQ(ResolvePath(L"D:\\inv", L"x\\y.BAK"), L"D:\\inv\\x\\y.BAK");
  EXPECT_EQ(ResolvePath(L"", L"y.BAK"), L"y.BAK");
}
#else
TEST(Paths, JoinAndSplit) {
  EXPECT_EQ(PathSeparator(), L'/');
  EXPECT_EQ(JoinPath(L"a", L"b"), L"a/b");
  EXPECT_EQ(JoinPath(L"a/", L"b"), L"a/b");
  EXPECT_EQ(JoinPath(L"", L"b"), L"b");
  EXPECT_EQ(NamePart(L"/x/y/z.BAK"), L"z.BAK");
  EXPECT_EQ(NamePart(L"z.BAK"), L"z.BAK");
  EXPECT_EQ(NamePart(L"/x/"), L"");
  EXPECT_EQ(FolderPart(L"/x/y/z.BAK"), L"/x/y");
  EXPECT_EQ(FolderPart(L"z.BAK"), L"");
  EXPECT_EQ(FolderPart(L"a\\b"), L"");  // a backslash is a name character here
  EXPECT_TRUE(IsAbsolutePath(L"/x/y.BAK"));
  EXPECT_FALSE(IsAbsolutePath(L"C:x"));  // a name like any other here
  EXPECT_FALSE(IsAbsolutePath(L"x/y.BAK"));
  EXPECT_EQ(ResolvePath(L"/inv", L"/x/y.BAK"), L"/x/y.BAK");
  EXPECT_EQ(ResolvePath(L"/inv", L"x/y.BAK"), L"/inv/x/y.BAK");
  EXPECT_EQ(ResolvePath(L"/", L"y.BAK"), L"/y.BAK");
  EXPECT_EQ(ResolvePath(L"", L"y.BAK"), L"y.BAK");
}

#endif

// The Windows file name rules hold on every system (they are plain text
// rules); each case: the path, and a word the problem names ("" for none).
TEST(WindowsFileNameTest, DevicesStreamsAndDroppedEndsAreRefused) {
  struct Case {
    const wchar_t* path;
    const char* named;
  };
  const Case cases[] = {
      {L"con.BAK", "device CON"},
      {L"CON", "device CON"},
      {L"Nul.tar.gz", "device NUL"},
      {L"prn .txt", "device PRN"},
      {L"out\\aux.bak", "device AUX"},
      {L"C:/shop/COM1.BAK", "device COM1"},
      {L"lpt9.BAK", "device LPT9"},
      {L"shop.BAK:hidden", "':'"},
      {L"C:\\shop\\a:b.BAK", "':'"},
      {L"printer.BAK.", "dot or a space"},
      {L"printer.BAK ", "dot or a space"},
      // Names that only look like them.
      {L"C:printer.BAK", ""},
      {L"C:\\con\\printer.BAK", ""},
      {L"console.BAK", ""},
      {L"COM0.BAK", ""},
      {L"COM10.BAK", ""},
      {L"lpt.BAK", ""},
      {L"nul_backup.BAK", ""},
      {L"Gr\u00f6\u00dfe .BAK", ""},
      {L".BAK", ""},
  };
  for (const Case& c : cases) {
    const std::string problem = WindowsFileNameProblem(c.path);
    if (*c.named == '\0') {
      EXPECT_EQ(problem, "") << WideToUtf8(c.path);
    } else {
      EXPECT_NE(problem.find(c.named), std::string::npos) << WideToUtf8(c.path) << ": " << problem;
    }
  }
#ifdef _WIN32
  EXPECT_NE(FileNameProblem(L"con.BAK"), "");
#else
  EXPECT_EQ(FileNameProblem(L"con.BAK"), "") << "any name is a file's on POSIX systems";
#endif
}

}  // namespace
}  // namespace kq::platform
