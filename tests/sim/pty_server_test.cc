// The simulated printer on a pseudo-terminal pair, as on a serial line: the
// test opens the terminal side as a serial port. Restart times are short;
// every wait is bounded.
#include "sim/pty_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/kqsim/serve_command.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/wait.h"

namespace kq::sim {
namespace {

using kq::testing::Bytes;
using kq::testing::kModelQuery;
using kq::testing::kModelReply;
using kq::testing::kEnterSettingMode;
using kq::testing::kLeaveSettingMode;
using kq::testing::kRestartMs;
using kq::testing::WaitUntil;
using platform::IoResult;

// Exchanges query bytes with a Printer through PtyServer and checks both the replies and the
// printer's own state. Serve() builds the printer and its server, Open() opens the terminal path
// the server reports, so Serve() has to come first, and Query() sends and collects a reply. The
// test and the server share the printer, which lets a test look at its restarts and memory
// switches while the line is in use. The last test goes without the fixture and calls RunServe
// with a state file in a temporary folder.
bool PtysAvailable() { return platform::OpenPseudoTerminal() != nullptr; }

bool SendAll(platform::DeviceFile& port, const Bytes& bytes) {
  size_t written = 0;
  return port.Write(bytes.data(), bytes.size(), 1000, &written) == IoResult::kOk;
}

// Sends `query` and reads up to its reply's final 00 (or what came within
// `timeout_ms` of quiet).
Bytes Query(platform::DeviceFile& port, const Bytes& query, int32_t timeout_ms = 1000) {
  // A failed send gives the same empty result as a printer that stays silent.
  if (!SendAll(port, query)) return {};
  Bytes reply;
  uint8_t buffer[256];
  // A reply may arrive in pieces, so the end is looked for in the last byte gathered so far. The
  // empty test comes first because back() on an empty vector is undefined.
  while (reply.empty() || reply.back() != 0x00) {
    size_t got = 0;
    // The timeout starts afresh for each read: with 1000, a reply in three pieces may take almost
    // 3000 in all.
    if (port.Read(buffer, sizeof buffer, timeout_ms, &got) != IoResult::kOk) break;
    reply.insert(reply.end(), buffer, buffer + got);
  }
  return reply;
}

platform::LineSettings At(uint32_t baud) {
  platform::LineSettings line;
  line.baud = baud;
  return line;
}

class PtyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on to use a null
    // server_.
    if (!PtysAvailable()) GTEST_SKIP() << "no pseudo-terminals on this system";
  }

  // Starts a printer with factory values behind a new terminal.
  void Serve(PtyServerOptions options = {}) {
    PrinterOptions printer_options;
    printer_options.restart_ms = kRestartMs;
    printer_ = std::make_shared<Printer>(FactoryState(), printer_options);
    server_ = std::make_unique<PtyServer>(printer_, options);
    std::string error;
    // A failed ASSERT leaves only Serve(), not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_EQ(server_->Path().rfind(L"/dev/", 0), 0u) << platform::WideToUtf8(server_->Path());
  }

  std::unique_ptr<platform::DeviceFile> Open(uint32_t baud = 9600) {
    auto port = platform::OpenSerialPort(server_->Path(), At(baud));
    // ASSERT cannot be used in a function that returns a value, so callers check the pointer
    // themselves before using it.
    EXPECT_NE(port, nullptr) << platform::GetLastError();
    return port;
  }

  std::shared_ptr<Printer> printer_;
  std::unique_ptr<PtyServer> server_;
};

TEST_F(PtyServerTest, AnswersOnTheTerminalAndCountsTheLinesBytes) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  auto port = Open();
  ASSERT_TRUE(port);
  EXPECT_EQ(Query(*port, kModelQuery), kModelReply);
  // The totals match one query and one reply only here, before the second program's exchange adds
  // to them.
  EXPECT_EQ(server_->BytesIn(), kModelQuery.size());
  EXPECT_EQ(server_->BytesOut(), kModelReply.size());

  // Programs one after another on the same terminal.
  port.reset();
  port = Open(115200);
  ASSERT_TRUE(port);
  EXPECT_EQ(Query(*port, kModelQuery), kModelReply);
}

TEST_F(PtyServerTest, ARestartKeepsTheTerminalAndIgnoresTheLineForTheRestartTime) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  auto port = Open();
  ASSERT_TRUE(port);
  // The value differs from the factory one, so the last check can tell a stored change from an
  // untouched switch.
  const std::string bits = FactoryState().memory_switches.at(0x01) == "00000000" ? "10000000"
                                                                               : "00000000";
  Bytes set = {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x01};
  set.insert(set.end(), bits.begin(), bits.end());
  ASSERT_TRUE(SendAll(*port, kEnterSettingMode));
  ASSERT_TRUE(SendAll(*port, set));
  ASSERT_TRUE(SendAll(*port, kLeaveSettingMode));
  // The server handles the bytes on its own time. Without this wait the next query could arrive
  // before the restart and be answered.
  ASSERT_TRUE(WaitUntil([&] { return printer_->Restarts() == 1; }));

  // Booting: the query is lost, nothing answers, the line stays.
  EXPECT_EQ(Query(*port, kModelQuery, 30), Bytes{});
  ASSERT_TRUE(WaitUntil([&] { return !printer_->Restarting(); }));
  EXPECT_EQ(Query(*port, kModelQuery), kModelReply) << "back on the same open terminal";
  EXPECT_EQ(printer_->State().memory_switches.at(0x01), bits);
}

TEST_F(PtyServerTest, AtAnotherSpeedThanTheCheckedOneEveryByteIsGarbage) {
  PtyServerOptions options;
  options.check_baud = 9600;
  ASSERT_NO_FATAL_FAILURE(Serve(options));
  {
    auto wrong = Open(115200);
    ASSERT_TRUE(wrong);
    const Bytes reply = Query(*wrong, kModelQuery, 100);
    EXPECT_NE(reply, kModelReply);
    // With no 00 in the garbage, Query() ends by its 100 of quiet. The loop also passes when
    // nothing came back.
    for (uint8_t b : reply) EXPECT_NE(b, 0x00) << "garbage never ends a reply";
  }
  auto right = Open(9600);
  ASSERT_TRUE(right);
  EXPECT_EQ(Query(*right, kModelQuery), kModelReply);
}

TEST_F(PtyServerTest, StoppingTakesTheLineAwayFromTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  auto port = Open();
  ASSERT_TRUE(port);
  server_->Stop();
  uint8_t buffer[8];
  size_t got = 0;
  // The read has to fail, not run into its timeout, and the error code is taken before another
  // platform call can replace it.
  EXPECT_EQ(port->Read(buffer, sizeof buffer, 1000, &got), IoResult::kError);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
}

TEST(ServePtyCommandTest, ServesOnAPseudoTerminalAndRefusesBadLineOptions) {
  if (!PtysAvailable()) GTEST_SKIP() << "no pseudo-terminals on this system";
  platform::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring state = dir.Join(L"printer.json");
  ASSERT_TRUE(SaveState(state, FactoryState(), nullptr));

  struct Case {
    bool pty;
    uint32_t baud;
    uint32_t pace;
    const char* error_part;
  };
  // The third row leaves baud at 0, so the pace alone draws the message.
  const Case bad[] = {
      {true, 1234, 0, "--baud wants one of"},
      {false, 9600, 0, "go with --pty"},
      {false, 0, 9600, "go with --pty"},
  };
  for (const Case& c : bad) {
    ServeOptions options;
    options.state = platform::WideToUtf8(state);
    options.pty = c.pty;
    options.baud = c.baud;
    options.pace_bps = c.pace;
    // An accepted run ends by itself with duration 0, so a row that is not refused fails on its
    // exit code instead of hanging.
    options.duration_ms = 0;
    std::ostringstream out, err;
    EXPECT_EQ(RunServe(options, out, err), 2);
    EXPECT_NE(err.str().find(c.error_part), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }

  ServeOptions options;
  options.state = platform::WideToUtf8(state);
  options.pty = true;
  options.baud = 19200;
  options.duration_ms = 0;
  std::ostringstream out, err;
  EXPECT_EQ(RunServe(options, out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("serving on /dev/", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("\nthe line carried 0 bytes in and 0 bytes out\n"), std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace kq::sim
