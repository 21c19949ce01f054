/*
 * Puts a printer failure into words for messages and JSON. PortFailureOf reads what the port
 * object recorded, and for a bad reply it has RequestName turn the last request's leading bytes
 * into a name.
 */
#include "cli/kqstgsav/printer_failure.h"

#include <algorithm>

#include "backup/setting_table.h"
#include "host/port_failure.h"
#include "host/port_object.h"

namespace kq::cli {
namespace {

bool StartsWith(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> start) {
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

}  // namespace

std::string RequestName(const std::vector<uint8_t>& request) {
  if (StartsWith(request, {0x10, 0x04, 0x01})) return "the status query";
  if (StartsWith(request, {0x1D, 0x49, 0x43})) return "the model name query";
  if (StartsWith(request, {0x1D, 0x49, 0x41})) return "the firmware version query";
  if (StartsWith(request, {0x1D, 0x49, 0x44})) return "the serial number query";
  if (StartsWith(request, {0x1D, 0x49, 0x45})) return "the printer information query";
  // The first row whose whole query begins the request gives the name; bytes after the query are
  // ignored. An empty query is skipped because it would match every request.
  for (const backup::SettingRow& row : backup::SettingRows()) {
    const std::vector<uint8_t> query = backup::QueryCommand(row);
    if (!query.empty() && request.size() >= query.size() &&
        std::equal(query.begin(), query.end(), request.begin())) {
      return backup::RowName(row);
    }
  }
  return "a request";
}

PrinterFailure PortFailureOf(const host::PortObject& port) {
  host::PortFailure failure = port.LastFailure();
  // This must come before the reply is named below, so that a failure without a recorded cause
  // also gets its request named.
  if (failure.cause == host::PortCause::kNone) failure.cause = host::PortCause::kBadReply;
  const std::string reply_to =
      failure.cause == host::PortCause::kBadReply ? RequestName(port.LastRequest()) : "";
  return {std::string(host::CauseWord(failure.cause)), host::DescribeCause(failure, reply_to)};
}

}  // namespace kq::cli
