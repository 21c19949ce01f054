// The system log: one line per call, for what an administrator looks up
// later (which backup ran from cron last night, and how it ended). On POSIX
// the line goes as syslog(3) sends it, a datagram "<PRI>Mmm dd hh:mm:ss
// IDENTITY[PID]: TEXT" (facility user) to the log socket "/dev/log"; the
// environment variable KQ_SYSLOG_SOCKET names another socket instead, and
// set but empty it turns the log off (tests point it at a socket of their
// own, never at the system's). Windows has no such log here: nothing is
// sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kq::platform {

enum class LogSeverity { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// Sends `text` (one line; line breaks become spaces) under `identity`.
// Never blocks and never fails the caller: false when no log listens or it
// did not take the line.
bool WriteSystemLog(const std::string& identity, LogSeverity severity, const std::string& text);

// A log socket of one's own, as a log daemon binds it: for tests and tools
// that want to see what WriteSystemLog sends.
class LogSocket {
 public:
  // Binds a datagram socket at `path` (which must not exist); null (last
  // error set) when that fails, and always on Windows. The socket file is
  // removed when the object goes.
  static std::unique_ptr<LogSocket> Bind(const std::wstring& path);
  virtual ~LogSocket() = default;
  // The next datagram, waiting up to `timeout_ms`; false when none came.
  virtual bool Receive(std::string* datagram, int32_t timeout_ms) = 0;
};

}  // namespace kq::platform
