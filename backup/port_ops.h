// Port helpers of the engine: opening the printer port, identity and model
// name queries. They act on the port object and port record passed in.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/host_record.h"

namespace kq::backup {

// Opens the printer port: without a port record 0 and `*opened` untouched.
// Otherwise Close; fail unless ready; SelectPort and Open(1) must give 0;
// still ready and CheckStatus 0 (else Close). Sets `*opened` to 1 on success.
// 0 or -13.
int32_t OpenPrinterPort(hostapi::PrinterPort* port, hostapi::PortRecord* record,
                        int32_t* opened);

// Close of the port object when there is one. Close is a table operation, not
// a library entry, so the ready flag does not gate it.
void ClosePrinterPort(hostapi::PrinterPort* port);

// Identity request 1D 49 'A'|'D'|'E': the text as 8-bit bytes. For 'A' the
// reply from its second byte up to its terminator; for 'D' and 'E' the text
// after the first "_" (empty when there is none, or nothing follows it).
// 0, or 0x80010001 when there is no port object, the request is not sent
// whole, or the reply cannot be received.
uint32_t QueryIdentity(hostapi::PrinterPort* port, char which, std::string* text);

// ReadModelName converted to Windows-1252 (at most 259 bytes).
// 0 or 0x80010001 when there is no ready port object or the call fails.
uint32_t QueryModelName(hostapi::PrinterPort* port, std::string* name);

}  // namespace kq::backup
