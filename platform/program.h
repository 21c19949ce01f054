// What a program takes from the system when it starts.
#pragma once

#include <string>
#include <vector>

namespace kq::platform {

// The program's arguments in UTF-8, the program's name first. Here these are
// `argv` as given; on Windows they are read again from the wide command
// line, since `argv` there holds the ANSI code page, which cannot carry
// every path.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes standard input, output and error carry bytes unchanged: on Windows
// the C runtime would otherwise turn LF into CR LF on output (and back on
// input), so transcripts, JSON and binary output differ from other systems.
// Does nothing here.
void UseBinaryStandardStreams();

// True in the Windows build: help texts and messages name the system's own
// things there (KQUSTGSAV_RST.dll, %APPDATA%, Ctrl+Break, COM ports, "/?")
// and the POSIX ones elsewhere.
bool IsWindows();

// ProgramArguments as argc and argv, for code that takes them so.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  int count() const { return static_cast<int>(pointers_.size()); }
  const char* const* values() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<const char*> pointers_;
};

}  // namespace kq::platform
