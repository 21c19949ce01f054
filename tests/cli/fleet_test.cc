// kqstgsav fleet: inventories, and whole fleets of simulated printers served
// on loopback with each printer run by a real kqstgsav child process.
#include "cli/kqstgsav/fleet_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/kqsim/fleet_command.h"
#include "cli/kqsim/kqsim_app.h"
#include "cli/kqstgsav/inventory.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer_state.h"
#include "tests/fixtures/test_hosts.h"

namespace kq::cli {
namespace {

// Restart time of the simulated printers (real time).
constexpr uint32_t kRestartMs = 150;

// The platform layer takes wide paths, while options, inventories and reports hold UTF-8, so paths
// pass through here before they are put into options or compared with report text.
std::string Utf8(const std::wstring& w) { return platform::WideToUtf8(w); }

// Creates or replaces the file and returns true when every byte was written. A failed open gives a
// null pointer and so false, as does a short write. The File object is gone when the function
// returns, before a caller hands the path to a child process.
bool WriteText(const std::wstring& path, const std::string& text) {
  std::unique_ptr<platform::File> f =
      platform::Files().Open(path, platform::OpenMode::kCreateAlways);
  uint32_t written = 0;
  return f && f->Write(text.data(), static_cast<uint32_t>(text.size()), &written) &&
         written == text.size();
}

// Appends blocks of up to 4096 bytes until a read fails or returns nothing. A file that cannot be
// opened gives an empty string, the same as an empty file, so callers cannot tell the two apart
// here.
std::string ReadText(const std::wstring& path) {
  std::unique_ptr<platform::File> f = platform::Files().Open(path, platform::OpenMode::kRead);
  std::string text;
  char buffer[4096];
  uint32_t got = 0;
  while (f && f->Read(buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
  return text;
}

// ---------------------------------------------------------------- inventory

TEST(Inventory, ReadsCsvWithQuotesCommentsAndAnyColumnOrder) {
  // Physical lines as the parser must count them: 1 is the comment after the byte order mark, 2
  // the header, 3 blank, 4 the front desk, 5 a comment, 6 and 7 the row with the quoted line
  // break, 8 the kitchen.
  const std::string text =
      "\xEF\xBB\xBF# printers of the first floor\r\n"
      " Port , NAME ,flags,file\r\n"
      "\r\n"
      "tcp:10.0.0.5 , front desk, \"0x2fa0=0, 0x2f74=0\" ,\r\n"
      "# a comment between rows\n"
      "\"tcp:[::1]:9101\",\"bar, \"\"north\"\"\",0x2f78=0;10012=0,\"line\nbreak.BAK\"\n"
      "file:/dev/usb/lp0,kitchen\n";
  const Inventory inv = ParseInventory(text, "inv.csv");
  ASSERT_EQ(inv.status, InventoryStatus::kOk) << inv.error;
  ASSERT_EQ(inv.entries.size(), 3u);
  const InventoryEntry& a = inv.entries[0];
  EXPECT_EQ(a.name, "front desk");
  // The header puts Port before NAME, with blanks and capitals, so the fields must be found
  // through the header's trimmed, case-blind names and not by position.
  EXPECT_EQ(a.port, "tcp:10.0.0.5");
  EXPECT_EQ(a.file, "");
  // The flags field is quoted because its items are separated by commas. It is split and each item
  // trimmed; the next row shows a semicolon doing the same without quotes.
  EXPECT_EQ(a.flags, (std::vector<std::string>{"0x2fa0=0", "0x2f74=0"}));
  EXPECT_EQ(a.line, 4);
  const InventoryEntry& b = inv.entries[1];
  // A doubled quote inside a quoted field stands for one quote, and the comma there does not end
  // the field.
  EXPECT_EQ(b.name, "bar, \"north\"");
  EXPECT_EQ(b.port, "tcp:[::1]:9101");
  EXPECT_EQ(b.flags, (std::vector<std::string>{"0x2f78=0", "10012=0"}));
  EXPECT_EQ(b.file, "line\nbreak.BAK");
  EXPECT_EQ(b.line, 6);
  const InventoryEntry& c = inv.entries[2];
  EXPECT_EQ(c.name, "kitchen");
  EXPECT_EQ(c.port, "file:/dev/usb/lp0");
  // This row stops after two of the four columns. The missing optional fields read as empty; a
  // missing port is refused in the cases further down.
  EXPECT_TRUE(c.flags.empty());
  EXPECT_EQ(c.line, 8) << "the quoted line break counts";
}

TEST(Inventory, ReadsAJsonList) {
  const std::string text = R"([
  {"name": "front", "port": "tcp:10.0.0.5", "file": null},
  {
    "port": "tcp:10.0.0.6",
    "name": "back",
    "file": "b.BAK",
    "flags": ["0x2fa0=0", "0x2f74=0,0x2f78=0"]
  },
  {"name": "bar", "port": "sim:bar.json", "flags": "10012=0"}
])";
  const Inventory inv = ParseInventory(text, "inv.json");
  ASSERT_EQ(inv.status, InventoryStatus::kOk) << inv.error;
  ASSERT_EQ(inv.entries.size(), 3u);
  EXPECT_EQ(inv.entries[0].name, "front");
  EXPECT_EQ(inv.entries[0].file, "");
  EXPECT_EQ(inv.entries[0].line, 2);
  EXPECT_EQ(inv.entries[1].name, "back");
  EXPECT_EQ(inv.entries[1].file, "b.BAK");
  // Each text of the list is itself split at commas, so two list items give three flags.
  EXPECT_EQ(inv.entries[1].flags,
            (std::vector<std::string>{"0x2fa0=0", "0x2f74=0", "0x2f78=0"}));
  EXPECT_EQ(inv.entries[1].line, 3);
  EXPECT_EQ(inv.entries[2].flags, (std::vector<std::string>{"10012=0"}));
  EXPECT_EQ(inv.entries[2].line, 9);
}

// Columns fleet does not use (discover's model, firmware and serial, a
// note) are passed over in both forms, whatever they hold.
TEST(Inventory, PassesOverColumnsItDoesNotUse) {
  for (const std::string& text : {
           std::string("name,port,model,firmware,serial,note\n"
                       "a,tcp:10.0.0.5,KQ-v42,1.02 ESC/POS,X1,\"see, here\"\n"),
           std::string("[{\"name\": \"a\", \"port\": \"tcp:10.0.0.5\", \"model\": \"KQ-v42\", "
                       "\"serial\": 7, \"note\": [1, 2]}]"),
       }) {
    SCOPED_TRACE(text);
    const Inventory inv = ParseInventory(text, "inv");
    ASSERT_EQ(inv.status, InventoryStatus::kOk) << inv.error;
    ASSERT_EQ(inv.entries.size(), 1u);
    EXPECT_EQ(inv.entries[0].name, "a");
    EXPECT_EQ(inv.entries[0].port, "tcp:10.0.0.5");
    EXPECT_EQ(inv.entries[0].file, "");
    EXPECT_TRUE(inv.entries[0].flags.empty());
  }
}

// A relative `file` names a file beside the inventory, whichever folder
// fleet runs in; an absolute one stays as it is.
TEST(Inventory, RelativeFilesAreRelativeToTheInventorysFolder) {
  platform::TempDir dir;
  const std::wstring folder = dir.Join(L"shop");
  ASSERT_TRUE(platform::Files().CreateDirectory(folder));
  const std::string absolute = Utf8(dir.Join(L"elsewhere.BAK"));
  ASSERT_TRUE(WriteText(platform::JoinPath(folder, L"inv.csv"),
                        "name,port,file\na,tcp:10.0.0.5,a.BAK\nb,tcp:10.0.0.6,sub/b.BAK\n"
                        "c,tcp:10.0.0.7," + absolute + "\nd,tcp:10.0.0.8,\n"));
  const Inventory inv = ReadInventory(Utf8(platform::JoinPath(folder, L"inv.csv")));
  ASSERT_EQ(inv.status, InventoryStatus::kOk) << inv.error;
  ASSERT_EQ(inv.entries.size(), 4u);
  EXPECT_EQ(inv.entries[0].file, Utf8(platform::JoinPath(folder, L"a.BAK")));
  EXPECT_EQ(inv.entries[1].file, Utf8(platform::JoinPath(folder, L"sub/b.BAK")));
  EXPECT_EQ(inv.entries[2].file, absolute);
  EXPECT_EQ(inv.entries[3].file, "") << "no file: fleet's own default";
}

TEST(Inventory, RefusesBadInventoriesWithOneLineNamingTheLine) {
  struct Case {
    std::string text;
    std::string error;  // the message begins with this
  };
  const std::vector<Case> cases = {
      {"", "inv: the inventory is empty: it needs a header row"},
      {"# only a comment\n\n", "inv: the inventory is empty"},
      {"name,port\n", "inv: the inventory lists no printers"},
      {"name,file\na,b\n", "inv line 1: the header row has no 'port' column"},
      {"\nport\ntcp:h\n", "inv line 2: the header row has no 'name' column"},
      {"name,port,Name\n", "inv line 1: column 'Name' appears twice"},
      {"name,port\na,tcp:h\nb,\n", "inv line 3: empty port"},
      {"name,port\na,tcp:h\nb\n", "inv line 3: empty port"},
      {"name,port\n\n\n , tcp:h\n", "inv line 4: empty name"},
      {"name,port\na,\"tcp:h\nb,tcp:i\n", "inv line 2: a quoted field is not closed"},
      {"name,port\n\"a\" x,tcp:h\n", "inv line 2: text after the closing quote"},
      {"name,port\na,tcp:h,x\n", "inv line 2: 3 fields, but the header row names 2 columns"},
      {"name,port\na,ftp:h\n", "inv line 2: port 'ftp:h': "},
      {"name,port,flags\na,tcp:h,0x2fa0\n", "inv line 2: flags item '0x2fa0' is not OFFSET=V"},
      {"name,port\na,tcp:h\nb,tcp:h\na,tcp:i\n",
       "inv line 4: the name 'a' is already used on line 2"},
      {"name,port\nFront Desk,tcp:h\nfront_desk,tcp:i\n",
       "inv line 3: the name 'front_desk' gives the same file name (front_desk.BAK) as 'Front "
       "Desk' on line 2"},
      {"[\n {\"name\": \"a\", \"port\": \"tcp:h\"},\n {\"name\": \"b\"}\n]",
       "inv line 3: empty port"},
      {"[\n {\"name\": \"a\",\n  \"port\": \"tcp:h\"\n ,}\n]", "inv line 4: not valid JSON: "},
      {"[{\"name\": \"a\", \"port\": \"tcp:h\"}", "inv line 1: not valid JSON: "},
      {"{\"name\": \"a\", \"port\": \"tcp:h\"}",
       "inv line 1: a JSON inventory is a list of objects, not an object"},
      {"[\n {\"name\": \"a\", \"port\": \"tcp:h\"},\n 7\n]",
       "inv line 3: printer 2 is a number, not an object"},
      {"[{\"name\": \"a\", \"port\": 9100}]", "inv line 1: 'port' must be a text, not a number"},
      {"[{\"name\": \"a\", \"port\": \"tcp:h\", \"flags\": [1]}]",
       "inv line 1: 'flags' must be a text or a list of texts"},
      {"[]", "inv: the inventory lists no printers"},
  };
  for (const Case& c : cases) {
    const Inventory inv = ParseInventory(c.text, "inv");
    EXPECT_EQ(inv.status, InventoryStatus::kInvalid) << c.text;
    EXPECT_TRUE(inv.entries.empty());
    EXPECT_EQ(inv.error.rfind(c.error, 0), 0u) << "for:\n" << c.text << "\ngot: " << inv.error;
    EXPECT_EQ(inv.error.find('\n'), std::string::npos) << inv.error;
  }
}

TEST(Inventory, AFileThatCannotBeReadIsUnreadable) {
  platform::TempDir dir;
  // One path does not exist; the other exists but is a directory. Both must end as unreadable, not
  // as an empty or invalid inventory.
  for (const std::wstring& path : {dir.Join(L"missing.csv"), dir.path()}) {
    const Inventory inv = ReadInventory(Utf8(path));
    EXPECT_EQ(inv.status, InventoryStatus::kUnreadable);
    EXPECT_EQ(inv.error.rfind("cannot read the inventory '" + Utf8(path) + "': ", 0), 0u)
        << inv.error;
  }
  // A readable file in the same folder is the counter-check that the failures above come from the
  // paths and not from the reading itself.
  ASSERT_TRUE(WriteText(dir.Join(L"ok.csv"), "name,port\na,tcp:h\n"));
  EXPECT_EQ(ReadInventory(Utf8(dir.Join(L"ok.csv"))).entries.size(), 1u);
}

TEST(Inventory, SafeFileNames) {
  // Bytes unfit for a file name become "_", a dot at either end is replaced while inner dots stay,
  // and an empty name becomes "_". Windows device names get a "_" in front, also with an
  // extension, but "console" merely begins like one and is kept. The last case cuts 150 characters
  // to 100.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"printer-7", "printer-7"},
      {"Front Desk #2", "Front_Desk__2"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {".hidden", "_hidden"},
      {"trailing.", "trailing_"},
      {"K\xC3\xBC" "che", "K_che"},  // one "_" for a character of two bytes
      {"", "_"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1", "_com1"},
      {"LPT9", "_LPT9"},
      {"console", "console"},
      {std::string(150, 'x'), std::string(100, 'x')},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(SafeFileName(name), safe) << name;
}

// ------------------------------------------------------------ whole fleets

struct FleetRun {
  // A value that RunFleet has not set yet; Fleet overwrites it before the run is returned.
  int code = -1;
  std::string out;
  std::string err;
  nlohmann::json report;  // with --json
};

// Runs one fleet command in this process, with its children as real processes, and collects both
// streams. The options are taken by value so that the defaults filled in here do not leak into the
// caller's copy, which some tests use for several runs.
FleetRun Fleet(FleetOptions o) {
  if (o.program.empty()) o.program = KQ_KQSTGSAV_PATH;
  // Tests get the plain output unless they ask for the terminal display, wherever they are run
  // from.
  if (!o.terminal) o.terminal = false;
  std::ostringstream out, err;
  FleetRun r;
  r.code = RunFleet(o, out, err);
  r.out = out.str();
  r.err = err.str();
  if (o.json) {
    // Parsing without exceptions turns bad output into a discarded value, which the next check
    // reports along with the text. The whole of stdout must be one JSON value, so a stray line
    // before or after the object fails as well.
    r.report = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(r.report.is_object()) << "not one JSON object on stdout:\n" << r.out;
  }
  return r;
}

// The report entry of printer `name`.
const nlohmann::json& Entry(const FleetRun& r, const std::string& name) {
  // The function returns a reference, so the fallback has to outlive the call; a local value would
  // leave the caller with a dangling one.
  static const nlohmann::json none;
  for (const nlohmann::json& p : r.report["printers"]) {
    // The first match is enough, because an inventory that uses a name twice is refused before any
    // printer is run.
    if (p["name"] == name) return p;
  }
  ADD_FAILURE() << "no entry for " << name;
  return none;
}

// Every printer of `names` is in the report, in that order, with every key.
void ExpectCompleteReport(const FleetRun& r, const std::vector<std::string>& names) {
  const nlohmann::json& list = r.report["printers"];
  ASSERT_TRUE(list.is_array());
  // The sizes must agree before the loop indexes the list by the position of the name. A failed
  // ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(list.size(), names.size());
  size_t ok = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const nlohmann::json& p = list[i];
    // Comparing by index also checks the order: entries stand in inventory order, not in the order
    // in which the children ended.
    EXPECT_EQ(p["name"], names[i]);
    for (const char* key : {"name", "port", "file", "ok", "result", "exit_code", "message",
                            "step", "elapsed_ms", "waited_ms", "peak_rss_kb"}) {
      EXPECT_TRUE(p.contains(key)) << names[i] << " lacks " << key;
    }
    EXPECT_FALSE(p["message"].get<std::string>().empty()) << names[i];
    // Success has to agree across the entry: exit code 0, result 0 and a measured memory peak of
    // the child.
    if (p["ok"] == true) {
      ++ok;
      EXPECT_EQ(p["exit_code"], 0);
      EXPECT_EQ(p["result"], 0);
      EXPECT_GT(p["peak_rss_kb"].get<int64_t>(), 0);
    } else {
      // A child that was stopped at the time-out has a null exit code, which also differs from 0
      // and so passes.
      EXPECT_NE(p["exit_code"], 0) << names[i];
    }
  }
  // The totals are recounted from the entries. With 10 names of which 8 are ok, the report must
  // say 8 and 2, and the run must end with kExitFleetFailed, since one failure is enough for that.
  EXPECT_EQ(r.report["succeeded"], ok);
  EXPECT_EQ(r.report["failed"], names.size() - ok);
  EXPECT_EQ(r.report["exit_code"], r.code);
  EXPECT_GT(r.report["peak_rss_kb"].get<int64_t>(), 0) << "the fleet process's own";
  EXPECT_EQ(r.code, ok == names.size() ? kExitOk : kExitFleetFailed);
}

// Gives the names that the simulated fleet writes into its own inventory, counted from 0.
std::vector<std::string> Names(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("printer-" + std::to_string(i));
  return names;
}

// Checks the type first, since get<std::string>() throws on null or a number and would end the
// test before the failing entry is printed.
bool StartsWith(const nlohmann::json& text, const std::string& prefix) {
  return text.is_string() && text.get<std::string>().rfind(prefix, 0) == 0;
}

// A simulated fleet of `count` printers that keep their state under
// DIR/printers and restart quickly; the caller adds the faults.
sim::FleetOptions FleetUnder(const platform::TempDir& dir, size_t count) {
  sim::FleetOptions o;
  o.count = count;
  o.dir = Utf8(dir.Join(L"printers"));
  o.restart_ms = kRestartMs;
  return o;
}

// A fleet backup of every printer of `printers` into DIR/backups.
FleetOptions BackupOfFleet(const sim::SimulatedFleet& printers, const platform::TempDir& dir) {
  FleetOptions o;
  o.inventory = Utf8(printers.InventoryPath());
  o.out_dir = Utf8(dir.Join(L"backups"));
  o.action = "backup";
  return o;
}

// Returns null when the fleet cannot start. The EXPECT here records the reason but does not stop
// the test, so each caller asserts the pointer before using it.
std::unique_ptr<sim::SimulatedFleet> StartFleet(sim::FleetOptions o) {
  std::string error;
  int code = 0;
  std::unique_ptr<sim::SimulatedFleet> fleet = sim::SimulatedFleet::Start(o, &error, &code);
  EXPECT_TRUE(fleet) << error;
  return fleet;
}

// Ten printers, three of them faulty: printer-7 never comes back after a
// restart, printer-8 answers a settings query with garbage, printer-9
// refuses every connection. A backup of the fleet, then printer-0's backup
// cloned onto every printer with verification: every sound printer
// succeeds, each faulty one is reported with its own reason, and the
// report is complete.
TEST(FleetRun, BackupThenVerifiedCloneWithThreeFaultyPrinters) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 10);
  sim_options.seed = 100;
  sim_options.never_back = {7};
  sim_options.garbage = {8};
  sim_options.refuse = {9};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  const std::string inventory = Utf8(printers->InventoryPath());
  const std::string baks = Utf8(dir.Join(L"backups"));

  FleetOptions backup;
  backup.action = "backup";
  backup.inventory = inventory;
  backup.out_dir = baks;
  backup.json = true;
  const FleetRun b = Fleet(backup);
  ExpectCompleteReport(b, Names(10));
  EXPECT_EQ(b.report["succeeded"], 8);
  for (int i = 0; i < 10; ++i) {
    const std::wstring file =
        platform::JoinPath(dir.Join(L"backups"), L"printer-" + std::to_wstring(i) + L".BAK");
    EXPECT_EQ(Entry(b, "printer-" + std::to_string(i))["file"], Utf8(file));
    EXPECT_EQ(platform::Files().Exists(file), i < 8) << Utf8(file);
  }
  EXPECT_EQ(Entry(b, "printer-8")["exit_code"], kExitPrinter);
  EXPECT_EQ(Entry(b, "printer-8")["step"], "collecting settings");
  EXPECT_EQ(Entry(b, "printer-9")["exit_code"], kExitUnreachable);
  EXPECT_TRUE(StartsWith(Entry(b, "printer-9")["message"], "cannot reach the printer"));
  // The table goes to stderr beside the JSON report.
  EXPECT_NE(b.err.find("8 of 10 printers succeeded, 2 failed (backup, "), std::string::npos)
      << b.err;

  const sim::PrinterState source = printers->printer(0).State();
  for (size_t i = 1; i < 10; ++i) {
    ASSERT_FALSE(sim::DiffSettings(printers->printer(i).State(), source).empty());
  }

  FleetOptions clone;
  clone.action = "verify";
  clone.clone = true;
  clone.inventory = inventory;
  clone.file = Utf8(platform::JoinPath(dir.Join(L"backups"), L"printer-0.BAK"));
  clone.timeout_s = 16;  // printer-7's restore would wait 30 s more for it
  clone.jobs = 10;       // all at once, also where the default (4 per processor) is less
  clone.json = true;
  const FleetRun r = Fleet(clone);
  ExpectCompleteReport(r, Names(10));
  EXPECT_EQ(r.report["succeeded"], 7);
  for (size_t i = 0; i < 7; ++i) {
    const nlohmann::json& e = Entry(r, "printer-" + std::to_string(i));
    EXPECT_EQ(e["ok"], true) << e;
    EXPECT_EQ(e["step"], "done");
    EXPECT_GE(e["waited_ms"].get<uint64_t>(), 5000u) << "the mandated waits were real";
    // Everything but the interface settings (the printer's identity) is
    // printer-0's now.
    for (const std::string& line : sim::DiffSettings(printers->printer(i).State(), source)) {
      EXPECT_EQ(line.rfind("interface ", 0), 0u) << "printer-" << i << ": " << line;
    }
  }
  const nlohmann::json& never_back = Entry(r, "printer-7");
  EXPECT_TRUE(never_back["exit_code"].is_null());
  EXPECT_EQ(never_back["message"], "no result within 16 s: stopped");
  const nlohmann::json& garbage = Entry(r, "printer-8");
  EXPECT_EQ(garbage["ok"], false);
  EXPECT_NE(garbage["exit_code"], kExitUnreachable) << garbage;
  EXPECT_TRUE(StartsWith(garbage["step"], "confirming") ||
              StartsWith(garbage["step"], "verifying"))
      << garbage;
  const nlohmann::json& refused = Entry(r, "printer-9");
  EXPECT_EQ(refused["exit_code"], kExitUnreachable);
  EXPECT_TRUE(StartsWith(refused["message"], "cannot reach the printer on 'tcp:127.0.0.1:"))
      << refused;
  EXPECT_EQ(printers->printer(9).Restarts(), 0);
  EXPECT_LT(r.report["elapsed_ms"].get<uint64_t>(), 16000u + 5000u) << "the printers ran at once";
}

// A JSON inventory with names that are not file names, two printers at a
// time, and a printer that never answers: its child is stopped at the
// time-out while the others go on.
TEST(FleetRun, BackupAndCheckTwoAtATimeStoppingASilentPrinter) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 4);
  sim_options.silent = {3};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  const std::vector<std::string> names = {"Front desk", "bar/1", "-kitchen", "silent one"};
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < names.size(); ++i) {
    list.push_back({{"name", names[i]},
                    {"port", "tcp:127.0.0.1:" + std::to_string(printers->Port(i))}});
  }
  const std::wstring inventory = dir.Join(L"inventory.json");
  ASSERT_TRUE(WriteText(inventory, list.dump(2)));
  const std::string baks = Utf8(dir.Join(L"backups"));

  FleetOptions o;
  o.inventory = Utf8(inventory);
  o.out_dir = baks;
  o.jobs = 2;
  // Long enough for a healthy backup on a loaded machine, short enough to
  // stop the silent printer quickly.
  o.timeout_s = 4;
  o.action = "backup";
  o.progress = true;
  const FleetRun b = Fleet(o);
  EXPECT_EQ(b.code, kExitFleetFailed) << b.err;
  for (const char* file : {"Front_desk.BAK", "bar_1.BAK", "-kitchen.BAK"}) {
    EXPECT_TRUE(platform::Files().Exists(platform::JoinPath(platform::Utf8ToWide(baks),
                                                            platform::Utf8ToWide(file))))
        << file;
  }
  // Without --json: the table on stdout, with --progress a line per printer
  // on stderr.
  EXPECT_NE(b.out.find("3 of 4 printers succeeded, 1 failed (backup, "), std::string::npos)
      << b.out;
  EXPECT_NE(b.out.find("silent one"), std::string::npos);
  EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 4) << b.err;
  EXPECT_NE(b.err.find("silent one: failed ("), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("): no result within 4 s: stopped"), std::string::npos) << b.err;

  // The silent printer's check needs a backup file to get as far as the
  // printer.
  const std::wstring front = platform::JoinPath(platform::Utf8ToWide(baks), L"Front_desk.BAK");
  const std::wstring silent = platform::JoinPath(platform::Utf8ToWide(baks), L"silent_one.BAK");
  ASSERT_TRUE(WriteText(silent, ReadText(front)));
  o.action = "check";
  o.json = true;
  const FleetRun c = Fleet(o);
  ExpectCompleteReport(c, names);
  EXPECT_EQ(c.report["jobs"], 2);
  EXPECT_EQ(Entry(c, "-kitchen")["file"], Utf8(platform::JoinPath(
                                              platform::Utf8ToWide(baks), L"-kitchen.BAK")));
  EXPECT_EQ(Entry(c, "-kitchen")["ok"], true) << Entry(c, "-kitchen");
  EXPECT_EQ(Entry(c, "silent one")["message"], "no result within 4 s: stopped");

  // On a terminal: a line per running printer and a bar, redrawn in place
  // and cleared before the table.
  o.json = false;
  o.terminal = true;
  const FleetRun t = Fleet(o);
  EXPECT_EQ(t.code, kExitFleetFailed);
  EXPECT_NE(t.err.find("] 4/4 done, 1 failed, 0 running"), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("silent one"), std::string::npos) << "it was listed while it ran";
  // Whether a redraw catches two children at once depends on how fast the
  // quick checks end, so only the upper bound is asserted.
  EXPECT_EQ(t.err.find(" 3 running"), std::string::npos) << "never more than --jobs at once";
  EXPECT_NE(t.err.find("\x1b[J"), std::string::npos);
  EXPECT_EQ(t.err.substr(t.err.size() - 3), "\x1b[J") << "the display is cleared at the end";
  EXPECT_NE(t.out.find("3 of 4 printers succeeded"), std::string::npos);
}

// From cron (no terminal): no progress lines unless --progress asks; -q
// prints only the printer that failed and the count, nothing on stdout.
TEST(FleetRun, QuietPrintsOnlyFailuresAndAPipeGetsNoProgressUnasked) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 3);
  sim_options.refuse = {2};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(printers->Port(2));
  FleetOptions o = BackupOfFleet(*printers, dir);

  const FleetRun plain = Fleet(o);
  EXPECT_EQ(plain.code, kExitFleetFailed);
  EXPECT_EQ(plain.err, "") << "no progress lines through a pipe";
  EXPECT_NE(plain.out.find("2 of 3 printers succeeded, 1 failed (backup, "), std::string::npos)
      << plain.out;

  o.quiet = true;
  const FleetRun quiet = Fleet(o);
  EXPECT_EQ(quiet.code, kExitFleetFailed);
  EXPECT_EQ(quiet.out, "");
  std::vector<std::string> lines;
  std::istringstream err(quiet.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << quiet.err;
  EXPECT_EQ(lines[0].rfind("kqstgsav: fleet: printer-2 (" + refused + "): failed: cannot reach", 0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1], "kqstgsav: fleet: 2 of 3 printers succeeded, 1 failed");

  // All well: -q prints nothing at all.
  o.inventory = Utf8(dir.Join(L"two.csv"));
  std::string csv = "name,port\n";
  for (size_t i = 0; i < 2; ++i) {
    csv += "p" + std::to_string(i) + ",tcp:127.0.0.1:" + std::to_string(printers->Port(i)) + "\n";
  }
  ASSERT_TRUE(WriteText(dir.Join(L"two.csv"), csv));
  const FleetRun ok = Fleet(o);
  EXPECT_EQ(ok.code, kExitOk) << ok.err;
  EXPECT_EQ(ok.out + ok.err, "");
}

// --timeout-ms reaches every printer's run: a printer that takes the
// connection and never answers fails within the time given, with its cause.
TEST(FleetRun, TheReplyTimeOutIsPassedToEveryPrinter) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 1);
  sim_options.silent = {0};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  FleetOptions o = BackupOfFleet(*printers, dir);
  o.json = true;
  o.reply_timeout_ms = 200;
  const FleetRun r = Fleet(o);
  EXPECT_EQ(r.code, kExitFleetFailed);
  const nlohmann::json& p = r.report["printers"][0];
  EXPECT_EQ(p["cause"], "timeout") << p;
  EXPECT_NE(p["message"].get<std::string>().find("no answer within 0.2 s"), std::string::npos) << p;
}

// --out on the command line wins over the inventory's `file` column for the
// actions that read backups, as it does for backup: fleet backup --out d
// and fleet check --out d pair up whatever the inventory says.
TEST(FleetRun, OutWinsOverTheInventorysFileColumn) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 2);
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  // kqsim's inventory names printer-i.BAK beside it, which does not exist.
  FleetOptions o = BackupOfFleet(*printers, dir);
  o.json = true;
  ASSERT_EQ(Fleet(o).code, kExitOk);
  o.action = "check";
  const FleetRun check = Fleet(o);
  EXPECT_EQ(check.code, kExitOk) << check.err;
  for (const nlohmann::json& p : check.report["printers"]) {
    EXPECT_EQ(p["file"], Utf8(platform::JoinPath(dir.Join(L"backups"),
                                                 platform::Utf8ToWide(p["name"].get<std::string>() +
                                                                      ".BAK"))));
  }
  // Without --out the column names the file, beside the inventory.
  o.out_dir.reset();
  const FleetRun own = Fleet(o);
  EXPECT_EQ(own.code, kExitFleetFailed);
  EXPECT_EQ(own.report["printers"][0]["file"],
            Utf8(platform::JoinPath(dir.Join(L"printers"), L"printer-0.BAK")));
}

// The summary table names each printer's port once, in its column, and on
// a terminal every line fits its width.
TEST(FleetRun, TheTableFitsTheTerminalAndNamesThePortOnce) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 3);
  sim_options.refuse = {2};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  std::string csv = "name,port\n";
  std::vector<std::string> ports;
  for (size_t i = 0; i < 3; ++i) {
    ports.push_back("tcp:127.0.0.1:" + std::to_string(printers->Port(i)));
    csv += "printer with a long name " + std::to_string(i) + "," + ports.back() + "\n";
  }
  const std::wstring inventory = dir.Join(L"inventory.csv");
  ASSERT_TRUE(WriteText(inventory, csv));

  for (const std::optional<int> columns : {std::optional<int>(), std::optional<int>(64)}) {
    SCOPED_TRACE(columns ? "a terminal of 64 columns" : "not a terminal");
    FleetOptions o;
    o.inventory = Utf8(inventory);
    o.out_dir = Utf8(dir.Join(L"backups"));
    o.action = "backup";
    o.columns = columns;
    const FleetRun r = Fleet(o);
    EXPECT_EQ(r.code, kExitFleetFailed) << r.err;
    std::istringstream lines(r.out);
    size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (columns) {
        EXPECT_LT(line.size(), static_cast<size_t>(*columns)) << line;
      }
      for (const std::string& port : ports) {
        const size_t at = line.find(port);
        if (at == std::string::npos) continue;
        ++seen;
        EXPECT_EQ(line.find(port, at + 1), std::string::npos) << "the port twice: " << line;
      }
      if (!columns && line.find(ports[2]) != std::string::npos) {
        EXPECT_NE(line.find("cannot reach the printer"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(seen, 3u) << r.out;
  }
}

// Sets environment variables while it lives (children started meanwhile
// inherit them) and removes them again.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) {
      const std::wstring wide = platform::Utf8ToWide(value);
      // The name is stored before the variable is set, so the destructor clears it even if setting
      // fails.
      names_.push_back(platform::Utf8ToWide(name));
      EXPECT_TRUE(platform::SetEnvironmentVariable(names_.back(), &wide)) << name;
    }
  }
  ~ScopedVariables() {
    // A null value removes the variable. An earlier value is not put back, so this suits variables
    // that are otherwise unset.
    for (const std::wstring& name : names_) platform::SetEnvironmentVariable(name, nullptr);
  }
  // A copy would remove the variables when it died, while the original still needs them.
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::wstring> names_;
};

// Children that do not give a result object fail, whatever their exit code.
// Each printer's report says why it failed, in the child's own words and
// cause; the report has the same keys as a fleet that does not start.
TEST(FleetRun, ReportsEachPrintersCause) {
  platform::TempDir dir;
  sim::FleetOptions sim_options = FleetUnder(dir, 4);
  sim_options.garbage = {1};
  sim_options.refuse = {2};
  sim_options.offline = {3};
  std::unique_ptr<sim::SimulatedFleet> printers = StartFleet(sim_options);
  ASSERT_TRUE(printers);
  auto tcp = [&](size_t i) { return "tcp:127.0.0.1:" + std::to_string(printers->Port(i)); };
  // The children resolve names from the test's hosts file: the good printer
  // by its name, and "no-such-printer.invalid" not at all, without a query
  // to the system's name service.
  testing::ScopedHostsFile hosts(dir.Join(L"hosts"), "127.0.0.1 good.test\n");
  ASSERT_TRUE(hosts.written());
  struct Expected {
    std::string name, port;
    const char* cause;  // null: the printer succeeds
    std::string text;   // in the message
  };
  const std::vector<Expected> expected = {
      {"good", "tcp:good.test:" + std::to_string(printers->Port(0)), nullptr, "wrote "},
      {"garbage", tcp(1), "bad_reply", "the reply to memory switch 01 was not understood"},
      {"refusing", tcp(2), "refused", "connection refused"},
      {"offline", tcp(3), "offline", "the printer reports itself offline"},
      {"nowhere", "tcp:no-such-printer.invalid", "host_not_found", "host name not found"},
      {"unplugged", "file:" + Utf8(dir.Join(L"no-lp0")), "no_device",
       "no such device or state file"},
  };
  std::string csv = "name,port\n";
  for (const Expected& e : expected) csv += e.name + "," + e.port + "\n";
  const std::wstring inventory = dir.Join(L"inventory.csv");
  ASSERT_TRUE(WriteText(inventory, csv));

  FleetOptions o;
  o.inventory = Utf8(inventory);
  o.out_dir = Utf8(dir.Join(L"backups"));
  o.action = "backup";
  o.json = true;
  const FleetRun run = Fleet(o);
  EXPECT_EQ(run.code, kExitFleetFailed) << run.err;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const nlohmann::json& p = Entry(run, e.name);
    if (e.cause == nullptr) {
      EXPECT_TRUE(p["cause"].is_null()) << p;
    } else {
      EXPECT_EQ(p["cause"], e.cause) << p;
    }
    EXPECT_NE(p["message"].get<std::string>().find(e.text), std::string::npos) << p;
  }
  EXPECT_EQ(run.report["message"], "1 of 6 printers succeeded, 5 failed");
  EXPECT_TRUE(run.report["cause"].is_null());

  FleetOptions bad = o;
  bad.action = "bogus";
  const FleetRun usage = Fleet(bad);
  EXPECT_EQ(usage.code, kExitUsage);
  EXPECT_EQ(usage.report["cause"], "usage");
  std::set<std::string> keys, usage_keys;
  for (auto it = run.report.begin(); it != run.report.end(); ++it) keys.insert(it.key());
  for (auto it = usage.report.begin(); it != usage.report.end(); ++it) usage_keys.insert(it.key());
  EXPECT_EQ(usage_keys, keys);
}

// A child's exit code is not trusted by itself: code 0 without a result object is still a failure.
// When there is no result, the message is made from the child's stderr or, failing that, its exit
// code; a child that cannot be started gets its own message.
TEST(FleetRun, AChildWithoutAResultFails) {
  platform::TempDir dir;
  const std::wstring inventory = dir.Join(L"inv.csv");
  ASSERT_TRUE(WriteText(inventory,
                        "name,port,file\na,tcp:127.0.0.1:1,a.BAK\nb,tcp:127.0.0.1:2,b.BAK\n"));
  struct Case {
    std::string program;
    std::vector<std::pair<std::string, std::string>> variables;  // for the stand-in
    std::string message;
  };
  const std::string stub = KQ_FLEET_CHILD_STUB_PATH;
  for (const Case& c : std::vector<Case>{
           {stub, {}, "kqstgsav ended with exit code 0 and no result"},
           {stub, {{"KQ_STUB_EXIT", "1"}}, "kqstgsav ended with exit code 1 and no result"},
           // An object on stdout whose message is no text is no result.
           {stub, {{"KQ_STUB_OUT", "{\"message\": 7}\r\n"}},
            "kqstgsav ended with exit code 0 and no result"},
           // The last line on stderr that holds something tells why, without
           // the program's prefix, whatever the line ends.
           {stub,
            {{"KQ_STUB_ERR", "kqstgsav: first\r\nkqstgsav: the last line tells why\r\n\r\n"},
             {"KQ_STUB_EXIT", "3"}},
            "the last line tells why"},
#ifdef _WIN32
           // A program of another system: missing on Windows; under wine a
           // program of its host, which cannot be waited for.
           {"/bin/true", {}, "cannot start /bin/true: "},
#else
           {"/bin/true", {}, "kqstgsav ended with exit code 0 and no result"},
           {"/bin/false", {}, "kqstgsav ended with exit code 1 and no result"},
           {"/bin/echo", {}, "kqstgsav ended with exit code 0 and no result"},
           {"/bin/ls", {}, "Try '/bin/ls --help' for more information."},
#endif
           {"/no/such/kqstgsav", {}, "cannot start /no/such/kqstgsav: "}}) {
    // Must live through the Fleet call, because children inherit the environment when they start.
    // It ends with each round; otherwise KQ_STUB_EXIT=1 from the second case would still hold in
    // the third, which expects code 0.
    const ScopedVariables variables(c.variables);
    FleetOptions o;
    o.action = "check";
    o.inventory = Utf8(inventory);
    o.program = c.program;
    o.json = true;
    const FleetRun r = Fleet(o);
    EXPECT_EQ(r.code, kExitFleetFailed) << c.program;
    // Two printers per case show that the first failure does not keep the second from being run
    // and reported.
    for (const char* name : {"a", "b"}) {
      EXPECT_EQ(Entry(r, name)["ok"], false);
      EXPECT_TRUE(StartsWith(Entry(r, name)["message"], c.message)) << Entry(r, name);
    }
  }
}

// Large batches of children are started from several threads: every printer
// gets its own child and its own outcome, also when every start fails and
// the batches are smaller than the fleet.
TEST(FleetRun, ManyChildrenStartedAtOnceEachGiveTheirOwnOutcome) {
  platform::TempDir dir;
  const std::wstring inventory = dir.Join(L"inv.csv");
  constexpr int kPrinters = 60;
  std::string csv = "name,port,file\n";
  for (int i = 0; i < kPrinters; ++i) {
    // Ports run from 1 to 60, so every row differs. All rows share p.BAK, which a check accepts
    // because it writes no backup; the backup action refuses such an inventory.
    csv += "p" + std::to_string(i) + ",tcp:127.0.0.1:" + std::to_string(i + 1) + ",p.BAK\n";
  }
  ASSERT_TRUE(WriteText(inventory, csv));
  struct Case {
    std::string program;
    uint32_t jobs;
    bool ok;
  };
  // The first case allows all 60 children at once, the second needs several rounds of at most 20,
  // and the third fails at every start, which must still leave one entry per printer.
  for (const Case& c : {Case{KQ_FLEET_CHILD_STUB_PATH, kPrinters, true},
                        Case{KQ_FLEET_CHILD_STUB_PATH, 20, true},
                        Case{"/no/such/kqstgsav", 20, false}}) {
    SCOPED_TRACE(c.program + " --jobs " + std::to_string(c.jobs));
    // An object whose message is a text is the least that counts as a result here; together with
    // exit code 0 it makes the printer a success.
    const std::vector<std::pair<std::string, std::string>> stub_result = {
        {"KQ_STUB_OUT", "{\"message\": \"done\"}"}};
    const ScopedVariables variables(stub_result);
    FleetOptions o;
    o.action = "check";
    o.inventory = Utf8(inventory);
    o.program = c.program;
    o.jobs = c.jobs;
    o.json = true;
    const FleetRun r = Fleet(o);
    EXPECT_EQ(r.code, c.ok ? kExitOk : kExitFleetFailed);
    // Asserted before the entries are looked up, so a short report stops the test with one failure
    // instead of dozens.
    ASSERT_EQ(r.report["printers"].size(), static_cast<size_t>(kPrinters));
    EXPECT_EQ(r.report["succeeded"], c.ok ? kPrinters : 0);
    for (int i = 0; i < kPrinters; ++i) {
      const nlohmann::json& e = Entry(r, "p" + std::to_string(i));
      EXPECT_EQ(e["ok"], c.ok);
      if (!c.ok) {
        EXPECT_TRUE(StartsWith(e["message"], "cannot start /no/such/kqstgsav: ")) << e;
      }
    }
  }
}

// kqsim fleet as a program: its options, the inventory it writes, the
// state files it makes once and keeps, and its errors.
TEST(SimFleet, ServesPrintersAndWritesTheirInventory) {
  platform::TempDir dir;
  const std::string folder = Utf8(dir.Join(L"p,q"));  // a comma: the file column is quoted
  auto kqsim = [](std::vector<std::string> args, std::string* out_text = nullptr) {
    // The program name goes in before the pointers are gathered. They point into the strings of
    // args, so changing the vector after that would leave them dangling.
    args.insert(args.begin(), "kqsim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = sim::RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
    if (out_text != nullptr) *out_text = out.str() + err.str();
    return code;
  };
  std::string text;
  // Base port 0 lets the system choose free ports, and the short duration makes the call return by
  // itself. The faults are given as printer indexes counted from 0, as a list or a single number.
  ASSERT_EQ(kqsim({"fleet", "--count", "3", "--base-port", "0", "--dir", folder, "--seed", "7",
                   "--duration-ms", "50", "--never-back", "0,2", "--refuse", "1"},
                  &text),
            0)
      << text;
  // The folder's files as the system names them.
  auto in_folder = [&folder](const std::string& name) {
    return Utf8(platform::JoinPath(platform::Utf8ToWide(folder), platform::Utf8ToWide(name)));
  };
  EXPECT_EQ(text, "serving 3 printers on 127.0.0.1, inventory " + in_folder("inventory.csv") + "\n");
  // Read back with the inventory reader of kqstgsav, so the test covers both ends: what the
  // simulator writes, its quoted file column included, must be what the fleet command accepts.
  const Inventory inv = ReadInventory(in_folder("inventory.csv"));
  ASSERT_EQ(inv.status, InventoryStatus::kOk) << inv.error;
  ASSERT_EQ(inv.entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(inv.entries[i].name, "printer-" + n);
    EXPECT_EQ(inv.entries[i].port.rfind("tcp:127.0.0.1:", 0), 0u);
    EXPECT_EQ(inv.entries[i].file, in_folder("printer-" + n + ".BAK"));
    std::string error;
    const std::optional<sim::PrinterState> state =
        sim::LoadState(platform::Utf8ToWide(in_folder("printer-" + n + ".json")), &error);
    ASSERT_TRUE(state) << error;
    // Each printer's seed is the given one plus its index: 7, 8 and 9 here, so the printers start
    // with states that can be foretold.
    EXPECT_EQ(*state, sim::SeededState(7 + i));
  }
  EXPECT_NE(inv.entries[0].port, inv.entries[1].port);

  // A second run keeps the printers' states, whatever the seed.
  ASSERT_EQ(kqsim({"fleet", "--count", "1", "--base-port", "0", "--dir", folder, "--seed", "99",
                   "--duration-ms", "0"}),
            0);
  std::string error;
  // Seed 99 would have given printer-0 another state. The file from the first run wins, so
  // settings survive a restart of the simulator.
  EXPECT_EQ(*sim::LoadState(platform::Utf8ToWide(in_folder("printer-0.json")), &error),
            sim::SeededState(7));

  ASSERT_TRUE(platform::Files().CreateDirectory(dir.Join(L"bad")));
  // Valid JSON that is not a printer state: the existing file must be refused with code 3, not
  // replaced by a new state.
  ASSERT_TRUE(WriteText(dir.Join(L"bad/printer-0.json"), "{}"));
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The first four are option errors. Index 3 is out of range for three printers, a count of 0
  // serves nobody, and three ports from 65534 would end at 65536, one above the highest port.
  for (const Case& c : std::vector<Case>{
           {{"fleet", "--count", "3", "--base-port", "0", "--dir", folder, "--garbage", "3"}, 2},
           {{"fleet", "--count", "0", "--base-port", "0", "--dir", folder}, 2},
           {{"fleet", "--count", "3", "--base-port", "65534", "--dir", folder}, 2},
           {{"fleet", "--count", "3", "--dir", folder}, 2},
           {{"fleet", "--count", "1", "--base-port", "0", "--dir", Utf8(dir.Join(L"bad"))}, 3},
       }) {
    EXPECT_EQ(kqsim(c.args, &text), c.code) << c.args[2] << " " << c.args.back();
    // Each error is a single line over both streams, so nothing like a usage text or a "serving"
    // line comes with it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST(FleetRun, CommandLineAndInventoryErrorsStopBeforeAnyPrinter) {
  platform::TempDir dir;
  const std::string good = Utf8(dir.Join(L"good.csv"));
  const std::string bad = Utf8(dir.Join(L"bad.csv"));
  const std::string same = Utf8(dir.Join(L"same.csv"));
  ASSERT_TRUE(WriteText(dir.Join(L"good.csv"), "name,port\na,tcp:127.0.0.1:1\n"));
  ASSERT_TRUE(WriteText(dir.Join(L"bad.csv"), "name,port\na,tcp:127.0.0.1:1\nb,\n"));
  // Valid as an inventory, but both printers name x.BAK, so a backup of the second would overwrite
  // the first.
  ASSERT_TRUE(WriteText(dir.Join(L"same.csv"),
                        "name,port,file\na,tcp:127.0.0.1:1,x.BAK\nb,tcp:127.0.0.1:2,x.BAK\n"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string error;
  };
  // Three kinds of failure have their own exit codes: an inventory that cannot be read, one with
  // bad content, and a wrong command line. Where the expected text is just the program's prefix,
  // the wording is left open.
  const std::vector<Case> cases = {
      {{"fleet", "backup", "--inventory", Utf8(dir.Join(L"none.csv"))},
       kExitFileError,
       "kqstgsav: fleet: cannot read the inventory '" + Utf8(dir.Join(L"none.csv")) + "': "},
      {{"fleet", "check", "--inventory", bad},
       kExitBadInventory,
       "kqstgsav: fleet: " + bad + " line 3: empty port\n"},
      {{"fleet", "backup", "--inventory", same},
       kExitBadInventory,
       "kqstgsav: fleet: " + same + " line 3: 'b' would write the same backup file as 'a' on "
       "line 2\n"},
      {{"fleet", "backup", "--inventory", good, "--clone"}, kExitUsage, "kqstgsav: fleet: --clone"},
      {{"fleet", "backup", "--inventory", good, "--file", "x.BAK"},
       kExitUsage,
       "kqstgsav: fleet: --file"},
      {{"fleet", "erase", "--inventory", good}, kExitUsage, "kqstgsav: "},
      {{"fleet", "check", "--inventory", good, "--jobs", "0"}, kExitUsage, "kqstgsav: "},
      {{"fleet", "check"}, kExitUsage, "kqstgsav: "},
  };
  for (const Case& c : cases) {
    // Goes through the program's full command line, unlike Fleet, so option parsing is tested too.
    // The pointers refer to strings in the case list, which outlives the call.
    std::vector<const char*> argv = {"kqstgsav"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = RunKqstgsav(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(code, c.code) << c.args[1] << " " << err.str();
    EXPECT_EQ(err.str().rfind(c.error, 0), 0u) << err.str();
    // Errors go to stderr alone, so a script that reads stdout gets nothing it could take for a
    // table or report.
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace kq::cli
