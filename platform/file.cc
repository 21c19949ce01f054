// The installed file system and the helpers built on FileSystem alone.
#include "platform/file.h"

#include <atomic>
#include <chrono>
#include <random>

#include "platform/error.h"
#include "platform/shared_state.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

std::atomic<FileSystem*>& Installed() { return GetSharedState().file_system; }

bool IsSeparator(wchar_t c) {
  // Windows accepts "/" beside its own "\".
  return c == PathSeparator() || (PathSeparator() == L'\\' && c == L'/');
}

size_t LastSeparator(std::wstring_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::wstring_view::npos;
}

// A name for a temporary file beside `path`, unique within the process and
// unlikely to meet another process's.
std::wstring TemporaryPathFor(const std::wstring& path) {
  static const unsigned process_tag = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  return path + L"." + std::to_wstring(process_tag) + L"-" + std::to_wstring(counter++) + L".tmp";
}

// Reads the rest of `file` into `*bytes`, expecting about `size_hint` bytes.
bool ReadAll(File& file, uint64_t size_hint, std::string* bytes) {
  std::string data;
  // One byte more than expected, so that a file of the expected size ends
  // with a short read and needs no further Read to find its end.
  data.resize(static_cast<size_t>(size_hint) + 1);
  size_t have = 0;
  for (;;) {
    if (have == data.size()) data.resize(data.size() * 2);
    const size_t room = data.size() - have;
    const uint32_t chunk = room > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(room);
    uint32_t got = 0;
    if (!file.Read(data.data() + have, chunk, &got)) return false;
    have += got;
    if (got < chunk) break;  // a short read is the end of the file
  }
  data.resize(have);
  *bytes = std::move(data);
  return true;
}

}  // namespace

bool File::GetInfo(FileInfo*) {
  SetLastError(kErrorNotSupported);
  return false;
}

bool FileSystem::GetInfo(const std::wstring&, FileInfo*) {
  SetLastError(kErrorNotSupported);
  return false;
}

int64_t FileSystem::FileTimeNow() {
  // system_clock counts from 1970-01-01 UTC, as file times do.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FileSystem& Files() {
  FileSystem* fs = Installed().load(std::memory_order_acquire);
  return fs != nullptr ? *fs : SystemFileSystem();
}

void SetFileSystem(FileSystem* fs) { Installed().store(fs, std::memory_order_release); }

ScopedFileSystem::ScopedFileSystem(FileSystem* fs)
    : previous_(Installed().load(std::memory_order_acquire)) {
  SetFileSystem(fs);
}

ScopedFileSystem::~ScopedFileSystem() { SetFileSystem(previous_); }

std::wstring JoinPath(std::wstring_view a, std::wstring_view b) {
  std::wstring out(a);
  if (!out.empty() && !IsSeparator(out.back())) out.push_back(PathSeparator());
  out.append(b);
  return out;
}

bool IsAbsolutePath(std::wstring_view path) {
  if (!path.empty() && IsSeparator(path.front())) return true;
  // "C:" on Windows; a drive-relative "C:x" names a drive as well.
  return PathSeparator() == L'\\' && path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

std::wstring ResolvePath(std::wstring_view folder, std::wstring_view path) {
  if (folder.empty() || path.empty() || IsAbsolutePath(path)) return std::wstring(path);
  return JoinPath(folder, path);
}

std::wstring NamePart(std::wstring_view path) {
  const size_t i = LastSeparator(path);
  return std::wstring(i == std::wstring_view::npos ? path : path.substr(i + 1));
}

std::wstring FolderPart(std::wstring_view path) {
  const size_t i = LastSeparator(path);
  return i == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, i));
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  std::unique_ptr<File> file = Files().Open(path, OpenMode::kRead);
  if (!file) return false;
  uint64_t size = 0;
  if (!file->Size(&size)) return false;
  return ReadAll(*file, size, bytes);
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes, FileInfo* info,
                   bool* info_known) {
  std::unique_ptr<File> file = Files().Open(path, OpenMode::kRead);
  if (!file) return false;
  *info_known = file->GetInfo(info);
  uint64_t size = info->size;
  if (!*info_known && !file->Size(&size)) return false;
  return ReadAll(*file, size, bytes);
}

bool WriteFileAtomically(const std::wstring& path, std::string_view bytes) {
  FileSystem& fs = Files();
  const std::wstring temp = TemporaryPathFor(path);
  bool ok = false;
  {
    std::unique_ptr<File> file = fs.Open(temp, OpenMode::kCreateAlways);
    if (!file) return false;
    ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const size_t left = bytes.size() - done;
      const uint32_t chunk = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
      uint32_t written = 0;
      ok = file->Write(bytes.data() + done, chunk, &written);
      done += written;
    }
    ok = ok && file->Sync();
  }  // closed before the rename
  ok = ok && fs.Replace(temp, path);
  if (!ok) {
    const uint32_t error = GetLastError();
    fs.Delete(temp);
    SetLastError(error);
  }
  return ok;
}

std::string WindowsFileNameProblem(std::wstring_view path) {
  const size_t separator = path.find_last_of(L"\\/");
  std::wstring_view name = separator == std::wstring_view::npos ? path : path.substr(separator + 1);
  if (separator == std::wstring_view::npos && name.size() >= 2 && name[1] == L':' &&
      ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'))) {
    name.remove_prefix(2);
  }
  const std::string shown = WideToUtf8(std::wstring(name));
  if (name.find(L':') != std::wstring_view::npos) {
    return "'" + shown +
           "' holds a ':', which Windows takes for a stream of another file; choose a name "
           "without it";
  }
  if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
    return "'" + shown +
           "' ends in a dot or a space, which Windows drops from file names; choose a name "
           "without it";
  }
  // The device names hold for the part before the first dot, spaces at its
  // end not counted ("con .txt" is CON too).
  std::wstring stem(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  bool device = stem == L"CON" || stem == L"NUL" || stem == L"PRN" || stem == L"AUX";
  if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
      stem[3] >= L'1' && stem[3] <= L'9') {
    device = true;
  }
  if (device) {
    return "'" + shown + "' is the device " + WideToUtf8(stem) +
           " on Windows (CON, NUL, PRN, AUX, COM1-COM9 and LPT1-LPT9 are devices with any "
           "extension); choose another name";
  }
  return {};
}

}  // namespace kq::platform
