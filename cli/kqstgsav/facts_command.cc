/*
 * Reads one printer's identity and settings through a CliHost and reports them as label lines or
 * one JSON object. RunFacts first settles an exit code, a message and a cause, and holds the facts
 * only when the whole read succeeded; both output forms are then built from that one state.
 * Printer text passes through Utf8Text before it is printed, and StepName words the step at which
 * a read failed.
 */
#include "cli/kqstgsav/facts_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include "backup/printer_facts.h"
#include "backup/result_codes.h"
#include "backup/settings_compare.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/printer_failure.h"
#include "cli/kqstgsav/cli_host.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

using nlohmann::ordered_json;

// Turns the printer's Windows-1252 bytes into UTF-8, which JSON requires: the single byte 0xE9 (é)
// becomes 0xC3 0xA9.
std::string Utf8Text(const std::string& cp1252) {
  return platform::WideToUtf8(platform::Cp1252ToWide(cp1252));
}

const char* StepName(backup::FactsStep step) {
  switch (step) {
    case backup::FactsStep::kOpening: return "opening the port";
    case backup::FactsStep::kModel: return "reading the model name";
    case backup::FactsStep::kFirmware: return "reading the firmware version";
    case backup::FactsStep::kSerial: return "reading the serial number";
    case backup::FactsStep::kInformation: return "reading the printer information";
    case backup::FactsStep::kSettings: return "collecting settings";
    case backup::FactsStep::kDone: return "done";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new step lacks a case.
  return "done";
}

}  // namespace

int RunFacts(const FactsOptions& o, std::ostream& out, std::ostream& err) {
  int code = kExitOk;
  std::string message;
  std::optional<std::string> cause;
  std::optional<backup::PrinterFacts> facts;
  std::string error;
  std::unique_ptr<CliHost> host = CliHost::Create(o.port, &error);
  if (!host) {
    code = kExitUsage;
    message = error;
    cause = "usage";
  } else {
    // Filled apart from `facts`, so that a read that fails halfway reports nothing of what it had
    // got.
    backup::PrinterFacts read;
    backup::FactsStep step = backup::FactsStep::kDone;
    const int32_t rc = backup::ReadPrinterFacts(*host->record(), &read, &step);
    if (rc != backup::kOk) cause = PortFailureOf(host->port_object()).cause;
    if (rc == backup::kErrPortOpen) {
      code = kExitUnreachable;
      message = fmt::format("cannot reach the printer on '{}': {}", Escaped(o.port),
                            PortFailureOf(host->port_object()).text);
    } else if (rc != backup::kOk) {
      code = kExitPrinter;
      message = fmt::format("the printer on '{}' failed while {}: {}", Escaped(o.port),
                            StepName(step), PortFailureOf(host->port_object()).text);
    } else {
      // Must come before the digest is taken: digest and count then cover the same reduced list.
      if (o.clone) read.settings = backup::WithoutInterfaceSettings(std::move(read.settings));
      facts = std::move(read);
      message = fmt::format("read the facts of the printer on '{}'", o.port);
    }
  }

  const std::string digest = facts ? backup::SettingsDigest(facts->settings) : std::string();
  if (o.json) {
    // Takes a pointer to the member, so one lambda serves the four text fields; null means not
    // read, while an empty string is a value that was read.
    auto text = [&](std::string backup::PrinterFacts::*field) {
      return facts ? ordered_json(Utf8Text((*facts).*field)) : ordered_json(nullptr);
    };
    const ordered_json j = {
        {"exit_code", code},
        {"message", message},
        {"cause", cause ? ordered_json(*cause) : ordered_json(nullptr)},
        {"port", o.port},
        {"model", text(&backup::PrinterFacts::model)},
        {"firmware", text(&backup::PrinterFacts::firmware)},
        {"serial", text(&backup::PrinterFacts::serial)},
        {"information", text(&backup::PrinterFacts::information)},
        {"settings_digest", facts ? ordered_json(digest) : ordered_json(nullptr)},
        {"settings_count", facts ? ordered_json(facts->settings.size()) : ordered_json(nullptr)},
        {"clone", o.clone}};
    // With the replace handler, invalid UTF-8, possible in a port name from the command line,
    // becomes U+FFFD; the default handler would throw.
    out << platform::EscapeInvisibleInJson(
               j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
        << "\n";
  } else if (facts) {
    out << "port: " << o.port << "\n"
        << "model: " << Escaped(Utf8Text(facts->model)) << "\n"
        << "firmware: " << Escaped(Utf8Text(facts->firmware)) << "\n"
        << "serial: " << Escaped(Utf8Text(facts->serial)) << "\n"
        << "information: " << Escaped(Utf8Text(facts->information)) << "\n"
        << "settings digest: " << digest << (o.clone ? " (interface settings left out)" : "")
        << "\n"
        << "settings count: " << facts->settings.size() << "\n";
  }
  // Written with --json too; without it a failed run leaves `out` empty.
  if (code != kExitOk) err << "kqstgsav: facts: " << message << "\n";
  return code;
}

}  // namespace kq::cli
