/*
 * Lets the CLI11 parser report help, version and faults by exception, and turns each into an exit
 * code; a parse that throws nothing gives an empty optional.
 */
#include "cli/common/parse_command_line.h"

#include <CLI/CLI.hpp>

#include <string_view>
#include <vector>

#include "cli/common/exit_codes.h"
#include "platform/program.h"

namespace kq::cli {

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    std::ostream& out, const ParseErrorHandler& on_error) {
  // Windows programs show their help for "/?" and "-?" (up to a "--",
  // after which every argument is a value).
  std::vector<const char*> args(argv, argv + argc);
  if (platform::IsWindows()) {
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      if (arg == "--") break;
      // Only the pointer in the copied `args` changes, not the caller's argv.
      if (arg == "/?" || arg == "-?") args[i] = "--help";
    }
  }
  try {
    // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
    // before its own, or on_error would receive them.
    app.parse(static_cast<int>(args.size()), args.data());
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
