// A printer's identity and settings read as a backup reads them: the texts
// of the model name and identity requests, the settings by value, and on a
// failure the step that failed, with the port closed again every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/printer_facts.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using Bytes = std::vector<uint8_t>;

// The port's Receive fails after `n` good ones (the three identity texts).
void FailReceivesAfter(testing::ScriptedPort& port, int n) {
  port.on_call = [&port, n, seen = 0](const std::string& operation) mutable {
    if (operation == "Receive" && ++seen > n) port.fail_receive = true;
  };
}

class PrinterFactsScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScriptSamplePrinter(port_);
    testing::FillSampleHost(&host_, port_);
  }

  testing::ScriptedPort port_;
  hostapi::HostRecord host_{};
};

TEST_F(PrinterFactsScripted, ReadsModelIdentitiesAndEverySetting) {
  PrinterFacts facts;
  FactsStep step = FactsStep::kOpening;
  ASSERT_EQ(ReadPrinterFacts(host_, &facts, &step), kOk);
  EXPECT_EQ(step, FactsStep::kDone);
  EXPECT_EQ(facts.model, "KQ-v42");
  EXPECT_EQ(facts.firmware, "FW 2.07");
  EXPECT_EQ(facts.serial, "KQ42-0012345");
  EXPECT_EQ(facts.information, "80mm thermal");
  Bytes block;
  ASSERT_EQ(CollectSettings(host_, &block), 0);
  EXPECT_EQ(facts.settings, ValuesOf(block));
  EXPECT_FALSE(port_.is_open);

  SettingValues values;
  Bytes read_block;
  ASSERT_EQ(ReadPrinterSettings(host_, &values, &read_block), kOk);
  EXPECT_EQ(values, facts.settings);
  EXPECT_EQ(read_block, block);
  EXPECT_FALSE(port_.is_open);
}

TEST_F(PrinterFactsScripted, AFailureNamesItsStepAndLeavesThePortClosed) {
  struct Case {
    const char* name;
    void (*fail)(testing::ScriptedPort& port);
    int32_t code;
    FactsStep step;
  };
  const std::vector<Case> cases = {
      {"open", [](testing::ScriptedPort& p) { p.fail_open = true; }, kErrPortOpen,
       FactsStep::kOpening},
      {"model", [](testing::ScriptedPort& p) { p.fail_model_name = true; }, kErrQuery,
       FactsStep::kModel},
      // The model name is no Receive: the first Receive is the firmware's.
      {"firmware", [](testing::ScriptedPort& p) { p.fail_receive = true; }, kErrQuery,
       FactsStep::kFirmware},
      {"settings", [](testing::ScriptedPort& p) { FailReceivesAfter(p, 3); }, kErrQuery,
       FactsStep::kSettings},
  };
  for (const Case& c : cases) {
    testing::ScriptedPort port;
    testing::ScriptSamplePrinter(port);
    hostapi::HostRecord host{};
    testing::FillSampleHost(&host, port);
    c.fail(port);
    PrinterFacts facts;
    FactsStep step = FactsStep::kDone;
    EXPECT_EQ(ReadPrinterFacts(host, &facts, &step), c.code) << c.name;
    EXPECT_EQ(step, c.step) << c.name;
    EXPECT_TRUE(facts.settings.empty()) << c.name;
    EXPECT_FALSE(port.is_open) << c.name;

    SettingValues values = {{0, {"stale", "value"}}};
    const int32_t settings = ReadPrinterSettings(host, &values);
    EXPECT_TRUE(values.empty() || settings == kOk) << c.name;
    if (c.step == FactsStep::kOpening || c.step == FactsStep::kSettings) {
      EXPECT_EQ(settings, c.code) << c.name;
    }
    EXPECT_FALSE(port.is_open) << c.name;
  }
}

}  // namespace
}  // namespace kq::backup
