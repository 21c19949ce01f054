#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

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

}  // namespace
}  // namespace kq::platform
