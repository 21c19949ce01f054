// The module's plain entry points for a separate restore application,
// exported with C linkage and these exact names from KQUSTGSAV_RST.
//
// STGSAV_RSTDLL_BakRestore(name, backup path, checksum out, port object,
// port record): restores the printer from a backup file without any user
// interface and writes the restore log. Both texts are 8-bit text in the
// ANSI code page (UTF-8 here). Returns the restore's result (0 and the file's
// stored checksum in *checksum_out, which may be null), -9 when the file is
// not usable for the printer, -9999 when a text cannot be converted.
//
// STGSAV_RSTDLL_MotRestore(port object, firmware path, unused, unused): hands
// a firmware file to the firmware library "kqcccapi.dll". The first argument
// is the printer port object (a hostapi::PrinterPort*), the second the
// firmware file's path as 8-bit text (const char*, ANSI code page); both are
// pointer-sized. The library's "FirmwareUpdate" is called with the path and a
// FirmwareTarget {4, port object}. Returns 0, -1 (library not loaded), -2
// ("FirmwareUpdate" missing), -3 (it reported failure), -4 (library not
// released).
#pragma once

#include <cstdint>

#include "hostapi/host_record.h"

#if defined(_WIN32) && !defined(_WIN64)
#define STGSAV_RSTDLL_CALL __stdcall
#else
#define STGSAV_RSTDLL_CALL
#endif

// On Windows the module's .def file (backup/KQUSTGSAV_RST.def) names the
// exports, undecorated; a dllexport here would add the decorated names too.
#if defined(_WIN32)
#define STGSAV_RSTDLL_EXPORT
#else
#define STGSAV_RSTDLL_EXPORT __attribute__((visibility("default")))
#endif

namespace kq::backup {

// What the firmware library is told about the printer: kind 4 says that
// `value` is a printer port object. Cleared as a whole before it is filled.
inline constexpr int32_t kFirmwareTargetPort = 4;
struct FirmwareTarget {
  int32_t nKind;
  intptr_t value;
};

// "FirmwareUpdate" of the firmware library: plain C calling convention.
using FirmwareUpdateFn = int32_t(intptr_t firmware_path, FirmwareTarget* target);

using BakRestoreFn = int32_t STGSAV_RSTDLL_CALL(const char* name, const char* backup_path,
                                                int32_t* checksum_out,
                                                hostapi::PrinterPort* port,
                                                hostapi::PortRecord* port_record);
using MotRestoreFn = int32_t STGSAV_RSTDLL_CALL(intptr_t port_object, intptr_t firmware_path,
                                                intptr_t unused3, intptr_t unused4);

}  // namespace kq::backup

extern "C" {
STGSAV_RSTDLL_EXPORT int32_t STGSAV_RSTDLL_CALL STGSAV_RSTDLL_BakRestore(
    const char* name, const char* backup_path, int32_t* checksum_out,
    kq::hostapi::PrinterPort* port, kq::hostapi::PortRecord* port_record);
STGSAV_RSTDLL_EXPORT int32_t STGSAV_RSTDLL_CALL STGSAV_RSTDLL_MotRestore(intptr_t port_object,
                                                                        intptr_t firmware_path,
                                                                        intptr_t unused3,
                                                                        intptr_t unused4);
}
