#include "platform/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// Messages say the reason in the system's own words, whatever number the
// module keeps: the errno of the failing call where there was one, else the
// words of the number (an error set by our own code or an injected fault).
TEST(LastErrorText, IsTheSystemsOwnWordsForTheLastFailure) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring file = dir.Join(L"file.txt");
  ASSERT_TRUE(WriteFileAtomically(file, "x"));
  struct Case {
    const char* name;
    std::function<bool()> fail;  // a platform call that fails
    uint32_t number;
    const char* posix_text;      // the text on POSIX systems
  };
  const Case cases[] = {
      {"missing file", [&] { return Files().Open(dir.Join(L"missing"), OpenMode::kRead) != nullptr; },
       kErrorFileNotFound, "No such file or directory"},
      {"a file as a folder",
       [&] { return Files().Open(JoinPath(file, L"inner"), OpenMode::kRead) != nullptr; },
       kErrorFileNotFound, "Not a directory"},
      {"a folder as a file", [&] { return Files().Open(dir.path(), OpenMode::kRead) != nullptr; },
       kErrorAccessDenied, "Is a directory"},
      {"a folder as a target",
       [&] { return Files().Open(dir.path(), OpenMode::kCreateAlways) != nullptr; },
       kErrorAccessDenied, "Is a directory"},
      {"a number set without a system call",
       [] {
         SetLastError(kErrorDiskFull);
         return false;
       },
       kErrorDiskFull, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(c.fail());
#ifndef _WIN32
    EXPECT_EQ(GetLastError(), c.number);  // Windows reports a missing folder on the way as 3
#else
    EXPECT_NE(GetLastError(), kErrorSuccess);
#endif
    const std::string text = LastErrorText();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
#ifndef _WIN32
    EXPECT_EQ(text, c.posix_text);
#endif
  }
  SetLastError(0);
  EXPECT_EQ(LastErrorText(), "");
}

// A later error without its own errno does not borrow an earlier one's words.
TEST(LastErrorText, KeepsNoStaleErrno) {
  TempDir dir;
  EXPECT_FALSE(Files().Open(dir.Join(L"missing"), OpenMode::kRead));
  SetLastError(kErrorAccessDenied);
  EXPECT_EQ(LastErrorText(), ErrorText(kErrorAccessDenied));
  SetLastError(kErrorFileNotFound);
  EXPECT_EQ(LastErrorText(), ErrorText(kErrorFileNotFound));
}

TEST(ErrorText, NamesEveryNumberInWords) {
  for (uint32_t n : {kErrorFileNotFound, kErrorAccessDenied, kErrorNotEnoughMemory,
                     kErrorDiskFull, kErrorGenFailure, kErrorOutOfPaper, 10061u, 10060u, 11001u,
                     123456u}) {
    const std::string text = ErrorText(n);
    EXPECT_FALSE(text.empty()) << n;
    EXPECT_EQ(text.find("(error"), std::string::npos) << text;
  }
  EXPECT_EQ(ErrorText(0), "");
#ifndef _WIN32
  EXPECT_EQ(ErrorText(10061), "Connection refused");
  // The serial ports' own numbers read as the errno they stand for.
  for (uint32_t n : {kErrorInvalidFunction, kErrorInvalidParameter, kErrorBusy,
                     kErrorDeviceNotConnected}) {
    EXPECT_EQ(ErrorText(n).rfind("Unknown error", 0), std::string::npos) << n;
  }
#endif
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
