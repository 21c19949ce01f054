// A program's command tree for tools that describe the program without
// running it: the man pages and shell completion are made from the very
// CLI11 tree that parses the program's command line, so they cannot drift
// from its --help.
#pragma once

#include <functional>

// The command-line parser's classes, declared only: the code that builds
// and parses a command line includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

namespace kq::cli {

using CommandTreeVisitor = std::function<void(const CLI::App&)>;

// While alive, the programs' Run functions on this thread hand their finished
// tree to `visitor` instead of parsing (OfferCommandTree). Not nestable.
class ScopedCommandTreeVisitor {
 public:
  explicit ScopedCommandTreeVisitor(CommandTreeVisitor visitor);
  ~ScopedCommandTreeVisitor();
  ScopedCommandTreeVisitor(const ScopedCommandTreeVisitor&) = delete;
  ScopedCommandTreeVisitor& operator=(const ScopedCommandTreeVisitor&) = delete;
};

// Called by a program once every subcommand and option is defined, before it
// parses: when a visitor is installed it is given `app` and this returns true
// (the program then returns 0 at once, having done nothing); else false.
bool OfferCommandTree(const CLI::App& app);

}  // namespace kq::cli
