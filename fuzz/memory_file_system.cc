/*
 * Files live as byte strings in a map keyed by the exact path, and folder names in a set beside
 * it. Open looks a path up once and hands out a MemoryFile that shares the entry's string, so its
 * reads and writes no longer go through the map. Moving, replacing or deleting a path therefore
 * leaves open files working on the bytes they had. Operations that refuse a request set the last
 * error before they return false or null.
 */
#include "fuzz/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"

namespace kq::fuzz {
namespace {

bool Fail(uint32_t error) {
  platform::SetLastError(error);
  return false;
}

}  // namespace

// An open file: a position in the shared bytes of its entry. Writes go to
// those bytes at once, as on a real file system.
class MemoryFileSystem::MemoryFile : public platform::File {
 public:
  MemoryFile(std::shared_ptr<std::string> bytes, bool writable, bool append)
      : bytes_(std::move(bytes)), writable_(writable), append_(append) {}

  bool Read(void* buffer, uint32_t n, uint32_t* read) override {
    *read = 0;
    // A file open for writing or appending cannot be read back through the same object.
    if (writable_) return Fail(platform::kErrorAccessDenied);
    // At or past the end the read succeeds with a count of 0. With 10 bytes and position 8, a
    // request for 4 copies 2.
    if (position_ < bytes_->size()) {
      const size_t count = std::min<size_t>(n, bytes_->size() - position_);
      std::memcpy(buffer, bytes_->data() + position_, count);
      position_ += count;
      *read = static_cast<uint32_t>(count);
    }
    return true;
  }

  bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
    *written = 0;
    if (!writable_) return Fail(platform::kErrorAccessDenied);
    // The end is looked up at every write, so an earlier Seek has no effect and bytes added
    // through another open file are kept.
    if (append_) position_ = bytes_->size();
    // After a Seek past the end the gap fills with NULs: 3 bytes, position 5 and n 2 give 7 bytes,
    // of which 3 and 4 are zero.
    if (bytes_->size() < position_ + n) bytes_->resize(position_ + n);
    std::memcpy(bytes_->data() + position_, buffer, n);
    position_ += n;
    *written = n;
    return true;
  }

  bool Seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }

  bool Size(uint64_t* size) override {
    *size = bytes_->size();
    return true;
  }

  bool Sync() override { return true; }

 private:
  std::shared_ptr<std::string> bytes_;
  bool writable_;
  bool append_;
  uint64_t position_ = 0;
};

void MemoryFileSystem::Put(const std::wstring& path, std::string_view bytes) {
  // The new entry has its own string, so files open on the old one keep their contents, and a
  // read-only flag is dropped.
  files_[path] = Entry{std::make_shared<std::string>(bytes), false};
}

std::string MemoryFileSystem::Get(const std::wstring& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : *it->second.bytes;
}

void MemoryFileSystem::Clear() {
  files_.clear();
  folders_.clear();
}

std::unique_ptr<platform::File> MemoryFileSystem::Open(const std::wstring& path,
                                                       platform::OpenMode mode) {
  // Tested before the mode, or a write mode would create a file under a folder's name.
  if (folders_.count(path) != 0) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return nullptr;
  }
  auto it = files_.find(path);
  if (mode == platform::OpenMode::kRead) {
    if (it == files_.end()) {
      platform::SetLastError(platform::kErrorFileNotFound);
      return nullptr;
    }
    return std::make_unique<MemoryFile>(it->second.bytes, false, false);
  }
  // The flag counts only at this point: setting it later does not stop a file that is already open
  // for writing.
  if (it != files_.end() && it->second.read_only) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return nullptr;
  }
  if (it == files_.end()) {
    it = files_.emplace(path, Entry{std::make_shared<std::string>(), false}).first;
  } else if (mode == platform::OpenMode::kCreateAlways) {
    // A new object, so that a file still open on the old bytes keeps them.
    it->second.bytes = std::make_shared<std::string>();
  }
  return std::make_unique<MemoryFile>(it->second.bytes, true,
                                      mode == platform::OpenMode::kAppend);
}

bool MemoryFileSystem::Exists(const std::wstring& path) {
  return files_.count(path) != 0 || folders_.count(path) != 0;
}

bool MemoryFileSystem::IsDirectory(const std::wstring& path) { return folders_.count(path) != 0; }

bool MemoryFileSystem::GetSize(const std::wstring& path, uint64_t* size) {
  if (folders_.count(path) != 0) return Fail(platform::kErrorAccessDenied);
  const auto it = files_.find(path);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  *size = it->second.bytes->size();
  return true;
}

bool MemoryFileSystem::Move(const std::wstring& from, const std::wstring& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  // Exists also covers folders, and moving a path onto itself fails here too.
  if (Exists(to)) return Fail(platform::kErrorFileExists);
  // Copied before the erase, which invalidates `it`; the copy shares the same bytes.
  Entry entry = it->second;
  files_.erase(it);
  files_[to] = std::move(entry);
  return true;
}

bool MemoryFileSystem::Replace(const std::wstring& from, const std::wstring& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  const auto target = files_.find(to);
  // Only the target's read-only flag can refuse. The source's flag is not tested and travels with
  // its entry to the new path.
  if (folders_.count(to) != 0 || (target != files_.end() && target->second.read_only)) {
    return Fail(platform::kErrorAccessDenied);
  }
  Entry entry = it->second;
  files_.erase(it);
  files_[to] = std::move(entry);
  return true;
}

bool MemoryFileSystem::Delete(const std::wstring& path) {
  const auto it = files_.find(path);
  if (it == files_.end()) {
    // Folders cannot be deleted one by one; only Clear removes them.
    return Fail(folders_.count(path) != 0 ? platform::kErrorAccessDenied
                                          : platform::kErrorFileNotFound);
  }
  if (it->second.read_only) return Fail(platform::kErrorAccessDenied);
  files_.erase(it);
  return true;
}

bool MemoryFileSystem::GetReadOnly(const std::wstring& path, bool* read_only) {
  const auto it = files_.find(path);
  if (it == files_.end()) {
    // A folder reads as not read-only, though SetReadOnly on one fails as not found.
    if (folders_.count(path) == 0) return Fail(platform::kErrorFileNotFound);
    *read_only = false;
    return true;
  }
  *read_only = it->second.read_only;
  return true;
}

bool MemoryFileSystem::SetReadOnly(const std::wstring& path, bool read_only) {
  const auto it = files_.find(path);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  it->second.read_only = read_only;
  return true;
}

bool MemoryFileSystem::CreateDirectory(const std::wstring& path) {
  if (files_.count(path) != 0) return Fail(platform::kErrorFileExists);
  // Creating a folder again succeeds, and no parent has to exist.
  folders_.insert(path);
  return true;
}

}  // namespace kq::fuzz
