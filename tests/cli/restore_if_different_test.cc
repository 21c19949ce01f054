// restore --if-different: one settings read first; a printer that holds the
// file's settings is not written to at all (no setting mode, no restart, its
// stored state unchanged) and the result says "unchanged"; one that differs
// is restored and the differences listed; a second run is unchanged. A
// clone leaves the interface settings out of the comparison too. The
// printer cannot report its stored graphics, so a file's logo is always
// sent, alone when the settings are held.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "platform/temp_dir.h"
#include "tests/cli/e2e_support.h"

namespace kq::cli::e2e {
namespace {

using nlohmann::json;

class Printers {
 public:
  explicit Printers(bool tcp) : tcp_(tcp) { EXPECT_FALSE(dir_.path().empty()); }

  TestPrinter& Add(const sim::PrinterState& state) {
    const std::wstring name = L"p" + std::to_wstring(printers_.size()) + L".json";
    printers_.push_back(tcp_ ? ServeOverTcp(state, kRestartMs) : Embed(state, dir_.Join(name)));
    EXPECT_TRUE(printers_.back());
    return *printers_.back();
  }

  // A backup of `p`, with a logo file when `logo` is not empty.
  std::string Backup(TestPrinter& p, const Bytes& logo = {}) {
    const std::string bak = Utf8(dir_.Join(L"b" + std::to_wstring(++backups_) + L".BAK"));
    std::vector<std::string> args = {"backup", "--port", p.PortName(), "-o", bak, "-q"};
    if (!logo.empty()) {
      const std::wstring logo_path = dir_.Join(L"logo" + std::to_wstring(backups_) + L".bin");
      EXPECT_TRUE(WriteBytes(logo_path, logo));
      args.insert(args.end(), {"--logo", Utf8(logo_path)});
    }
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return bak;
  }

 private:
  bool tcp_;
  platform::TempDir dir_;
  PacedTime time_;
  std::vector<std::unique_ptr<TestPrinter>> printers_;
  int backups_ = 0;
};

RunResult Restore(TestPrinter& p, const std::string& bak, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"restore", "--port", p.PortName(), bak, "--if-different",
                                   "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Kqstgsav(args);
}

// The differences `diff --port P FILE --json` reports, in restore's form.
json DiffAsRestoreWould(TestPrinter& p, const std::string& bak) {
  const RunResult d = Kqstgsav({"diff", "--port", p.PortName(), bak, "--json"});
  json list = json::array();
  for (const json& x : d.json["differences"]) {
    if (x["printer"].is_null() || x["file"].is_null()) continue;
    list.push_back({{"name", x["name"]}, {"printer", x["printer"]}, {"file", x["file"]}});
  }
  return list;
}

void ExpectUnchanged(const RunResult& r, const std::string& port) {
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.json["changed"], false);
  EXPECT_EQ(r.json["outcome"], "unchanged");
  EXPECT_EQ(r.json["differences"], json::array());
  EXPECT_EQ(r.json["waited_ms"], 0) << "none of the restore's waits";
  EXPECT_EQ(r.json["message"].get<std::string>().rfind("unchanged: the printer on '" + port, 0),
            0u)
      << r.json["message"];
}

class IfDifferent : public ::testing::TestWithParam<bool> {};

TEST_P(IfDifferent, EqualWritesNothingDifferentRestoresThenUnchanged) {
  Printers printers(GetParam());
  TestPrinter& a = printers.Add(sim::SeededState(31));
  TestPrinter& b = printers.Add(OtherPrinter(31));
  const std::string bak = printers.Backup(a);

  // The printer the file came from holds it already.
  const sim::PrinterState a_before = a.State();
  const int a_restarts = a.printer().Restarts();
  ExpectUnchanged(Restore(a, bak), a.PortName());
  EXPECT_EQ(a.printer().Restarts(), a_restarts);
  EXPECT_EQ(a.State(), a_before);

  // Another printer differs: restored, with what differed.
  const json expected = DiffAsRestoreWould(b, bak);
  ASSERT_FALSE(expected.empty());
  const int b_restarts = b.printer().Restarts();
  const RunResult r = Restore(b, bak);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.json["changed"], true);
  EXPECT_EQ(r.json["outcome"], "restored");
  EXPECT_EQ(r.json["differences"], expected);
  EXPECT_EQ(r.json["step"], "done");
  EXPECT_EQ(r.json["message"], "restored " + bak + " onto " + b.PortName() + " (" +
                                   std::to_string(expected.size()) + " settings differed)");
  EXPECT_GT(b.printer().Restarts(), b_restarts);
  EXPECT_EQ(sim::DiffSettings(a.State(), b.State()), std::vector<std::string>{});

  // A second run finds nothing to do.
  const sim::PrinterState b_after = b.State();
  const int b_restarts_after = b.printer().Restarts();
  ExpectUnchanged(Restore(b, bak), b.PortName());
  EXPECT_EQ(b.printer().Restarts(), b_restarts_after);
  EXPECT_EQ(b.State(), b_after);

  // Human output says so.
  const RunResult human =
      Kqstgsav({"restore", "--port", b.PortName(), bak, "--if-different"});
  EXPECT_EQ(human.code, kExitOk);
  EXPECT_EQ(human.out.rfind("unchanged: ", 0), 0u) << human.out;
  EXPECT_EQ(human.err, "");
}

TEST_P(IfDifferent, ACloneComparesAllButTheInterfaceSettings) {
  Printers printers(GetParam());
  TestPrinter& a = printers.Add(sim::SeededState(41));
  TestPrinter& b = printers.Add(OtherPrinter(41));
  const std::string bak = printers.Backup(a);

  const RunResult first = Restore(b, bak, {"--clone"});
  ASSERT_EQ(first.code, kExitOk) << first.err;
  EXPECT_EQ(first.json["outcome"], "restored");
  for (const json& d : first.json["differences"]) {
    EXPECT_NE(d["name"].get<std::string>().rfind("interface ", 0), 0u) << d;
  }
  const std::vector<std::string> left = sim::DiffSettings(a.State(), b.State());
  ASSERT_FALSE(left.empty()) << "b keeps its own identity";

  ExpectUnchanged(Restore(b, bak, {"--clone"}), b.PortName());

  // Without --clone only the interface settings remain to change.
  const RunResult whole = Restore(b, bak);
  ASSERT_EQ(whole.code, kExitOk) << whole.err;
  EXPECT_EQ(whole.json["outcome"], "restored");
  EXPECT_EQ(whole.json["differences"].size(), left.size());
  for (const json& d : whole.json["differences"]) {
    EXPECT_EQ(d["name"].get<std::string>().rfind("interface ", 0), 0u) << d;
  }
}

TEST_P(IfDifferent, TheLogoIsSentAloneWhenTheSettingsAreHeld) {
  struct Case {
    const char* name;
    Bytes logo;
    int restarts;  // storing bit images restarts the printer; graphics do not
  };
  const std::vector<Case> cases = {
      {"graphics", GraphicsLogoFile(51), 0},
      {"bit images", BitImageLogoFile(52, {{2, 3}, {1, 1}}), 1},
  };
  for (const Case& c : cases) {
    Printers printers(GetParam());
    TestPrinter& a = printers.Add(OtherPrinter(51));
    const std::string bak = printers.Backup(a, c.logo);
    const sim::PrinterState before = a.State();
    const int restarts = a.printer().Restarts();
    const RunResult r = Restore(a, bak);
    ASSERT_EQ(r.code, kExitOk) << c.name << ": " << r.err;
    EXPECT_EQ(r.json["changed"], true) << c.name;
    EXPECT_EQ(r.json["outcome"], "restored") << c.name;
    EXPECT_EQ(r.json["differences"], json::array()) << c.name;
    EXPECT_EQ(r.json["message"], "restored the logo of " + bak + " onto " + a.PortName() +
                                     " (its settings were held already)");
    EXPECT_EQ(a.printer().Restarts(), restarts + c.restarts) << c.name << ": no setting mode";
    const sim::PrinterState after = a.State();
    if (c.restarts == 0) {
      EXPECT_EQ(after.graphics, GraphicsDefinitions(c.logo)) << c.name;
      EXPECT_EQ(after.bit_images, before.bit_images) << c.name;
    } else {
      EXPECT_EQ(after.bit_images, c.logo) << c.name;
    }
    EXPECT_EQ(sim::DiffSettings(before, after), std::vector<std::string>{})
        << c.name << ": the settings were not touched";

    // Settings that differ: the whole file, logo included.
    TestPrinter& b = printers.Add(OtherPrinter(53));
    const RunResult whole = Restore(b, bak);
    ASSERT_EQ(whole.code, kExitOk) << c.name << ": " << whole.err;
    EXPECT_FALSE(whole.json["differences"].empty()) << c.name;
    if (c.restarts == 0) {
      EXPECT_EQ(b.State().graphics, GraphicsDefinitions(c.logo)) << c.name;
    } else {
      EXPECT_EQ(b.State().bit_images, c.logo) << c.name;
    }
    EXPECT_EQ(sim::DiffSettings(a.State(), b.State()), std::vector<std::string>{}) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Printers, IfDifferent, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Tcp" : "Embedded");
                         });

// The restore's JSON keys are in every restore object: a plain restore
// reports itself as restored, a failure before the printer is written as
// unchanged by it. --verify goes with --if-different.
TEST(IfDifferentKeys, InEveryRestoreObjectAlsoWithVerify) {
  Printers printers(/*tcp=*/false);
  TestPrinter& a = printers.Add(sim::SeededState(61));
  TestPrinter& b = printers.Add(OtherPrinter(61));
  const std::string bak = printers.Backup(a);

  const RunResult plain = Kqstgsav({"restore", "--port", b.PortName(), bak, "--json"});
  ASSERT_EQ(plain.code, kExitOk) << plain.err;
  EXPECT_EQ(plain.json["changed"], true);
  EXPECT_EQ(plain.json["outcome"], "restored");
  EXPECT_TRUE(plain.json["differences"].is_null()) << "not compared";

  // With --verify: a differing printer is restored and verified, an
  // unchanged one is neither.
  TestPrinter& c = printers.Add(OtherPrinter(62));
  const RunResult verified = Restore(c, bak, {"--verify"});
  ASSERT_EQ(verified.code, kExitOk) << verified.err;
  EXPECT_EQ(verified.json["outcome"], "restored");
  EXPECT_GT(verified.json["verify"]["checked"].get<size_t>(), 0u);
  const RunResult again = Restore(c, bak, {"--verify"});
  ExpectUnchanged(again, c.PortName());
  EXPECT_TRUE(again.json["verify"].is_null()) << "not verified";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  platform::TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.Join(L"short.BAK"), Bytes(40, 0)));
  const std::vector<Case> cases = {
      {"unreachable", {"--port", "tcp:127.0.0.1:1", bak}, kExitUnreachable},
      {"not a backup", {"--port", b.PortName(), Utf8(dir.Join(L"short.BAK"))}, kExitNotUsable},
      {"bad port name", {"--port", "ftp:x", bak}, kExitUsage},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"restore", "--if-different", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.json["changed"], false) << c.name;
    EXPECT_TRUE(r.json["outcome"].is_null()) << c.name;
    EXPECT_TRUE(r.json["differences"].is_null()) << c.name;
  }
}

}  // namespace
}  // namespace kq::cli::e2e
