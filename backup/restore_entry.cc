#include "backup/restore_entry.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "backup/backup_file.h"
#include "backup/module_state.h"
#include "backup/result_codes.h"
#include "backup/rst_bakfile.h"
#include "backup/stop_request.h"
#include "platform/library.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

// The texts arrive in buffers of 260 characters with their NUL.
constexpr size_t kMaxTextChars = 259;

constexpr int32_t kErrNoLibrary = -1;
constexpr int32_t kErrNoEntry = -2;
constexpr int32_t kErrUpdateFailed = -3;
constexpr int32_t kErrNotReleased = -4;

bool ConvertText(const char* text, std::wstring* wide) {
  if (text == nullptr) return false;
  if (!platform::AnsiToWide(std::string_view(text), wide)) return false;
  return wide->size() <= kMaxTextChars;
}

int32_t BakRestore(const char* name, const char* backup_path, int32_t* checksum_out,
                   hostapi::PrinterPort* port, hostapi::PortRecord* port_record) {
  std::wstring wide_name;
  std::wstring wide_path;
  if (!ConvertText(name, &wide_name) || !ConvertText(backup_path, &wide_path)) return kErrConvert;

  RestoreContext context;
  context.nUnattended = 1;
  context.bProgress = 0;
  context.pszName = wide_name.c_str();
  context.pszBakPath = wide_path.c_str();
  context.pPort = port;
  context.pPortRecord = port_record;

  auto engine = std::make_unique<CRstBakfile>(context);
  if (CheckBackupFile(Module().port, Module().port_record, nullptr, wide_path, nullptr) == 1) {
    return kErrNotUsable;
  }
  // The restore frees the blocks; the checksum is taken before.
  const uint32_t checksum = engine->Loaded().checksum;
  int32_t rc = engine->Restore();
  // Only a program's own interrupt handling requests stops; the entry
  // point's callers know the failure codes of sending alone.
  if (rc == kInterrupted) rc = kErrSend;
  if (rc == kOk && checksum_out != nullptr) *checksum_out = static_cast<int32_t>(checksum);
  return rc;
}

int32_t MotRestore(intptr_t port_object, intptr_t firmware_path) {
  std::unique_ptr<platform::Library> library = platform::Library::Load(L"kqcccapi.dll");
  if (!library) return kErrNoLibrary;

  int32_t rc = kErrNoEntry;
  if (auto* update = library->Function<FirmwareUpdateFn>("FirmwareUpdate"); update != nullptr) {
    FirmwareTarget target;
    std::memset(&target, 0, sizeof target);
    target.nKind = kFirmwareTargetPort;
    target.value = port_object;
    rc = update(firmware_path, &target) != 0 ? kErrUpdateFailed : kOk;
  }
  if (!library->Release()) return kErrNotReleased;
  return rc;
}

}  // namespace
}  // namespace kq::backup

// No exception leaves the module: anything thrown inside becomes the
// operation's failure code (out of memory for a restore, a failed update for
// a firmware file).
extern "C" STGSAV_RSTDLL_EXPORT int32_t STGSAV_RSTDLL_CALL
STGSAV_RSTDLL_BakRestore(const char* name, const char* backup_path, int32_t* checksum_out,
                         kq::hostapi::PrinterPort* port, kq::hostapi::PortRecord* port_record) {
  try {
    return kq::backup::BakRestore(name, backup_path, checksum_out, port, port_record);
  } catch (...) {
    return kq::backup::kErrNoMemory;
  }
}

extern "C" STGSAV_RSTDLL_EXPORT int32_t STGSAV_RSTDLL_CALL
STGSAV_RSTDLL_MotRestore(intptr_t port_object, intptr_t firmware_path, intptr_t /*unused3*/,
                         intptr_t /*unused4*/) {
  try {
    return kq::backup::MotRestore(port_object, firmware_path);
  } catch (...) {
    return -3;
  }
}
