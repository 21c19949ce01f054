/*
 * Builds the kqsim command line and runs the one command it names. RunKqsim binds the options to
 * local variables and option structs, parses, and then dispatches: init writes a new state file,
 * show and diff read existing ones through Load, and serve and fleet get their filled structs.
 * Results go to `out`, failures go to `err` behind the prefix "kqsim: ", and the value a helper
 * returns becomes the exit code. Commands have to be registered before the parse, and the bound
 * variables have to live until the chosen command has run.
 */
#include "cli/kqsim/kqsim_app.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/common/command_tree.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_format.h"
#include "cli/common/parse_command_line.h"
#include "cli/common/version.h"
#include "cli/kqsim/fleet_command.h"
#include "cli/kqsim/serve_command.h"
#include "logo/render.h"
#include "platform/text.h"
#include "sim/printer_state.h"

namespace kq::sim {
namespace {

// One line of a message: CLI11's texts may carry line breaks.
std::string OneLine(std::string text) {
  // Each break becomes one space, so "a\r\nb" turns into "a", two spaces and "b". The loop after
  // it drops the spaces that breaks at the end would leave.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Takes four bits at a time from the top, with shifts of 12, 8, 4 and 0, so the result has four
// digits and keeps its leading zeros: 0xA5 gives "00A5".
std::string HexKey(uint16_t key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += kDigits[(key >> shift) & 0x0F];
  return s;
}

// A decimal number 0..2^64-1, digits only.
std::optional<uint64_t> ParseSeed(const std::string& text) {
  // 2^64-1 has 20 digits, so longer text is refused at once, even if it is only padded with
  // leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before v * 10 + digit is computed. With v = 1844674407370955161 a digit 5
    // passes, because (UINT64_MAX - 5) / 10 equals v; a digit 6 lowers that limit by one and is
    // refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// The seed is tested for presence, not for its value: seed 0 gives a seeded state, and only a
// missing seed gives the factory values.
int Init(const std::string& path, std::optional<uint64_t> seed, bool without_optional,
         std::ostream& out, std::ostream& err) {
  PrinterState state = seed ? SeededState(*seed) : FactoryState();
  // Runs after the state is made, so the flag overrides whatever the seeded or factory state holds
  // for these two functions.
  if (without_optional) {
    state.supports_0e5c = false;
    state.supports_6206 = false;
  }
  std::string error;
  if (!SaveState(platform::Utf8ToWide(path), state, &error)) {
    err << "kqsim: " << OneLine(error) << "\n";
    return kExitStateFile;
  }
  out << "wrote " << path << " ("
      << (seed ? "seed " + std::to_string(*seed) : std::string("factory values"))
      << (without_optional ? ", without optional functions" : "") << ")\n";
  return kExitOk;
}

// Prints the reason for a failed load itself, so callers return kExitStateFile on nullopt and add
// no message of their own.
std::optional<PrinterState> Load(const std::string& path, std::ostream& err) {
  std::string error;
  std::optional<PrinterState> state = LoadState(platform::Utf8ToWide(path), &error);
  if (!state) err << "kqsim: " << OneLine(error) << "\n";
  return state;
}

int Show(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  const std::optional<PrinterState> state = Load(path, err);
  if (!state) return kExitStateFile;
  // With JSON, nothing but the document goes to `out`, so a program can parse the whole output.
  if (json) {
    out << ToJson(*state);
    return kExitOk;
  }
  out << "model name: \"" << state->model_name << "\"\n"
      << "firmware version: \"" << state->firmware_version << "\"\n"
      << "serial number: \"" << state->serial_number << "\"\n"
      << "printer information: \"" << state->printer_information << "\"\n"
      << "optional function 0E 5C: " << (state->supports_0e5c ? "supported" : "not supported")
      << "\n"
      << "optional function 62 06: " << (state->supports_6206 ? "supported" : "not supported")
      << "\n";
  for (const auto& [name, value] : SettingLines(*state)) out << name << ": " << value << "\n";
  out << "graphics: " << state->graphics.size();
  for (const auto& [key, bytes] : state->graphics) {
    out << " " << HexKey(key) << " (" << bytes.size() << " bytes)";
  }
  out << "\n";
  // Index 2 is read below, so a vector of fewer than three bytes is shown as "none". The cast
  // makes the stream print a number rather than a character.
  if (state->bit_images.size() >= 3) {
    out << "bit images: " << static_cast<unsigned>(state->bit_images[2]) << " ("
        << state->bit_images.size() << " bytes)\n";
  } else {
    out << "bit images: none\n";
  }
  return kExitOk;
}

// Writes the stored graphics and bit images into `folder` as PNG files
// (nothing when one cannot be drawn), then shows the state.
int ShowGraphics(const std::string& path, bool json, const std::string& folder,
                 std::ostream& out, std::ostream& err) {
  // The state is loaded here for the drawings and once more inside Show for the text. The PNG
  // files are written in between, so a failure to write them ends the command before any state is
  // shown.
  const std::optional<PrinterState> state = Load(path, err);
  if (!state) return kExitStateFile;
  std::vector<std::string> written;
  std::string error;
  if (!logo::WriteStoredGraphics(state->graphics, state->bit_images,
                                 platform::Utf8ToWide(folder), &written, &error)) {
    err << "kqsim: " << OneLine(error) << "\n";
    return kExitStateFile;
  }
  const int code = Show(path, json, out, err);
  // With JSON these lines go to `err`, which keeps `out` a single document. They are printed
  // whatever Show returned, since the files have been written by then.
  for (const std::string& line : written) (json ? err : out) << "wrote " << line << "\n";
  return code;
}

// Loads A before B and stops at the first failure, so B is not read when A cannot be loaded. The
// exit code follows from the number of lines: none gives kExitOk, one or more give kExitDiffer.
int Diff(const std::string& a_path, const std::string& b_path, std::ostream& out,
         std::ostream& err) {
  const std::optional<PrinterState> a = Load(a_path, err);
  if (!a) return kExitStateFile;
  const std::optional<PrinterState> b = Load(b_path, err);
  if (!b) return kExitStateFile;
  const std::vector<std::string> lines = DiffSettings(*a, *b);
  for (const std::string& line : lines) out << line << "\n";
  return lines.empty() ? kExitOk : kExitDiffer;
}

}  // namespace

int RunKqsim(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"kqsim: a simulated KQ-v42 receipt printer and its state files.", "kqsim"};
  // CLI11 hands settings such as the option style down to a subcommand at the moment it is added,
  // so settings for the whole program belong before the first add_subcommand.
  cli::UseHelpFormat(app);
  app.require_subcommand(1);
  app.set_version_flag("--version", cli::VersionLine("kqsim"), "print the version and exit");
  // Options are "--name" on every system: "/tmp/x.BAK" is a path, not an
  // option, also on Windows (where the parser would take "/" for options).
  app.allow_windows_style_options(false);

  std::string init_path;
  // Kept as text rather than bound to a number, so that ParseSeed decides what is valid and the
  // error message can quote what was typed.
  std::string seed_text;
  bool without_optional = false;
  CLI::App* init = app.add_subcommand(
      "init", "Make (or overwrite) a state file: factory values, or varied values for a seed.");
  init->add_option("STATE", init_path, "the state file to write (JSON)")->required();
  CLI::Option* seed_option = init->add_option(
      "--seed", seed_text, "fill every setting with varied values from this seed (0..2^64-1)");
  seed_option->type_name("N");
  init->add_flag("--without-optional", without_optional,
                 "a printer without the optional functions 0E 5C and 62 06");

  std::string show_path;
  bool show_json = false;
  CLI::App* show = app.add_subcommand("show", "Print a state file's identity and settings.");
  show->add_option("STATE", show_path, "the state file to read")->required();
  show->add_flag("--json", show_json, "print the state as JSON");
  std::string show_graphics;
  show->add_option("--graphics", show_graphics,
                   "also write the stored graphics and bit images as PNG files into DIR")
      ->type_name("DIR");

  std::string diff_a;
  std::string diff_b;
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Print one line per setting that differs between two state files; exit 0 when equal, "
      "1 when they differ.");
  diff->add_option("A", diff_a, "the first state file")->required()->type_name("STATE");
  diff->add_option("B", diff_b, "the second state file")->required()->type_name("STATE");

  ServeOptions serve_options;
  CLI::App* serve = AddServeCommand(app, &serve_options);
  FleetOptions fleet_options;
  CLI::App* fleet = AddFleetCommand(app, &fleet_options);

  app.footer(cli::ExitCodesHelp(
      {{kExitOk, "success (diff: the two states hold the same settings)"},
       {kExitDiffer,
        "diff: the settings differ; serve, fleet: the printer cannot be served (the "
        "address is taken, a file cannot be written) or a signal handler cannot be "
        "installed; any command: an internal error"},
       {kExitUsage, "bad arguments"},
       {kExitStateFile, "a state file that cannot be read, written or is not valid"}}) +
             "\n\n"
             "ENVIRONMENT\n"
             "  KQ_SIM_RESTART_MS    the restart time, in milliseconds (0 to 86400000), of the\n"
             "                       printers that programs simulate themselves on sim:\n"
             "                       ports (kqstgsav, kqhost); default 3000. serve and\n"
             "                       fleet take --restart-ms instead.");
  // Called once the commands, their options and the footer are in place. When it returns true the
  // run ends here and argv is not parsed.
  if (cli::OfferCommandTree(app)) return kExitOk;

  const auto on_error = [&](const CLI::ParseError& e) {
    // An unknown first word is named; a fault inside a command points to
    // that command's help.
    const std::string first = argc >= 2 ? std::string(argv[1]) : std::string();
    const CLI::App* command = nullptr;
    // The empty filter makes CLI11 list every subcommand. Without an argument it would list only
    // those already parsed, which may not include the one typed when the parse has failed.
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == first) command = sub;
    }
    // "kqsim shwo x.json" is reported as an unknown command. "kqsim show" without its file matches
    // a command and points to that command's help, while "--bogus" or no argument at all falls
    // through to the general help.
    if (command == nullptr && !first.empty() && first[0] != '-') {
      err << "kqsim: unknown command '" << OneLine(first) << "' (see kqsim --help)\n";
    } else if (command != nullptr) {
      err << "kqsim: " << cli::ParseErrorText(e) << " (see kqsim " << first << " --help)\n";
    } else {
      err << "kqsim: " << cli::ParseErrorText(e) << " (see kqsim --help)\n";
    }
    return kExitUsage;
  };
  // A value means the run is finished, and it is the exit code; an empty result means a command
  // was parsed and is dispatched below.
  if (const std::optional<int> done = cli::ParseCommandLine(app, argc, argv, out, on_error)) {
    return *done;
  }

  try {
    if (init->parsed()) {
      std::optional<uint64_t> seed;
      // Counts uses instead of testing the text for emptiness, so an empty --seed value is refused
      // by ParseSeed rather than taken as "no seed".
      if (seed_option->count() > 0) {
        seed = ParseSeed(seed_text);
        if (!seed) {
          err << "kqsim: --seed needs a whole number 0..18446744073709551615, not \""
              << OneLine(seed_text) << "\" (see kqsim --help)\n";
          return kExitUsage;
        }
      }
      return Init(init_path, seed, without_optional, out, err);
    }
    // Has to come before the plain show test, which would otherwise also catch --graphics. An
    // empty folder name falls through to that plain show.
    if (show->parsed() && !show_graphics.empty()) {
      return ShowGraphics(show_path, show_json, show_graphics, out, err);
    }
    if (show->parsed()) return Show(show_path, show_json, out, err);
    if (diff->parsed()) return Diff(diff_a, diff_b, out, err);
    if (serve != nullptr && serve->parsed()) return RunServe(serve_options, out, err);
    if (fleet->parsed()) return RunFleet(fleet_options, out, err);
  } catch (const std::exception& e) {
    // An exception from any command ends here as exit code 1, the code that the footer above lists
    // for internal errors.
    err << "kqsim: " << OneLine(e.what()) << "\n";
    return kExitDiffer;
  }
  // A fallback: require_subcommand(1) already makes the parser reject a line without a command.
  err << "kqsim: no command given (see kqsim --help)\n";
  return kExitUsage;
}

}  // namespace kq::sim
