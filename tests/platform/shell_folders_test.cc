/*
 * Checks where the documents, roaming and common data folders are looked up: first in an
 * environment variable each, then in a fallback that depends on the platform. The tests steer the
 * lookup by changing the real environment of the process through a scoped guard, which puts the
 * old state back when the test ends. Since that environment is shared by the whole process, these
 * tests must not run beside other threads that read or change the same variables. Windows falls
 * back to the shell's known folders, other systems to paths under HOME and to /var/lib.
 */
#include "platform/shell_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// Sets (or, with nullopt, removes) a variable and restores it afterwards.
class ScopedVariable {
 public:
  // The old value is read before the new one is set. If the variable did not exist, `old_` stays
  // empty, which the destructor takes as an order to remove it again; a null pointer is what
  // removes a variable.
  ScopedVariable(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
    std::wstring old;
    if (GetEnvironmentVariable(name_, &old)) old_ = old;
    SetEnvironmentVariable(name_, value ? &*value : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariable(name_, old_ ? &*old_ : nullptr); }

 private:
  std::wstring name_;
  // Empty means that the variable did not exist, which is kept apart from a variable that existed
  // with an empty value.
  std::optional<std::wstring> old_;
};

TEST(Environment, SetGetAndRemove) {
  // The accented letter lies outside ASCII, so the round trip also covers the conversion of wide
  // text. The guard cleans up even though the test removes the variable itself.
  ScopedVariable v(L"KQ_TEST_VARIABLE", L"caf\u00e9");
  std::wstring value;
  ASSERT_TRUE(GetEnvironmentVariable(L"KQ_TEST_VARIABLE", &value));
  EXPECT_EQ(value, L"caf\u00e9");
  ASSERT_TRUE(SetEnvironmentVariable(L"KQ_TEST_VARIABLE", nullptr));
  EXPECT_FALSE(GetEnvironmentVariable(L"KQ_TEST_VARIABLE", &value));
  EXPECT_EQ(GetLastError(), kErrorEnvVarNotFound);
}

TEST(ShellFolders, ComeFromTheirVariables) {
  ScopedVariable docs(L"XDG_DOCUMENTS_DIR", L"/t/docs \u00e9");
  ScopedVariable config(L"XDG_CONFIG_HOME", L"/t/config");
  ScopedVariable common(L"KQ_COMMON_DATA", L"/t/common");
  EXPECT_EQ(DocumentsFolder(), L"/t/docs \u00e9");
  EXPECT_EQ(RoamingAppDataFolder(), L"/t/config");
  EXPECT_EQ(CommonAppDataFolder(), L"/t/common");
}

#ifdef _WIN32
// Without the variables, the shell's known folders: full paths, each its own.
TEST(ShellFolders, FallBackToTheKnownFolders) {
  ScopedVariable docs(L"XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedVariable config(L"XDG_CONFIG_HOME", L"");  // empty counts as unset
  ScopedVariable common(L"KQ_COMMON_DATA", std::nullopt);
  const std::wstring folders[] = {DocumentsFolder(), RoamingAppDataFolder(), CommonAppDataFolder()};
  const wchar_t* names[] = {L"Documents", L"Roaming", L"ProgramData"};
  for (int i = 0; i < 3; ++i) {
    // Must come before substr, which throws when its start lies beyond the end of the text. A path
    // such as C:\Users has L":\\" at positions 1 and 2.
    ASSERT_GE(folders[i].size(), 3u) << names[i];
    EXPECT_EQ(folders[i].substr(1, 2), L":\\") << WideToUtf8(folders[i]);
    EXPECT_EQ(NamePart(folders[i]), names[i]) << WideToUtf8(folders[i]);
  }
  // The roaming data lies in the user's profile, the common data does not.
  EXPECT_NE(FolderPart(folders[1]), FolderPart(folders[2]));
}

// HOME means nothing to Windows: the known folders answer without it.
TEST(ShellFolders, NeedNoHome) {
  ScopedVariable home(L"HOME", std::nullopt);
  ScopedVariable docs(L"XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedVariable config(L"XDG_CONFIG_HOME", std::nullopt);
  EXPECT_NE(DocumentsFolder(), L"");
  EXPECT_NE(RoamingAppDataFolder(), L"");
}
#else
TEST(ShellFolders, FallBackToHomeAndVarLib) {
  ScopedVariable home(L"HOME", L"/home/kq");
  ScopedVariable docs(L"XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedVariable config(L"XDG_CONFIG_HOME", L"");  // empty counts as unset
  ScopedVariable common(L"KQ_COMMON_DATA", std::nullopt);
  EXPECT_EQ(DocumentsFolder(), L"/home/kq/Documents");
  EXPECT_EQ(RoamingAppDataFolder(), L"/home/kq/.config");
  EXPECT_EQ(CommonAppDataFolder(), L"/var/lib");
}

TEST(ShellFolders, EmptyWithoutHome) {
  ScopedVariable home(L"HOME", std::nullopt);
  ScopedVariable docs(L"XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedVariable config(L"XDG_CONFIG_HOME", std::nullopt);
  // Clears any earlier error, so the code checked below must have been set by DocumentsFolder.
  SetLastError(0);
  EXPECT_EQ(DocumentsFolder(), L"");
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(RoamingAppDataFolder(), L"");
}

#endif

}  // namespace
}  // namespace kq::platform
