/*
 * Reads a printer's settings, and optionally its texts, in one open-query-close session on the
 * host's port. Both functions close the port on success and on query failure alike, and turn the
 * collected block into values only afterwards, since that needs no printer.
 */
#include "backup/printer_facts.h"

#include "backup/port_ops.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"

namespace kq::backup {

int32_t ReadPrinterSettings(hostapi::HostRecord& host, SettingValues* values,
                            std::vector<uint8_t>* block) {
  values->clear();
  if (block != nullptr) block->clear();
  int32_t opened = 0;
  if (OpenPrinterPort(host.pPort, &host.port, &opened) != kOk) return kErrPortOpen;
  std::vector<uint8_t> collected;
  const int32_t rc = CollectSettings(host, &collected);
  ClosePrinterPort(host.pPort);
  // Whatever code the collection gave, callers see only kErrQuery; both outputs are still empty
  // from the clearing above.
  if (rc != kOk) return kErrQuery;
  *values = ValuesOf(collected);
  if (block != nullptr) *block = std::move(collected);
  return kOk;
}

int32_t ReadPrinterFacts(hostapi::HostRecord& host, PrinterFacts* facts, FactsStep* step) {
  *facts = PrinterFacts{};
  FactsStep at = FactsStep::kOpening;
  // Captures `at` by reference, so it reports the step current when it is called.
  auto stop = [&](int32_t code) {
    if (step != nullptr) *step = at;
    return code;
  };
  int32_t opened = 0;
  if (OpenPrinterPort(host.pPort, &host.port, &opened) != kOk) return stop(kErrPortOpen);
  at = FactsStep::kModel;
  bool answered = QueryModelName(host.pPort, &facts->model) == 0;
  const struct {
    FactsStep step;
    char which;
    std::string* text;
  } identities[] = {{FactsStep::kFirmware, 'A', &facts->firmware},
                    {FactsStep::kSerial, 'D', &facts->serial},
                    {FactsStep::kInformation, 'E', &facts->information}};
  for (const auto& identity : identities) {
    // Leaves before `at` moves on: if 'D' fails, the step stays kSerial and 'E' is not requested.
    if (!answered) break;
    at = identity.step;
    answered = QueryIdentity(host.pPort, identity.which, identity.text) == 0;
  }
  std::vector<uint8_t> block;
  if (answered) {
    at = FactsStep::kSettings;
    answered = CollectSettings(host, &block) == kOk;
  }
  ClosePrinterPort(host.pPort);
  // Texts read before the failure remain in `*facts`, while its settings are still empty.
  if (!answered) return stop(kErrQuery);
  facts->settings = ValuesOf(block);
  at = FactsStep::kDone;
  return stop(kOk);
}

}  // namespace kq::backup
