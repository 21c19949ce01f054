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

}  // namespace kq::platform
