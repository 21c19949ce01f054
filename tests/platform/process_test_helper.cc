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
// Arguments arrive in the system's 8-bit code page ("ANSI"); what the helper
// writes is UTF-8. Every command's output is flushed at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

using kq::platform::StdStream;

std::string FromAnsi(const char* arg) {
  std::wstring wide;
  if (!kq::platform::AnsiToWide(arg, &wide)) return arg;
  return kq::platform::WideToUtf8(wide);
}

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
  for (StdStream s : {StdStream::kIn, StdStream::kOut, StdStream::kErr}) {
    kq::platform::SetBinaryMode(s);
  }
  std::vector<std::unique_ptr<kq::platform::File>> held;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (command == "out") {
      Write(stdout, FromAnsi(next()));
    } else if (command == "err") {
      Write(stderr, FromAnsi(next()));
    } else if (command == "fill-out" || command == "fill-err") {
      const char* count = next();
      Fill(command == "fill-out" ? stdout : stderr, count, next());
    } else if (command == "read-in") {
      std::string in;
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) in.append(buffer, n);
      Write(stdout, in);
    } else if (command == "env") {
      std::wstring value;
      const bool set = kq::platform::GetEnvironmentVariable(
          kq::platform::Utf8ToWide(FromAnsi(next())), &value);
      Write(stdout, set ? kq::platform::WideToUtf8(value) : "<unset>");
    } else if (command == "args") {
      std::string lines;
      while (i + 1 < argc) lines += "[" + FromAnsi(argv[++i]) + "]\n";
      Write(stdout, lines);
    } else if (command == "hold") {
      const std::wstring path = kq::platform::Utf8ToWide(FromAnsi(next()));
      auto file = kq::platform::Files().Open(path, kq::platform::OpenMode::kCreateAlways);
      if (!file) return 100;
      held.push_back(std::move(file));
      Write(stdout, "held\n");
    } else if (command == "sleep") {
      kq::platform::SystemClock().Sleep(static_cast<uint32_t>(std::atol(next())));
    } else if (command == "exit") {
      return std::atoi(next());
    } else if (command == "crash") {
      int* volatile nowhere = nullptr;
      *nowhere = 1;
    } else {
      Write(stderr, "unknown command " + command + "\n");
      return 101;
    }
  }
  return 0;
}
