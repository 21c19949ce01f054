// `kqstgsav facts --port P [--json] [--clone]`: what one printer is and a
// digest of its settings, read as a backup reads them; nothing is written.
//
//   model, firmware (identity text A), serial (D), information (E),
//   settings_digest: SHA-256 of the settings in canonical form
//   (backup/settings_compare.h), settings_count: how many settings it covers.
//   --clone leaves the interface settings out of digest and count, so that
//   printers cloned from one template have one digest.
#pragma once

#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace kq::cli {

struct FactsOptions {
  std::string port;
  bool json = false;
  bool clone = false;
};

// Adds the "facts" subcommand with its options, bound to `options`.
CLI::App* AddFactsCommand(CLI::App& app, FactsOptions* options);

// Reads the facts; "label: value" lines on `out` (or one JSON object with
// --json). Exit codes: 0, 2 bad port name, 6 printer unreachable, 7 printer
// failed while it was read.
int RunFacts(const FactsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
