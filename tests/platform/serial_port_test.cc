// Serial ports over a pseudo-terminal pair: the test holds the line side as
// the printer would, the port under test opens the terminal side.
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/pseudo_terminal.h"
#include "platform/temp_dir.h"

namespace kq::platform {
namespace {

// Every byte that a line discipline would act on: CR, LF, XON, XOFF,
// interrupt, suspend, end of file, erase, kill, NUL and the high bytes.
const std::string kBinary =
    std::string("\x1D\x49\x43\r\n\x11\x13\x03\x1A\x04\x7F\x15\x00\xFF\x80 ok\r", 19);

// Gathers up to `n` bytes, stopping at the first read that is not kOk and returning what came
// before it. The time-out applies to each read, not to the whole call, so bytes that trickle in
// can stretch it. An empty result with a short time-out is how the tests show that a side stays
// silent.
std::string ReadAtMost(DeviceFile& device, size_t n, int32_t timeout_ms) {
  std::string got;
  char buffer[256];
  while (got.size() < n) {
    size_t received = 0;
    // Asking for no more than is still missing leaves later bytes in the device: with n = 19 and
    // 12 bytes already here, this read asks for 7, not 256.
    if (device.Read(buffer, std::min(sizeof buffer, n - got.size()), timeout_ms, &received) !=
        IoResult::kOk) {
      break;
    }
    got.append(buffer, received);
  }
  return got;
}

// A partial write counts as a failure even when Write returns kOk, so callers may go on to expect
// the whole text at the other side.
bool WriteAll(DeviceFile& device, const std::string& bytes) {
  size_t written = 0;
  return device.Write(bytes.data(), bytes.size(), 1000, &written) == IoResult::kOk &&
         written == bytes.size();
}

// Gives each test a fresh terminal pair. `pty_` is the printer's end and also reads the terminal's
// settings back, so what an opener did is judged from the other end and not by the port's own
// word.
class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = OpenPseudoTerminal();
    // Only this one error skips the test; any other failure runs into the assertion below. Both
    // leave SetUp early and keep the test body from running, so bodies use `pty_` without a null
    // check.
    if (pty_ == nullptr && GetLastError() == kErrorNotSupported) {
      GTEST_SKIP() << "no pseudo-terminals on this system";
    }
    ASSERT_TRUE(pty_) << GetLastError();
    path_ = pty_->Path();
  }

  // Reads the settings afresh on each call, so a test keeps an earlier result and compares
  // `snapshot` to find a change. It uses EXPECT because the ASSERT macros cannot be used in a
  // function that returns a value.
  TerminalMode Mode() const {
    TerminalMode mode;
    EXPECT_TRUE(pty_->ReadMode(&mode)) << GetLastError();
    return mode;
  }

  std::unique_ptr<PseudoTerminal> pty_;
  std::wstring path_;
};

// How the port under test is opened, and what its line must show then.
struct OpenCase {
  const char* name;
  bool as_device_file;  // OpenDeviceFile, which keeps speed and framing
  // Goes to OpenSerialPort only; it has no effect when `as_device_file` is true.
  LineSettings settings;
  // What the terminal reports once the port is open, which can differ from the request: the case
  // that asks for kDsrDtr at 230400 baud reads back kNone as its flow control.
  LineSettings expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// Checks nothing, so that tests can also build settings that must be refused, such as 6 data bits
// or 3 stop bits.
LineSettings Line(uint32_t baud, uint8_t bits, Parity parity, uint8_t stop, FlowControl flow) {
  LineSettings s;
  s.baud = baud;
  s.data_bits = bits;
  s.parity = parity;
  s.stop_bits = stop;
  s.flow = flow;
  return s;
}

class SerialOpen : public SerialLine, public ::testing::WithParamInterface<OpenCase> {
 protected:
  // Opens the fixture's terminal in the way the current case names. The result may be null, with
  // the reason in GetLastError, so each test asserts it before use.
  std::unique_ptr<DeviceFile> OpenPort() {
    const OpenCase& c = GetParam();
    return c.as_device_file ? OpenDeviceFile(path_) : OpenSerialPort(path_, c.settings);
  }
};

TEST_P(SerialOpen, RawLineCarriesEveryByteUnchangedBothWaysAndEchoesNothing) {
  std::unique_ptr<DeviceFile> port = OpenPort();
  ASSERT_TRUE(port) << GetLastError();

  const TerminalMode mode = Mode();
  EXPECT_FALSE(mode.echo);
  EXPECT_FALSE(mode.canonical);
  EXPECT_FALSE(mode.translates);
  EXPECT_FALSE(mode.soft_flow);
  EXPECT_EQ(mode.line, GetParam().expected);

  // One thread drives both sides, so each write has to finish before its read begins: the 19 bytes
  // must fit into the terminal's buffers.
  ASSERT_TRUE(WriteAll(*port, kBinary));
  EXPECT_EQ(ReadAtMost(pty_->Line(), kBinary.size(), 1000), kBinary);
  ASSERT_TRUE(WriteAll(pty_->Line(), kBinary));
  // A reply without a line end arrives at once: no canonical input.
  EXPECT_EQ(ReadAtMost(*port, kBinary.size(), 1000), kBinary);
  EXPECT_EQ(ReadAtMost(pty_->Line(), 1, 50), "") << "nothing is echoed back to the printer";
  EXPECT_TRUE(port->Drain(1000));
}

TEST_P(SerialOpen, ClosingPutsTheTerminalsSettingsBack) {
  // Starting from cooked settings makes the restoring visible: a terminal that was already raw
  // could look the same before, during and after the opening.
  ASSERT_TRUE(pty_->ResetMode());
  const TerminalMode before = Mode();
  ASSERT_TRUE(before.canonical && before.echo) << "a new terminal's cooked settings";
  std::unique_ptr<DeviceFile> port = OpenPort();
  ASSERT_TRUE(port) << GetLastError();
  // Without a difference while the port is open, the equality after Close would prove nothing.
  EXPECT_NE(Mode().snapshot, before.snapshot);
  port->Close();
  EXPECT_EQ(Mode().snapshot, before.snapshot);
  EXPECT_FALSE(Mode().exclusive);
  // Destroying a port that is already closed must not write settings a second time.
  port.reset();
  EXPECT_EQ(Mode().snapshot, before.snapshot);
}

TEST_P(SerialOpen, AnOpenPortIsBusyForEveryOtherOpenerUntilClosed) {
  std::unique_ptr<DeviceFile> port = OpenPort();
  ASSERT_TRUE(port) << GetLastError();
  EXPECT_TRUE(Mode().exclusive);
  // Taken while the port is open, so the comparison after the refused openings covers the settings
  // of the port in use, not those from before it was opened.
  const TerminalMode held = Mode();

  EXPECT_EQ(OpenSerialPort(path_, LineSettings{}), nullptr);
  EXPECT_EQ(GetLastError(), kErrorBusy);
  EXPECT_EQ(OpenDeviceFile(path_), nullptr);
  EXPECT_EQ(GetLastError(), kErrorBusy);
  EXPECT_EQ(Mode().snapshot, held.snapshot) << "a refused opener changes nothing";

  port.reset();
  // The port opened here is a temporary and is closed again at the end of the statement.
  EXPECT_NE(OpenSerialPort(path_, LineSettings{}), nullptr) << GetLastError();
}

TEST_P(SerialOpen, ALineThatGoesAwayFailsReadsAndWritesAsVanished) {
  std::unique_ptr<DeviceFile> port = OpenPort();
  ASSERT_TRUE(port) << GetLastError();
  // Destroys the line side while the port stays open. From here on `pty_` is null, so Mode() must
  // not be called in the rest of this test.
  pty_.reset();  // the adapter is pulled out

  char buffer[16];
  size_t received = 0;
  // The loss has to come back as an error, not as kTimeout, or a caller would go on waiting for a
  // printer that is no longer there.
  EXPECT_EQ(port->Read(buffer, sizeof buffer, 1000, &received), IoResult::kError);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  EXPECT_EQ(SerialFailureOf(GetLastError()), SerialFailure::kVanished);
  size_t written = 0;
  EXPECT_EQ(port->Write("x", 1, 1000, &written), IoResult::kError);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  port.reset();  // closing a vanished port neither hangs nor fails
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SerialOpen,
    ::testing::Values(
        OpenCase{"Default8N1", false, LineSettings{},
                 Line(9600, 8, Parity::kNone, 1, FlowControl::kNone)},
        OpenCase{"Fast8N2RtsCts", false, Line(115200, 8, Parity::kNone, 2, FlowControl::kRtsCts),
                 Line(115200, 8, Parity::kNone, 2, FlowControl::kRtsCts)},
        OpenCase{"Slowest8N1", false, Line(2400, 8, Parity::kNone, 1, FlowControl::kNone),
                 Line(2400, 8, Parity::kNone, 1, FlowControl::kNone)},
        OpenCase{"Fastest8N1DsrDtr", false, Line(230400, 8, Parity::kNone, 1, FlowControl::kDsrDtr),
                 Line(230400, 8, Parity::kNone, 1, FlowControl::kNone)},
        // A terminal's own settings stay: a new pseudo-terminal's 38400 8N1.
        OpenCase{"DeviceFileKeepsSpeed", true, LineSettings{},
                 Line(38400, 8, Parity::kNone, 1, FlowControl::kNone)}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(SerialLine, ASpeedTheDeviceDoesNotTakeIsRefusedAndLeavesTheTerminalAsItWas) {
  const TerminalMode before = Mode();
  // The fault stays in force until it is set back to kNone, so both kinds of opening below meet
  // it.
  InjectSerialFault(SerialFault::kRefuseSpeed);
  std::unique_ptr<DeviceFile> serial =
      OpenSerialPort(path_, Line(57600, 8, Parity::kNone, 1, FlowControl::kNone));
  // Saved at once, since the next opening sets the error anew.
  const uint32_t serial_error = GetLastError();
  std::unique_ptr<DeviceFile> file = OpenDeviceFile(path_);
  const uint32_t file_error = GetLastError();
  // Cleared before the first check, because the last opening of this test must succeed and later
  // tests must not inherit the fault.
  InjectSerialFault(SerialFault::kNone);

  EXPECT_EQ(serial, nullptr);
  EXPECT_EQ(serial_error, kErrorInvalidParameter);
  EXPECT_EQ(SerialFailureOf(serial_error), SerialFailure::kBadSpeed);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(file_error, kErrorInvalidParameter);
  EXPECT_EQ(Mode().snapshot, before.snapshot);
  EXPECT_FALSE(Mode().exclusive);
  EXPECT_NE(OpenSerialPort(path_, LineSettings{}), nullptr) << "nothing stays held";
}

// A pseudo-terminal carries 8-bit characters without parity only, and says
// so in the settings read back, as a device that lacks a framing does.
TEST_F(SerialLine, FramingTheDeviceDoesNotTakeIsRefusedAndLeavesTheTerminalAsItWas) {
  const TerminalMode before = Mode();
  // Both framings are of kinds that ValidLineSettings accepts, so the refusal comes from the
  // settings the device reports back and not from the range check.
  for (const LineSettings& s : {Line(9600, 7, Parity::kEven, 1, FlowControl::kNone),
                                Line(9600, 8, Parity::kOdd, 1, FlowControl::kNone)}) {
    EXPECT_EQ(OpenSerialPort(path_, s), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_EQ(Mode().snapshot, before.snapshot);
  EXPECT_FALSE(Mode().exclusive);
}

TEST_F(SerialLine, SettingsOutsideTheirRangesAreRefusedWithoutTouchingTheTerminal) {
  const TerminalMode before = Mode();
  // `what` only labels a failed check, since the loop would not otherwise tell which entry it was.
  struct Bad {
    const char* what;
    LineSettings settings;
  };
  const Bad cases[] = {
      {"speed 1234", Line(1234, 8, Parity::kNone, 1, FlowControl::kNone)},
      {"speed 300", Line(300, 8, Parity::kNone, 1, FlowControl::kNone)},
      {"6 data bits", Line(9600, 6, Parity::kNone, 1, FlowControl::kNone)},
      {"3 stop bits", Line(9600, 8, Parity::kNone, 3, FlowControl::kNone)},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(OpenSerialPort(path_, c.settings), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter) << c.what;
  }
  EXPECT_EQ(Mode().snapshot, before.snapshot);
}

TEST(SerialPort, WhatIsNotATerminalIsToldApartFromWhatIsMissing) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring regular = dir.Join(L"not-a-port");
  ASSERT_TRUE(WriteFileAtomically(regular, "x"));
  const std::wstring folder = dir.Join(L"folder");
  ASSERT_TRUE(Files().CreateDirectory(folder));

  struct Case {
    std::wstring path;
    uint32_t error;
  };
  const Case cases[] = {
      {regular, kErrorInvalidFunction},
      {folder, kErrorInvalidFunction},
      {dir.Join(L"missing"), kErrorFileNotFound},
      {L"", kErrorFileNotFound},
  };
  // What exists but is no terminal gives kErrorInvalidFunction; what cannot be found gives
  // kErrorFileNotFound. SerialFailureOf turns the first into kNotATerminal.
  for (const Case& c : cases) {
    EXPECT_EQ(OpenSerialPort(c.path, LineSettings{}), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(SerialFailureOf(kErrorInvalidFunction), SerialFailure::kNotATerminal);
}

TEST(SerialPort, BitsPerByteCountStartParityAndStopBits) {
  // The default is 1 start bit + 8 data bits + no parity + 1 stop bit = 10. The next line adds up
  // 1 + 7 + 1 + 2 = 11.
  EXPECT_EQ(BitsPerByte(LineSettings{}), 10u);
  EXPECT_EQ(BitsPerByte(Line(9600, 7, Parity::kEven, 2, FlowControl::kNone)), 11u);
  EXPECT_TRUE(IsSerialSpeed(230400));
  EXPECT_FALSE(IsSerialSpeed(460800));
}

TEST(SerialPort, ValidLineSettingsAcceptsOnlyTheSupportedRanges) {
  struct Case {
    LineSettings settings;
    bool valid;
  };
  const Case cases[] = {
      {LineSettings{}, true},
      {Line(2400, 7, Parity::kEven, 2, FlowControl::kRtsCts), true},
      {Line(230400, 8, Parity::kOdd, 1, FlowControl::kDsrDtr), true},
      {Line(460800, 8, Parity::kNone, 1, FlowControl::kNone), false},
      {Line(0, 8, Parity::kNone, 1, FlowControl::kNone), false},
      {Line(9600, 6, Parity::kNone, 1, FlowControl::kNone), false},
      {Line(9600, 9, Parity::kNone, 1, FlowControl::kNone), false},
      {Line(9600, 8, Parity::kNone, 0, FlowControl::kNone), false},
      {Line(9600, 8, Parity::kNone, 3, FlowControl::kNone), false},
  };
  // Each refused entry breaks a single field, so a wrong answer points at one range. The data and
  // stop bits are cast to int because a uint8_t would be printed as a character.
  for (const Case& c : cases) {
    EXPECT_EQ(ValidLineSettings(c.settings), c.valid)
        << c.settings.baud << " " << int(c.settings.data_bits) << " " << int(c.settings.stop_bits);
  }
}

}  // namespace
}  // namespace kq::platform
