// The backup writer: reads the connected printer's identity and settings,
// takes an optional logo file, and writes one backup file.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/host_record.h"

namespace kq::backup {

// Where the writer reports its progress: `pfnProgress(percent, pRecord)`,
// when the function is set. Percent values: 0, 1, 20, 40, 60, 80, 100.
struct WriterProgress {
  int32_t (*pfnProgress)(int32_t percent, void* record) = nullptr;
  void* pRecord = nullptr;
};

// Logo files larger than this are refused as not usable (-9).
inline constexpr uint64_t kMaxLogoFileSize = 64ull * 1024 * 1024;

// The logo kind of a logo file from its first bytes: 1 for 1D 28 4C or
// 1D 38 4C, 2 for 1C 71. 0 with `*kind` set, -9 for a file shorter than 3
// bytes, larger than kMaxLogoFileSize or with other first bytes, -4 when it
// cannot be read, or the system error mapped with -3 when it cannot be opened.
int32_t LogoFileKind(const std::wstring& path, uint8_t* kind);

// Writes the backup file `target` from the printer of `host` (its port
// object and port record). `model_name` goes into the header; `logo_path`
// is read unless `no_logo` is non-zero; the settings block is collected when
// `settings_flag` is exactly 1. `progress` may be null.
//
// The new file is written to a temporary file of its own beside the target,
// made durable, and then put in the target's place in one rename, so that
// every failure leaves an existing target as it was.
//
// 0, or -1/-11/-12 (mapped system errors), -2 (cannot create), -3 (logo file
// cannot be opened), -4 (logo file unreadable, settings not collected), -5
// (cannot write), -8 (the existing target cannot be replaced), -9 (logo file
// not usable), -13 (port not opened), -14 (identity query failed),
// kInterrupted (a stop request, backup/stop_request.h, was honoured: no
// new file, the temporary one removed).
int32_t WriteBackup(const std::wstring& target, hostapi::HostRecord* host,
                    const std::wstring& model_name, const std::wstring& logo_path,
                    int32_t no_logo, int32_t settings_flag, const WriterProgress* progress);

}  // namespace kq::backup
