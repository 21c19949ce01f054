/*
 * Keeps one visitor per thread for a scope's lifetime and diverts a finished command tree to it.
 */
#include "cli/common/command_tree.h"

#include <CLI/CLI.hpp>
#include <utility>

namespace kq::cli {
namespace {

// Null outside a scope, which is what lets programs go on to parse.
thread_local CommandTreeVisitor* installed_visitor = nullptr;

}  // namespace

ScopedCommandTreeVisitor::ScopedCommandTreeVisitor(CommandTreeVisitor visitor) {
  installed_visitor = new CommandTreeVisitor(std::move(visitor));
}

ScopedCommandTreeVisitor::~ScopedCommandTreeVisitor() {
  delete installed_visitor;
  installed_visitor = nullptr;
}

bool OfferCommandTree(const CLI::App& app) {
  if (installed_visitor == nullptr) return false;
  (*installed_visitor)(app);
  return true;
}

}  // namespace kq::cli
