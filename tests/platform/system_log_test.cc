#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

#ifndef _WIN32
// KQ_SYSLOG_SOCKET for the life of a test, then as it was.
class LogSocketVariable {
 public:
  explicit LogSocketVariable(const std::wstring* value) {
    had_ = GetEnvironmentVariable(kName, &old_);
    SetEnvironmentVariable(kName, value);
  }
  ~LogSocketVariable() { SetEnvironmentVariable(kName, had_ ? &old_ : nullptr); }

 private:
  static constexpr const wchar_t* kName = L"KQ_SYSLOG_SOCKET";
  bool had_ = false;
  std::wstring old_;
};

// What a log daemon receives is the line syslog(3) would send: priority
// (facility user, 8, plus the severity), an RFC 3164 time stamp, the
// identity with the process id, the text on one line.
TEST(SystemLog, ALineReachesTheListeningSocketInSyslogForm) {
  TempDir dir;
  const std::wstring path = dir.Join(L"log.sock");
  std::unique_ptr<LogSocket> socket = LogSocket::Bind(path);
  ASSERT_TRUE(socket);
  LogSocketVariable variable(&path);

  struct Case {
    LogSeverity severity;
    std::string text;
    std::string priority;
    std::string shown;
  };
  const Case cases[] = {
      {LogSeverity::kInfo, "backup of 'tcp:10.0.0.5': ok", "<14>", "backup of 'tcp:10.0.0.5': ok"},
      {LogSeverity::kError, "restore failed:\nrefused", "<11>", "restore failed: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(WriteSystemLog("kqstgsav", c.severity, c.text));
    std::string got;
    ASSERT_TRUE(socket->Receive(&got, 5000));
    const std::regex form(R"(<(\d+)>([A-Z][a-z]{2}) ([ 1-3]\d) (\d\d):(\d\d):(\d\d) kqstgsav\[(\d+)\]: (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got, m, form)) << got;
    EXPECT_EQ("<" + m[1].str() + ">", c.priority);
    EXPECT_EQ(m[8].str(), c.shown);
  }
}

TEST(SystemLog, NobodyListeningOrTheLogTurnedOffIsNoFailureOfTheCaller) {
  TempDir dir;
  const std::wstring nobody = dir.Join(L"nobody.sock");
  {
    LogSocketVariable variable(&nobody);
    EXPECT_FALSE(WriteSystemLog("kqstgsav", LogSeverity::kInfo, "x"));
  }
  const std::wstring empty;
  LogSocketVariable variable(&empty);
  EXPECT_FALSE(WriteSystemLog("kqstgsav", LogSeverity::kInfo, "x"));
}
#else
TEST(SystemLog, ThereIsNoneOnWindows) {
  EXPECT_FALSE(WriteSystemLog("kqstgsav", LogSeverity::kInfo, "x"));
  EXPECT_FALSE(LogSocket::Bind(L"x"));
}
#endif

}  // namespace
}  // namespace kq::platform
