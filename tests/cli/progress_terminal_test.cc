// The progress that the real kqstgsav program draws on a terminal (its
// standard error on a pseudo-terminal): the steps that apply to the run and
// no others, the waits with their limits, the elapsed time, where a failed
// run leaves the bar, and fleet's display of every printer. Every drawing
// fits the terminal's width.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/common/exit_codes.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer_state.h"
#include "tests/cli/e2e_support.h"
#include "tests/cli/program_child.h"

namespace kq::cli::e2e {
namespace {

constexpr uint16_t kColumns = 72;

size_t Columns(const std::string& s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool Shows(const std::vector<std::string>& drawings, const std::string& text) {
  for (const std::string& d : drawings) {
    if (d.find(text) != std::string::npos) return true;
  }
  return false;
}

class TerminalProgress : public ::testing::Test {
 protected:
  static constexpr uint64_t kSeed = 31;

  std::string Path(const std::string& name) {
    return Utf8(dir_.Join(platform::Utf8ToWide(name)));
  }
  std::string LogoFile() {
    const std::string path = Path("logo.klg");
    EXPECT_TRUE(WriteBytes(platform::Utf8ToWide(path), BitImageLogoFile(kSeed, {{8, 16}})));
    return path;
  }

  platform::TempDir dir_;
};

TEST_F(TerminalProgress, BackupAndRestoreShowTheirOwnStepsWaitsAndTime) {
  std::unique_ptr<TestPrinter> source = ServeOverTcp(sim::SeededState(kSeed), kRestartMs);
  ASSERT_TRUE(source);
  const std::string logo = LogoFile();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // {port} is the target printer
    bool never_back;                // the printer never comes back from a restart
    int exit_code;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    std::string last;  // a regular expression for the last drawing
  };
  const std::string with_logo = Path("with-logo.BAK"), settings_only = Path("settings.BAK");
  const std::vector<Case> cases = {
      {"backup without a logo", {"backup", "--port", "{source}", "-o", settings_only}, false,
       kExitOk, {"collecting settings", "writing the backup file"},
       {"reading the logo file"}, R"(\[#+\] 100% done  0:\d\d)"},
      {"backup with a logo",
       {"backup", "--port", "{source}", "-o", with_logo, "--logo", logo}, false, kExitOk,
       {"reading the logo file", "collecting settings"}, {}, R"(\[#+\] 100% done  0:\d\d)"},
      {"restore of settings",
       {"restore", "--port", "{port}", settings_only}, false, kExitOk,
       {"restoring the settings", "waiting for the printer to restart  0 s (gives up after 60 s)"},
       {"restoring the logo"}, R"(\[#+\] 100% done  0:\d\d)"},
      {"restore of a logo and settings",
       {"restore", "--port", "{port}", with_logo}, false, kExitOk,
       {"restoring the logo", " 60% waiting for the printer to restart", "restoring the settings"},
       {}, R"(\[#+\] 100% done  0:\d\d)"},
      {"restore onto a printer that never comes back",
       {"restore", "--port", "{port}", settings_only}, true, kExitPrinter,
       {"restoring the settings"}, {"100%"},
       R"(\[#+\.+\]  90% waiting for the printer to \w+: failed  \d:\d\d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestPrinter> target = ServeOverTcp(OtherPrinter(kSeed), kRestartMs);
    ASSERT_TRUE(target);
    if (c.never_back) {
      sim::Faults f;
      f.never_back = true;
      target->printer().SetFaults(f);
    }
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{port}") a = target->PortName();
      if (a == "{source}") a = source->PortName();
    }
    Child child(args, kColumns);
    EXPECT_EQ(child.Finish(), c.exit_code) << child.Err();
    const std::vector<std::string> drawings = Drawings(child.Err());
    ASSERT_FALSE(drawings.empty()) << child.Err();
    for (const std::string& text : c.shown) EXPECT_TRUE(Shows(drawings, text)) << text;
    for (const std::string& text : c.not_shown) EXPECT_FALSE(Shows(drawings, text)) << text;
    EXPECT_TRUE(Shows(drawings, "  0:0")) << "the elapsed time";
    // The program's own message follows the bar on its own line.
    const std::string last_bar =
        drawings.size() >= 2 && c.exit_code != kExitOk ? drawings[drawings.size() - 2]
                                                        : drawings.back();
    EXPECT_TRUE(std::regex_match(last_bar, std::regex(c.last))) << last_bar;
    // Every drawing fits; the message after a failure is a line of its own.
    for (size_t i = 0; i + (c.exit_code != kExitOk ? 1 : 0) < drawings.size(); ++i) {
      EXPECT_LT(Columns(drawings[i]), kColumns) << drawings[i];
    }
  }
}

// Progress is for a person watching: on a terminal a bar, through a pipe
// (cron, a script) nothing unless --progress asks for one line per step.
// -q leaves only errors, -v adds what the file holds.
TEST_F(TerminalProgress, ProgressOnlyOnATerminalOrWhenAskedAndQuietMeansErrorsOnly) {
  std::unique_ptr<TestPrinter> source = ServeOverTcp(sim::SeededState(kSeed), kRestartMs);
  ASSERT_TRUE(source);
  const std::string file = Path("out.BAK");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool terminal;
    std::string out;      // a regular expression for all of stdout
    std::string err;      // a regular expression for all of stderr (drawings on a terminal)
  };
  const std::string wrote = "wrote " + std::regex_replace(file, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n";
  const std::vector<Case> cases = {
      {"a pipe: no progress", {}, false, wrote, ""},
      {"a pipe, -q: nothing", {"-q"}, false, "", ""},
      {"a pipe, --progress: one line per step",
       {"--progress"},
       false,
       wrote,
       "progress   0% opening the port\n"
       "progress  40% collecting settings\n"
       "progress  60% reading the printer identity\n"
       "progress  80% writing the backup file\n"
       "progress 100% done in 0:\\d\\d\n"},
      {"a pipe, -v: what the file holds",
       {"-v"},
       false,
       wrote + "  model KQ-v42, firmware [^\n]+\n  logo: none, 0 bytes; settings: \\d+ "
               "commands, \\d+ bytes\n  checksum 0x[0-9A-F]{8}\n  took \\d+ ms, of them "
               "\\d+ ms waiting for the printer\n",
       ""},
      {"a terminal: the bar", {}, true, wrote, "(.|\n)*\\[#+\\] 100% done  0:\\d\\d\n"},
      {"a terminal, -q: nothing", {"-q"}, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"backup", "--port", source->PortName(), "-o", file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Child child(args, c.terminal ? kColumns : 0);
    EXPECT_EQ(child.Finish(), kExitOk) << child.Err();
    EXPECT_TRUE(std::regex_match(child.Out(), std::regex(c.out))) << child.Out();
    std::string err = child.Err();
    if (c.terminal) {
      std::string joined;
      for (const std::string& d : Drawings(err)) joined += d + "\n";
      err = joined;
    }
    EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << child.Err();
  }

  // Errors stay with -q.
  Child failing({"backup", "--port", "tcp:127.0.0.1:1", "-o", file, "-q"});
  EXPECT_EQ(failing.Finish(), kExitUnreachable);
  EXPECT_EQ(failing.Out(), "");
  EXPECT_EQ(failing.Err().rfind("kqstgsav: cannot reach the printer on 'tcp:127.0.0.1:1'", 0), 0u)
      << failing.Err();
}

// The bar's time moves on while the program waits for replies (the backup
// has no mandated waits: it runs on the real clock here, against a printer
// whose every reply takes 40 ms).
TEST_F(TerminalProgress, TheTimeMovesOnWhileThePrinterIsAsked) {
  std::unique_ptr<TestPrinter> slow = ServeOverTcp(sim::SeededState(kSeed), kRestartMs);
  ASSERT_TRUE(slow);
  sim::Faults f;
  f.reply_latency_ms = 40;
  slow->printer().SetFaults(f);
  Child child({"backup", "--port", slow->PortName(), "-o", Path("slow.BAK")}, kColumns, "system");
  EXPECT_EQ(child.Finish(), kExitOk) << child.Err();
  EXPECT_TRUE(Shows(Drawings(child.Err()), "collecting settings  0:01")) << child.Err();
}

// fleet on a terminal: each running printer's step as its child reports it
// (a wait with its limit), a printer that failed stays listed as failed,
// and the bar counts finished printers with the mean progress.
TEST_F(TerminalProgress, FleetShowsEveryPrintersStepAndKeepsTheFailedOnes) {
  std::unique_ptr<TestPrinter> source = ServeOverTcp(sim::SeededState(kSeed), kRestartMs);
  ASSERT_TRUE(source);
  const std::string file = Path("settings.BAK");
  {
    PacedTime time;
    ASSERT_EQ(Kqstgsav({"backup", "--port", source->PortName(), "-o", file, "-q"}).code,
              kExitOk);
  }
  std::vector<std::unique_ptr<TestPrinter>> printers;
  std::string inventory = "name,port\n";
  for (int i = 0; i < 3; ++i) {
    printers.push_back(ServeOverTcp(OtherPrinter(kSeed + i), kRestartMs));
    ASSERT_TRUE(printers.back());
    sim::Faults f;
    // Two printers hold their settings restart until the test has seen the
    // display; the third refuses every connection.
    f.hold_restart = i < 2;
    f.refuse_connections = i == 2;
    printers.back()->printer().SetFaults(f);
    inventory += "printer-" + std::to_string(i) + "," + printers.back()->PortName() + "\n";
  }
  const std::string inventory_path = Path("fleet.csv");
  ASSERT_TRUE(WriteBytes(platform::Utf8ToWide(inventory_path),
                         Bytes(inventory.begin(), inventory.end())));

  // The children's waits take a tenth of their time, so that the held
  // restarts outlast the test's look at the display.
  constexpr uint16_t kWide = 120;
  Child fleet({"fleet", "restore", "--inventory", inventory_path, "--file", file}, kWide,
              "paced:10");
  const std::regex waiting("  printer-[01] +90% waiting for the printer to \\w+  \\d+ s \\(gives "
                           "up after 60 s\\)  0:\\d\\d");
  const std::regex failed("  printer-2 +failed: cannot reach the printer.*");
  const std::regex bar("\\[#+\\.+\\] 1/3 done, 1 failed, 2 running, mean \\d+%, 0:\\d\\d");
  auto seen = [&](const std::regex& r) {
    for (const std::string& d : Drawings(fleet.Err())) {
      if (std::regex_match(d, r)) return true;
    }
    return false;
  };
  EXPECT_TRUE(fleet.WaitUntil([&] { return seen(waiting) && seen(failed) && seen(bar); }))
      << fleet.Err();
  for (auto& p : printers) p->printer().SetFaults(sim::Faults{});
  EXPECT_EQ(fleet.Finish(), kExitFleetFailed) << fleet.Err();
  for (const std::string& d : Drawings(fleet.Err())) EXPECT_LT(Columns(d), kWide) << d;
  EXPECT_NE(fleet.Out().find("2 of 3 printers succeeded, 1 failed"), std::string::npos)
      << fleet.Out();
}

}  // namespace
}  // namespace kq::cli::e2e
