// The child program of the process tests, the same on every system. It runs
// the commands given as its arguments, in order:
//   out TEXT, err TEXT   writes TEXT to standard output / standard error
//   fill-out N B         writes N bytes of value B (decimal) to standard output
//   fill-err N B         the same to standard error
//   read-in              reads standard input to its end, writes it to standard output
//   env NAME             writes the value of variable NAME, or "<unset>"
//   args                 writes each argument after it as "[ARG]\n" and stops
//   hold PATH            creates file PATH, keeps it open until the end, writes "held\n"
//   sleep MS             sleeps MS milliseconds
//   exit N               ends with exit code N
//   crash                ends with an access violation (a segmentation fault)
//   terminal             writes "terminal yes|no COLUMNS\n" about its standard error
//                        to standard error
//   wait-stop MS         installs the termination handlers, writes "ready\n", waits up
//                        to MS for a termination request and writes "stop requested\n"
//                        or "no request\n"
// Arguments and output are UTF-8 (platform/program.h), and every command's
// output is flushed at once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/program.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

void Write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void Fill(std::FILE* stream, const char* count, const char* byte) {
  const std::string chunk(4096, static_cast<char>(std::atoi(byte)));
  for (long left = std::atol(count); left > 0; left -= static_cast<long>(chunk.size())) {
    std::fwrite(chunk.data(), 1, std::min<size_t>(chunk.size(), static_cast<size_t>(left)), stream);
  }
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  const std::vector<std::string> args = kq::platform::ProgramArguments(argc, argv);
  std::vector<std::unique_ptr<kq::platform::File>> held;
  const int count = static_cast<int>(args.size());
  for (int i = 1; i < count; ++i) {
    const std::string& command = args[i];
    auto next = [&]() -> std::string { return i + 1 < count ? args[++i] : std::string(); };
    if (command == "out") {
      Write(stdout, next());
    } else if (command == "err") {
      Write(stderr, next());
    } else if (command == "fill-out" || command == "fill-err") {
      const std::string n = next();
      Fill(command == "fill-out" ? stdout : stderr, n.c_str(), next().c_str());
    } else if (command == "read-in") {
      std::string in;
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) in.append(buffer, n);
      Write(stdout, in);
    } else if (command == "env") {
      std::wstring value;
      const bool set = kq::platform::GetEnvironmentVariable(kq::platform::Utf8ToWide(next()), &value);
      Write(stdout, set ? kq::platform::WideToUtf8(value) : "<unset>");
    } else if (command == "args") {
      std::string lines;
      while (i + 1 < count) lines += "[" + args[++i] + "]\n";
      Write(stdout, lines);
    } else if (command == "hold") {
      const std::wstring path = kq::platform::Utf8ToWide(next());
      auto file = kq::platform::Files().Open(path, kq::platform::OpenMode::kCreateAlways);
      if (!file) return 100;
      held.push_back(std::move(file));
      Write(stdout, "held\n");
    } else if (command == "sleep") {
      kq::platform::SystemClock().Sleep(static_cast<uint32_t>(std::atol(next().c_str())));
    } else if (command == "exit") {
      return std::atoi(next().c_str());
    } else if (command == "terminal") {
      const bool terminal = kq::platform::IsTerminal(kq::platform::StdStream::kErr);
      Write(stderr, std::string("terminal ") + (terminal ? "yes " : "no ") +
                        std::to_string(kq::platform::TerminalColumns(kq::platform::StdStream::kErr)) +
                        "\n");
    } else if (command == "wait-stop") {
      const int32_t ms = static_cast<int32_t>(std::atol(next().c_str()));
      if (!kq::platform::InstallTerminationHandlers()) return 102;
      Write(stdout, "ready\n");
      Write(stdout, kq::platform::WaitForTerminationSignal(ms) ? "stop requested\n" : "no request\n");
    } else if (command == "crash") {
      // Not null: a sanitizer's null check would end the program first.
      int* volatile nowhere = reinterpret_cast<int*>(uintptr_t{16});
      *nowhere = 1;
    } else {
      Write(stderr, "unknown command " + command + "\n");
      return 101;
    }
  }
  return 0;
}
