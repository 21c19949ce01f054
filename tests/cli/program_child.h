// The real kqstgsav program as a child process of a test: started with its
// paced clock (KQ_CLOCK=paced), optionally with its standard error on a
// pseudo-terminal, its output read as it comes, asked to stop with real
// signals. KQ_KQSTGSAV_PATH names the program.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kq::cli::e2e {

// How long the test waits for a child to reach a point or to end before it
// fails (real time; each wait ends as soon as the point is reached).
inline constexpr int kLimitMs = 60000;

// A kqstgsav child process, its output read as it comes.
class Child {
 public:
  // `clock`: the child's KQ_CLOCK ("paced": a hundredth of each wait in
  // real time; "paced:10" a tenth, for a wait the test must see).
  explicit Child(std::vector<std::string> arguments, uint16_t terminal_columns = 0,
                 const std::string& clock = "paced") {
    platform::ProcessSpec spec;
    spec.program = KQ_KQSTGSAV_PATH;
    spec.arguments = std::move(arguments);
    spec.environment = {{"KQ_CLOCK", clock}};
    spec.error_terminal_columns = terminal_columns;
    std::string error;
    process_ = platform::Process::Start(spec, &error);
    EXPECT_TRUE(process_) << error;
  }

  // Reads the child's output until `done` holds; false when the child ended
  // or the limit passed first.
  bool WaitUntil(const std::function<bool()>& done) {
    for (int waited = 0; waited < kLimitMs; waited += 5) {
      if (done()) return true;
      if (!process_->Running()) return done();
      platform::WaitForProcesses({process_.get()}, 5);
    }
    return false;
  }
  bool WaitForError(const std::string& text) {
    return WaitUntil([&] { return process_->Errors().find(text) != std::string::npos; });
  }

  bool Signal(platform::StopRequest request) { return process_->RequestStop(request); }

  // Waits for the end; the exit code (-1 when it did not exit by itself).
  int Finish() {
    EXPECT_TRUE(process_->Wait(kLimitMs)) << "the child did not end";
    const platform::ProcessExit& exit = process_->Exit();
    return exit.exited ? exit.exit_code : -1;
  }
  bool Running() const { return process_->Running(); }

  const std::string& Out() const { return process_->Output(); }
  const std::string& Err() const { return process_->Errors(); }
  // The program's own message: its last "kqstgsav: " line on stderr.
  std::string Message() const {
    const std::string& err = Err();
    const size_t at = err.rfind("kqstgsav: ");
    if (at == std::string::npos) return {};
    const size_t end = err.find_first_of("\r\n", at);
    return err.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
  }
  nlohmann::json Json() const { return nlohmann::json::parse(Out(), nullptr, false); }

 private:
  std::unique_ptr<platform::Process> process_;
};

// What the terminal shows, drawing by drawing: the text between carriage
// returns and line ends, with the cursor and clearing sequences taken out.
inline std::vector<std::string> Drawings(const std::string& text) {
  static const std::regex control("\x1b\\[[0-9]*[A-Za-z]");
  const std::string plain = std::regex_replace(text, control, "");
  std::vector<std::string> out;
  std::string current;
  for (const char c : plain) {
    if (c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace kq::cli::e2e
