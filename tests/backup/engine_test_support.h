// Helpers shared by the engine's tests: the common application-data folder
// pointed at a temporary folder, the restore log read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::testing {

// Points $KQ_COMMON_DATA at `folder` for the lifetime of the object and puts
// the previous value back afterwards.
class ScopedCommonData {
 public:
  explicit ScopedCommonData(const std::wstring& folder) {
    std::wstring value;
    if (platform::GetEnvironmentVariable(L"KQ_COMMON_DATA", &value)) previous_ = value;
    platform::SetEnvironmentVariable(L"KQ_COMMON_DATA", &folder);
  }
  ~ScopedCommonData() {
    platform::SetEnvironmentVariable(L"KQ_COMMON_DATA", previous_ ? &*previous_ : nullptr);
  }
  ScopedCommonData(const ScopedCommonData&) = delete;
  ScopedCommonData& operator=(const ScopedCommonData&) = delete;

 private:
  std::optional<std::wstring> previous_;
};

// The same for $KQ_LIBRARY_PATH.
class ScopedLibraryPath {
 public:
  explicit ScopedLibraryPath(const std::wstring& folder) {
    std::wstring value;
    if (platform::GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &value)) previous_ = value;
    platform::SetEnvironmentVariable(L"KQ_LIBRARY_PATH", &folder);
  }
  ~ScopedLibraryPath() {
    platform::SetEnvironmentVariable(L"KQ_LIBRARY_PATH", previous_ ? &*previous_ : nullptr);
  }
  ScopedLibraryPath(const ScopedLibraryPath&) = delete;
  ScopedLibraryPath& operator=(const ScopedLibraryPath&) = delete;

 private:
  std::optional<std::wstring> previous_;
};

// Makes VELNA/KQV42Utl under `common` and gives the log file's path.
inline std::wstring MakeLogFolder(const std::wstring& common) {
  const std::wstring velna = platform::JoinPath(common, L"VELNA");
  const std::wstring folder = platform::JoinPath(velna, L"KQV42Utl");
  platform::Files().CreateDirectory(velna);
  platform::Files().CreateDirectory(folder);
  return platform::JoinPath(folder, L"KQRESTOREAPP.LOG");
}

// The messages of a restore log, without their time stamps and line ends.
inline std::vector<std::string> LogMessages(const std::wstring& log_path) {
  std::string text;
  std::vector<std::string> messages;
  if (!platform::ReadWholeFile(log_path, &text)) return messages;
  constexpr size_t kStamp = 24;  // "MM/DD/YYYY hh:mm:ss.mmm "
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    messages.push_back(line.size() >= kStamp ? line.substr(kStamp) : "<malformed: " + line + ">");
    at = end + 2;
  }
  return messages;
}

inline Bytes ReadFileBytes(const std::wstring& path) {
  std::string s;
  if (!platform::ReadWholeFile(path, &s)) return {};
  return Bytes(s.begin(), s.end());
}

}  // namespace kq::testing
