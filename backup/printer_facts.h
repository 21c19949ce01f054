// Reading what a printer is and holds, as a backup reads it and writing
// nothing: its settings, its model name and identity texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/settings_compare.h"
#include "hostapi/host_record.h"

namespace kq::backup {

// Opens the port of `host` (its port object and port record), collects the
// settings as a backup does (every row the host's filters allow) and closes
// the port again. 0 with `*values` (and, when given, `*block`: the composed
// settings block); -13 when the port cannot be opened; -14 when a query
// failed (then `*values` is empty).
int32_t ReadPrinterSettings(hostapi::HostRecord& host, SettingValues* values,
                            std::vector<uint8_t>* block = nullptr);

struct PrinterFacts {
  // 8-bit texts (Windows-1252) as the printer gives them.
  std::string model;        // ReadModelName
  std::string firmware;     // identity text 'A'
  std::string serial;       // identity text 'D'
  std::string information;  // identity text 'E'
  SettingValues settings;
};

// Where ReadPrinterFacts stopped.
enum class FactsStep { kOpening, kModel, kFirmware, kSerial, kInformation, kSettings, kDone };

// Opens the port of `host`, reads the model name, identity texts A, D and E
// and the settings, and closes the port. 0; -13 when the port cannot be
// opened; -14 when a query failed. `*step` (when given) is the step that
// failed, or kDone.
int32_t ReadPrinterFacts(hostapi::HostRecord& host, PrinterFacts* facts,
                         FactsStep* step = nullptr);

}  // namespace kq::backup
