// The kqhost program run as a child process on scripts of tests/cli/scripts,
// in a temporary folder of its own: the language file, settings folder,
// simulated printer and user folders all lie there, and @TMP@ and @LANG@ in
// scripts and expected transcripts stand for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/printer_state.h"

namespace kq::cli::kqhost {

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::wstring& path) {
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(path, &text)) << platform::WideToUtf8(path);
  return text;
}

inline void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

class KqhostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"lang")));
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"settings")));
    ASSERT_TRUE(platform::Files().CreateDirectory(Path(L"config")));
    const std::string english =
        ReadText(platform::JoinPath(platform::Utf8ToWide(KQ_LANG_DATA_DIR), L"0409.DAT"));
    ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(Path(L"lang"), L"0409.DAT"),
                                              english));
    std::string error;
    ASSERT_TRUE(sim::SaveState(Path(L"printer.json"), sim::FactoryState(), &error)) << error;
  }

  std::wstring Path(const std::wstring& name) const { return tmp_.Join(name); }
  std::string Utf8Path(const std::wstring& name) const { return platform::WideToUtf8(Path(name)); }

  // A file of tests/cli/scripts with @TMP@ and @LANG@ put in.
  std::string Substituted(const std::string& name) const {
    std::string text = ReadText(
        platform::JoinPath(platform::Utf8ToWide(KQ_KQHOST_SCRIPTS_DIR), platform::Utf8ToWide(name)));
    Replace(&text, "@TMP@", platform::WideToUtf8(tmp_.path()));
    Replace(&text, "@LANG@", platform::WideToUtf8(Path(L"lang")));
    return text;
  }

  std::string WriteScript(const std::string& text, const std::wstring& name = L"script.kqs") {
    const std::wstring path = Path(name);
    EXPECT_TRUE(platform::WriteFileAtomically(path, text));
    return platform::WideToUtf8(path);
  }

  // Starts `program` with the test's environment: the user's folders (the
  // roaming application data holding kqhost's default settings folder and
  // the default logo file, the documents) in the test's folder, and
  // simulated printers that restart in 100 ms.
  std::unique_ptr<platform::Process> Start(const std::string& program,
                                           std::vector<std::string> arguments) const {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.arguments = std::move(arguments);
    spec.environment = {{"XDG_CONFIG_HOME", Utf8Path(L"config")},
                        {"XDG_DOCUMENTS_DIR", Utf8Path(L"Documents")},
                        {"KQ_SIM_RESTART_MS", "100"}};
    std::string error;
    std::unique_ptr<platform::Process> p = platform::Process::Start(spec, &error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // Waits for a started program to end.
  static ProgramRun Finish(platform::Process* p) {
    if (p == nullptr) return {};
    EXPECT_TRUE(p->Wait(120000)) << "the program did not end";
    ProgramRun run;
    run.code = p->Exit().exited ? p->Exit().exit_code : -1;
    run.out = p->Output();
    run.err = p->Errors();
    return run;
  }

  ProgramRun RunProgram(const std::string& program, std::vector<std::string> arguments) const {
    return Finish(Start(program, std::move(arguments)).get());
  }

  // kqhost with these arguments.
  ProgramRun Run(std::vector<std::string> arguments) const {
    return RunProgram(KQ_KQHOST_PATH, std::move(arguments));
  }

  ProgramRun RunScript(const std::string& text, const char* library) {
    return Run({"--library", library, WriteScript(text)});
  }

  platform::TempDir tmp_;
};

}  // namespace kq::cli::kqhost
