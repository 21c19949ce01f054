// Simulated printers on loopback addresses of their own: the ranges, kqsim
// serve --addresses (one printer on every address) and the fleet's printers
// spread over a range.
#include "sim/loopback_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/kqsim/fleet_command.h"
#include "cli/kqsim/kqsim_app.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/printer_state.h"

namespace kq::sim {
namespace {

// Returns the exit code; `text`, if given, receives standard output followed by standard error, so
// a test can check both with one comparison.
int KqsimCode(std::vector<std::string> args, std::string* text = nullptr) {
  args.insert(args.begin(), "kqsim");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int code = RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
  if (text != nullptr) *text = out.str() + err.str();
  return code;
}

// The text of an identity query's reply (1D 49 fn) from host:port, asked on
// a connection of its own; nullopt when no connection or reply came.
std::optional<std::string> Ask(const std::string& host, uint16_t port, uint8_t fn) {
  // The stream closes when this function returns, which matters because a printer serves one
  // client at a time: a connection left open would block the next query.
  std::unique_ptr<platform::TcpStream> s = platform::TcpConnect(host, port, 1000);
  if (!s) return std::nullopt;
  const uint8_t query[] = {0x1D, 0x49, fn};
  if (s->Send(query, sizeof query, 1000, nullptr) != platform::IoResult::kOk) return std::nullopt;
  std::string reply;
  char buffer[64];
  size_t got = 0;
  // TCP may deliver the reply in pieces, so reading goes on until the closing zero byte. The 1000
  // ms limit applies to each receive, not to the whole reply.
  while (reply.empty() || reply.back() != '\0') {
    if (s->Receive(buffer, sizeof buffer, 1000, &got) != platform::IoResult::kOk) return std::nullopt;
    reply.append(buffer, got);
  }
  // Drops the leading byte and the closing zero: a reply of 8 bytes holding "KQ-v42" gives
  // substr(1, 6).
  return reply.substr(1, reply.size() - 2);
}

// A port free on `host` just now.
uint16_t FreePort(const std::string& host) {
  // Port 0 lets the system choose. The listener closes on return, leaving the port free for the
  // caller to bind; 0 means that listening failed.
  std::unique_ptr<platform::TcpListener> l = platform::TcpListen(host, 0);
  return l ? l->Port() : 0;
}

TEST(LoopbackRange, GivesTheHostAddressesOfARangeWithinLoopback) {
  struct Case {
    const char* range;
    size_t count;
    const char* first;
    const char* last;
  };
  for (const Case& c : {Case{"127.0.1.0/28", 14, "127.0.1.1", "127.0.1.14"},
                        Case{"127.0.1.5", 1, "127.0.1.5", "127.0.1.5"},
                        Case{"127.0.1.9/29", 6, "127.0.1.9", "127.0.1.14"},
                        Case{"127.0.4.0/22", 1022, "127.0.4.1", "127.0.7.254"},
                        Case{"127.0.16.0/20", 4094, "127.0.16.1", "127.0.31.254"}}) {
    SCOPED_TRACE(c.range);
    std::string error;
    const auto a = LoopbackAddresses(c.range, &error);
    ASSERT_TRUE(a.has_value()) << error;
    // Fatal on a mismatch, since front() and back() need a non-empty list.
    ASSERT_EQ(a->size(), c.count);
    EXPECT_EQ(a->front(), c.first);
    EXPECT_EQ(a->back(), c.last);
  }
  struct Bad {
    const char* range;
    const char* says;
  };
  for (const Bad& c : {Bad{"10.0.0.0/28", "outside 127.0.0.0/8"},
                       Bad{"126.255.255.0/23", "outside 127.0.0.0/8"},
                       Bad{"127.0.0.0/7", "outside 127.0.0.0/8"},
                       Bad{"127.0.0.0/19", "at most 4094"}, Bad{"127.0.0.0/40", "0..32"},
                       Bad{"localhost", "not an IPv4"}}) {
    SCOPED_TRACE(c.range);
    std::string error;
    EXPECT_FALSE(LoopbackAddresses(c.range, &error).has_value());
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(LoopbackServe, OnePrinterAnswersOnEveryAddressOfTheRange) {
  platform::TempDir dir;
  const std::string state = platform::WideToUtf8(dir.Join(L"p.json"));
  std::string error;
  ASSERT_TRUE(SaveState(platform::Utf8ToWide(state), SeededState(5), &error)) << error;
  const uint16_t port = FreePort("127.0.44.1");
  ASSERT_NE(port, 0);
  // `code` and `text` are written by the serving thread and may be read only after the Wait below;
  // -1 shows that serve has not returned.
  int code = -1;
  std::string text;
  std::unique_ptr<platform::Thread> serving = platform::Thread::Create([&] {
    // The duration makes serve end by itself, which is what lets the unlimited Wait below finish.
    code = KqsimCode({"serve", "--state", state, "--addresses", "127.0.44.0/30", "--port",
                  std::to_string(port), "--duration-ms", "1500"},
                 &text);
    return 0u;
  });
  ASSERT_NE(serving, nullptr);
  serving->Resume();

  // Both host addresses of the /30 serve the one printer; the broadcast
  // address is not listened on.
  const std::string serial = SeededState(5).serial_number;
  std::optional<std::string> first;
  // The listener comes up at some moment after Resume, so early attempts may fail and are
  // repeated, with 20 ms between them.
  for (int i = 0; i < 100 && !first; ++i) {
    first = Ask("127.0.44.1", port, 0x44);
    if (!first) platform::SystemClock().Sleep(20);
  }
  EXPECT_EQ(first, serial);
  EXPECT_EQ(Ask("127.0.44.2", port, 0x44), serial);
  EXPECT_FALSE(platform::TcpConnect("127.0.44.3", port, 300));

  serving->Wait(platform::kWaitForever);
  EXPECT_EQ(code, 0) << text;
  const std::string p = std::to_string(port);
  // An exact match on both streams joined also proves that nothing was written to standard error.
  EXPECT_EQ(text, "listening on 127.0.44.1:" + p + "\nlistening on 127.0.44.2:" + p + "\n");

  // Not within loopback, or both --listen and --addresses: refused.
  EXPECT_EQ(KqsimCode({"serve", "--state", state, "--addresses", "10.0.0.0/30"}, &text), 2);
  EXPECT_NE(text.find("127.0.0.0/8"), std::string::npos) << text;
  EXPECT_EQ(KqsimCode({"serve", "--state", state, "--addresses", "127.0.44.0/30", "--listen",
                   "127.0.0.1:0"}),
            2);
}

TEST(LoopbackFleet, PrintersStandSpreadOverTheRangeOnOnePort) {
  platform::TempDir dir;
  FleetOptions o;
  o.addresses = "127.0.45.0/28";
  // With port 0 the fleet picks the port, so the test learns it from Port(0) and expects the other
  // printers to share it.
  o.port = 0;
  o.count = 4;
  o.dir = platform::WideToUtf8(dir.path());
  o.seed = 20;
  // Indexes count from zero: the third printer reports the other model.
  o.other_model = {2};
  std::string error;
  int code = 0;
  std::unique_ptr<SimulatedFleet> fleet = SimulatedFleet::Start(o, &error, &code);
  ASSERT_NE(fleet, nullptr) << error;
  // 14 addresses, 4 printers: address indexes 0, 3, 7 and 10.
  const char* addresses[] = {"127.0.45.1", "127.0.45.4", "127.0.45.8", "127.0.45.11"};
  const uint16_t port = fleet->Port(0);
  std::string inventory;
  ASSERT_TRUE(platform::ReadWholeFile(fleet->InventoryPath(), &inventory));
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The indexes fit i * 14 / 4 rounded down, as 3.5 gives 3 and 10.5 gives 10; index 0 is .1, so
    // index 3 is .4.
    EXPECT_EQ(fleet->Address(i), addresses[i]);
    EXPECT_EQ(fleet->Port(i), port);
    // Printer i is seeded with 20 + i, so each serial number shows which printer answered at that
    // address.
    EXPECT_EQ(Ask(addresses[i], port, 0x44), SeededState(20 + i).serial_number);
    EXPECT_EQ(Ask(addresses[i], port, 0x43), i == 2 ? kOtherModel : "KQ-v42");
    // The closing comma ends the port, so a longer number starting with the same digits does not
    // match.
    const std::string row = "printer-" + std::to_string(i) + ",tcp:" + addresses[i] + ":" +
                            std::to_string(port) + ",";
    EXPECT_NE(inventory.find(row), std::string::npos) << inventory;
  }
  // Inside the range, but index 1 was given no printer, so nothing listens there.
  EXPECT_FALSE(platform::TcpConnect("127.0.45.2", port, 300));
  // Ended explicitly, because assigning a new fleet to the pointer would start that one before
  // destroying this one.
  fleet.reset();

  // Without --count, one printer per address.
  o.count = 0;
  o.addresses = "127.0.45.16/30";
  o.dir = platform::WideToUtf8(dir.Join(L"all"));
  o.other_model.clear();
  fleet = SimulatedFleet::Start(o, &error, &code);
  ASSERT_NE(fleet, nullptr) << error;
  EXPECT_EQ(fleet->Size(), 2u);
  fleet.reset();

  const std::string d = platform::WideToUtf8(dir.Join(L"bad"));
  // In turn: three printers for two addresses, --base-port beside --addresses, a range outside
  // loopback, neither --addresses nor --base-port, and --port beside --base-port.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"fleet", "--addresses", "127.0.45.0/30", "--count", "3", "--dir", d},
           {"fleet", "--addresses", "127.0.45.0/30", "--base-port", "9100", "--dir", d},
           {"fleet", "--addresses", "192.168.0.0/30", "--dir", d},
           {"fleet", "--count", "2", "--dir", d},
           {"fleet", "--count", "2", "--base-port", "0", "--port", "9100", "--dir", d},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string text;
    EXPECT_EQ(KqsimCode(args, &text), 2) << text;
  }
  // The options are refused before the fleet's folder is created, so a rejected command leaves
  // nothing on disk.
  EXPECT_FALSE(platform::Files().Exists(dir.Join(L"bad")));
}

}  // namespace
}  // namespace kq::sim
