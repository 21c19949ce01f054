#include "lang/language_folder.h"

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kq::lang {

std::wstring DefaultLanguageFolder() {
  std::wstring env;
  if (platform::GetEnvironmentVariable(L"KQ_LANG_DIR", &env) && !env.empty()) return env;
  const std::wstring program =
      platform::FolderPart(platform::Utf8ToWide(platform::CurrentExecutablePath()));
  // PREFIX/bin/PROGRAM reads PREFIX/share/kqstgsav/lang.
  const std::wstring installed = platform::JoinPath(
      platform::JoinPath(platform::JoinPath(platform::FolderPart(program), L"share"),
                         L"kqstgsav"),
      L"lang");
  if (platform::Files().IsDirectory(installed)) return installed;
  // The Windows packages keep everything in one folder: lang beside the program.
  const std::wstring beside = platform::JoinPath(program, L"lang");
  if (platform::Files().IsDirectory(beside)) return beside;
  std::wstring folder = program;
  for (int level = 0; level <= 4 && !folder.empty(); ++level) {
    const std::wstring candidate = platform::JoinPath(platform::JoinPath(folder, L"data"), L"lang");
    if (platform::Files().IsDirectory(candidate)) return candidate;
    const std::wstring up = platform::FolderPart(folder);
    if (up == folder) break;
    folder = up;
  }
  return platform::JoinPath(platform::JoinPath(program, L"data"), L"lang");
}

}  // namespace kq::lang
