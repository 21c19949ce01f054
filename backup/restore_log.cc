#include "backup/restore_log.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "backup/module_state.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/shell_folders.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

constexpr size_t kMaxPathBytes = 259;  // a 260-byte buffer with its NUL
constexpr uint32_t kPauseAfterLineMs = 1000;

std::string LineText(const platform::LocalTime& t, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d.%03d ",
                std::clamp(t.month, 0, 99), std::clamp(t.day, 0, 99), std::clamp(t.year, 0, 9999),
                std::clamp(t.hour, 0, 99), std::clamp(t.minute, 0, 99),
                std::clamp(t.second, 0, 99), std::clamp(t.millisecond, 0, 999));
  std::string line(stamp);
  line.append(message);
  line.append("\r\n");
  return line;
}

}  // namespace

std::wstring RestoreLogPath() {
  const std::wstring common = platform::CommonAppDataFolder();
  if (common.empty()) return {};
  return platform::JoinPath(platform::JoinPath(platform::JoinPath(common, L"VELNA"), L"KQV42Utl"),
                            L"KQRESTOREAPP.LOG");
}

int32_t RestoreLog(std::string_view message) {
  const platform::LocalTime now = platform::GetClock().Now();
  if (Module().log_switch == kLogOff) return -1;
  const std::wstring path = RestoreLogPath();
  if (path.empty()) return -1;
  // The path must survive the 8-bit text it is kept in: within its 259
  // bytes, and without characters that the code page lacks.
  const std::string ansi = platform::WideToAnsi(path);
  std::wstring round_trip;
  if (ansi.size() > kMaxPathBytes || !platform::AnsiToWide(ansi, &round_trip) ||
      round_trip != path) {
    return -2;
  }

  std::unique_ptr<platform::File> file = platform::Files().Open(path, platform::OpenMode::kAppend);
  if (!file) return -2;
  const std::string line = LineText(now, message);
  uint32_t written = 0;
  file->Write(line.data(), static_cast<uint32_t>(line.size()), &written);
  file.reset();  // every write goes straight to the file; closing ends it
  platform::Sleep(kPauseAfterLineMs);
  return 0;
}

}  // namespace kq::backup
