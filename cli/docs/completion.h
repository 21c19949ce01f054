// Shell completion for a program, made from its command tree: subcommands,
// each command's options, the values an option allows, file names, and the
// port name prefixes (tcp:, file:, sim:, serial:) after a port option.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kq::cli::docs {

// The port name prefixes a port option completes.
inline constexpr const char* kPortPrefixes[] = {"tcp:", "file:", "sim:", "serial:"};

// A bash script defining the function _PROGRAM and registering it with
// `complete -F`. It needs bash 4 and nothing else (no bash-completion
// helpers). The words come from COMP_LINE up to COMP_POINT when set (so
// that "sim:" is one word whatever COMP_WORDBREAKS holds), else from
// COMP_WORDS up to COMP_CWORD.
std::string BashCompletion(const CLI::App& app, const std::string& program);

// A zsh completion file (#compdef PROGRAM) for the vendor-completions folder.
std::string ZshCompletion(const CLI::App& app, const std::string& program);

}  // namespace kq::cli::docs
