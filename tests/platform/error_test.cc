#include "platform/error.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_dir.h"

#ifndef _WIN32
#include <cerrno>

#include "platform/posix_io_internal.h"
#endif

namespace kq::platform {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(kErrorDiskFull);
  uint32_t seen_by_other = 99;
  std::thread other([&] {
    seen_by_other = GetLastError();
    SetLastError(kErrorAccessDenied);
  });
  other.join();
  EXPECT_EQ(seen_by_other, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
}

// The last error is the module's own: it holds the number of the last failed
// platform call, whatever system calls ran since (on Windows those overwrite
// the system's own last error, failing or not).
TEST(LastError, StaysUntilTheNextFailedPlatformCall) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring missing = dir.Join(L"missing.txt");
  SetLastError(0);
  EXPECT_FALSE(Files().Open(missing, OpenMode::kRead));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Calls that succeed, or fail without setting an error, leave it.
  const std::wstring value = L"v";
  ASSERT_TRUE(SetEnvironmentVariable(L"KQ_ERROR_TEST", &value));
  EXPECT_FALSE(Files().Exists(dir.Join(L"no-folder\\no-file")));
  EXPECT_FALSE(Files().IsDirectory(missing));
  EXPECT_TRUE(Files().IsDirectory(dir.path()));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  std::wstring got;
  ASSERT_TRUE(SetEnvironmentVariable(L"KQ_ERROR_TEST", nullptr));
  EXPECT_FALSE(GetEnvironmentVariable(L"KQ_ERROR_TEST", &got));
  EXPECT_EQ(GetLastError(), kErrorEnvVarNotFound);
}

#ifndef _WIN32
TEST(LastError, TranslatesErrno) {
  EXPECT_EQ(ErrorFromErrno(0), 0u);
  EXPECT_EQ(ErrorFromErrno(ENOENT), 2u);
  EXPECT_EQ(ErrorFromErrno(ENOTDIR), 2u);
  EXPECT_EQ(ErrorFromErrno(EACCES), 5u);
  EXPECT_EQ(ErrorFromErrno(EPERM), 5u);
  EXPECT_EQ(ErrorFromErrno(EROFS), 5u);
  EXPECT_EQ(ErrorFromErrno(ENOMEM), 8u);
  EXPECT_EQ(ErrorFromErrno(ENOSPC), 112u);
  EXPECT_EQ(ErrorFromErrno(EEXIST), 80u);
  EXPECT_EQ(ErrorFromErrno(EIO), 31u);
  EXPECT_EQ(ErrorFromErrno(EISDIR), 31u);
}
#endif

}  // namespace
}  // namespace kq::platform
