// kqdocs OUTDIR: writes the man pages kqstgsav.1, kqsim.1 and kqhost.1 and
// the completion files of the three programs for bash (PROGRAM.bash) and
// zsh (_PROGRAM) into OUTDIR. The build runs it, so that the pages and completion come from
// the programs' own command definitions.
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/common/command_tree.h"
#include "cli/common/version.h"
#include "cli/docs/completion.h"
#include "cli/docs/man_page.h"
#include "cli/kqhost/kqhost_app.h"
#include "cli/kqsim/kqsim_app.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/file.h"
#include "platform/program.h"
#include "platform/text.h"

namespace {

using kq::cli::docs::ManPageInfo;

// Each value needs its case in Visit and its entry in main's `pages`; without the case no visitor
// runs, the text stays empty and Write reports a failure.
enum class Program { kKqstgsav, kKqsim, kKqhost };

// Runs `program` with the visitor installed: it hands over its tree and
// returns before parsing.
void Visit(Program program, const kq::cli::CommandTreeVisitor& visitor) {
  // Must outlive the switch below, as the visitor is installed only while this object exists.
  kq::cli::ScopedCommandTreeVisitor installed(visitor);
  // Whatever the program prints lands in these local streams and is dropped, so it does not mix
  // with kqdocs' own messages.
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  const char* argv[] = {"", nullptr};
  switch (program) {
    case Program::kKqstgsav:
      argv[0] = "kqstgsav";
      kq::cli::RunKqstgsav(1, argv, out, err);
      break;
    case Program::kKqsim:
      argv[0] = "kqsim";
      kq::sim::RunKqsim(1, argv, out, err);
      break;
    case Program::kKqhost:
      argv[0] = "kqhost";
      kq::cli::kqhost::RunKqhost(1, argv, in, out, err);
      break;
  }
}

bool Write(const std::string& folder, const std::string& name, const std::string& text) {
  const std::wstring path =
      kq::platform::JoinPath(kq::platform::Utf8ToWide(folder), kq::platform::Utf8ToWide(name));
  // Visit ignores the programs' return codes, so an empty text is how a visitor that never ran
  // shows up here; it fails instead of leaving an empty file.
  if (text.empty() || !kq::platform::WriteFileAtomically(path, text)) {
    std::cerr << "kqdocs: cannot write " << kq::platform::WideToUtf8(path) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  const kq::platform::Arguments args(argc, argv);
  // The count includes the program's own name: 2 means exactly one argument, OUTDIR, at index 1.
  if (args.count() != 2) {
    std::cerr << "usage: kqdocs OUTDIR\n";
    return 2;
  }
  const std::string folder = args.values()[1];
  // `program` picks what Visit runs, while `info.program` names the output files and the command
  // inside them, so both must mean the same program.
  struct Page {
    Program program;
    ManPageInfo info;
  };
  const std::vector<Page> pages = {
      {Program::kKqstgsav,
       {"kqstgsav", kq::cli::VersionLine("kqstgsav"),
        "back up and restore the settings and logo of KQ-v42 receipt printers",
        {"kqsim(1)", "kqhost(1)"}}},
      {Program::kKqsim,
       {"kqsim", kq::cli::VersionLine("kqsim"),
        "a simulated KQ-v42 receipt printer and its state files",
        {"kqstgsav(1)", "kqhost(1)"}}},
      {Program::kKqhost,
       {"kqhost", kq::cli::VersionLine("kqhost"),
        "drive the settings backup/restore plug-in module from a script",
        {"kqstgsav(1)", "kqsim(1)"}}},
  };
  bool ok = true;
  for (const Page& page : pages) {
    std::string text;
    // The tree is used only inside the callback; `text` is captured by reference and filled by the
    // time Visit returns.
    Visit(page.program,
          [&](const CLI::App& app) { text = kq::cli::docs::ManPage(app, page.info); });
    // Write stands before `&& ok` so that it runs even after a failure: if kqsim.1 fails, kqhost.1
    // and the completion files are still tried, and the exit code is 1.
    ok = Write(folder, page.info.program + ".1", text) && ok;
  }
  for (const Page& page : pages) {
    std::string bash;
    std::string zsh;
    // One visit makes both scripts from the same tree.
    Visit(page.program, [&](const CLI::App& app) {
      bash = kq::cli::docs::BashCompletion(app, page.info.program);
      zsh = kq::cli::docs::ZshCompletion(app, page.info.program);
    });
    ok = Write(folder, page.info.program + ".bash", bash) && ok;
    ok = Write(folder, "_" + page.info.program, zsh) && ok;
  }
  return ok ? 0 : 1;
}
