// fleet diff and fleet restore --if-different against printers served on
// several loopback addresses, each printer run by a real kqstgsav child:
// the drift report tells equal, drifted and unreachable printers apart and
// writes nothing; an idempotent restore writes only to the printers that
// differ, and a second run to none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/fleet_command.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/tcp_server.h"

namespace kq::cli {
namespace {

using nlohmann::json;

// Handed to each simulated printer in Add. A restore restarts the printer it writes to, so this
// adds to the run time of the restore test.
constexpr uint32_t kRestartMs = 100;

std::string Utf8(const std::wstring& s) { return platform::WideToUtf8(s); }

// Simulated printers, printer i served on 127.0.3.(i + 1), and their
// inventory.
class LoopbackPrinters {
 public:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and so cannot
  // stand in a constructor.
  LoopbackPrinters() { EXPECT_FALSE(dir_.path().empty()); }

  // Printers are known by the order of these calls: the four vectors grow together, and index i
  // means the same printer in each. The third call, for example, serves index 2 on 127.0.3.3. The
  // name goes into the CSV unquoted, so it must hold no comma, quote or line break.
  void Add(const std::string& name, sim::PrinterState state) {
    const std::string address = "127.0.3." + std::to_string(printers_.size() + 1);
    printers_.push_back(
        std::make_shared<sim::Printer>(std::move(state), sim::PrinterOptions{kRestartMs, {}}));
    servers_.push_back(std::make_unique<sim::TcpServer>(printers_.back(), address, 0));
    std::string error;
    EXPECT_TRUE(servers_.back()->Start(&error)) << error;
    names_.push_back(name);
    // Port() is read only after Start, because the server was given port 0, which leaves the
    // choice of a free port to the system.
    ports_.push_back("tcp:" + address + ":" + std::to_string(servers_.back()->Port()));
  }

  sim::Printer& printer(size_t i) { return *printers_[i]; }
  const std::string& port(size_t i) const { return ports_[i]; }

  // The inventory of the first `n` printers (all by default).
  std::string Inventory(size_t n = SIZE_MAX) {
    std::string text = "name,port\n";
    for (size_t i = 0; i < names_.size() && i < n; ++i) text += names_[i] + "," + ports_[i] + "\n";
    // The counter gives each call a file of its own, so a test can ask for a shorter inventory
    // without replacing the one an earlier run used.
    const std::wstring path = dir_.Join(L"inventory" + std::to_wstring(++inventories_) + L".csv");
    EXPECT_TRUE(platform::WriteFileAtomically(path, text));
    return Utf8(path);
  }

  // A backup of printer i, written by kqstgsav in this process.
  std::string Backup(size_t i) {
    // The path is the same whichever printer is asked for, so a fixture has room for one backup.
    const std::string bak = Utf8(dir_.Join(L"template.BAK"));
    const std::vector<std::string> args = {"kqstgsav", "backup", "--port", ports_[i], "-o", bak,
                                           "-q"};
    std::vector<const char*> argv;
    // argv only borrows the characters of args, so args must stay alive and unchanged until
    // RunKqstgsav returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    EXPECT_EQ(RunKqstgsav(static_cast<int>(argv.size()), argv.data(), out, err), kExitOk)
        << err.str();
    return bak;
  }

 private:
  // Members are destroyed in reverse order: the servers go first, then this object's hold on the
  // printers, and the folder last.
  platform::TempDir dir_;
  std::vector<std::shared_ptr<sim::Printer>> printers_;
  std::vector<std::unique_ptr<sim::TcpServer>> servers_;
  std::vector<std::string> names_;
  std::vector<std::string> ports_;
  int inventories_ = 0;
};

struct FleetRun {
  int code = -1;
  std::string err;
  json report;
};

// Takes its options by value, so the settings forced here do not reach the caller, who can change
// one field of its own copy and run again.
FleetRun Fleet(FleetOptions o) {
  o.program = KQ_KQSTGSAV_PATH;
  o.terminal = false;
  o.json = true;
  o.timeout_s = 60;
  std::ostringstream out, err;
  FleetRun r;
  r.code = RunFleet(o, out, err);
  r.err = err.str();
  // With exceptions off, text that is not JSON gives a discarded value; the check below then fails
  // and shows the output instead of the test ending in a throw.
  r.report = json::parse(out.str(), nullptr, false);
  EXPECT_TRUE(r.report.is_object()) << out.str();
  return r;
}

// Returns a reference into r.report, so r must outlive it. When no name matches, the test is
// marked failed and the static null value is returned, which keeps the reference valid.
const json& Entry(const FleetRun& r, const std::string& name) {
  static const json none;
  for (const json& p : r.report["printers"]) {
    if (p["name"] == name) return p;
  }
  ADD_FAILURE() << "no entry for " << name;
  return none;
}

// A printer with the template's settings and an identity of its own.
sim::PrinterState OwnIdentity(sim::PrinterState s) {
  s.interface_text31 = "other-" + s.interface_text31.substr(0, 10);
  // Picks the other letter when the template already has 'Q', so the clone differs here whatever
  // the seed gave.
  s.interface_char49 = s.interface_char49 == 'Q' ? 'R' : 'Q';
  s.serial_number = "KQ42-OTHER";
  return s;
}

sim::PrinterState Drifted(sim::PrinterState s) {
  // Swaps between two patterns so that the value changes for any seed: "11110000" becomes
  // "00001111", and anything else becomes "11110000". This is the one setting that drifts.
  s.memory_switches[0x05] = s.memory_switches[0x05] == "11110000" ? "00001111" : "11110000";
  return s;
}

TEST(FleetDiff, EqualDriftedAndUnreachablePrintersWritingNothing) {
  const sim::PrinterState base = sim::SeededState(501);
  LoopbackPrinters printers;
  printers.Add("template", base);
  printers.Add("clone", OwnIdentity(base));
  printers.Add("drifted", Drifted(base));
  sim::Faults refuse;
  refuse.refuse_connections = true;
  printers.Add("gone", base);
  // The fault is set on index 3 alone, after Add has started its server, so the printer has a
  // valid port in the inventory but refuses the children.
  printers.printer(3).SetFaults(refuse);
  const std::string bak = printers.Backup(0);
  // The states are taken after the backup and before the first diff, so the comparison further
  // down covers the fleet run alone.
  std::vector<sim::PrinterState> before;
  for (size_t i = 0; i < 4; ++i) before.push_back(printers.printer(i).State());

  FleetOptions o;
  o.action = "diff";
  o.file = bak;
  o.clone = true;
  o.inventory = printers.Inventory();
  const FleetRun r = Fleet(o);
  // One printer drifted and one failed; the failure decides the exit code of the run. Drift is
  // counted apart: of four printers three succeed, and one of those three differs.
  EXPECT_EQ(r.code, kExitFleetFailed) << r.err;
  EXPECT_EQ(r.report["action"], "diff");
  EXPECT_EQ(r.report["failed"], 1);
  EXPECT_EQ(r.report["differing"], 1);
  EXPECT_EQ(r.report["exit_code"], r.code);
  for (const char* name : {"template", "clone"}) {
    const json& e = Entry(r, name);
    EXPECT_EQ(e["ok"], true) << e;
    EXPECT_EQ(e["exit_code"], kExitOk);
    EXPECT_EQ(e["equal"], true) << e;
    EXPECT_EQ(e["differences"], json::array());
  }
  const json& drifted = Entry(r, "drifted");
  EXPECT_EQ(drifted["ok"], true) << drifted;
  EXPECT_EQ(drifted["exit_code"], kExitDiffer);
  EXPECT_EQ(drifted["equal"], false);
  // The printer's side is read from the live state and the file's side from the template's, so
  // swapped sides would fail the test.
  const json expected = json::parse(
      R"([{"name": "memory switch 05", "printer": ")" +
      printers.printer(2).State().memory_switches.at(0x05) + R"(", "file": ")" +
      base.memory_switches.at(0x05) + R"("}])");
  EXPECT_EQ(drifted["differences"], expected);
  const json& gone = Entry(r, "gone");
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone["exit_code"], kExitUnreachable);
  // Null rather than false: a printer that was not reached is neither equal nor different.
  EXPECT_TRUE(gone["equal"].is_null());
  EXPECT_TRUE(gone["differences"].is_null());
  EXPECT_NE(r.err.find("3 of 4 printers succeeded, 1 failed, 1 differ (diff, "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("equal"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("differs"), std::string::npos) << r.err;

  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(printers.printer(i).State(), before[i]) << "printer " << i << " was written to";
    EXPECT_EQ(printers.printer(i).Restarts(), 0);
  }

  // Without --clone the clone's identity counts; without the unreachable
  // printer drift is the run's result.
  o.clone = false;
  // The first three printers leave out "gone". Two now differ, the drifted one and the clone,
  // while the template still matches its own backup.
  o.inventory = printers.Inventory(3);
  const FleetRun whole = Fleet(o);
  EXPECT_EQ(whole.code, kExitDiffer) << whole.err;
  EXPECT_EQ(whole.report["differing"], 2);
  const json& clone = Entry(whole, "clone");
  EXPECT_EQ(clone["equal"], false);
  // Two entries for the two interface fields OwnIdentity changes; the serial number it also
  // changes adds none. ASSERT stops here on a wrong count, as the loop alone would pass on an
  // empty list.
  ASSERT_EQ(clone["differences"].size(), 2u) << clone;
  for (const json& d : clone["differences"]) {
    EXPECT_EQ(d["name"].get<std::string>().rfind("interface ", 0), 0u) << d;
  }

  // All equal: exit 0.
  o.inventory = printers.Inventory(1);
  // Clone is still off, so this also shows that the template matches its backup with its identity
  // included.
  const FleetRun equal = Fleet(o);
  EXPECT_EQ(equal.code, kExitOk) << equal.err;
  EXPECT_EQ(equal.report["differing"], 0);
}

TEST(FleetRestore, IfDifferentWritesOnlyToPrintersThatDifferThenToNone) {
  const sim::PrinterState base = sim::SeededState(601);
  LoopbackPrinters printers;
  printers.Add("template", base);
  printers.Add("drifted", Drifted(base));
  printers.Add("other", sim::SeededState(602));
  const std::string bak = printers.Backup(0);

  FleetOptions o;
  o.action = "restore";
  o.if_different = true;
  o.clone = true;
  o.file = bak;
  o.inventory = printers.Inventory();
  const FleetRun first = Fleet(o);
  ASSERT_EQ(first.code, kExitOk) << first.err;
  EXPECT_EQ(first.report["changed"], 2);
  const json& same = Entry(first, "template");
  EXPECT_EQ(same["changed"], false);
  EXPECT_EQ(same["outcome"], "unchanged");
  EXPECT_EQ(same["differences"], json::array());
  // An unchanged printer is not made to sit through the waits of a restore.
  EXPECT_EQ(same["waited_ms"], 0);
  const json& drifted = Entry(first, "drifted");
  EXPECT_EQ(drifted["changed"], true);
  EXPECT_EQ(drifted["outcome"], "restored");
  // The list tells what differed before the write, so a restored printer still names the switch
  // that had drifted.
  ASSERT_EQ(drifted["differences"].size(), 1u) << drifted;
  EXPECT_EQ(drifted["differences"][0]["name"], "memory switch 05");
  EXPECT_EQ(Entry(first, "other")["changed"], true);
  // Another seed changes many settings; only a lower bound is asserted, so the test does not
  // depend on how many.
  EXPECT_GT(Entry(first, "other")["differences"].size(), 1u);
  // The restart counts come from the simulated printers themselves and so confirm the report
  // independently: 0 for the one left alone, 1 for each one written to.
  EXPECT_EQ(printers.printer(0).Restarts(), 0);
  EXPECT_EQ(printers.printer(1).Restarts(), 1);
  EXPECT_EQ(printers.printer(2).Restarts(), 1);

  const FleetRun second = Fleet(o);
  ASSERT_EQ(second.code, kExitOk) << second.err;
  EXPECT_EQ(second.report["changed"], 0);
  for (const json& p : second.report["printers"]) {
    EXPECT_EQ(p["outcome"], "unchanged") << p;
    EXPECT_EQ(p["changed"], false) << p;
  }
  for (size_t i = 0; i < 3; ++i) {
    // The counts run on from the first run, so 0, 1 and 1 again mean that the second run restarted
    // none.
    EXPECT_EQ(printers.printer(i).Restarts(), i == 0 ? 0 : 1) << "printer " << i;
  }
}

TEST(FleetRestore, IfDifferentAndDiffOptionsGoWithTheirActions) {
  platform::TempDir dir;
  const std::wstring inventory = dir.Join(L"inv.csv");
  // The inventory is valid, which leaves the misplaced option as the only thing to refuse.
  ASSERT_TRUE(platform::WriteFileAtomically(inventory, "name,port\na,tcp:127.0.0.1:1\n"));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"backup", "--if-different"}, "kqstgsav: fleet: --if-different goes with restore or verify"},
      {{"check", "--if-different"}, "kqstgsav: fleet: --if-different goes with restore or verify"},
      {{"diff", "--if-different"}, "kqstgsav: fleet: --if-different goes with restore or verify"},
      {{"check", "--clone"}, "kqstgsav: fleet: --clone goes with restore, verify or diff"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"kqstgsav", "fleet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--inventory", Utf8(inventory)});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // Runs the whole command line rather than RunFleet, so that the parsing of the options is
    // covered too.
    EXPECT_EQ(RunKqstgsav(static_cast<int>(argv.size()), argv.data(), out, err), kExitUsage);
    // The whole of stderr is compared, so a second message or a progress line would fail the test
    // as well.
    EXPECT_EQ(err.str(), c.error + " (see kqstgsav fleet --help)\n");
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace kq::cli
