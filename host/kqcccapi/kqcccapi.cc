#include "host/kqcccapi/kqcccapi.h"

#include <string>
#include <string_view>

#include "hostapi/host_record.h"
#include "platform/text.h"

namespace kq::kqcccapi {
namespace {

// The library shows no progress of its own.
void KQ_HOST_API IgnoreProgress(int32_t /*value*/, void* /*context*/) {}

int32_t Update(intptr_t firmware_path, void* target_record) {
  const char* path = reinterpret_cast<const char*>(firmware_path);
  const auto* target = static_cast<const Target*>(target_record);
  if (path == nullptr || target == nullptr || target->nKind != kTargetPort) return kBadArgument;
  auto* port = reinterpret_cast<hostapi::PrinterPort*>(target->value);
  if (port == nullptr) return kBadArgument;
  if (port->nReady == 0 || port->UpdateFirmware == nullptr) return kPortNotReady;

  std::wstring wide;
  if (!platform::AnsiToWide(std::string_view(path), &wide)) return kBadPath;
  const std::u16string utf16 = platform::WideToUtf16(wide);
  if (port->UpdateFirmware(utf16.c_str(), &IgnoreProgress, nullptr) != 0) {
    return kUpdateFailed;
  }
  return kOk;
}

}  // namespace
}  // namespace kq::kqcccapi

extern "C" int32_t FirmwareUpdate(intptr_t firmware_path, void* target) {
  try {
    return kq::kqcccapi::Update(firmware_path, target);
  } catch (...) {
    return kq::kqcccapi::kInternalError;
  }
}
