// The system log on Windows: there is no syslog socket to send to; the
// programs' own output and the restore log say what happened.
#include "platform/error.h"
#include "platform/system_log.h"

namespace kq::platform {

bool WriteSystemLog(const std::string&, LogSeverity, const std::string&) { return false; }

std::unique_ptr<LogSocket> LogSocket::Bind(const std::wstring&) {
  SetLastError(kErrorInvalidFunction);
  return nullptr;
}

}  // namespace kq::platform
