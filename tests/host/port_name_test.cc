#include "host/port_name.h"

#include <gtest/gtest.h>

namespace kq::host {
namespace {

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
  ASSERT_TRUE(name.has_value()) << error;
  EXPECT_EQ(name->scheme, c.scheme);
  EXPECT_EQ(name->host, c.host);
  EXPECT_EQ(name->port, c.port);
  EXPECT_EQ(name->path, c.path);
  // The canonical text reads back as the same name.
  EXPECT_EQ(ParsePortName(FormatPortName(*name), nullptr), name);
}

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
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // A null error pointer is allowed.
  EXPECT_FALSE(ParsePortName(GetParam(), nullptr).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    All, BadPortNames,
    ::testing::Values(L"", L"tcp:", L"tcp::9100", L"tcp:host:", L"tcp:host:0", L"tcp:host:65536",
                      L"tcp:host:123456", L"tcp:host:91x0", L"tcp:host:-1", L"tcp:::1",
                      L"tcp:::1:9100", L"tcp:[::1", L"tcp:[]:9100", L"tcp:[::1]9100",
                      L"tcp:[nothex::1]", L"tcp:[192.0.2.1]", L"tcp:[fe80::1%]",
                      L"tcp:ho st", L"tcp:host/x", L"tcp:h\u00f6st", L"file:", L"sim:",
                      L"file:/dev/\nlp0", L"usb:/dev/usb/lp0", L"COM1", L"192.0.2.7",
                      L"tcp192.0.2.7", L" tcp:192.0.2.7"));

TEST(PortNameTest, UnknownSchemeNamesTheForms) {
  std::string error;
  ASSERT_FALSE(ParsePortName(L"usb:/dev/usb/lp0", &error).has_value());
  EXPECT_NE(error.find("tcp:HOST[:PORT]"), std::string::npos) << error;
  // The caller names the whole text; the reason names only its kind.
  EXPECT_NE(error.find("\"usb:\""), std::string::npos) << error;
  EXPECT_EQ(error.find("/dev/usb/lp0"), std::string::npos) << error;
  ASSERT_FALSE(ParsePortName(L"printer-7", &error).has_value());
  EXPECT_EQ(error.find("printer-7"), std::string::npos) << error;
}

}  // namespace
}  // namespace kq::host
