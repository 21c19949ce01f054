#include "backup/backup_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "backup/crc32.h"
#include "backup/port_ops.h"
#include "backup/result_codes.h"
#include "backup/settings_block.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

constexpr size_t kBackupDateField = 20;
// The loaded backup and the readers take at most 30 bytes of the model name
// and identity fields, so the writer keeps their NUL within those 30.
constexpr size_t kLoadedTextBytes = 30;

uint16_t Get16(const HeaderBytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(const HeaderBytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

void Put16(HeaderBytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(HeaderBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string GetText(const HeaderBytes& b, size_t at, size_t field) {
  const auto begin = b.begin() + static_cast<std::ptrdiff_t>(at);
  const auto end = begin + static_cast<std::ptrdiff_t>(field);
  return std::string(begin, std::find(begin, end, uint8_t{0}));
}

// Writes `text` into its field, cut to `max_bytes` so that a NUL follows; the
// rest of the field stays 0.
void PutText(HeaderBytes& b, size_t at, size_t max_bytes, const std::string& text) {
  const size_t n = std::min(text.size(), max_bytes);
  std::memcpy(b.data() + at, text.data(), n);
}

// Reads exactly `n` bytes. A short read without a failing call sets the
// end-of-file error, so a stale last error cannot decide the mapped code.
bool ReadExact(platform::File& file, void* buffer, uint32_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < n) {
    uint32_t got = 0;
    if (!file.Read(p + total, n - total, &got)) return false;
    if (got == 0) {
      platform::SetLastError(platform::kErrorHandleEof);
      return false;
    }
    total += got;
  }
  return true;
}

// Loads one block of `size` bytes from the current position.
int32_t ReadBlock(platform::File& file, uint32_t size, std::vector<uint8_t>* block) {
  try {
    block->assign(size, 0);
  } catch (const std::bad_alloc&) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    return MapLastError(kErrNoMemory);
  }
  if (!ReadExact(file, block->data(), size)) return MapLastError(kErrRead);
  return kOk;
}

int32_t LoadBlocks(const std::wstring& path, LoadedBackup* loaded) {
  HeaderBytes bytes;
  if (int32_t rc = ReadHeader(path, &bytes); rc != kOk) return rc;
  const Header header = DecodeHeader(bytes);

  std::memcpy(loaded->model_name, bytes.data() + kOffModelName, kLoadedTextBytes);
  std::memcpy(loaded->printer_id_e, bytes.data() + kOffPrinterIdE, kLoadedTextBytes);
  loaded->checksum = header.checksum;

  if (header.logo_kind == kLogoNone && header.has_settings == 0) return kErrNotUsable;

  std::unique_ptr<platform::File> file = platform::Files().Open(path, platform::OpenMode::kRead);
  if (!file) return MapLastError(kErrOpen);

  // The sizes are checked against the file before anything of their size is
  // allocated: a header claiming more than the file holds is not read.
  uint64_t file_size = 0;
  if (!file->Size(&file_size)) return MapLastError(kErrRead);
  if (!IsConsistent(header, file_size)) return kErrRead;

  if (!file->Seek(header.header_size)) return MapLastError(kErrRead);

  if (header.logo_kind != kLogoNone) {
    loaded->logo_kind = header.logo_kind;
    if (int32_t rc = ReadBlock(*file, header.logo_size, &loaded->logo); rc != kOk) return rc;
    loaded->logo_size = header.logo_size;
  }
  if (header.has_settings != 0) {
    loaded->has_settings = header.has_settings;
    if (int32_t rc = ReadBlock(*file, header.settings_size, &loaded->settings); rc != kOk) {
      return rc;
    }
    loaded->settings_size = header.settings_size;
  }
  return kOk;
}

// Printer identity 'D' as wide text of at most 30 characters; empty when the
// printer cannot be asked.
std::wstring QueryCheckIdentity(hostapi::PrinterPort* port, hostapi::PortRecord* record) {
  int32_t opened = 0;
  if (port != nullptr && OpenPrinterPort(port, record, &opened) != kOk) return {};
  std::string text;
  const uint32_t rc = QueryIdentity(port, 'D', &text);
  if (opened != 0) ClosePrinterPort(port);
  if (rc != kOk) return {};
  std::wstring wide = platform::Cp1252ToWide(text);
  if (wide.size() > kLoadedTextBytes) wide.resize(kLoadedTextBytes);
  return wide;
}

// The file part of the check: true when the header is usable for a file of
// this size, names this module's model, the data area's checksum equals the
// stored one, and a settings block ends with the command that leaves setting
// mode: without it a restore would leave the printer in setting mode, not
// restarted, and wait in vain for its restart.
bool FileIsSound(platform::File& file, const Header& header) {
  if (header.logo_kind == kLogoNone && header.has_settings == 0) return false;
  if (header.model_name != std::string(kModelName) + "\r\n") return false;
  uint32_t checksum = 0;
  std::vector<uint8_t> settings;
  return ChecksumDataArea(file, header, &checksum, &settings) == kOk &&
         checksum == header.checksum && (header.has_settings == 0 || EndsSettingMode(settings));
}

// The printer part of the check: 0 when the connected printer's model name
// plus "\r\n" equals the header's field, 1 when it differs, 4 when the
// printer cannot be reached.
int32_t CompareWithPrinter(hostapi::PrinterPort* port, hostapi::PortRecord* record,
                           const Header& header) {
  if (port == nullptr) return 4;
  int32_t opened = 0;
  int32_t result = 4;
  if (OpenPrinterPort(port, record, &opened) == kOk) {
    std::string model;
    if (QueryModelName(port, &model) == kOk) {
      model += "\r\n";
      result = header.model_name == model ? 0 : 1;
    }
  }
  if (opened != 0) ClosePrinterPort(port);
  return result;
}

}  // namespace

uint8_t LogoKindOf(std::span<const uint8_t> start) {
  if (start.size() < 3) return kLogoNone;
  if (start[0] == 0x1D && (start[1] == 0x28 || start[1] == 0x38) && start[2] == 0x4C) {
    return kLogoGraphics;
  }
  if (start[0] == 0x1C && start[1] == 0x71) return kLogoBitImage;
  return kLogoNone;
}

Header DecodeHeader(const HeaderBytes& b) {
  Header h;
  h.header_size = Get16(b, kOffHeaderSize);
  h.format = b[kOffFormat];
  // The texts end at their NUL or after the bytes the block reader takes.
  h.model_name = GetText(b, kOffModelName, kLoadedTextBytes);
  h.printer_id_a = GetText(b, kOffPrinterIdA, kLoadedTextBytes);
  h.backup_date = GetText(b, kOffBackupDate, kBackupDateField);
  h.printer_id_e = GetText(b, kOffPrinterIdE, kLoadedTextBytes);
  h.logo_kind = b[kOffLogoKind];
  h.has_settings = b[kOffHasSettings];
  h.logo_size = Get32(b, kOffLogoSize);
  h.settings_size = Get32(b, kOffSettingsSize);
  h.checksum = Get32(b, kOffChecksum);
  return h;
}

HeaderBytes EncodeHeader(const Header& h) {
  HeaderBytes b{};
  Put16(b, kOffHeaderSize, h.header_size);
  b[kOffFormat] = h.format;
  PutText(b, kOffModelName, kLoadedTextBytes - 1, h.model_name);
  PutText(b, kOffPrinterIdA, kLoadedTextBytes - 1, h.printer_id_a);
  PutText(b, kOffBackupDate, kBackupDateField - 1, h.backup_date);
  PutText(b, kOffPrinterIdE, kLoadedTextBytes - 1, h.printer_id_e);
  b[kOffLogoKind] = h.logo_kind;
  b[kOffHasSettings] = h.has_settings;
  Put32(b, kOffLogoSize, h.logo_size);
  Put32(b, kOffSettingsSize, h.settings_size);
  Put32(b, kOffChecksum, h.checksum);
  return b;
}

bool IsConsistent(const Header& h, uint64_t file_size) {
  if (h.header_size != kHeaderSize || file_size < kHeaderSize) return false;
  if ((h.logo_kind == kLogoNone) != (h.logo_size == 0)) return false;
  if ((h.has_settings == 0) != (h.settings_size == 0)) return false;
  return uint64_t{h.logo_size} + uint64_t{h.settings_size} == file_size - kHeaderSize;
}

void LoadedBackup::Clear() {
  std::memset(model_name, 0, sizeof model_name);
  std::memset(printer_id_e, 0, sizeof printer_id_e);
  checksum = 0;
  logo_kind = 0;
  logo_size = 0;
  std::vector<uint8_t>().swap(logo);
  has_settings = 0;
  settings_size = 0;
  std::vector<uint8_t>().swap(settings);
}

int32_t ReadHeader(const std::wstring& path, HeaderBytes* header) {
  HeaderBytes scratch;
  HeaderBytes& out = header != nullptr ? *header : scratch;
  out.fill(0);
  std::unique_ptr<platform::File> file = platform::Files().Open(path, platform::OpenMode::kRead);
  if (!file) return MapLastError(kErrOpen);
  if (!ReadExact(*file, out.data(), kHeaderSize)) return MapLastError(kErrRead);
  return kOk;
}

int32_t ChecksumDataArea(platform::File& file, const Header& header, uint32_t* checksum,
                         std::vector<uint8_t>* settings, std::vector<uint8_t>* logo_start) {
  *checksum = 0;
  if (settings != nullptr) settings->clear();
  if (logo_start != nullptr) logo_start->clear();
  uint64_t file_size = 0;
  if (!file.Size(&file_size)) return MapLastError(kErrRead);
  if (!IsConsistent(header, file_size)) return kErrRead;
  if (!file.Seek(header.header_size)) return MapLastError(kErrRead);

  // The data area goes through one buffer of at most kChecksumPiece bytes:
  // large enough that each read costs one system call per megabyte, small
  // enough to stay in the processor's cache between the read that fills it
  // and the checksum that reads it.
  const uint64_t area = file_size - header.header_size;
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(area, kChecksumPiece));
  const uint64_t settings_from = header.logo_size;  // within the data area
  std::unique_ptr<uint8_t[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<uint8_t[]>(piece);
    if (settings != nullptr) settings->reserve(header.settings_size);
  } catch (const std::bad_alloc&) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    return MapLastError(kErrNoMemory);
  }

  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t at = 0; at < area;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(area - at, piece));
    if (!ReadExact(file, buffer.get(), n)) {
      if (settings != nullptr) settings->clear();
      if (logo_start != nullptr) logo_start->clear();
      return MapLastError(kErrRead);
    }
    crc = Crc32Update(crc, buffer.get(), n);
    const uint64_t logo_start_end = std::min<uint64_t>(header.logo_size, kLogoStartBytes);
    if (logo_start != nullptr && at < logo_start_end) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(logo_start_end - at, n));
      logo_start->insert(logo_start->end(), buffer.get(), buffer.get() + take);
    }
    if (settings != nullptr && at + n > settings_from) {
      const size_t skip = at < settings_from ? static_cast<size_t>(settings_from - at) : 0;
      settings->insert(settings->end(), buffer.get() + skip, buffer.get() + n);
    }
    at += n;
  }
  *checksum = ~crc;
  return kOk;
}

int32_t ReadBlocks(const std::wstring& path, LoadedBackup* loaded) {
  if (loaded == nullptr) return kErrNotUsable;
  loaded->Clear();
  const int32_t rc = LoadBlocks(path, loaded);
  if (rc != kOk) loaded->Clear();
  return rc;
}

int32_t CheckBackupFile(hostapi::PrinterPort* port, hostapi::PortRecord* record,
                        std::wstring* identity, const std::wstring& path,
                        std::wstring* checksum_text) {
  if (checksum_text != nullptr) checksum_text->clear();
  try {
    if (identity != nullptr) *identity = QueryCheckIdentity(port, record);

    std::unique_ptr<platform::File> file =
        platform::Files().Open(path, platform::OpenMode::kRead);
    if (!file) return 1;
    HeaderBytes bytes{};
    if (!ReadExact(*file, bytes.data(), kHeaderSize)) return 1;
    const Header header = DecodeHeader(bytes);
    if (checksum_text != nullptr) *checksum_text = std::to_wstring(header.checksum);

    // The file decides first: only a sound file is compared with the printer.
    if (!FileIsSound(*file, header)) return 1;
    return CompareWithPrinter(port, record, header);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

}  // namespace kq::backup
