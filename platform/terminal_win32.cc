// Whether a standard stream is a console on Windows: a character device that
// answers console calls (the NUL device and serial ports are character
// devices too, but not consoles).
#include "platform/terminal.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/win32_internal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kq::platform {
namespace {

bool IsConsole(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(handle) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The length of the longest prefix of `s` that ends on a whole UTF-8
// sequence: a sequence cut by the end of a write waits for its other bytes.
size_t WholeUtf8Prefix(const std::string& s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = 1;
    if ((c & 0xE0) == 0xC0) length = 2;
    else if ((c & 0xF0) == 0xE0) length = 3;
    else if ((c & 0xF8) == 0xF0) length = 4;
    return length > back ? n - back : n;
  }
  return n;
}

// The length of the escape sequence "ESC [ parameters final" at `s[at]`, 0
// when it is not complete yet; a lone ESC followed by anything else is one
// character long.
size_t EscapeLength(const std::string& s, size_t at) {
  if (at + 1 >= s.size()) return 0;
  if (s[at + 1] != '[') return 1;
  for (size_t i = at + 2; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x40 && c <= 0x7E) return i - at + 1;
    if (c < 0x20 || c > 0x3F) return i - at;  // broken off: drop what came so far
  }
  return 0;
}

// Writes UTF-8 text to a console as UTF-16 (WriteConsoleW). Text is passed
// on at each line end and each flush; a console that takes no escape
// sequences gets "ESC [ K" done through the console calls.
class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer(HANDLE console, bool takes_escapes)
      : console_(console), takes_escapes_(takes_escapes) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n' && !EmitLocked()) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.append(s, static_cast<size_t>(n));
    if (std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr && !EmitLocked()) return 0;
    return n;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mu_);
    return EmitLocked() ? 0 : -1;
  }

 private:
  bool EmitLocked() {
    size_t end = WholeUtf8Prefix(pending_);
    std::string text;
    size_t i = 0;
    bool ok = true;
    while (i < end) {
      const size_t escape = pending_.find('\x1b', i);
      if (escape == std::string::npos || escape >= end) {
        text.append(pending_, i, end - i);
        i = end;
        break;
      }
      text.append(pending_, i, escape - i);
      const size_t length = EscapeLength(pending_, escape);
      if (length == 0) {  // the rest of the sequence is still to come
        end = escape;
        i = escape;
        break;
      }
      if (takes_escapes_) {
        text.append(pending_, escape, length);
      } else if (length >= 3 && pending_[escape + length - 1] == 'K' &&
                 (length == 3 || pending_.compare(escape + 2, length - 3, "0") == 0)) {
        ok = WriteLocked(text) && ok;
        text.clear();
        EraseToLineEndLocked();
      }
      i = escape + length;
    }
    ok = WriteLocked(text) && ok;
    pending_.erase(0, i);
    return ok;
  }

  bool WriteLocked(const std::string& utf8) {
    if (utf8.empty()) return true;
    const int wide_length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                  static_cast<int>(utf8.size()), nullptr, 0);
    if (wide_length <= 0) return false;
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          wide_length);
    const wchar_t* p = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (::WriteConsoleW(console_, p, left, &written, nullptr) == 0 || written == 0) return false;
      p += written;
      left -= written;
    }
    return true;
  }

  void EraseToLineEndLocked() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(console_, &info) == 0) return;
    const DWORD count = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(console_, L' ', count, info.dwCursorPosition, &done);
    ::FillConsoleOutputAttribute(console_, info.wAttributes, count, info.dwCursorPosition, &done);
  }

  std::mutex mu_;
  HANDLE console_;
  bool takes_escapes_;
  std::string pending_;
};

// The consoles whose mode was changed, and their modes before, so that the
// console a shell shares with the program is left as it was found.
struct SavedMode {
  HANDLE handle = nullptr;
  DWORD mode = 0;
};
SavedMode saved_modes[2];

void RestoreConsoleModes() {
  std::cout.flush();
  std::cerr.flush();
  for (const SavedMode& saved : saved_modes) {
    if (saved.handle != nullptr) ::SetConsoleMode(saved.handle, saved.mode);
  }
}

}  // namespace

void UseConsoleStandardStreams() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::ostream* streams[2] = {&std::cout, &std::cerr};
  const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = ::GetStdHandle(which[i]);
    if (!IsConsole(handle)) continue;
    DWORD mode = 0;
    ::GetConsoleMode(handle, &mode);
    bool takes_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (!takes_escapes &&
        ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                     ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      // Both streams on one console: the second finds the mode switched
      // on already, and the first's mode before is the one restored.
      takes_escapes = true;
      saved_modes[i] = SavedMode{handle, mode};
      changed = true;
    }
    streams[i]->flush();
    // Lives as long as the process: the streams flush into it at exit.
    streams[i]->rdbuf(new ConsoleBuffer(handle, takes_escapes));
  }
  if (changed) std::atexit(RestoreConsoleModes);
}

bool IsTerminal(StdStream stream) {
  DWORD which = STD_INPUT_HANDLE;
  if (stream == StdStream::kOut) which = STD_OUTPUT_HANDLE;
  if (stream == StdStream::kErr) which = STD_ERROR_HANDLE;
  return IsConsole(::GetStdHandle(which));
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
