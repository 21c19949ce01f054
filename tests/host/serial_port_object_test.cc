// The port object on serial: and file: ports against the simulated printer
// on a pseudo-terminal pair, on real time with short restart times: its
// queries, the printer's restart on a line that stays, each serial failure
// with its own message and cause, the terminal left as it was, and the serial probe.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/port_failure.h"
#include "host/port_name.h"
#include "host/port_object.h"
#include "host/serial_probe.h"
#include "host/transports.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/pty_server.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/wait.h"

namespace kq::host {
namespace {

using kq::testing::Bytes;
using kq::testing::kRestartMs;
using kq::testing::kEnterSettingMode;
using kq::testing::kLeaveSettingMode;
using kq::testing::WaitUntil;

// Waits take real time in these tests, so a silent line gives up after 300 ms, not the usual 5000.
PortOptions ShortWaits() {
  PortOptions options;
  options.first_byte_ms = 300;
  options.connect_ms = 300;
  options.idle_gap_ms = 50;
  return options;
}

// Returns the name and puts the result code in *rc, so one call can check both. The buffer starts
// zeroed, and tests that expect a failure look only at the code.
std::string ModelOf(PortObject& port, int32_t* rc) {
  char16_t name[hostapi::kTextChars] = {};
  *rc = port.ReadModelName(name);
  return platform::WideToUtf8(platform::FromField(name, hostapi::kTextChars));
}

// Each test talks to a simulated printer behind a pseudo-terminal: the port object opens the
// device at path_, and server_ runs the other end. Tests call Serve themselves because some need
// other server options.
class SerialPortObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so systems without pseudo-terminals
    // do not report failures.
    if (platform::OpenPseudoTerminal() == nullptr) GTEST_SKIP() << "no pseudo-terminals";
    ASSERT_FALSE(dir_.path().empty());
  }

  // The assertion in here leaves only this function when it fails. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE so that they do not go on with a server that never started.
  void Serve(sim::PtyServerOptions options = {}) {
    sim::PrinterOptions printer_options;
    printer_options.restart_ms = kRestartMs;
    printer_ = std::make_shared<sim::Printer>(sim::SeededState(7), printer_options);
    server_ = std::make_unique<sim::PtyServer>(printer_, options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Read only after Start has succeeded.
    path_ = platform::WideToUtf8(server_->Path());
  }

  // Asks the server's end, so the mode can be read while the port under test has the device open
  // and after it has closed it. Serve must have run first.
  platform::TerminalMode Mode() const {
    platform::TerminalMode mode;
    EXPECT_TRUE(server_->ReadTerminalMode(&mode));
    return mode;
  }

  platform::TempDir dir_;
  // Shared with the server, so a test can watch restarts while the server is using the printer.
  std::shared_ptr<sim::Printer> printer_;
  std::unique_ptr<sim::PtyServer> server_;
  std::string path_;
};

TEST_F(SerialPortObject, QueriesAtEverySpeedAndLeavesTheTerminalAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  // Taken before the first open and compared after every close, so a setting left behind by one
  // pass shows in that pass.
  const platform::TerminalMode before = Mode();
  for (const char* options : {"", "?baud=115200", "?baud=2400&stop=2&flow=rtscts"}) {
    SCOPED_TRACE(options);
    PortObject port(ShortWaits());
    ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide("serial:" + path_ + options)), kPortOk);
    ASSERT_EQ(port.Open(1), kPortOk) << port.LastErrorText();
    // Canonical input would hold a reply back until a line end, and echo would send the printer's
    // own bytes back to it.
    EXPECT_FALSE(Mode().canonical || Mode().echo);
    int32_t rc = 0;
    EXPECT_EQ(ModelOf(port, &rc), "KQ-v42");
    EXPECT_EQ(rc, kPortOk) << port.LastErrorText();
    int32_t status = 0;
    EXPECT_EQ(port.GetStatus(&status), kPortOk);
    EXPECT_EQ(status, kStatusReady);
    EXPECT_EQ(port.FinishSettings(), kPortOk);
    EXPECT_EQ(port.Close(), kPortOk);
    EXPECT_EQ(Mode().snapshot, before.snapshot) << "closing puts the terminal back";
  }
}

// A file: name on a terminal works once the device is a raw line; before,
// the terminal's canonical input held every reply back.
TEST_F(SerialPortObject, AFileNameOnATerminalIsARawLineAtTheSpeedItHas) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  const platform::TerminalMode before = Mode();
  ASSERT_TRUE(before.canonical) << "a new terminal starts cooked";
  PortObject port(ShortWaits());
  ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide("file:" + path_)), kPortOk);
  ASSERT_EQ(port.Open(1), kPortOk) << port.LastErrorText();
  // A file: name carries no speed, so opening must keep the one the terminal already has.
  EXPECT_EQ(Mode().line.baud, before.line.baud);
  int32_t rc = 0;
  EXPECT_EQ(ModelOf(port, &rc), "KQ-v42");
  EXPECT_EQ(rc, kPortOk) << port.LastErrorText();
  port.Close();
  EXPECT_EQ(Mode().snapshot, before.snapshot);
}

// A serial line has no connection for the printer to drop, so a restart can show only as silence.
// The port stays open and the same object works again afterwards, without another Open.
TEST_F(SerialPortObject, ARestartShowsAsFailedQueriesOnAPortThatStaysOpen) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  PortObject port(ShortWaits());
  ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide("serial:" + path_)), kPortOk);
  ASSERT_EQ(port.Open(1), kPortOk) << port.LastErrorText();
  int32_t sent = 0;
  ASSERT_EQ(port.Send(kEnterSettingMode.data(), 8, &sent, 1000), kPortOk);
  ASSERT_EQ(port.Send(kLeaveSettingMode.data(), 9, &sent, 1000), kPortOk);
  // The printer acts on the bytes in its own time, so the test waits for the count before it
  // queries.
  ASSERT_TRUE(WaitUntil([&] { return printer_->Restarts() == 1; }));

  int32_t rc = 0;
  ModelOf(port, &rc);
  // A timeout and not a lost port: the line is there, but the printer does not answer while it
  // restarts.
  EXPECT_EQ(rc, kPortTimeout) << port.LastErrorText();
  EXPECT_TRUE(port.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return !printer_->Restarting(); }));
  EXPECT_EQ(ModelOf(port, &rc), "KQ-v42");
  EXPECT_EQ(rc, kPortOk) << port.LastErrorText();
}

// All of these fail in Open with the same code, kPortConnectFailed, so only the message and the
// cause tell them apart.
TEST_F(SerialPortObject, EachSerialFailureHasItsOwnMessage) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  // An ordinary file exists and can be opened, which separates "not a terminal" from "no such
  // device"; the missing case uses the same path with a suffix.
  const std::wstring regular = dir_.Join(L"not-a-port");
  ASSERT_TRUE(platform::WriteFileAtomically(regular, "x"));
  const std::string regular8 = platform::WideToUtf8(regular);

  struct Case {
    const char* what;
    std::string name;
    std::function<void()> before;  // sets the failure up
    std::string message_part;
    platform::SerialFailure failure;
    const char* cause;
  };
  // Lives outside the loop so that the device opened by a case's setup is still held when the port
  // tries to open it.
  std::unique_ptr<platform::DeviceFile> holder;
  const Case cases[] = {
      {"not a terminal", "serial:" + regular8, nullptr, "it is not a terminal",
       platform::SerialFailure::kNotATerminal, "not_a_terminal"},
      {"missing", "serial:" + regular8 + ".missing", nullptr, "no such device",
       platform::SerialFailure::kMissing, "no_device"},
      {"busy", "serial:" + path_,
       [&] { holder = platform::OpenSerialPort(server_->Path(), platform::LineSettings{}); },
       "another program holds the port", platform::SerialFailure::kBusy, "busy"},
      {"busy as a file", "file:" + path_,
       [&] { holder = platform::OpenSerialPort(server_->Path(), platform::LineSettings{}); },
       "another program holds the port", platform::SerialFailure::kBusy, "busy"},
      {"speed refused", "serial:" + path_ + "?baud=38400",
       [] { platform::InjectSerialFault(platform::SerialFault::kRefuseSpeed); },
       "refuses the line speed", platform::SerialFailure::kBadSpeed, "bad_speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases whose name alone is enough to fail have no setup, and calling an empty std::function
    // would throw.
    if (c.before) c.before();
    PortObject port(ShortWaits());
    // Selecting only takes the name; whether the device is usable comes out in Open.
    ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide(c.name)), kPortOk);
    EXPECT_EQ(port.Open(1), kPortConnectFailed);
    const std::string text = port.LastErrorText();
    EXPECT_NE(text.find("cannot connect to"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message_part), std::string::npos) << text;
    EXPECT_NE(text.find(platform::SerialFailureText(c.failure)), std::string::npos) << text;
    EXPECT_EQ(CauseWord(port.LastFailure().cause), c.cause);
    // The held device and the injected failure are both undone here, or the next case would meet
    // them in place of its own.
    holder.reset();
    platform::InjectSerialFault(platform::SerialFault::kNone);
  }

  // Gone while open: the query fails, and so does the reconnection it makes.
  PortObject port(ShortWaits());
  ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide("serial:" + path_)), kPortOk);
  ASSERT_EQ(port.Open(1), kPortOk);
  // The open succeeded, so the device disappears under a port in use. The query's own reconnect
  // then finds nothing to open, and its reason is the one reported.
  server_->Stop();
  int32_t rc = 0;
  ModelOf(port, &rc);
  EXPECT_NE(rc, kPortOk);
  EXPECT_NE(port.LastErrorText().find("the device went away"), std::string::npos)
      << port.LastErrorText();
  EXPECT_EQ(CauseWord(port.LastFailure().cause), "vanished");
}

// Opening works at any speed the terminal accepts, because nothing is exchanged that could show
// the mismatch. It appears only in the first query.
TEST_F(SerialPortObject, AWrongSpeedGivesNoUsableReply) {
  sim::PtyServerOptions options;
  options.check_baud = 19200;
  ASSERT_NO_FATAL_FAILURE(Serve(options));
  PortObject port(ShortWaits());
  ASSERT_EQ(port.SelectPortName(platform::Utf8ToWide("serial:" + path_ + "?baud=9600")), kPortOk);
  ASSERT_EQ(port.Open(1), kPortOk);
  int32_t rc = 0;
  ModelOf(port, &rc);
  // Either result fits: a bad reply when bytes come through garbled, a timeout when none do.
  EXPECT_TRUE(rc == kPortBadReply || rc == kPortTimeout) << rc << " " << port.LastErrorText();
}

// The printer answers only at 38400, so the probe has to get past the speeds that bring no answer
// before it finds the right one.
TEST_F(SerialPortObject, TheProbeFindsTheSpeedThePrinterAnswersAt) {
  sim::PtyServerOptions options;
  options.check_baud = 38400;
  ASSERT_NO_FATAL_FAILURE(Serve(options));
  const platform::TerminalMode before = Mode();
  std::string error;
  const std::optional<std::vector<uint32_t>> all = ParseProbeSpeeds("auto", &error);
  ASSERT_TRUE(all) << error;
  const std::optional<SerialProbe> found =
      ProbeSerialDevice(server_->Path(), *all, 200, &error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->baud, 38400u);
  EXPECT_EQ(found->model, "KQ-v42");
  // The name includes the speed found, so it can be selected as it stands.
  EXPECT_EQ(found->port_name, platform::Utf8ToWide("serial:" + path_ + "?baud=38400"));
  EXPECT_EQ(Mode().snapshot, before.snapshot) << "the probe leaves the terminal as it was";

  // At one wrong speed: nothing found, the reason says so.
  EXPECT_FALSE(ProbeSerialDevice(server_->Path(), {9600}, 200, &error));
  EXPECT_NE(error.find("no answer"), std::string::npos) << error;

  // A device that cannot be opened ends the probe with its reason.
  const std::wstring regular = dir_.Join(L"not-a-port");
  ASSERT_TRUE(platform::WriteFileAtomically(regular, "x"));
  // Every speed is offered, yet the reason is the failed open and not "no answer", since no speed
  // could help.
  EXPECT_FALSE(ProbeSerialDevice(regular, *all, 200, &error));
  EXPECT_NE(error.find("it is not a terminal"), std::string::npos) << error;
}

TEST(SerialProbeSpeeds, AutoOrOneSerialSpeed) {
  std::string error;
  // The word is accepted in any case and stands for the whole kProbeSpeeds list.
  EXPECT_EQ(ParseProbeSpeeds("AUTO", &error)->size(), std::size(kProbeSpeeds));
  EXPECT_EQ(ParseProbeSpeeds("auto", &error)->front(), 9600u) << "the default speed first";
  EXPECT_EQ(ParseProbeSpeeds("115200", &error), std::vector<uint32_t>{115200});
  // A number has to match a listed speed in full: trailing text is refused, and so is 460800,
  // which is a number but not on the list.
  for (const char* bad : {"", "1234", "9600baud", "fast", "460800"}) {
    EXPECT_FALSE(ParseProbeSpeeds(bad, &error)) << bad;
    // The message names the accepted choices for each kind of bad input, the empty string
    // included.
    EXPECT_NE(error.find("auto or one of"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kq::host
