// kqstgsav facts: a printer's model and identity texts as it reports them,
// and a digest of its settings that is equal for printers with equal
// settings and differs otherwise; --clone leaves the interface settings out
// of digest and count. Nothing is written to the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "backup/settings_compare.h"
#include "cli/common/exit_codes.h"
#include "platform/temp_dir.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/printer_bytes.h"

namespace kq::cli::e2e {
namespace {

using kq::testing::InterfaceRows;

using nlohmann::json;

// Every key has to be present on success and on failure alike; facts that could not be read are
// null, not left out.
const std::vector<std::string> kKeys = {"exit_code", "message",  "cause",
                                        "port",      "model",    "firmware",
                                        "serial",    "information", "settings_digest",
                                        "settings_count", "clone"};

// Checks the keys before the tests index the result: they do so through a const object, where
// nlohmann's operator[] requires the key to exist.
RunResult Facts(const std::string& port, bool clone = false) {
  std::vector<std::string> args = {"facts", "--port", port, "--json"};
  if (clone) args.push_back("--clone");
  const RunResult r = Kqstgsav(args);
  EXPECT_TRUE(r.json.is_object()) << r.out;
  for (const std::string& key : kKeys) EXPECT_TRUE(r.json.contains(key)) << key << "\n" << r.out;
  return r;
}

// Takes printer b through three stages against a's digest: unrelated settings, a cloned restore,
// then a full restore. The order matters, since after the full restore b would no longer differ in
// its interface settings.
TEST(Facts, IdentitiesAndADigestEqualExactlyForEqualSettings) {
  platform::TempDir dir;
  PacedTime time;
  const sim::PrinterState a_state = sim::SeededState(11);
  std::unique_ptr<TestPrinter> a = Embed(a_state, dir.Join(L"a.json"));
  // OtherPrinter(11) starts from SeededState(7930), so b differs from a in settings and serial
  // number.
  std::unique_ptr<TestPrinter> b = ServeOverTcp(OtherPrinter(11), kRestartMs);
  ASSERT_TRUE(a && b);

  const RunResult fa = Facts(a->PortName());
  ASSERT_EQ(fa.code, kExitOk) << fa.err;
  EXPECT_EQ(fa.json["port"], a->PortName());
  EXPECT_EQ(fa.json["model"], a_state.model_name);
  EXPECT_EQ(fa.json["firmware"], a_state.firmware_version);
  EXPECT_EQ(fa.json["serial"], a_state.serial_number);
  EXPECT_EQ(fa.json["information"], a_state.printer_information);
  EXPECT_TRUE(fa.json["cause"].is_null());
  EXPECT_EQ(fa.json["exit_code"], 0);
  // The digest is kept as the reference for all later comparisons; the conversion needs a string,
  // which the asserted exit code above guards.
  const std::string digest = fa.json["settings_digest"];
  EXPECT_EQ(digest.size(), 64u);
  const size_t count = fa.json["settings_count"];
  // Also keeps the unsigned subtraction further down from wrapping, and shows that settings other
  // than the interface ones are counted.
  EXPECT_GT(count, InterfaceRows());
  // Compares the complete state, so a changed setting, logo or identity text would show up.
  EXPECT_EQ(a->State(), a_state) << "nothing written";
  EXPECT_EQ(a->printer().Restarts(), 0);

  // The same reading again gives the same digest; another printer another.
  EXPECT_EQ(Facts(a->PortName()).json["settings_digest"], digest);
  const RunResult fb = Facts(b->PortName());
  ASSERT_EQ(fb.code, kExitOk) << fb.err;
  EXPECT_NE(fb.json["settings_digest"], digest);
  EXPECT_NE(fb.json["serial"], fa.json["serial"]);

  // a's settings cloned onto b: equal but for the interface settings.
  const std::string bak = Utf8(dir.Join(L"a.BAK"));
  // Reading a into a file leaves its settings alone, so `digest` still describes both a and the
  // backup.
  ASSERT_EQ(Kqstgsav({"backup", "--port", a->PortName(), "-o", bak, "-q"}).code, kExitOk);
  ASSERT_EQ(Kqstgsav({"restore", "--port", b->PortName(), bak, "--clone", "-q"}).code, kExitOk);
  const RunResult ca = Facts(a->PortName(), true);
  const RunResult cb = Facts(b->PortName(), true);
  EXPECT_EQ(ca.json["clone"], true);
  // Equal although b kept its interface settings, because --clone leaves those out on both sides.
  EXPECT_EQ(ca.json["settings_digest"], cb.json["settings_digest"]);
  EXPECT_EQ(ca.json["settings_count"], count - InterfaceRows());
  // Without --clone the same two printers still differ, which shows that the full digest does
  // cover the interface settings.
  EXPECT_NE(Facts(b->PortName()).json["settings_digest"], digest)
      << "b keeps its own interface settings";

  // And once the whole file is restored, the full digests are equal too.
  ASSERT_EQ(Kqstgsav({"restore", "--port", b->PortName(), bak, "-q"}).code, kExitOk);
  EXPECT_EQ(Facts(b->PortName()).json["settings_digest"], digest);

  // Human output: one "label: value" line each.
  const RunResult human = Kqstgsav({"facts", "--port", a->PortName()});
  ASSERT_EQ(human.code, kExitOk) << human.err;
  // The whole text is compared, so the order of the lines, the labels and the final newline are
  // all fixed, and the digest must match the JSON one.
  EXPECT_EQ(human.out, "port: " + a->PortName() + "\nmodel: " + a_state.model_name +
                           "\nfirmware: " + a_state.firmware_version + "\nserial: " +
                           a_state.serial_number + "\ninformation: " +
                           a_state.printer_information + "\nsettings digest: " + digest +
                           "\nsettings count: " + std::to_string(count) + "\n");
}

// Covers three stages of failure: a port name that cannot be used, a printer that cannot be
// reached, and one that answers but not intelligibly.
TEST(Facts, FailuresKeepEveryKeyWithNullFacts) {
  PacedTime time;
  std::unique_ptr<TestPrinter> garbled = ServeOverTcp(sim::SeededState(12), kRestartMs);
  ASSERT_TRUE(garbled);
  sim::Faults faults;
  // The length bytes 02 00 cover the two bytes after them, 04 05. Only this one query is garbled,
  // yet the test expects all six facts to be null, so no partial result is reported.
  faults.garbage_query = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x05};  // memory switch 05
  garbled->printer().SetFaults(faults);
  struct Case {
    const char* name;
    std::string port;
    int code;
  };
  const std::vector<Case> cases = {
      {"refused", "tcp:127.0.0.1:1", kExitUnreachable},
      {"bad port name", "ftp:printer", kExitUsage},
      {"garbage replies", garbled->PortName(), kExitPrinter},
  };
  for (const Case& c : cases) {
    const RunResult r = Facts(c.port);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.json["exit_code"], c.code) << c.name;
    for (const char* key : {"model", "firmware", "serial", "information", "settings_digest",
                            "settings_count"}) {
      EXPECT_TRUE(r.json[key].is_null()) << c.name << ": " << key;
    }
    // Together with the next check this means the message itself holds no line break: standard
    // error is one prefixed line carrying the same text as the JSON.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err, "kqstgsav: facts: " + r.json["message"].get<std::string>() + "\n");
  }
}

}  // namespace
}  // namespace kq::cli::e2e
