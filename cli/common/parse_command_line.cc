#include "cli/common/parse_command_line.h"

#include <CLI/CLI.hpp>

#include "cli/common/exit_codes.h"

namespace kq::cli {

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    std::ostream& out, const ParseErrorHandler& on_error) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return on_error(e);
  }
  return std::nullopt;
}

}  // namespace kq::cli
