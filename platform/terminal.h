// The program's standard streams: whether they are terminals, and their
// mode.
#pragma once

namespace kq::platform {

enum class StdStream { kIn = 0, kOut = 1, kErr = 2 };

// True when the stream is connected to a terminal (so progress can be drawn
// in place); false for files, pipes and closed streams.
bool IsTerminal(StdStream stream);

// Makes the C library pass the stream's bytes unchanged, for programs whose
// output is data rather than text lines. On Windows a stream starts in text
// mode, which writes "\n" as "\r\n" and reads "\r\n" as "\n"; POSIX streams
// are always binary. False when the mode cannot be set.
bool SetBinaryMode(StdStream stream);

}  // namespace kq::platform
