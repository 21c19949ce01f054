// The fault-injecting file system.
#include "platform/fault_file_system.h"

#include "platform/error.h"

namespace kq::platform {

// A file of the wrapped file system whose calls pass the fault checks first.
class FaultFileSystem::FaultFile : public File {
 public:
  FaultFile(FaultFileSystem* owner, std::wstring path, std::unique_ptr<File> base)
      : owner_(owner), path_(std::move(path)), base_(std::move(base)) {}

  bool Read(void* buffer, uint32_t n, uint32_t* read) override {
    if (owner_->Strikes(FaultPoint::kRead, path_)) {
      *read = 0;
      return false;
    }
    return base_->Read(buffer, n, read);
  }

  // A write may fail part way: the bytes that fit before the fault reach the wrapped file, then
  // the call returns false with the injected error. With 2 bytes of room, a 5-byte write passes 2
  // on and `*written` holds what the wrapped file reports for them.
  bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
    bool fail = false;
    const uint32_t allowed = owner_->AllowedWrite(path_, n, &fail);
    if (!fail) return base_->Write(buffer, n, written);
    // Saved because the partial write below may change the last error.
    const uint32_t error = GetLastError();
    *written = 0;
    // When the partial write itself fails, the wrapped file's own error stands instead of the
    // injected one.
    if (allowed > 0 && !base_->Write(buffer, allowed, written)) return false;
    SetLastError(error);
    return false;
  }

  bool Seek(uint64_t offset) override {
    // The fault check comes first, so a struck call does not reach the wrapped file and its
    // position stays put.
    return !owner_->Strikes(FaultPoint::kSeek, path_) && base_->Seek(offset);
  }

  bool Size(uint64_t* size) override {
    return !owner_->Strikes(FaultPoint::kSize, path_) && base_->Size(size);
  }

  bool GetInfo(FileInfo* info) override {
    return !owner_->Strikes(FaultPoint::kInfo, path_) && base_->GetInfo(info);
  }

  bool Sync() override { return !owner_->Strikes(FaultPoint::kSync, path_) && base_->Sync(); }

 private:
  // Not owned, and consulted on every call: the FaultFileSystem must outlive the files it opened.
  FaultFileSystem* owner_;
  std::wstring path_;
  std::unique_ptr<File> base_;
};

FaultFileSystem::FaultFileSystem(FileSystem* base) : base_(base) {}

void FaultFileSystem::Inject(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(Active{fault});
}

// The counters go with the faults, so Failures starts again from 0.
void FaultFileSystem::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

uint32_t FaultFileSystem::Failures(FaultPoint point) const {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t n = 0;
  for (const Active& a : faults_) {
    if (a.fault.point == point) n += a.failed;
  }
  return n;
}

// An empty path_contains matches every path; otherwise a hit in either path is enough.
bool FaultFileSystem::Matches(const Fault& fault, const std::wstring& path, const std::wstring& other) {
  const std::wstring& part = fault.path_contains;
  return part.empty() || path.find(part) != std::wstring::npos ||
         (!other.empty() && other.find(part) != std::wstring::npos);
}

// Tries the faults in the order they were injected; the first one due fails the call, and those
// after it do not count that call. With skip_calls 2 and times 1, calls 1 and 2 pass, call 3
// fails, and from call 4 on the fault is spent. A times of 0 never runs out.
bool FaultFileSystem::Strikes(FaultPoint point, const std::wstring& path, const std::wstring& other) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Active& a : faults_) {
    const Fault& f = a.fault;
    if (f.point != point || !Matches(f, path, other)) continue;
    if (f.times != 0 && a.failed >= f.times) continue;  // spent
    if (++a.calls_seen <= f.skip_calls) continue;
    ++a.failed;
    SetLastError(f.error);
    return true;
  }
  return false;
}

// Returns how many of the n bytes may be written, and sets `*fail` when the call must fail after
// them. With after_bytes 10, a 6-byte write passes; a following 5-byte write finds room for 4,
// gets 4 and fails. After that the room is 0, so further non-empty writes fail with nothing
// allowed until the fault is spent.
uint32_t FaultFileSystem::AllowedWrite(const std::wstring& path, uint32_t n, bool* fail) {
  std::lock_guard<std::mutex> lock(mu_);
  *fail = false;
  for (Active& a : faults_) {
    const Fault& f = a.fault;
    if (f.point != FaultPoint::kWrite || !Matches(f, path, {})) continue;
    if (f.times != 0 && a.failed >= f.times) continue;
    if (++a.calls_seen <= f.skip_calls) continue;
    // Cannot wrap: bytes_seen grows just by writes that fit in the room, so it stays at or below
    // after_bytes.
    const uint64_t room = f.after_bytes - a.bytes_seen;
    if (n <= room) {
      a.bytes_seen += n;
      continue;
    }
    a.bytes_seen = f.after_bytes;
    ++a.failed;
    SetLastError(f.error);
    *fail = true;
    // The cast loses nothing, as room is below the 32-bit n here.
    return static_cast<uint32_t>(room);
  }
  return n;
}

std::unique_ptr<File> FaultFileSystem::Open(const std::wstring& path, OpenMode mode) {
  // Every mode other than kRead counts as opening for writing.
  const FaultPoint point = mode == OpenMode::kRead ? FaultPoint::kOpenRead : FaultPoint::kOpenWrite;
  if (Strikes(point, path)) return nullptr;
  std::unique_ptr<File> file = base_->Open(path, mode);
  if (!file) return nullptr;
  // The wrapper keeps the path so that faults can still be matched by it on later calls.
  return std::make_unique<FaultFile>(this, path, std::move(file));
}

// Passed straight on, as is IsDirectory: no fault is checked and no call counted.
bool FaultFileSystem::Exists(const std::wstring& path) { return base_->Exists(path); }

bool FaultFileSystem::IsDirectory(const std::wstring& path) { return base_->IsDirectory(path); }

bool FaultFileSystem::GetSize(const std::wstring& path, uint64_t* size) {
  return !Strikes(FaultPoint::kGetSize, path) && base_->GetSize(path, size);
}

bool FaultFileSystem::GetInfo(const std::wstring& path, FileInfo* info) {
  return !Strikes(FaultPoint::kGetInfo, path) && base_->GetInfo(path, info);
}

int64_t FaultFileSystem::FileTimeNow() { return base_->FileTimeNow(); }

bool FaultFileSystem::Move(const std::wstring& from, const std::wstring& to) {
  // Both paths are given, so a fault that names just the target stops the move too.
  return !Strikes(FaultPoint::kMove, from, to) && base_->Move(from, to);
}

bool FaultFileSystem::Replace(const std::wstring& from, const std::wstring& to) {
  return !Strikes(FaultPoint::kReplace, from, to) && base_->Replace(from, to);
}

bool FaultFileSystem::Delete(const std::wstring& path) {
  return !Strikes(FaultPoint::kDelete, path) && base_->Delete(path);
}

bool FaultFileSystem::GetReadOnly(const std::wstring& path, bool* read_only) {
  return !Strikes(FaultPoint::kGetReadOnly, path) && base_->GetReadOnly(path, read_only);
}

bool FaultFileSystem::SetReadOnly(const std::wstring& path, bool read_only) {
  return !Strikes(FaultPoint::kSetReadOnly, path) && base_->SetReadOnly(path, read_only);
}

bool FaultFileSystem::CreateDirectory(const std::wstring& path) {
  return !Strikes(FaultPoint::kCreateDirectory, path) && base_->CreateDirectory(path);
}

}  // namespace kq::platform
