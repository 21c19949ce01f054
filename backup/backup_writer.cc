#include "backup/backup_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/port_ops.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/stop_request.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

// Room for the settings block and the delete-graphics command beside the
// logo file in the data buffer.
constexpr size_t kDataReserve = kMaxSettingsBlock + kDeleteGraphics.size();
// The header's text fields keep their NUL within 30 bytes; the text proper
// is cut so that its "\r\n" always fits in front of it.
constexpr size_t kFieldTextBytes = 27;
// Largest piece handed to one File::Read or File::Write.
constexpr uint32_t kIoChunk = 1u << 20;

void Report(const WriterProgress* progress, int32_t percent) {
  if (progress != nullptr && progress->pfnProgress != nullptr) {
    progress->pfnProgress(percent, progress->pRecord);
  }
}

std::string FieldText(std::string text) {
  if (text.size() > kFieldTextBytes) text.resize(kFieldTextBytes);
  return text + "\r\n";
}

std::string DateText(const platform::LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d", std::clamp(t.month, 0, 99),
                std::clamp(t.day, 0, 99), std::clamp(t.year, 0, 9999), std::clamp(t.hour, 0, 99),
                std::clamp(t.minute, 0, 99));
  return std::string(buffer) + "\r\n";
}

// Reads up to `n` bytes into `out` until the end of the file; `*got` gets the
// count. False (last error set) when a read fails.
bool ReadUpTo(platform::File& file, uint8_t* out, uint64_t n, uint64_t* got) {
  *got = 0;
  while (*got < n) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(n - *got, kIoChunk));
    uint32_t read = 0;
    if (!file.Read(out + *got, chunk, &read)) return false;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool WriteAll(platform::File& file, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(n - done, kIoChunk));
    uint32_t written = 0;
    if (!file.Write(bytes + done, chunk, &written)) return false;
    if (written == 0) {
      platform::SetLastError(platform::kErrorDiskFull);
      return false;
    }
    done += written;
  }
  return true;
}

// The logo kind of an open logo file of `size` bytes; the position is left
// after the bytes looked at.
int32_t KindOfOpenFile(platform::File& file, uint64_t size, uint8_t* kind) {
  if (size < 3 || size > kMaxLogoFileSize) return kErrNotUsable;
  uint8_t head[3] = {};
  uint64_t got = 0;
  if (!ReadUpTo(file, head, sizeof head, &got) || got != sizeof head) return kErrRead;
  *kind = LogoKindOf(head);
  if (*kind != kLogoNone) return kOk;
  return kErrNotUsable;
}

// A path beside `target` that names no existing file: the writer's own
// temporary file. Unique within the process, and unlikely to meet another
// process's.
bool NewTemporaryPath(const std::wstring& target, std::wstring* temp) {
  static const unsigned process_tag = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = target + L"." + std::to_wstring(process_tag) + L"-" +
                             std::to_wstring(counter++) + L".partial";
    if (!platform::Files().Exists(candidate)) {
      *temp = std::move(candidate);
      return true;
    }
  }
  platform::SetLastError(platform::kErrorFileExists);
  return false;
}

// Writes header and data to a temporary file, makes it durable and moves it
// over `target` in one step. Before the move `target` is never touched
// except for its read-only attribute, which is put back when the move fails;
// the temporary file is removed on every failure.
int32_t ReplaceTarget(const std::wstring& target, const HeaderBytes& header,
                      const std::vector<uint8_t>& data, size_t data_size) {
  platform::FileSystem& fs = platform::Files();
  const bool had_target = fs.Exists(target);
  std::wstring temp;
  if (!NewTemporaryPath(target, &temp)) return MapLastError(kErrCreate);

  int32_t rc = kOk;
  {
    std::unique_ptr<platform::File> file = fs.Open(temp, platform::OpenMode::kCreateAlways);
    if (!file) return MapLastError(kErrCreate);
    if (!WriteAll(*file, header.data(), header.size()) ||
        !WriteAll(*file, data.data(), data_size) || !file->Sync()) {
      rc = MapLastError(kErrWrite);
    }
  }  // closed before it is moved or deleted
  // The last moment a stop request is honoured: after this the new file
  // takes the target's place.
  if (rc == kOk && StopRequested()) rc = kInterrupted;

  bool cleared_read_only = false;
  if (rc == kOk && had_target) {
    bool read_only = false;
    if (!fs.GetReadOnly(target, &read_only)) {
      rc = MapLastError(kErrDeleteTemp);
    } else if (read_only) {
      if (fs.SetReadOnly(target, false)) {
        cleared_read_only = true;
      } else {
        rc = MapLastError(kErrDeleteTemp);
      }
    }
  }
  if (rc == kOk && !fs.Replace(temp, target)) {
    rc = MapLastError(had_target ? kErrDeleteTemp : kErrCreate);
    if (cleared_read_only) fs.SetReadOnly(target, true);
  }
  if (rc != kOk) {
    const uint32_t error = platform::GetLastError();
    fs.Delete(temp);
    platform::SetLastError(error);
  }
  return rc;
}

// Everything between opening and closing the port: header, logo, settings,
// identity texts, and the file itself.
int32_t WriteWithOpenPort(const std::wstring& target, hostapi::HostRecord& host,
                          const std::wstring& model_name, const std::wstring& logo_path,
                          bool with_logo, bool with_settings, const WriterProgress* progress) {
  Header header;
  header.header_size = kHeaderSize;
  header.format = kFormat;
  Report(progress, 1);

  std::unique_ptr<platform::File> logo;
  uint64_t logo_file_size = 0;
  uint8_t logo_kind = kLogoNone;
  if (with_logo) {
    logo = platform::Files().Open(logo_path, platform::OpenMode::kRead);
    if (!logo) return MapLastError(kErrOpen);
    if (!logo->Size(&logo_file_size)) return kErrRead;
    if (int32_t rc = KindOfOpenFile(*logo, logo_file_size, &logo_kind); rc != kOk) return rc;
    if (!logo->Seek(0)) return kErrRead;
  }

  Report(progress, 20);
  std::vector<uint8_t> data;
  try {
    data.assign(static_cast<size_t>(logo_file_size) + kDataReserve, 0);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  size_t data_size = 0;

  if (with_logo) {
    std::copy(kDeleteGraphics.begin(), kDeleteGraphics.end(), data.begin());
    uint64_t got = 0;
    if (!ReadUpTo(*logo, data.data() + kDeleteGraphics.size(), logo_file_size, &got)) {
      return kErrRead;
    }
    logo.reset();
    data_size = kDeleteGraphics.size() + static_cast<size_t>(got);
    header.logo_kind = logo_kind;
    header.logo_size = static_cast<uint32_t>(data_size);
  }
  Report(progress, 40);

  if (StopRequested()) return kInterrupted;
  if (with_settings) {
    std::vector<uint8_t> settings;
    if (CollectSettings(host, &settings) != kOk || settings.size() > kMaxSettingsBlock) {
      return StopRequested() ? kInterrupted : kErrRead;
    }
    std::copy(settings.begin(), settings.end(), data.begin() + static_cast<std::ptrdiff_t>(data_size));
    data_size += settings.size();
    header.has_settings = 1;
    header.settings_size = static_cast<uint32_t>(settings.size());
  }

  if (StopRequested()) return kInterrupted;
  header.model_name = FieldText(platform::WideToCp1252(model_name));

  std::string id_a;
  if (QueryIdentity(host.pPort, 'A', &id_a) != kOk) return kErrQuery;
  header.printer_id_a = FieldText(id_a);
  Report(progress, 60);

  header.backup_date = DateText(platform::GetClock().Now());
  std::string id_e;
  QueryIdentity(host.pPort, 'E', &id_e);  // an empty text when the printer does not answer
  header.printer_id_e = FieldText(id_e);

  header.checksum = Crc32(data.data(), data_size);

  if (StopRequested()) return kInterrupted;
  Report(progress, 80);
  return ReplaceTarget(target, EncodeHeader(header), data, data_size);
}

}  // namespace

int32_t LogoFileKind(const std::wstring& path, uint8_t* kind) {
  uint8_t scratch = kLogoNone;
  std::unique_ptr<platform::File> file = platform::Files().Open(path, platform::OpenMode::kRead);
  if (!file) return MapLastError(kErrOpen);
  uint64_t size = 0;
  if (!file->Size(&size)) return kErrRead;
  const int32_t rc = KindOfOpenFile(*file, size, &scratch);
  if (rc == kOk && kind != nullptr) *kind = scratch;
  return rc;
}

int32_t WriteBackup(const std::wstring& target, hostapi::HostRecord* host,
                    const std::wstring& model_name, const std::wstring& logo_path,
                    int32_t no_logo, int32_t settings_flag, const WriterProgress* progress) {
  Report(progress, 0);
  if (host == nullptr) return kErrPortOpen;
  hostapi::PrinterPort* port = host->pPort;
  if (port != nullptr) {
    int32_t opened = 0;
    if (int32_t rc = OpenPrinterPort(port, &host->port, &opened); rc != kOk) return rc;
  }

  int32_t rc;
  try {
    rc = WriteWithOpenPort(target, *host, model_name, logo_path, no_logo == 0, settings_flag == 1,
                           progress);
  } catch (const std::bad_alloc&) {
    rc = kErrNoMemory;
  }

  ClosePrinterPort(port);
  Report(progress, 100);
  return rc;
}

}  // namespace kq::backup
