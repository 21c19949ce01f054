// Module-wide state of the engine: the printer port object and port record in
// use, and the restore log switch. One instance per process.
#pragma once

#include <cstdint>

#include "hostapi/host_record.h"

namespace kq::backup {

struct ModuleState {
  hostapi::PrinterPort* port = nullptr;
  hostapi::PortRecord* port_record = nullptr;
  int32_t log_switch = 0;  // 255 = restore log off
  // How long a restore waits for the printer to come back from a restart
  // (and to reconnect) before it gives up; the programs let the user set it.
  int64_t restart_wait_limit_s = 60;
};

ModuleState& Module();

}  // namespace kq::backup
