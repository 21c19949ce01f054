/*
 * Keeps files in a map from the exact path string to an entry, and folders in a separate set of
 * names. Open hands out a MemoryFile that shares the entry's contents, so reads and writes through
 * it reach the same bytes as the path-based calls, while Move, Replace, Delete and Clear only
 * rearrange the map and leave files already open usable. One clock stamps the changes, and a
 * refused operation sets the platform's last error before it returns.
 */
#include "fuzz/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"

namespace kq::fuzz {
namespace {

// Lets a refusing method set its error and return false in one statement.
bool Fail(uint32_t error) {
  platform::SetLastError(error);
  return false;
}

}  // namespace

// An open file: a position in the shared bytes of its entry. Writes go to
// those bytes at once, as on a real file system.
class MemoryFileSystem::MemoryFile : public platform::File {
 public:
  MemoryFile(MemoryFileSystem* fs, std::shared_ptr<Contents> contents, bool writable,
             bool append)
      : fs_(fs), contents_(std::move(contents)), writable_(writable), append_(append) {}

  bool Read(void* buffer, uint32_t n, uint32_t* read) override {
    *read = 0;
    // A file opened for writing, in whichever mode, cannot be read back through the same object.
    if (writable_) return Fail(platform::kErrorAccessDenied);
    const std::string& bytes = contents_->bytes;
    if (position_ < bytes.size()) {
      // Reading stops at the end without an error: with 10 bytes and the position at 8, a request
      // for 5 yields 2, and the next one succeeds with 0.
      const size_t count = std::min<size_t>(n, bytes.size() - position_);
      std::memcpy(buffer, bytes.data() + position_, count);
      position_ += count;
      *read = static_cast<uint32_t>(count);
    }
    return true;
  }

  bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
    *written = 0;
    if (!writable_) return Fail(platform::kErrorAccessDenied);
    std::string& bytes = contents_->bytes;
    // Done at each write, not just at opening, so bytes added through another open file are not
    // overwritten and an earlier Seek has no effect.
    if (append_) position_ = bytes.size();
    // A position past the end leaves a gap that resize fills with zeros: 4 bytes, Seek to 6 and a
    // write of 3 give 9 bytes, with bytes 4 and 5 zero.
    if (bytes.size() < position_ + n) bytes.resize(position_ + n);
    std::memcpy(bytes.data() + position_, buffer, n);
    position_ += n;
    *written = n;
    contents_->write_time_ns = contents_->change_time_ns = fs_->Tick();
    return true;
  }

  bool Seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }

  bool Size(uint64_t* size) override {
    *size = contents_->bytes.size();
    return true;
  }

  bool GetInfo(platform::FileInfo* info) override {
    *info = platform::FileInfo{contents_->bytes.size(), contents_->write_time_ns,
                               contents_->change_time_ns, false};
    return true;
  }

  bool Sync() override { return true; }

 private:
  // Not owned: Write takes its time stamp from it, so the file system must outlive its open
  // writable files.
  MemoryFileSystem* fs_;
  std::shared_ptr<Contents> contents_;
  bool writable_;
  bool append_;
  uint64_t position_ = 0;
};

int64_t MemoryFileSystem::Tick() { return now_ns_ += 1'000'000; }

std::shared_ptr<MemoryFileSystem::Contents> MemoryFileSystem::NewContents(
    std::string_view bytes) {
  // One tick serves both times, so new contents start with equal write and change times.
  const int64_t now = Tick();
  return std::make_shared<Contents>(Contents{std::string(bytes), now, now});
}

// Asking moves the clock itself, so a change made afterwards is stamped later than the time
// returned here.
int64_t MemoryFileSystem::FileTimeNow() {
  // Later than every file time so far by more than the profile reader's
  // time step: what was read now is trusted until its times change.
  return now_ns_ += 10'000'000'000;
}

void MemoryFileSystem::Put(const std::wstring& path, std::string_view bytes) {
  // The whole entry is replaced: a read-only mark is dropped without being checked, and files open
  // on the old contents keep those.
  files_[path] = Entry{NewContents(bytes), false};
}

std::string MemoryFileSystem::Get(const std::wstring& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second.contents->bytes;
}

// The clock keeps running, so a file put at the same path later does not repeat an earlier time.
void MemoryFileSystem::Clear() {
  files_.clear();
  folders_.clear();
}

std::unique_ptr<platform::File> MemoryFileSystem::Open(const std::wstring& path,
                                                       platform::OpenMode mode) {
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
    return std::make_unique<MemoryFile>(this, it->second.contents, false, false);
  }
  // The mark matters just for the writing modes; a read-only file has already been opened above
  // when the mode is kRead.
  if (it != files_.end() && it->second.read_only) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return nullptr;
  }
  // Each mode other than kRead creates a missing file. An existing one keeps its bytes unless the
  // mode is kCreateAlways, and without kAppend writing starts over them at position 0.
  if (it == files_.end()) {
    it = files_.emplace(path, Entry{NewContents({}), false}).first;
  } else if (mode == platform::OpenMode::kCreateAlways) {
    // A new object, so that a file still open on the old bytes keeps them.
    it->second.contents = NewContents({});
  }
  return std::make_unique<MemoryFile>(this, it->second.contents, true,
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
  *size = it->second.contents->bytes.size();
  return true;
}

bool MemoryFileSystem::GetInfo(const std::wstring& path, platform::FileInfo* info) {
  if (folders_.count(path) != 0) {
    *info = platform::FileInfo{0, 0, 0, true};
    return true;
  }
  const auto it = files_.find(path);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  const Contents& c = *it->second.contents;
  *info = platform::FileInfo{c.bytes.size(), c.write_time_ns, c.change_time_ns, false};
  return true;
}

bool MemoryFileSystem::Move(const std::wstring& from, const std::wstring& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  // This also refuses a move of a file onto its own path.
  if (Exists(to)) return Fail(platform::kErrorFileExists);
  // The copy holds a reference to the contents, so erasing the old entry below does not free them.
  // The read-only mark travels along, and only the change time advances, not the write time.
  Entry entry = it->second;
  entry.contents->change_time_ns = Tick();
  files_.erase(it);
  files_[to] = std::move(entry);
  return true;
}

bool MemoryFileSystem::Replace(const std::wstring& from, const std::wstring& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) return Fail(platform::kErrorFileNotFound);
  const auto target = files_.find(to);
  // Unlike Move, an existing target file is allowed and loses its entry, unless it is marked
  // read-only. A mark on the source does not stop the call and goes with it to the new path.
  if (folders_.count(to) != 0 || (target != files_.end() && target->second.read_only)) {
    return Fail(platform::kErrorAccessDenied);
  }
  Entry entry = it->second;
  entry.contents->change_time_ns = Tick();
  files_.erase(it);
  files_[to] = std::move(entry);
  return true;
}

bool MemoryFileSystem::Delete(const std::wstring& path) {
  const auto it = files_.find(path);
  if (it == files_.end()) {
    // A folder name is refused, not removed; Clear is what empties the set of folders.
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
  // Checked when a file is opened, replaced or deleted, so a writable file opened earlier can
  // still write. The file times do not change.
  it->second.read_only = read_only;
  return true;
}

bool MemoryFileSystem::CreateDirectory(const std::wstring& path) {
  if (files_.count(path) != 0) return Fail(platform::kErrorFileExists);
  // Adding a name already in the set does nothing, so creating a folder twice succeeds.
  folders_.insert(path);
  return true;
}

}  // namespace kq::fuzz
