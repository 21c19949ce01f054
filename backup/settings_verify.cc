#include "backup/settings_verify.h"

#include <algorithm>
#include <map>

#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/settings_block.h"

namespace kq::backup {
namespace {

constexpr char kNotReported[] = "(not reported)";

// The last command of each setting in `block`, keyed by its row's place in
// the table (so they come out in table order). Fixed commands are left out.
std::map<size_t, SettingCommand> LastCommandPerSetting(const DecodedBlock& decoded) {
  const std::span<const SettingRow> rows = SettingRows();
  std::map<size_t, SettingCommand> last;
  for (const SettingCommand& c : decoded.commands) {
    if (c.row == nullptr || c.row->nSetKind == 1) continue;
    last[static_cast<size_t>(c.row - rows.data())] = c;
  }
  return last;
}

// The readable value of a composed command of `row`.
std::string ComposedValue(const SettingRow& row, const std::vector<uint8_t>& command) {
  const DecodedBlock decoded = DecodeSettingsBlock(command);
  if (decoded.commands.size() == 1 && decoded.unrecognised_bytes == 0 &&
      decoded.commands[0].row == &row) {
    return decoded.commands[0].value;
  }
  return kNotReported;
}

}  // namespace

Verification VerifySettings(const hostapi::HostRecord& host, std::span<const uint8_t> block) {
  Verification v;
  const DecodedBlock decoded = DecodeSettingsBlock(block);
  for (const auto& [index, command] : LastCommandPerSetting(decoded)) {
    const SettingRow& row = *command.row;
    Reply reply;
    const uint32_t rc = QueryRow(host, row, &reply);
    if (rc == kPortExchangeFailed || rc == kNoPort) {
      v.answered = false;
      v.failed_query = command.name;
      return v;
    }
    ++v.checked;
    // A reply the table cannot read (an optional function the printer lacks)
    // composes nothing, which never equals the file's command.
    const std::vector<uint8_t> composed =
        rc == 0 && reply.length != 0 ? ComposeRow(row, reply) : std::vector<uint8_t>{};
    const std::span<const uint8_t> wanted = block.subspan(command.offset, command.length);
    if (!std::equal(wanted.begin(), wanted.end(), composed.begin(), composed.end())) {
      v.mismatches.push_back({command.name, command.value,
                              composed.empty() ? kNotReported : ComposedValue(row, composed)});
    }
  }
  return v;
}

}  // namespace kq::backup
