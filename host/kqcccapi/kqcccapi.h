// The stand-in firmware library "kqcccapi.dll" (libkqcccapi.so here): one
// export, "FirmwareUpdate", that hands a firmware file to the printer port
// object's firmware update.
#pragma once

#include <cstdint>

namespace kq::kqcccapi {

// The printer the update is for: kind 4 means that `value` is a
// hostapi::PrinterPort*.
inline constexpr int32_t kTargetPort = 4;
struct Target {
  int32_t nKind;
  intptr_t value;
};

// Results of FirmwareUpdate.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBadArgument = 1;    // null path or target, unknown kind, no port
inline constexpr int32_t kPortNotReady = 2;   // ready flag clear or no firmware entry
inline constexpr int32_t kBadPath = 3;        // path is not valid 8-bit text
inline constexpr int32_t kUpdateFailed = 4;   // the port object's update reported failure
inline constexpr int32_t kInternalError = 5;  // anything else

}  // namespace kq::kqcccapi

// firmware_path: the firmware file's path, NUL-terminated 8-bit text in the
// ANSI code page (UTF-8 here), passed as a pointer-sized integer. target: a
// kq::kqcccapi::Target. 0 on success, one of the codes above otherwise.
#if defined(_WIN32)
#define KQCCCAPI_EXPORT __declspec(dllexport)
#else
#define KQCCCAPI_EXPORT __attribute__((visibility("default")))
#endif
extern "C" KQCCCAPI_EXPORT int32_t FirmwareUpdate(intptr_t firmware_path, void* target);
