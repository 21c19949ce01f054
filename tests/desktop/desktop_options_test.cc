/*
 * Tests how the desktop program turns text into settings: command-line words, the fields of the
 * port bar, the network search field and the remembered settings file. Most tests run a table of
 * inputs through one function, and a refused input must both return nothing and leave an error
 * message. The last tests write real files in a temporary folder and check which source decides
 * the start language. The cases are independent of each other, so a row can be added without
 * touching the rest.
 */
#include "desktop/desktop_options.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/temp_dir.h"

namespace kq::desktop {
namespace {

// port and language are compared only when ok is true; in refused rows they are just placeholders.
struct ParseCase {
  std::vector<std::wstring> args;
  std::optional<std::wstring> port;    // expected; nullopt: none
  std::optional<int32_t> language;     // expected; nullopt: none
  bool ok;
};

TEST(DesktopOptions, CommandLine) {
  const ParseCase cases[] = {
      {{}, std::nullopt, std::nullopt, true},
      {{L"--port", L"tcp:10.0.0.5"}, L"tcp:10.0.0.5", std::nullopt, true},
      {{L"--port=tcp:10.0.0.5:9101", L"--lang=0407"}, L"tcp:10.0.0.5:9101", kGerman, true},
      {{L"--lang", L"de"}, std::nullopt, kGerman, true},
      {{L"--lang", L"EN"}, std::nullopt, kEnglish, true},
      {{L"--lang", L"0411"}, std::nullopt, std::nullopt, false},  // no texts for it
      {{L"--port"}, std::nullopt, std::nullopt, false},           // value missing
      {{L"--port", L"lpt:1"}, std::nullopt, std::nullopt, false}, // no such scheme
      {{L"--colour"}, std::nullopt, std::nullopt, false},
      {{L"printer"}, std::nullopt, std::nullopt, false},
  };
  for (const ParseCase& c : cases) {
    // Names the failing row by its first argument. The character-by-character narrowing is enough
    // because the table holds ASCII only.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : std::string(c.args[0].begin(), c.args[0].end()));
    std::string error;
    const std::optional<Options> o = ParseOptions(c.args, &error);
    // Has to be an ASSERT: a wrongly refused row would otherwise go on to dereference an empty
    // optional.
    ASSERT_EQ(o.has_value(), c.ok) << error;
    if (!o) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->language, c.language);
  }
}

TEST(DesktopOptions, HelpInTheUsualSpellings) {
  for (const wchar_t* word : {L"--help", L"-h", L"/?", L"-?"}) {
    std::string error;
    const std::optional<Options> o = ParseOptions({word}, &error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->help);
  }
}

// The empty name doubles as the mark for refusal, since a valid port name is never empty.
struct PortCase {
  PortFields fields;
  std::wstring name;  // empty: refused
};

// Leaves kind at its default, so these rows also check that a fresh PortFields means a TCP port.
PortFields Tcp(std::wstring host, std::wstring port) {
  PortFields f;
  f.host = std::move(host);
  f.tcp_port = std::move(port);
  return f;
}

PortFields Com(std::wstring com, std::wstring baud) {
  PortFields f;
  f.kind = PortKind::kCom;
  f.com = std::move(com);
  f.baud = std::move(baud);
  return f;
}

TEST(DesktopOptions, PortBarMakesPortNames) {
  PortFields found;
  found.kind = PortKind::kFound;
  found.found = L"tcp:192.168.1.40:9100";
  PortFields nothing_found;
  nothing_found.kind = PortKind::kFound;
  // The TCP rows probe the edges of the port number: 0 and 65536 lie just outside the valid range
  // 1 to 65535, "91a" has trailing text, and the long row has the value 9100 but too many digits.
  const PortCase cases[] = {
      {Tcp(L"printer-3", L"9100"), L"tcp:printer-3:9100"},
      {Tcp(L"  10.0.0.7 ", L" 9101"), L"tcp:10.0.0.7:9101"},  // spaces around are dropped
      {Tcp(L"fe80::1", L"9100"), L"tcp:[fe80::1]:9100"},     // an IPv6 address in brackets
      {Tcp(L"", L"9100"), L""},
      {Tcp(L"p", L"0"), L""},
      {Tcp(L"p", L"65536"), L""},
      {Tcp(L"p", L"91a"), L""},
      {Tcp(L"p", L"0000000009100"), L""},
      {Com(L"COM3", L"19200"), L"serial:COM3?baud=19200"},
      {Com(L"COM3", L"12345"), L""},  // not a speed a serial port takes
      {Com(L"", L"9600"), L""},
      {found, L"tcp:192.168.1.40:9100"},
      {nothing_found, L""},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    std::string error;
    const std::optional<std::wstring> name = PortNameOf(c.fields, &error);
    if (c.name.empty()) {
      EXPECT_FALSE(name);
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(name) << error;
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(DesktopOptions, FieldsShowWhatTheyMake) {
  // A round trip: splitting a name into fields and joining them again must give the same text,
  // including the brackets of an IPv6 address and the baud rate.
  for (const wchar_t* port : {L"tcp:10.0.0.7:9101", L"tcp:[::1]:9100", L"serial:COM4?baud=115200"}) {
    const std::optional<PortFields> f = FieldsOf(port);
    ASSERT_TRUE(f);
    std::string error;
    // value_or turns a refusal into an ordinary mismatch instead of an access to an empty
    // optional.
    EXPECT_EQ(PortNameOf(*f, &error).value_or(L""), port);
  }
  // A name without a port number shows the default, 9100.
  EXPECT_EQ(FieldsOf(L"tcp:printer")->tcp_port, L"9100");
  EXPECT_FALSE(FieldsOf(L"sim:a.json"));  // the port bar cannot show it
  EXPECT_FALSE(FieldsOf(L"nonsense"));
}

TEST(DesktopOptions, NetworkSearchField) {
  struct Case {
    std::wstring text;
    std::vector<std::string> targets;  // empty: refused
    uint16_t port;
  };
  // Targets are separated by spaces or commas and come back without their port, which applies to
  // the whole search. That is why equal ports are accepted and different ones refused, and why
  // 9100 is expected where none is given.
  const Case cases[] = {
      {L"192.168.1.0/24", {"192.168.1.0/24"}, 9100},
      {L" 10.0.0.5:9101  10.0.0.0/30:9101 ", {"10.0.0.5", "10.0.0.0/30"}, 9101},
      {L"printer-7, 10.0.0.9", {"printer-7", "10.0.0.9"}, 9100},
      {L"::1", {"::1"}, 9100},                  // an IPv6 address keeps its colons
      {L"10.0.0.5:9101 10.0.0.6:9102", {}, 0},  // two ports in one search
      {L"10.0.0.5:0", {}, 0},
      {L"10.0.0.5:port", {}, 0},
      {L"   ", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    std::string error;
    const std::optional<ScanRequest> r = ParseScanField(c.text, &error);
    if (c.targets.empty()) {
      EXPECT_FALSE(r);
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->targets, c.targets);
    EXPECT_EQ(r->port, c.port);
  }
}

TEST(DesktopOptions, RememberedBetweenStarts) {
  platform::TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // The folder "kqstgsav" does not exist yet: saving makes it.
  const std::wstring file = platform::JoinPath(tmp.Join(L"kqstgsav"), L"desktop.ini");
  // A missing file is no error: loading it gives empty settings, as on a first start.
  EXPECT_FALSE(LoadRemembered(file).language);
  ASSERT_TRUE(SaveRemembered(file, Remembered{L"tcp:10.0.0.9:9100", kGerman}));
  const Remembered r = LoadRemembered(file);
  EXPECT_EQ(r.port, L"tcp:10.0.0.9:9100");
  EXPECT_EQ(r.language, kGerman);

  // A hand-edited file with values the program cannot use starts clean.
  ASSERT_TRUE(platform::WriteFileAtomically(
      file, std::string("[Desktop]\r\nPort=lpt:1\r\nLanguage=klingon\r\n")));
  // Each unusable value is dropped, so neither the unknown scheme nor the unknown language reaches
  // the program.
  const Remembered bad = LoadRemembered(file);
  EXPECT_TRUE(bad.port.empty());
  EXPECT_FALSE(bad.language);
}

TEST(DesktopOptions, StartLanguage) {
  Options none;
  Options german;
  german.language = kGerman;
  const Remembered nothing;
  const Remembered english{L"", kEnglish};
  // The pointers refer to the locals above, which outlive the table.
  struct Case {
    const Options* options;
    const Remembered* remembered;
    uint16_t ui;
    int32_t expected;
  };
  // The low ten bits of a Windows language identifier give the language and the rest the region:
  // 0x0807 and 0x0C07 both reduce to 0x07, German, while 0x040C reduces to 0x0C, French.
  const Case cases[] = {
      {&german, &english, 0x0409, kGerman},    // the command line first
      {&none, &english, 0x0407, kEnglish},     // then what was remembered
      {&none, &nothing, 0x0807, kGerman},      // then the user's language: German of Switzerland
      {&none, &nothing, 0x0C07, kGerman},      // of Austria
      {&none, &nothing, 0x040C, kEnglish},     // French: no texts, English
  };
  for (const Case& c : cases) {
    // Prints the identifier in hex on failure, to match the table.
    EXPECT_EQ(StartLanguage(*c.options, *c.remembered, c.ui), c.expected) << std::hex << c.ui;
  }
}

}  // namespace
}  // namespace kq::desktop
