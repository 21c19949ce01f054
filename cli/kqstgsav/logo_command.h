// kqstgsav logo make | show | info: logo files from pictures, pictures of
// logo files (and of the logo in a backup file), and what a logo file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::cli {

struct LogoOptions {
  CLI::App* make = nullptr;
  CLI::App* show = nullptr;
  CLI::App* info = nullptr;

  // make
  std::string image;
  std::string output;
  uint32_t width = 512;
  std::string format = "graphics";
  std::optional<std::string> dither;
  std::optional<int> threshold;
  std::optional<std::string> key;

  // show, info
  std::string file;
  std::string preview;

  bool json = false;  // one JSON object on stdout instead of the text
};

// Adds the `logo` command with its three subcommands to `app`; the parsed
// values land in `*options`.
CLI::App* AddLogoCommand(CLI::App& app, LogoOptions* options);

// Runs the parsed logo subcommand. Exit codes: 0 success, 2 bad command
// line, 3 a file that cannot be read or written, 4 a picture or logo file
// that cannot be used. On failure nothing is written.
int RunLogo(const LogoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kq::cli
