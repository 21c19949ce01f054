/*
 * Checks the text form of port names from both sides: ParsePortName must turn a text into scheme,
 * host, port, path and line settings, or return no value and a one-line reason, and FormatPortName
 * must write a canonical text that parses back to an equal name. The cases are tables of rows that
 * run through parameterised tests or plain loops. Rows share no state, so one can be added or
 * removed without touching the others.
 */
#include "host/port_name.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kq::host {
namespace {

// One accepted text with the fields it must yield. Rows for file and sim expect an empty host and
// port 0, rows for tcp an empty path, so a field that does not belong to the scheme is checked
// too.
struct GoodName {
  const wchar_t* text;
  PortScheme scheme;
  const char* host;
  uint16_t port;
  const wchar_t* path;
};

class GoodPortNames : public ::testing::TestWithParam<GoodName> {};

TEST_P(GoodPortNames, Parse) {
  const GoodName& c = GetParam();
  std::string error;
  const std::optional<PortName> name = ParsePortName(c.text, &error);
  // ASSERT stops the test here, because the lines below dereference the optional. The parser's own
  // reason is printed when a row fails.
  ASSERT_TRUE(name.has_value()) << error;
  EXPECT_EQ(name->scheme, c.scheme);
  EXPECT_EQ(name->host, c.host);
  EXPECT_EQ(name->port, c.port);
  EXPECT_EQ(name->path, c.path);
  // The canonical text reads back as the same name.
  EXPECT_EQ(ParsePortName(FormatPortName(*name), nullptr), name);
}

// Without a port, tcp falls back to 9100. The scheme is matched in either case, and square
// brackets are taken off an IPv6 host: "tcp:[::1]:9200" gives host "::1" and port 9200. For file,
// the first colon ends the scheme, so a later colon or space stays in the path. Ports 1 and 65535
// are the accepted ends of the range.
INSTANTIATE_TEST_SUITE_P(
    All, GoodPortNames,
    ::testing::Values(
        GoodName{L"tcp:192.0.2.7", PortScheme::kTcp, "192.0.2.7", 9100, L""},
        GoodName{L"tcp:192.0.2.7:9101", PortScheme::kTcp, "192.0.2.7", 9101, L""},
        GoodName{L"tcp:printer-3.local:1", PortScheme::kTcp, "printer-3.local", 1, L""},
        GoodName{L"tcp:localhost:65535", PortScheme::kTcp, "localhost", 65535, L""},
        GoodName{L"TCP:127.0.0.1", PortScheme::kTcp, "127.0.0.1", 9100, L""},
        GoodName{L"tcp:[::1]", PortScheme::kTcp, "::1", 9100, L""},
        GoodName{L"tcp:[::1]:9200", PortScheme::kTcp, "::1", 9200, L""},
        GoodName{L"tcp:[fe80::1%eth0]:9100", PortScheme::kTcp, "fe80::1%eth0", 9100, L""},
        GoodName{L"tcp:[::ffff:192.0.2.1]", PortScheme::kTcp, "::ffff:192.0.2.1", 9100, L""},
        GoodName{L"file:/dev/usb/lp0", PortScheme::kFile, "", 0, L"/dev/usb/lp0"},
        GoodName{L"file:relative name:with colon", PortScheme::kFile, "", 0,
                 L"relative name:with colon"},
        GoodName{L"sim:/tmp/state.json", PortScheme::kSim, "", 0, L"/tmp/state.json"},
        GoodName{L"Sim:caf\u00e9.json", PortScheme::kSim, "", 0, L"caf\u00e9.json"}));

class BadPortNames : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(BadPortNames, FailWithOneLineReason) {
  std::string error;
  EXPECT_FALSE(ParsePortName(GetParam(), &error).has_value());
  // An empty reason would leave the user with a bare refusal, so a failure must also fill the
  // text.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // A null error pointer is allowed.
  EXPECT_FALSE(ParsePortName(GetParam(), nullptr).has_value());
}

// Ports 0 and 65536 lie just outside the range. An IPv6 address without brackets is refused
// because its end is unclear: "tcp:::1:9100" could be ::1 with port 9100 or one longer address. A
// leading space is not skipped, and a scheme without its colon is not recognised.
INSTANTIATE_TEST_SUITE_P(
    All, BadPortNames,
    ::testing::Values(L"", L"tcp:", L"tcp::9100", L"tcp:host:", L"tcp:host:0", L"tcp:host:65536",
                      L"tcp:host:123456", L"tcp:host:91x0", L"tcp:host:-1", L"tcp:::1",
                      L"tcp:::1:9100", L"tcp:[::1", L"tcp:[]:9100", L"tcp:[::1]9100",
                      L"tcp:[nothex::1]", L"tcp:[192.0.2.1]", L"tcp:[fe80::1%]",
                      L"tcp:ho st", L"tcp:host/x", L"tcp:h\u00f6st", L"file:", L"sim:",
                      L"file:/dev/\nlp0", L"usb:/dev/usb/lp0", L"COM1", L"192.0.2.7",
                      L"tcp192.0.2.7", L" tcp:192.0.2.7"));

using platform::FlowControl;
using platform::LineSettings;
using platform::Parity;

// The arguments stand in the order of the canonical options: baud, bits, parity, stop, flow.
LineSettings Line(uint32_t baud, uint8_t bits, Parity parity, uint8_t stop, FlowControl flow) {
  LineSettings s;
  s.baud = baud;
  s.data_bits = bits;
  s.parity = parity;
  s.stop_bits = stop;
  s.flow = flow;
  return s;
}

// The text as typed, what it must parse to, and the text that FormatPortName must write for it.
struct SerialName {
  const wchar_t* text;
  const wchar_t* path;
  LineSettings line;
  const wchar_t* canonical;
};

class SerialPortNames : public ::testing::TestWithParam<SerialName> {};

TEST_P(SerialPortNames, ParseIntoPathAndLineAndFormatCanonically) {
  const SerialName& c = GetParam();
  std::string error;
  const std::optional<PortName> name = ParsePortName(c.text, &error);
  ASSERT_TRUE(name.has_value()) << error;
  EXPECT_EQ(name->scheme, PortScheme::kSerial);
  EXPECT_EQ(name->path, c.path);
  EXPECT_EQ(name->line, c.line);
  // Comparing the text as well as the reparsed name shows that leaving out default options loses
  // nothing.
  EXPECT_EQ(FormatPortName(*name), c.canonical);
  EXPECT_EQ(ParsePortName(FormatPortName(*name), nullptr), name);
}

// The defaults are 9600 baud, 8 bits, no parity, 1 stop bit and no flow control. The canonical
// text states the baud rate even when it is the default, and another option only when it differs
// from its default. Options may come in another order but are written in a fixed one, and the last
// row's explicit defaults disappear.
INSTANTIATE_TEST_SUITE_P(
    All, SerialPortNames,
    ::testing::Values(
        SerialName{L"serial:/dev/ttyUSB0", L"/dev/ttyUSB0", LineSettings{},
                   L"serial:/dev/ttyUSB0?baud=9600"},
        SerialName{L"SERIAL:/dev/ttyS0?baud=115200", L"/dev/ttyS0",
                   Line(115200, 8, Parity::kNone, 1, FlowControl::kNone),
                   L"serial:/dev/ttyS0?baud=115200"},
        SerialName{L"serial:/dev/ttyACM0?flow=rtscts&stop=2&parity=even&bits=7&baud=2400",
                   L"/dev/ttyACM0", Line(2400, 7, Parity::kEven, 2, FlowControl::kRtsCts),
                   L"serial:/dev/ttyACM0?baud=2400&bits=7&parity=even&stop=2&flow=rtscts"},
        SerialName{L"serial:COM3?parity=odd&flow=dsrdtr", L"COM3",
                   Line(9600, 8, Parity::kOdd, 1, FlowControl::kDsrDtr),
                   L"serial:COM3?baud=9600&parity=odd&flow=dsrdtr"},
        SerialName{L"serial:\\\\.\\COM12?baud=230400&bits=8&parity=none&stop=1&flow=none",
                   L"\\\\.\\COM12", Line(230400, 8, Parity::kNone, 1, FlowControl::kNone),
                   L"serial:\\\\.\\COM12?baud=230400"}));

// A bad serial name is refused with a reason that names what is wrong.
TEST(PortNameTest, BadSerialNamesSayWhichOptionIsWrong) {
  struct Bad {
    const wchar_t* text;
    const char* reason_part;
  };
  // A number must match as a whole, so "9600x" fails, and so does a well-formed rate outside the
  // supported list, such as 460800. A doubled "&" leaves an empty piece, which counts as an option
  // without KEY=VALUE.
  const Bad cases[] = {
      {L"serial:", "needs a path"},
      {L"serial:?baud=9600", "needs a path"},
      {L"serial:/dev/ttyS0?", "no serial options"},
      {L"serial:/dev/ttyS0?baud=1234", "baud wants one of 2400"},
      {L"serial:/dev/ttyS0?baud=9600x", "baud wants"},
      {L"serial:/dev/ttyS0?baud=", "baud wants"},
      {L"serial:/dev/ttyS0?baud=460800", "baud wants"},
      {L"serial:/dev/ttyS0?bits=6", "bits wants 7 or 8"},
      {L"serial:/dev/ttyS0?parity=mark", "parity wants none, even or odd"},
      {L"serial:/dev/ttyS0?stop=1.5", "stop wants 1 or 2"},
      {L"serial:/dev/ttyS0?flow=xonxoff", "flow wants none, rtscts or dsrdtr"},
      {L"serial:/dev/ttyS0?speed=9600", "unknown serial option \"speed\""},
      {L"serial:/dev/ttyS0?baud", "is not KEY=VALUE"},
      {L"serial:/dev/ttyS0?baud=9600&&bits=8", "is not KEY=VALUE"},
      {L"serial:/dev/ttyS0?baud=9600&baud=19200", "baud is given twice"},
      {L"serial:/dev/tty\nS0", "control character"},
  };
  for (const Bad& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePortName(c.text, &error).has_value()) << platform::WideToUtf8(c.text);
    // Only a fragment is compared, so the wording around it can change without breaking the row.
    EXPECT_NE(error.find(c.reason_part), std::string::npos)
        << platform::WideToUtf8(c.text) << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(PortNameTest, UnknownSchemeNamesTheForms) {
  std::string error;
  ASSERT_FALSE(ParsePortName(L"usb:/dev/usb/lp0", &error).has_value());
  EXPECT_NE(error.find("tcp:HOST[:PORT]"), std::string::npos) << error;
  EXPECT_NE(error.find("serial:PATH"), std::string::npos) << error;
  // The caller names the whole text; the reason names only its kind.
  EXPECT_NE(error.find("\"usb:\""), std::string::npos) << error;
  EXPECT_EQ(error.find("/dev/usb/lp0"), std::string::npos) << error;
  // With no colon there is no scheme to quote, and the text must still stay out of the reason.
  ASSERT_FALSE(ParsePortName(L"printer-7", &error).has_value());
  EXPECT_EQ(error.find("printer-7"), std::string::npos) << error;
}

}  // namespace
}  // namespace kq::host
