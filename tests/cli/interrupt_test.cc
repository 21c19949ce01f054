// Interrupts of the real kqstgsav program: a child process that gets SIGINT
// or SIGTERM at a point that a simulated printer holds it at (a reply held
// back by latency, a restart held until the test lets it end), and the
// printer's state checked against the line the program printed.
//
// The printers run in this process on loopback ports (restart time 100 ms),
// so that the test changes their faults while the child runs; the child's
// mandated waits run on its paced clock (KQ_CLOCK=paced).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/common/exit_codes.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/temp_dir.h"
#include "sim/printer_state.h"
#include "tests/cli/e2e_support.h"
#include "tests/cli/program_child.h"

namespace kq::cli::e2e {
namespace {

using platform::StopRequest;

// Backup files made from a seeded printer, in-process.
class InterruptTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kSeed = 21;

  // A backup of SeededState(kSeed) with the given logo (empty: none).
  std::string MakeBackup(const std::string& name, const Bytes& logo, bool settings = true) {
    PacedTime time;
    std::unique_ptr<TestPrinter> source = ServeOverTcp(sim::SeededState(kSeed), kRestartMs);
    EXPECT_TRUE(source);
    const std::string path = Utf8(dir_.Join(platform::Utf8ToWide(name)));
    std::vector<std::string> args = {"backup", "--port", source->PortName(), "-o", path, "-q"};
    if (!logo.empty()) {
      const std::wstring logo_path = dir_.Join(platform::Utf8ToWide(name + ".logo"));
      EXPECT_TRUE(WriteBytes(logo_path, logo));
      args.insert(args.end(), {"--logo", Utf8(logo_path)});
    }
    if (!settings) args.push_back("--no-settings");
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return path;
  }

  static Bytes BitImages() { return BitImageLogoFile(kSeed, {{8, 16}}); }

  static void SetFault(TestPrinter& p, const std::function<void(sim::Faults&)>& change) {
    sim::Faults f = p.printer().GetFaults();
    change(f);
    p.printer().SetFaults(f);
  }

  platform::TempDir dir_;
};

// SIGINT, SIGTERM or SIGHUP while the settings are collected: the program
// says in one line that no backup was written, the folder holds no
// temporary file, an existing backup file is byte for byte what it was, and
// the exit code is 128 + the signal's number.
TEST_F(InterruptTest, BackupLeavesNoFileAndTheOldOneAsItWas) {
  struct Case {
    const char* name;
    StopRequest request;
    bool old_file;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"SIGINT, old file", StopRequest::kInterrupt, true, 130},
      {"SIGTERM, old file", StopRequest::kTerminate, true, 143},
      {"SIGHUP, old file", StopRequest::kHangUp, true, 129},
      {"SIGINT, new file", StopRequest::kInterrupt, false, 130},
  };
  const std::string old_backup = MakeBackup("old.BAK", {});
  const Bytes old_bytes = ReadBytes(platform::Utf8ToWide(old_backup));
  ASSERT_FALSE(old_bytes.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir out;
    const std::wstring target = out.Join(L"printer.BAK");
    if (c.old_file) {
      ASSERT_TRUE(WriteBytes(target, old_bytes));
    }
    // Every reply takes 100 ms: the collection of the settings lasts
    // seconds, and the interrupt comes at its start.
    std::unique_ptr<TestPrinter> printer = ServeOverTcp(sim::SeededState(kSeed + 1), kRestartMs);
    ASSERT_TRUE(printer);
    SetFault(*printer, [](sim::Faults& f) { f.reply_latency_ms = 100; });

    Child child({"backup", "--port", printer->PortName(), "-o", Utf8(target), "--progress"});
    ASSERT_TRUE(child.WaitForError("collecting settings")) << child.Err();
    ASSERT_TRUE(child.Signal(c.request));
    EXPECT_EQ(child.Finish(), c.exit_code) << child.Err();
    EXPECT_EQ(child.Message(),
              "interrupted: no backup written; " + Utf8(target) +
                  (c.old_file ? " is as it was" : " was not created"));
    if (c.old_file) {
      EXPECT_EQ(platform::ListFolder(out.path()), std::vector<std::wstring>{L"printer.BAK"});
      EXPECT_EQ(ReadBytes(target), old_bytes);
    } else {
      EXPECT_TRUE(platform::ListFolder(out.path()).empty());
    }
    EXPECT_EQ(child.Err().find("100% done"), std::string::npos);
  }
}

// A first SIGINT during a restore stops it at the next safe point, and the
// line says what the printer holds: nothing new before the logo; the logo
// without the settings once the bit images were sent and the printer came
// back; the new settings once they were sent and the printer restarted.
TEST_F(InterruptTest, RestoreStopsAtTheNextSafePointAndSaysWhatThePrinterHolds) {
  // What keeps the child at the point where it is interrupted: a reply held
  // back a second, while the printer is checked (kReply) or once the
  // sequencer has started (kReplyInSequencer); or a held restart.
  enum class Hold { kReply, kReplyInSequencer, kRestart };
  struct Case {
    const char* name;
    bool bit_image_logo;
    bool settings;
    Hold hold;
    bool json;
    bool terminal;  // its standard error a terminal: the bar ends where it stopped
    std::string says;
    bool logo_restored;
    bool settings_restored;
    StopRequest request = StopRequest::kInterrupt;
    int exit_code = kExitInterrupted;
  };
  const std::vector<Case> cases = {
      {"while the printer is checked", true, true, Hold::kReply, false, false,
       "the printer on '{port}' is untouched (stopped before the logo)", false, false},
      {"before the logo", true, true, Hold::kReplyInSequencer, false, false,
       "the printer on '{port}' is untouched (stopped before the logo)", false, false},
      {"after the bit images, before the settings", true, true, Hold::kRestart, false, true,
       "the printer on '{port}' holds the restored logo; its settings are not restored", true,
       false},
      {"after the settings restart", false, true, Hold::kRestart, true, false,
       "the printer on '{port}' holds the new settings, restarted and answers", false, true},
      // A dropped SSH session: the same safe stop and line.
      {"SIGHUP after the settings restart", false, true, Hold::kRestart, false, false,
       "the printer on '{port}' holds the new settings, restarted and answers", false, true,
       StopRequest::kHangUp, kExitHangUp},
      {"SIGTERM after the bit images", true, true, Hold::kRestart, true, false,
       "the printer on '{port}' holds the restored logo; its settings are not restored", true,
       false, StopRequest::kTerminate, kExitTerminated},
  };
  const std::string with_logo = MakeBackup("logo.BAK", BitImages());
  const std::string settings_only = MakeBackup("settings.BAK", {});
  const sim::PrinterState original = sim::SeededState(kSeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::PrinterState before = OtherPrinter(kSeed);
    std::unique_ptr<TestPrinter> printer = ServeOverTcp(before, kRestartMs);
    ASSERT_TRUE(printer);
    SetFault(*printer, [&](sim::Faults& f) {
      if (c.hold != Hold::kRestart) f.reply_latency_ms = 1000;
      if (c.hold == Hold::kRestart) f.hold_restart = true;
    });
    std::vector<std::string> args = {"restore", "--port", printer->PortName(),
                                     c.bit_image_logo ? with_logo : settings_only};
    if (c.json) args.push_back("--json");
    if (!c.terminal) args.push_back("--progress");
    Child child(args, c.terminal ? 100 : 0);
    if (c.hold == Hold::kReply) {
      // The child's first query waits a second for its reply.
      ASSERT_TRUE(child.WaitUntil([&] { return printer->Clients() > 0; }));
    } else if (c.hold == Hold::kReplyInSequencer) {
      // The sequencer reports its start, then opens the port: its status
      // query waits a second for its reply.
      ASSERT_TRUE(child.WaitForError("progress   0% opening the port")) << child.Err();
    } else {
      // The block before the point has been taken whole: the printer restarts.
      ASSERT_TRUE(child.WaitUntil([&] { return printer->printer().Restarting(); }));
    }
    ASSERT_TRUE(child.Signal(c.request));
    SetFault(*printer, [](sim::Faults& f) {
      f.reply_latency_ms = 0;
      f.hold_restart = false;
    });
    EXPECT_EQ(child.Finish(), c.exit_code) << child.Err();

    std::string says = c.says;
    says.replace(says.find("{port}"), 6, printer->PortName());
    EXPECT_EQ(child.Message(), "interrupted: " + says) << child.Err();
    if (c.terminal) {
      const std::vector<std::string> drawings = Drawings(child.Err());
      ASSERT_GE(drawings.size(), 2u) << child.Err();
      EXPECT_TRUE(std::regex_match(drawings[drawings.size() - 2],
                                   std::regex(R"(\[#+\.+\]  70% logo restored: )"
                                              R"(interrupted  \d:\d\d)")))
          << drawings[drawings.size() - 2];
      EXPECT_EQ(child.Err().find("100%"), std::string::npos);
    }
    if (c.json) {
      const nlohmann::json j = child.Json();
      EXPECT_EQ(j["exit_code"], c.exit_code) << child.Out();
      EXPECT_EQ(j["cause"], "interrupted");
      EXPECT_EQ(j["message"], "interrupted: " + says);
    }

    const sim::PrinterState after = printer->State();
    EXPECT_EQ(after.bit_images, c.logo_restored ? BitImages() : before.bit_images);
    EXPECT_EQ(sim::DiffSettings(c.settings_restored ? original : before, after),
              std::vector<std::string>{});
    EXPECT_FALSE(printer->printer().Restarting()) << "the printer answers";
  }
}

// A second SIGINT stops at once: the program ends while the printer is
// still held in the restart after the bit images, says that it may still be
// restarting, and the settings are not restored.
TEST_F(InterruptTest, ASecondInterruptStopsTheRestoreAtOnce) {
  const std::string file = MakeBackup("logo.BAK", BitImages());
  const sim::PrinterState before = OtherPrinter(kSeed);
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(before, kRestartMs);
  ASSERT_TRUE(printer);
  SetFault(*printer, [](sim::Faults& f) { f.hold_restart = true; });

  Child child({"restore", "--port", printer->PortName(), file, "--json", "--progress-json"});
  ASSERT_TRUE(child.WaitUntil([&] { return printer->printer().Restarting(); }));
  ASSERT_TRUE(child.Signal(StopRequest::kInterrupt));
  ASSERT_TRUE(child.WaitForError("\"note\":\"interrupt: stopping at the next safe point"))
      << child.Err();
  ASSERT_TRUE(child.Signal(StopRequest::kInterrupt));
  EXPECT_EQ(child.Finish(), kExitInterrupted) << child.Err();
  EXPECT_TRUE(printer->printer().Restarting()) << "the program did not wait for the printer";

  const std::string says = "interrupted: stopped at once: the printer on '" +
                           printer->PortName() +
                           "' holds the logo but may still be restarting; its settings are "
                           "not restored";
  EXPECT_EQ(child.Message(), says);
  const nlohmann::json j = child.Json();
  EXPECT_EQ(j["exit_code"], kExitInterrupted) << child.Out();
  EXPECT_EQ(j["cause"], "interrupted");
  EXPECT_EQ(j["message"], says);
  EXPECT_NE(child.Err().find("\"end\":\"interrupted\""), std::string::npos) << child.Err();

  SetFault(*printer, [](sim::Faults& f) { f.hold_restart = false; });
  const sim::PrinterState after = printer->State();
  EXPECT_EQ(after.bit_images, BitImages());
  EXPECT_EQ(sim::DiffSettings(before, after), std::vector<std::string>{});
}

// An interrupt of `fleet restore` reaches every running child once: each
// stops at its next safe point (after its settings restart here), the
// printer not yet started is left alone, and the parent still prints the
// table and the JSON report, the restores that had finished counted apart
// from the failed printers; it exits with 128 + the signal it got.
TEST_F(InterruptTest, FleetPassesTheInterruptToEveryChildAndStillReports) {
  const std::string file = MakeBackup("settings.BAK", {});
  const sim::PrinterState original = sim::SeededState(kSeed);
  std::vector<std::unique_ptr<TestPrinter>> printers;
  std::string inventory = "name,port\n";
  for (int i = 0; i < 3; ++i) {
    printers.push_back(ServeOverTcp(OtherPrinter(kSeed + i), kRestartMs));
    ASSERT_TRUE(printers.back());
    SetFault(*printers.back(), [](sim::Faults& f) { f.hold_restart = true; });
    inventory += "p" + std::to_string(i) + "," + printers.back()->PortName() + "\n";
  }
  const std::wstring inventory_path = dir_.Join(L"fleet.csv");
  ASSERT_TRUE(WriteBytes(inventory_path, Bytes(inventory.begin(), inventory.end())));

  Child parent({"fleet", "restore", "--inventory", Utf8(inventory_path), "--file", file,
                "--jobs", "2", "--json"});
  ASSERT_TRUE(parent.WaitUntil([&] {
    return printers[0]->printer().Restarting() && printers[1]->printer().Restarting();
  })) << parent.Err();
  // As a service manager stops it: SIGTERM, passed on to the children.
  ASSERT_TRUE(parent.Signal(StopRequest::kTerminate));
  for (auto& p : printers) SetFault(*p, [](sim::Faults& f) { f.hold_restart = false; });
  EXPECT_EQ(parent.Finish(), kExitTerminated) << parent.Err();

  const nlohmann::json report = parent.Json();
  ASSERT_TRUE(report.is_object()) << parent.Out();
  EXPECT_EQ(report["exit_code"], kExitTerminated);
  EXPECT_EQ(report["interrupted"], true);
  ASSERT_EQ(report["printers"].size(), 3u);
  // The two running restores had finished when they stopped: they hold the
  // new settings and answer, and count as done, not as failed.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& p = report["printers"][i];
    EXPECT_EQ(p["interrupted"], true) << p;
    EXPECT_EQ(p["ok"], true) << p;
    EXPECT_EQ(p["outcome"], "restored") << p;
    EXPECT_EQ(p["exit_code"], kExitInterrupted);
    EXPECT_EQ(p["message"], "interrupted: the printer on '" + printers[i]->PortName() +
                                "' holds the new settings, restarted and answers");
    EXPECT_EQ(sim::DiffSettings(original, printers[i]->State()), std::vector<std::string>{});
  }
  const nlohmann::json& pending = report["printers"][2];
  EXPECT_EQ(pending["interrupted"], true);
  EXPECT_EQ(pending["ok"], false);
  EXPECT_EQ(pending["message"], "not started: interrupted");
  EXPECT_EQ(printers[2]->Clients(), 0) << "never contacted";
  EXPECT_EQ(printers[2]->State(), OtherPrinter(kSeed + 2));
  EXPECT_EQ(report["succeeded"], 2);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["finished_before_interrupt"], 2);
  const std::string summary =
      "2 of 3 printers succeeded (2 restored before the interrupt), 1 failed (1 interrupted)";
  EXPECT_EQ(report["message"], summary);
  // The table (on stderr with --json) marks them and does not repeat the port.
  EXPECT_NE(parent.Err().find("restored"), std::string::npos) << parent.Err();
  EXPECT_NE(parent.Err().find(summary), std::string::npos) << parent.Err();
  EXPECT_EQ(parent.Err().find("on '" + printers[0]->PortName() + "'"), std::string::npos)
      << parent.Err();
}

}  // namespace
}  // namespace kq::cli::e2e
