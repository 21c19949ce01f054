// The host that the command-line tool plays for the engine: a host record
// with a port record naming the printer, a real port object, and a data
// store, with every setting filter switched on so that a backup holds every
// setting the printer offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/data_store.h"
#include "host/port_object.h"
#include "host/record_setup.h"
#include "hostapi/host_record.h"

namespace kq::cli {

// The data item the setting collection reads, and the byte of it that allows
// memory switches 09..0E (host/record_setup.h).
inline constexpr int32_t kFilterItemKey = host::kFilterItemKey;
inline constexpr size_t kFilterItemSize = host::kFilterItemSize;
inline constexpr size_t kFilterItemSwitchField = host::kFilterItemSwitchField;

// The port timings of every host created after the call (a test shortens the
// wait for a printer that never answers). Not thread-safe: set it before the
// commands run.
void SetDefaultPortOptions(const host::PortOptions& options);
const host::PortOptions& DefaultPortOptions();

class CliHost {
 public:
  // A host for the printer on `port_name` ("tcp:HOST[:PORT]", "file:PATH", "serial:PATH?baud=N",
  // "sim:STATE.json"). Null with a one-line `*error` for a port name that
  // cannot be used.
  static std::unique_ptr<CliHost> Create(const std::string& port_name, std::string* error);

  // Applies "--flags OFFSET=V,..." overrides. OFFSET is one of the host
  // record's filter fields (0x2f74, 0x2f78, 0x2f7c, 0x2f98, 0x2fa0, 0x2fa4) or
  // "10012" for the data item's field. False with `*error` on anything else.
  bool ApplyFlags(const std::vector<std::string>& assignments, std::string* error);

  hostapi::HostRecord* record() { return record_.get(); }
  hostapi::PrinterPort* port() { return port_object_.port(); }
  hostapi::PortRecord* port_record() { return &record_->port; }
  host::PortObject& port_object() { return port_object_; }

 private:
  CliHost();
  std::unique_ptr<hostapi::HostRecord> record_;
  host::MemoryDataStore data_store_;
  host::PortObject port_object_;
  std::vector<uint8_t> filter_item_;
};

}  // namespace kq::cli
