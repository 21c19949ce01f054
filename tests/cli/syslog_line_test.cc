// Each backup and restore leaves one line in the system log: what ran, on
// which printer and file, how it ended and why. The log here is a socket of
// the test's own (KQ_SYSLOG_SOCKET), never the system's.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cli/common/exit_codes.h"
#include "platform/environment.h"
#include "platform/system_log.h"
#include "platform/temp_dir.h"
#include "tests/cli/e2e_support.h"

namespace kq::cli::e2e {
namespace {

#ifndef _WIN32
class SyslogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    had_ = platform::GetEnvironmentVariable(kName, &old_);
    const std::wstring path = dir_.Join(L"log.sock");
    socket_ = platform::LogSocket::Bind(path);
    ASSERT_TRUE(socket_);
    platform::SetEnvironmentVariable(kName, &path);
  }
  void TearDown() override { platform::SetEnvironmentVariable(kName, had_ ? &old_ : nullptr); }

  // The text of the next line logged, after the "kqstgsav[PID]: " of its
  // head; empty when none came.
  std::string NextLine() {
    std::string datagram;
    if (!socket_->Receive(&datagram, 10000)) return {};
    std::smatch m;
    static const std::regex form(R"(<(\d+)>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d kqstgsav\[\d+\]: (.*))");
    if (!std::regex_match(datagram, m, form)) return "not in syslog form: " + datagram;
    return m[1].str() + " " + m[2].str();
  }

  static constexpr const wchar_t* kName = L"KQ_SYSLOG_SOCKET";
  platform::TempDir dir_;
  std::unique_ptr<platform::LogSocket> socket_;
  bool had_ = false;
  std::wstring old_;
};

TEST_F(SyslogLine, OneLinePerRunWithPrinterFileOutcomeAndCause) {
  PacedTime time;
  std::unique_ptr<TestPrinter> a = ServeOverTcp(sim::SeededState(5), kRestartMs);
  std::unique_ptr<TestPrinter> b = ServeOverTcp(OtherPrinter(5), kRestartMs);
  ASSERT_TRUE(a && b);
  const std::string bak = Utf8(dir_.Join(L"shop.BAK"));

  ASSERT_EQ(Kqstgsav({"backup", "--port", a->PortName(), "-o", bak, "-q"}).code, kExitOk);
  // user.info: 8 + 6
  EXPECT_EQ(NextLine(), "14 backup printer '" + a->PortName() + "' file '" + bak +
                            "': ok: wrote " + bak);

  ASSERT_EQ(Kqstgsav({"restore", "--port", b->PortName(), bak, "-q"}).code, kExitOk);
  EXPECT_EQ(NextLine(), "14 restore printer '" + b->PortName() + "' file '" + bak +
                            "': ok: restored " + bak + " onto " + b->PortName());

  // --no-syslog leaves nothing: the next line is the failing restore's.
  ASSERT_EQ(Kqstgsav({"backup", "--port", a->PortName(), "-o", bak, "-q", "--no-syslog"}).code,
            kExitOk);
  b->printer().SetFaults([] {
    sim::Faults f;
    f.refuse_connections = true;
    return f;
  }());
  const RunResult failed = Kqstgsav({"restore", "--port", b->PortName(), bak, "-q"});
  ASSERT_EQ(failed.code, kExitUnreachable);
  // user.err: 8 + 3
  const std::string line = NextLine();
  EXPECT_EQ(line.rfind("11 restore printer '" + b->PortName() + "' file '" + bak +
                           "': failed, exit 6, cause refused: cannot reach the printer on '" +
                           b->PortName() + "'",
                       0),
            0u)
      << line;
}
#endif

}  // namespace
}  // namespace kq::cli::e2e
