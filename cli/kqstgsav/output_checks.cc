#include "cli/kqstgsav/output_checks.h"

#include <fmt/format.h>

#include <memory>
#include <random>

#include "backup/result_codes.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

// A file system failure; `result` is the engine's code for it, from the last
// error when the system gave one.
CheckFailure FileFailure(const std::string& what, const std::string& path, const std::string& why,
                         int32_t result) {
  return {kExitFileError, result, kCauseFile,
          fmt::format("{} '{}': {}", what, Escaped(path), why)};
}

// `word` as it is typed in a command line: in double quotes when it holds a
// space or a character that a shell or cmd takes for its own (which both
// shells and cmd read back as one word), else as it is.
std::string CommandLineWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t&|<>()^;'`$*?![]{}~#%") == std::string::npos) {
    return word;
  }
  return "\"" + word + "\"";
}

}  // namespace

// Goes by the leading bytes alone, never by a file name. Data shorter than a signature does not
// match it: three bytes can be a JPEG, but a PNG needs eight.
std::string PictureKind(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "JPEG";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "GIF";
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return "BMP";
  return {};
}

std::optional<CheckFailure> CheckOutputPath(const std::string& path_utf8,
                                            const std::string& what) {
  if (path_utf8.empty()) {
    return CheckFailure{kExitUsage, backup::kErrCreate, kCauseUsage,
                        "-o names no file (it is empty)"};
  }
  const std::wstring path = platform::Utf8ToWide(path_utf8);
  platform::FileSystem& fs = platform::Files();
  const std::string cannot = "cannot write " + what;
  // A name the system keeps for a device or a stream is refused before any
  // file is looked at: "con.BAK" would open the console.
  if (const std::string problem = platform::FileNameProblem(path); !problem.empty()) {
    return CheckFailure{kExitUsage, backup::kErrCreate, kCauseUsage,
                        fmt::format("{} '{}': {}", cannot, Escaped(path_utf8), problem)};
  }
  if (fs.IsDirectory(path)) {
    return FileFailure(cannot, path_utf8, "Is a directory", backup::kErrCreate);
  }
  std::wstring folder = platform::FolderPart(path);
  if (folder.empty()) folder = L".";
  if (!fs.IsDirectory(folder)) {
    const std::string why = fs.Exists(folder) ? std::string("Not a directory")
                                              : platform::ErrorText(platform::kErrorPathNotFound);
    return FileFailure(cannot, path_utf8,
                       fmt::format("the folder '{}': {}", Escaped(platform::WideToUtf8(folder)),
                                   why),
                       backup::kErrCreate);
  }
  // A file made and removed beside the target tells whether the folder takes
  // new files, as the backup's own temporary file will need.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring probe = path + L"." + std::to_wstring(random()) + L".probe";
    if (fs.Exists(probe)) continue;
    std::unique_ptr<platform::File> file = fs.Open(probe, platform::OpenMode::kCreateAlways);
    if (file == nullptr) {
      return FileFailure(cannot, path_utf8, platform::LastErrorText(),
                         backup::MapLastError(backup::kErrCreate));
    }
    file.reset();
    fs.Delete(probe);
    return std::nullopt;
  }
  return std::nullopt;  // no free probe name: the backup itself will tell
}

std::optional<CheckFailure> CheckLogoFile(const std::string& path_utf8) {
  const std::wstring path = platform::Utf8ToWide(path_utf8);
  platform::FileSystem& fs = platform::Files();
  const std::string cannot = "cannot read the logo file";
  if (fs.IsDirectory(path)) return FileFailure(cannot, path_utf8, "Is a directory", backup::kErrOpen);
  std::unique_ptr<platform::File> file = fs.Open(path, platform::OpenMode::kRead);
  if (file == nullptr) {
    return FileFailure(cannot, path_utf8, platform::LastErrorText(),
                       backup::MapLastError(backup::kErrOpen));
  }
  char first[16] = {};
  uint32_t got = 0;
  if (!file->Read(first, sizeof first, &got)) {
    return FileFailure(cannot, path_utf8, platform::LastErrorText(),
                       backup::MapLastError(backup::kErrRead));
  }
  if (got == 0) {
    return CheckFailure{kExitNotUsable, backup::kErrNotUsable, kCauseBadFile,
                        fmt::format("the logo file '{}' is empty", Escaped(path_utf8))};
  }
  const std::string kind = PictureKind(std::string_view(first, got));
  if (!kind.empty()) {
    return CheckFailure{
        kExitNotUsable, backup::kErrNotUsable, kCauseBadFile,
        fmt::format("'{}' is a {} picture, not a logo file; make a logo file from it with "
                    "'kqstgsav logo make {} -o logo.klg' and pass --logo logo.klg",
                    Escaped(path_utf8), kind, CommandLineWord(Escaped(path_utf8)))};
  }
  return std::nullopt;
}

}  // namespace kq::cli
