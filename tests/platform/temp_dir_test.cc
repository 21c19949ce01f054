/*
 * Runs the temporary folder, folder listing, tree removal and pipe file helpers against the real
 * file system. The tests build their entries below a TempDir of their own, so they share no paths
 * and leave the cleaning up to its destructor. The first test checks that destructor, by ending
 * the object's scope and then looking for the old path.
 */
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

using Names = std::vector<std::wstring>;

// Returns void because ASSERT_TRUE needs it. A failed write is reported but leaves this helper
// alone, so the calling test goes on.
void Write(const std::wstring& path, std::string_view bytes) {
  ASSERT_TRUE(WriteFileAtomically(path, bytes)) << WideToUtf8(path) << ": " << GetLastError();
}

TEST(TempDir, IsANewEmptyFolderOfItsOwnAndGoesWithEverythingInIt) {
  // Declared outside the block so that the path can still be checked once the TempDir is gone.
  std::wstring kept;
  {
    TempDir a, b;
    ASSERT_FALSE(a.path().empty());
    ASSERT_FALSE(b.path().empty());
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(Files().IsDirectory(a.path()));
    EXPECT_TRUE(ListFolder(a.path()).empty());
    EXPECT_EQ(a.Join(L"x"), JoinPath(a.path(), L"x"));
    kept = a.path();

    // Read-only files and folders, nested folders, names beyond ASCII.
    ASSERT_TRUE(Files().CreateDirectory(a.Join(L"sub")));
    ASSERT_TRUE(Files().CreateDirectory(JoinPath(a.Join(L"sub"), L"deeper \u00e9")));
    Write(JoinPath(JoinPath(a.Join(L"sub"), L"deeper \u00e9"), L"f\u20ac\U0001F600.txt"), "x");
    Write(a.Join(L"locked.txt"), "y");
    ASSERT_TRUE(Files().SetReadOnly(a.Join(L"locked.txt"), true));
    Write(JoinPath(a.Join(L"sub"), L"locked too"), "z");
    ASSERT_TRUE(Files().SetReadOnly(JoinPath(a.Join(L"sub"), L"locked too"), true));
    // Done last, because a folder without write permission takes no new entries on POSIX and the
    // files above have to go in first.
    ASSERT_TRUE(Files().SetReadOnly(a.Join(L"sub"), true));
  }
  EXPECT_FALSE(Files().Exists(kept));
}

TEST(ListFolder, GivesTheNamesSortedWithoutDotEntries) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Write(dir.Join(L"b.txt"), "");
  Write(dir.Join(L"a.txt"), "");
  Write(dir.Join(L"caf\u00e9 \U0001F600"), "");
  ASSERT_TRUE(Files().CreateDirectory(dir.Join(L"folder")));
  // b.txt was written before a.txt, so a listing in order of creation would fail here.
  EXPECT_EQ(ListFolder(dir.path()), (Names{L"a.txt", L"b.txt", L"caf\u00e9 \U0001F600", L"folder"}));
  EXPECT_TRUE(ListFolder(dir.Join(L"missing")).empty());
  EXPECT_TRUE(ListFolder(dir.Join(L"a.txt")).empty()) << "a file lists nothing";
}

TEST(RemoveTree, RemovesAFileOrAFolderAndReportsWhatIsMissing) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Write(dir.Join(L"plain"), "x");
  ASSERT_TRUE(Files().SetReadOnly(dir.Join(L"plain"), true));
  EXPECT_TRUE(RemoveTree(dir.Join(L"plain")));
  EXPECT_FALSE(Files().Exists(dir.Join(L"plain")));

  ASSERT_TRUE(Files().CreateDirectory(dir.Join(L"tree")));
  Write(JoinPath(dir.Join(L"tree"), L"leaf"), "x");
  EXPECT_TRUE(RemoveTree(dir.Join(L"tree")));
  EXPECT_EQ(ListFolder(dir.path()), Names{});

  // Cleared so that the code checked below must come from RemoveTree and not from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(RemoveTree(dir.Join(L"missing")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(PipeFile, StandsInForADeviceWhereTheSystemHasThem) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring path = dir.Join(L"lp0");
  SetLastError(0);
#ifdef _WIN32
  EXPECT_FALSE(MakePipeFile(path));
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
  EXPECT_FALSE(Files().Exists(path));
#else
  ASSERT_TRUE(MakePipeFile(path)) << GetLastError();
  EXPECT_TRUE(Files().Exists(path));
  EXPECT_FALSE(Files().IsDirectory(path));
  SetLastError(0);
  EXPECT_FALSE(MakePipeFile(path)) << "it exists already";
  EXPECT_EQ(GetLastError(), kErrorFileExists);
#endif
}

}  // namespace
}  // namespace kq::platform
