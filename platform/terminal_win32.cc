// Whether a standard stream is a console on Windows: a character device that
// answers console calls (the NUL device and serial ports are character
// devices too, but not consoles).
#include "platform/terminal.h"
#include "platform/win32_internal.h"

namespace kq::platform {

bool IsTerminal(StdStream stream) {
  DWORD which = STD_INPUT_HANDLE;
  if (stream == StdStream::kOut) which = STD_OUTPUT_HANDLE;
  if (stream == StdStream::kErr) which = STD_ERROR_HANDLE;
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(handle) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

int TerminalColumns(StdStream stream) {
  if (stream == StdStream::kIn || !IsTerminal(stream)) return 0;
  HANDLE handle =
      ::GetStdHandle(stream == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace kq::platform
