// kqstgsav discover against simulated printers standing on loopback
// addresses of their own (kqsim fleet --addresses, in-process), and on
// stand-in local devices.
#include "cli/kqstgsav/discover_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/kqsim/fleet_command.h"
#include "cli/kqstgsav/inventory.h"
#include "e2e_support.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer_state.h"

namespace kq::cli {
namespace {

using e2e::Kqstgsav;
using e2e::RunResult;

std::string Utf8(const std::wstring& w) { return platform::WideToUtf8(w); }

std::string ReadText(const std::wstring& path) {
  std::string text;
  platform::ReadWholeFile(path, &text);
  return text;
}

// The keys of every discover result object, success or not.
const std::vector<std::string> kKeys = {"exit_code", "message",    "cause",     "printers",
                                        "probed",    "unanswered", "inventory", "elapsed_ms"};

void ExpectEveryKey(const nlohmann::json& j) {
  for (const std::string& key : kKeys) EXPECT_TRUE(j.contains(key)) << key << " in " << j.dump();
}

// Five printers spread over 127.0.42.0/28 (14 addresses) on one free port:
// printer i on address index floor(i * 14 / 5), so .1 .3 .6 .9 .12. Printer
// 1 has printer 0's serial number and printer 2 the same in lower case
// (names must still differ, also as file names); printer 3 is of another
// model; printer 4 accepts connections and never answers. The other nine
// addresses refuse.
class DiscoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string serial = sim::SeededState(0).serial_number;
    WriteState(1, serial);
    std::string lower = serial;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteState(2, lower);

    sim::FleetOptions o;
    o.addresses = kRange;
    o.port = 0;
    o.count = 5;
    o.dir = Utf8(dir_.path());
    o.restart_ms = 100;
    o.other_model = {3};
    o.silent = {4};
    std::string error;
    int code = 0;
    fleet_ = sim::SimulatedFleet::Start(o, &error, &code);
    ASSERT_NE(fleet_, nullptr) << error;
    port_ = std::to_string(fleet_->Port(0));
  }

  void WriteState(int i, const std::string& serial) {
    sim::PrinterState s = sim::SeededState(static_cast<uint64_t>(i));
    s.serial_number = serial;
    std::string error;
    ASSERT_TRUE(platform::Files().CreateDirectory(dir_.path()));
    ASSERT_TRUE(sim::SaveState(
        platform::JoinPath(dir_.path(), L"printer-" + std::to_wstring(i) + L".json"), s, &error))
        << error;
  }

  std::string At(int last) const {
    return "tcp:127.0.42." + std::to_string(last) + ":" + port_;
  }
  std::string Path(const wchar_t* name) const { return Utf8(platform::JoinPath(dir_.path(), name)); }

  static constexpr const char* kRange = "127.0.42.0/28";
  platform::TempDir dir_;
  std::unique_ptr<sim::SimulatedFleet> fleet_;
  std::string port_;
};

TEST_F(DiscoverTest, FindsEachPrinterOnceWithItsIdentityAndWritesTheInventory) {
  const std::string inventory = Path(L"found.csv");
  const RunResult r = Kqstgsav({"discover", kRange, "--port", port_, "--timeout-ms", "300",
                                "--json", "-o", inventory});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  ExpectEveryKey(r.json);
  EXPECT_EQ(r.json["exit_code"], 0);
  EXPECT_TRUE(r.json["cause"].is_null());
  EXPECT_EQ(r.json["probed"], 14);
  EXPECT_EQ(r.json["inventory"], inventory);

  const nlohmann::json& printers = r.json["printers"];
  ASSERT_EQ(printers.size(), 4u) << printers.dump(2);
  const std::string serial = sim::SeededState(0).serial_number;
  struct Expected {
    int last;
    const char* model;
    bool supported;
  };
  const Expected expected[] = {{1, "KQ-v42", true}, {3, "KQ-v42", true}, {6, "KQ-v42", true},
                               {9, sim::kOtherModel, false}};
  std::set<std::string> lower_names;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& p = printers[i];
    for (const char* key : {"name", "port", "address", "model", "firmware", "serial", "supported"}) {
      EXPECT_TRUE(p.contains(key)) << key;
    }
    EXPECT_EQ(p["port"], At(expected[i].last));
    EXPECT_EQ(p["address"], "127.0.42." + std::to_string(expected[i].last));
    EXPECT_EQ(p["model"], expected[i].model);
    EXPECT_EQ(p["supported"], expected[i].supported);
    EXPECT_EQ(p["firmware"], fleet_->printer(i).State().firmware_version);
    EXPECT_EQ(p["serial"], fleet_->printer(i).State().serial_number);
    std::string lower = p["name"].get<std::string>();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower_names.insert(lower).second) << "name twice: " << p["name"];
  }
  // Names from the serial numbers, made unique in order.
  EXPECT_EQ(printers[0]["name"], serial);
  EXPECT_EQ(printers[1]["name"], serial + "-2");
  EXPECT_EQ(printers[3]["name"], fleet_->printer(3).State().serial_number);
  // The silent printer took the connection and is reported apart.
  EXPECT_EQ(r.json["unanswered"], nlohmann::json::array({At(12)}));

  // The inventory holds the three KQ-v42 printers, as fleet reads it.
  const Inventory read = ReadInventory(inventory);
  ASSERT_EQ(read.status, InventoryStatus::kOk) << read.error;
  ASSERT_EQ(read.entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.entries[i].name, printers[i]["name"]);
    EXPECT_EQ(read.entries[i].port, printers[i]["port"]);
  }
}

// stdout is plain CSV, the header row first and no comment lines, so that
// a CSV reader (a spreadsheet, Ansible's read_csv) and fleet take it as it
// is; the printer of another model is named on stderr only.
TEST_F(DiscoverTest, PrintsAPlainCsvInventoryAndNamesOtherModelsOnStandardError) {
  const RunResult r =
      Kqstgsav({"discover", "--port", port_, "--timeout-ms", "300", kRange, "127.0.42.9"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "name,port,model,firmware,serial");
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const sim::PrinterState state = fleet_->printer(i - 1).State();
    EXPECT_TRUE(lines[i].ends_with("," + At(std::vector<int>{1, 3, 6}[i - 1]) + ",KQ-v42," +
                                   state.firmware_version + "," + state.serial_number));
  }
  EXPECT_EQ(r.out.find('#'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(sim::kOtherModel), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kqstgsav: discover: " + At(9) + ": another model (" +
                       std::string(sim::kOtherModel)),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("4 printers found on 14 addresses (1 of another model)"), std::string::npos)
      << r.err;

  // fleet reads it, passing over the columns it does not use.
  const Inventory read = ParseInventory(r.out, "stdout");
  ASSERT_EQ(read.status, InventoryStatus::kOk) << read.error << "\n" << r.out;
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[2].port, At(6));
}

TEST_F(DiscoverTest, AnInventoryIsReplacedOnlyWhenAPrinterWasFound) {
  const std::wstring inventory = platform::JoinPath(dir_.path(), L"shop.csv");
  const std::string before = "name,port\nold,tcp:10.0.0.1\n";
  ASSERT_TRUE(platform::WriteFileAtomically(inventory, before));

  // Nothing on these addresses: the old inventory stays.
  RunResult r = Kqstgsav({"discover", "127.0.43.0/30", "--port", port_, "--timeout-ms", "200",
                          "--json", "-o", Utf8(inventory)});
  EXPECT_EQ(r.code, kExitUnreachable) << r.err;
  ExpectEveryKey(r.json);
  EXPECT_EQ(r.json["printers"], nlohmann::json::array());
  EXPECT_TRUE(r.json["inventory"].is_null());
  EXPECT_NE(r.json["message"].get<std::string>().find("not written"), std::string::npos);
  EXPECT_EQ(ReadText(inventory), before);
  // Without -o the same exit code, and an inventory of the header alone.
  r = Kqstgsav({"discover", "127.0.43.0/30", "--port", port_, "--timeout-ms", "200"});
  EXPECT_EQ(r.code, kExitUnreachable) << r.err;
  EXPECT_EQ(r.out, "name,port,model,firmware,serial\n");

  // Only a printer of another model: not written either.
  r = Kqstgsav({"discover", "127.0.42.9", "--port", port_, "-o", Utf8(inventory)});
  EXPECT_EQ(r.code, kExitUnreachable) << r.err;
  EXPECT_EQ(ReadText(inventory), before);

  // Found: replaced; only the summary is printed.
  r = Kqstgsav({"discover", "127.0.42.1", "--port", port_, "-o", Utf8(inventory)});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("1 printer found on 1 address; '" + Utf8(inventory) +
                       "' written with 1 printer"),
            std::string::npos)
      << r.err;
  const Inventory read = ReadInventory(Utf8(inventory));
  ASSERT_EQ(read.status, InventoryStatus::kOk) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].port, At(1));
}

// An inventory that could not be written is found out before any address
// is asked (no scan: printers is null), in the system's words.
TEST_F(DiscoverTest, TheOutputIsCheckedBeforeTheScan) {
  const std::wstring nowhere = platform::JoinPath(dir_.path(), L"no-such-folder");
  const std::string missing = Utf8(platform::JoinPath(nowhere, L"shop.csv"));
  struct Case {
    std::string output;
    std::string message;
  };
  const std::vector<Case> cases = {
      {missing, "cannot write the inventory '" + missing + "': the folder '" + Utf8(nowhere) +
                    "': " + platform::ErrorText(platform::kErrorPathNotFound)},
      {Utf8(dir_.path()), "cannot write the inventory '" + Utf8(dir_.path()) + "': Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r =
        Kqstgsav({"discover", "127.0.42.1", "--port", port_, "--json", "-o", c.output});
    EXPECT_EQ(r.code, kExitFileError) << r.err;
    EXPECT_EQ(r.json["cause"], "file");
    EXPECT_EQ(r.json["message"], c.message);
    EXPECT_TRUE(r.json["printers"].is_null()) << "no scan ran";
  }
  EXPECT_FALSE(platform::Files().Exists(nowhere));
}

TEST(Discover, BadCommandLinesAreRefusedBeforeAnyProbe) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* cause;  // null: no JSON object (the parser refused it)
    const char* says;
  };
  const Case cases[] = {
      {{"discover", "--json"}, kExitUsage, "usage", "TARGET"},
      {{"discover", "10.0.0.0/8", "--json"}, kExitUsage, "usage", "up to /16"},
      {{"discover", "10.0.0.0/33", "--json"}, kExitUsage, "usage", "0..32"},
      {{"discover", "printer one", "--json"}, kExitUsage, "usage", "not an address"},
      {{"discover", "10.0.0.1", "--jobs", "0"}, kExitUsage, nullptr, "jobs"},
      {{"discover", "10.0.0.1", "--jobs", "5000"}, kExitUsage, nullptr, "jobs"},
      {{"discover", "10.0.0.1", "--timeout-ms", "0"}, kExitUsage, nullptr, "timeout"},
      {{"discover", "10.0.0.1", "--port", "70000"}, kExitUsage, nullptr, "port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = Kqstgsav(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.cause == nullptr) continue;
    ExpectEveryKey(r.json);
    EXPECT_EQ(r.json["cause"], c.cause);
    EXPECT_TRUE(r.json["printers"].is_null());
    EXPECT_NE(r.json["message"].get<std::string>().find(c.says), std::string::npos);
  }
}

// Local devices under a stand-in folder: lp0 is a printer (a regular file
// holding its reply to the model query after room for the query), lp1 is a
// pipe where nothing answers, ttyUSB0 does not open.
TEST(Discover, LocalDevicesThatAnswerAreListedByTheirPortNames) {
  platform::TempDir dir;
  const std::wstring usb = platform::JoinPath(dir.path(), L"usb");
  ASSERT_TRUE(platform::Files().CreateDirectory(usb));
  const std::wstring lp0 = platform::JoinPath(usb, L"lp0");
  std::string reply(3, '\0');
  reply += "\x5FKQ-v42";
  reply += '\0';
  ASSERT_TRUE(platform::WriteFileAtomically(lp0, reply));
#ifdef _WIN32
  // Pipes have a name space of their own there: an empty file answers
  // nothing just as well.
  ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(usb, L"lp1"), ""));
#else
  std::unique_ptr<platform::DeviceFile> lp1 =
      platform::CreatePipeDevice(platform::JoinPath(usb, L"lp1"));
  ASSERT_NE(lp1, nullptr);
#endif
  const std::wstring tty = platform::JoinPath(dir.path(), L"ttyUSB0");
  ASSERT_TRUE(platform::WriteFileAtomically(tty, ""));
  ASSERT_TRUE(platform::Files().SetReadOnly(tty, true));

  const RunResult r = Kqstgsav({"discover", "--local", "--device-root", Utf8(dir.path()),
                                "--timeout-ms", "100", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  ExpectEveryKey(r.json);
  EXPECT_EQ(r.json["probed"], 2);
  ASSERT_EQ(r.json["printers"].size(), 1u) << r.json.dump(2);
  const nlohmann::json& p = r.json["printers"][0];
  EXPECT_EQ(p["port"], "file:" + Utf8(lp0));
  EXPECT_TRUE(p["address"].is_null());
  EXPECT_EQ(p["model"], "KQ-v42");
  EXPECT_TRUE(p["serial"].is_null());
  EXPECT_EQ(p["name"], "lp0");  // no serial number: the device's name
  EXPECT_EQ(r.json["unanswered"],
            nlohmann::json::array({"file:" + Utf8(platform::JoinPath(usb, L"lp1"))}));
  platform::Files().SetReadOnly(tty, false);
}

// A printer on a serial line (a pseudo-terminal that checks the speed, linked
// as ttyUSB0 in a stand-in folder): found at the speed it answers at, and
// named with it, when --baud names that speed or says auto; not found at
// another speed.
TEST(Discover, SerialDevicesAreAskedAtTheGivenSpeedOrAtEachInTurn) {
  sim::PtyServerOptions line;
  line.check_baud = 19200;
  std::unique_ptr<e2e::TestPrinter> printer =
      e2e::ServeOverPty(sim::SeededState(4), e2e::kRestartMs, line);
  if (printer == nullptr) GTEST_SKIP() << "no pseudo-terminals on this system";
  const std::string terminal =
      printer->PortName().substr(7, printer->PortName().find('?') - 7);  // "serial:" ... "?"
  platform::TempDir dir;
  const std::wstring tty = platform::JoinPath(dir.path(), L"ttyUSB0");
  std::error_code error;
  std::filesystem::create_symlink(terminal, Utf8(tty), error);
  ASSERT_FALSE(error) << error.message();
  const std::string root = Utf8(dir.path());

  struct Case {
    const char* baud;
    const char* found_port;  // null: not found
  };
  const Case cases[] = {{"auto", "?baud=19200"}, {"19200", "?baud=19200"}, {"9600", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    const RunResult r = Kqstgsav({"discover", "--local", "--device-root", root, "--baud", c.baud,
                                  "--timeout-ms", "150", "--json"});
    ASSERT_EQ(r.code, c.found_port != nullptr ? kExitOk : kExitUnreachable) << r.err;
    ExpectEveryKey(r.json);
    EXPECT_EQ(r.json["probed"], 1);
    if (c.found_port == nullptr) {
      EXPECT_EQ(r.json["printers"].size(), 0u) << r.json.dump(2);
      EXPECT_EQ(r.json["unanswered"], nlohmann::json::array({"serial:" + Utf8(tty)}));
      continue;
    }
    ASSERT_EQ(r.json["printers"].size(), 1u) << r.json.dump(2);
    const nlohmann::json& p = r.json["printers"][0];
    EXPECT_EQ(p["port"], "serial:" + Utf8(tty) + c.found_port);
    EXPECT_EQ(p["model"], "KQ-v42");
    EXPECT_EQ(p["supported"], true);
    EXPECT_EQ(p["serial"], sim::SeededState(4).serial_number);
  }

  // The inventory's port reaches the printer as it is.
  const RunResult r = Kqstgsav({"discover", "--local", "--device-root", root, "--baud", "auto",
                                "--timeout-ms", "150"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find(",serial:" + Utf8(tty) + "?baud=19200,"), std::string::npos) << r.out;

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"discover", "--local", "--device-root", root, "--baud", "1234"},
        std::vector<std::string>{"discover", "127.0.0.1", "--baud", "9600"}}) {
    const RunResult refused = Kqstgsav(bad);
    EXPECT_EQ(refused.code, kExitUsage) << refused.err;
    EXPECT_NE(refused.err.find("--baud"), std::string::npos) << refused.err;
  }
}

TEST(InventoryNames, FallBackFromSerialToHostToAddressAndStaySafeAndUnique) {
  auto found = [](std::optional<std::string> serial, std::string host, std::string address,
                  std::string port) {
    host::FoundPrinter p;
    p.identity.model = "KQ-v42";
    p.identity.serial = std::move(serial);
    p.where = {std::move(port), std::move(address), std::move(host)};
    p.supported = true;
    return p;
  };
  const std::vector<host::FoundPrinter> printers = {
      found("A/B 1", "", "10.0.0.1", "tcp:10.0.0.1:9100"),
      found("A_B_1", "", "10.0.0.2", "tcp:10.0.0.2:9100"),  // the same once made safe
      found(std::nullopt, "front-desk.shop", "10.0.0.3", "tcp:10.0.0.3:9100"),
      found("", "", "10.0.0.4", "tcp:10.0.0.4:9100"),
      found(std::nullopt, "", "", "file:/dev/usb/lp3"),
      found("a_b_1", "", "10.0.0.6", "tcp:10.0.0.6:9100"),
  };
  const std::vector<std::string> names = InventoryNames(printers);
  EXPECT_EQ(names, (std::vector<std::string>{"A_B_1", "A_B_1-2", "front-desk.shop", "10.0.0.4",
                                             "lp3", "a_b_1-3"}));
  // The text reads back as an inventory with those names.
  const Inventory read = ParseInventory(InventoryText(printers, names), "text");
  ASSERT_EQ(read.status, InventoryStatus::kOk) << read.error;
  ASSERT_EQ(read.entries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read.entries[i].name, names[i]);
}

}  // namespace
}  // namespace kq::cli
