/*
 * Tests loading shared libraries by Windows-style names: where a library is searched for, how its
 * entries are found by name or by number, and which last error each failure leaves. The fixture
 * swaps an environment variable around each test, so the tests share process-wide state and must
 * put it back. Loaded libraries are probed by calling small exported functions whose return values
 * tell which entry or which copy was reached. The last tests check the mapping from a given name
 * to the system's file name, which needs no loading.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"

namespace kq::platform {
namespace {

using Answer = int32_t();
using Twice = int32_t(int32_t);

// Points KQ_LIBRARY_PATH at the folder of the test libraries for one test.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring value;
    // old_ stays unset when the variable did not exist, so TearDown passes null instead of leaving
    // an empty variable behind.
    if (GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &value)) old_ = value;
    const std::wstring dir = KQ_TEST_LIBRARY_DIR;
    SetEnvironmentVariable(L"KQ_LIBRARY_PATH", &dir);
  }
  void TearDown() override { SetEnvironmentVariable(L"KQ_LIBRARY_PATH", old_ ? &*old_ : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

TEST_F(LibraryTest, LoadsAWindowsNameThroughTheLibraryPath) {
  auto lib = Library::Load(L"KQTESTLIB.dll");
  ASSERT_TRUE(lib) << GetLastError();
  auto* answer = lib->Function<Answer>("KqTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto* twice = lib->OrdinalFunction<Twice>(2);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // Both function pointers are called before this point, because code in an unloaded library must
  // not be run.
  EXPECT_TRUE(lib->Release());
  SetLastError(0);
  EXPECT_FALSE(lib->Release());
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(LibraryTest, MissingSymbolsGiveProcedureNotFound) {
  auto lib = Library::Load(L"KQTESTLIB.dll");
  ASSERT_TRUE(lib);
  SetLastError(0);
  EXPECT_EQ(lib->Symbol("NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  // Both lookups expect the same code, so without this reset the error left by Symbol could
  // satisfy the check after Ordinal.
  SetLastError(0);
  EXPECT_EQ(lib->Ordinal(1), nullptr);
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
}

TEST_F(LibraryTest, MissingLibraryGivesModuleNotFound) {
  SetLastError(0);
  EXPECT_FALSE(Library::Load(L"NOSUCHLIB.dll"));
  EXPECT_EQ(GetLastError(), kErrorModuleNotFound);
}

TEST_F(LibraryTest, WithoutTheLibraryPathItIsNotFound) {
  // TearDown still restores the caller's value, since SetUp saved it before this change.
  SetEnvironmentVariable(L"KQ_LIBRARY_PATH", nullptr);
  EXPECT_FALSE(Library::Load(L"KQTESTLIB.dll"));
  EXPECT_EQ(GetLastError(), kErrorModuleNotFound);
}

TEST_F(LibraryTest, TheModuleFolderComesFirst) {
  // Two copies of this library exist and KqTestCopy tells them apart: 1 beside the program, 2 in
  // the test library folder.
  auto lib = Library::Load(L"KQTWINLIB.dll");
  ASSERT_TRUE(lib);
  auto* copy = lib->Function<Answer>("KqTestCopy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy(), 1);  // the copy beside the program, not the one on the path
}

TEST_F(LibraryTest, ANameWithAFolderIsLoadedFromThere) {
  // With the search path gone, copy 2 can be reached through the folder in the name alone.
  SetEnvironmentVariable(L"KQ_LIBRARY_PATH", nullptr);
  const std::wstring path = JoinPath(KQ_TEST_LIBRARY_DIR, L"KQTWINLIB.dll");
  auto lib = Library::Load(path);
  ASSERT_TRUE(lib) << GetLastError();
  auto* copy = lib->Function<Answer>("KqTestCopy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy(), 2);  // the named copy, not the one beside the program
}

#ifdef _WIN32
TEST_F(LibraryTest, NamesIgnoreCaseAndOrdinalsAreNoNames) {
  auto lib = Library::Load(L"kqtestlib.DLL");
  ASSERT_TRUE(lib) << GetLastError();
  // Entry 2 is exported by number only.
  SetLastError(0);
  EXPECT_EQ(lib->Symbol("ordinal_2"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  for (uint32_t ordinal : {0u, 0x10002u}) {  // no ordinals; the second would wrap to 2
    SetLastError(0);
    EXPECT_EQ(lib->Ordinal(ordinal), nullptr) << ordinal;
    EXPECT_EQ(GetLastError(), kErrorProcNotFound) << ordinal;
  }
  EXPECT_NE(lib->Ordinal(3), nullptr) << "a named export has its ordinal too";
}

TEST(LibraryName, IsTheSystemsFileName) {
  EXPECT_EQ(Library::SystemFileName(L"IMGENGINE.dll"), L"IMGENGINE.dll");
  EXPECT_EQ(Library::SystemFileName(L"kqcccapi"), L"kqcccapi");
  EXPECT_EQ(Library::SystemFileName(L"C:\\kq\\IMGENGINE.dll"), L"C:\\kq\\IMGENGINE.dll");
}
#else
TEST(LibraryName, IsTheSystemsFileName) {
  EXPECT_EQ(Library::SystemFileName(L"IMGENGINE.dll"), L"libIMGENGINE.so");
  // The ending is dropped whatever its case, then "lib" and ".so" are put around the last path
  // part; a folder in front stays unchanged.
  EXPECT_EQ(Library::SystemFileName(L"kqcccapi.DLL"), L"libkqcccapi.so");
  EXPECT_EQ(Library::SystemFileName(L"kqcccapi"), L"libkqcccapi.so");
  EXPECT_EQ(Library::SystemFileName(L"/opt/kq/IMGENGINE.dll"), L"/opt/kq/libIMGENGINE.so");
}
#endif

}  // namespace
}  // namespace kq::platform
