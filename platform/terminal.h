// Whether the program's standard streams are terminals.
#pragma once

namespace kq::platform {

enum class StdStream { kIn = 0, kOut = 1, kErr = 2 };

// True when the stream is connected to a terminal (so progress can be drawn
// in place); false for files, pipes and closed streams.
bool IsTerminal(StdStream stream);

// The width in columns of the terminal the stream is connected to; 0 when it
// is not a terminal or the system does not tell.
int TerminalColumns(StdStream stream);

// Makes std::cout and std::cerr write to a console the way a console shows
// text right; called once by a program before it writes anything. Output to
// a pipe or a file is left as it is: the bytes written, UTF-8. On Windows a
// stream that is a console gets its text, taken as UTF-8, as UTF-16 through
// the console's wide-character call, so that every character shows whatever
// the console's code page; "\x1b[K" (erase to the end of the line) is done by
// the console itself when it takes escape sequences (virtual-terminal
// processing, switched on here) and through the console calls otherwise, and
// other escape sequences are then dropped. On POSIX systems, where a
// terminal takes UTF-8 and escape sequences, nothing changes.
void UseConsoleStandardStreams();

}  // namespace kq::platform
