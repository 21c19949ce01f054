// The printer setting command table: for each row a query, the parse of its
// reply, and the composition of the command that sets the same value again.
// The composed commands in table order form the settings block.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/host_record.h"

namespace kq::backup {

struct SettingRow {
  int32_t nQueryKind;       // 1 fixed, 2/5 plain, 7/8/9 optional, 12 reply 37 5B; 0 ends
  const char* szQueryPrefix;
  const char* szQueryParam;
  int32_t nMinReply;
  int32_t nReplySize;
  int32_t nReplyFormat;
  int32_t nSetKind;         // 1 prefix is the whole command; 2/12 composed
  const char* szSetPrefix;
  const char* szSetParam;
  int32_t nValueType;       // 4 by value code; 5 eight switch characters
  int32_t nValueCode;
};

// Reply formats.
inline constexpr int32_t kFmt7H = 0x50076;
inline constexpr int32_t kFmt7H2 = 0x50077;
inline constexpr int32_t kFmt7Quote = 0x50067;
inline constexpr int32_t kFmt7Bang = 0x50166;
inline constexpr int32_t kFmt7J = 0x50169;
inline constexpr int32_t kFmt7R = 0x5016d;
inline constexpr int32_t kFmt7F = 0x5016e;
inline constexpr int32_t kFmt7F2 = 0x5016f;

// The 55 rows in order, then the row whose query kind is 0.
std::span<const SettingRow> SettingTable();
// The 55 rows without the terminator.
std::span<const SettingRow> SettingRows();

// A readable name of a row: "user table 0", "memory switch 05",
// "customised value 6F", "interface text 31", "enter setting mode", ...
std::string RowName(const SettingRow& row);

inline constexpr uint32_t kMaxReply = 131072;

// Reply record: a length and up to 131072 bytes of data.
struct Reply {
  uint32_t length = 0;
  std::vector<uint8_t> data;
  void Clear() { length = 0; data.clear(); }
};

// Each pair of hex digits (either case) becomes one byte at out[*pos]; *pos
// advances by one per byte.
void HexToBytes(std::string_view hex, size_t* pos, uint8_t* out);
std::vector<uint8_t> HexToBytes(std::string_view hex);

// Reply parsers; each fills `reply` and returns 0 or 0x80000008 (0x80000003
// for a missing reply to the 37 5B parser).
uint32_t ParseHeaderReply(const uint8_t* bytes, uint32_t count, int32_t format, Reply* reply);
uint32_t Parse375B(const uint8_t* bytes, uint32_t count, Reply* reply);
uint32_t Parse377A40(const uint8_t* bytes, uint32_t count, Reply* reply);

// The query command of a row: query prefix, the parameter length as 16-bit
// little-endian, the parameter bytes. Empty for a row without a query.
std::vector<uint8_t> QueryCommand(const SettingRow& row);

// Query one row on the host's port. 0, 0x80000001 (no port object, no port
// record), 0x80010001 (send or receive failed), 0x80000008 (no reply size, not
// parsed, or too short for the row's value code). Rows without a query and
// optional rows the host does not allow give 0 and an empty reply.
uint32_t QueryRow(const hostapi::HostRecord& host, const SettingRow& row, Reply* reply);

// The commands that empty user table 0 and 1; a row with value code 1 or 2
// composes them when the printer reports the table empty ("20" / "21").
inline constexpr std::array<uint8_t, 11> kClearUserTable0 = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C,
                                                             0x02, 0x30, 0x43, 0x4C, 0x52};
inline constexpr std::array<uint8_t, 11> kClearUserTable1 = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C,
                                                             0x02, 0x31, 0x43, 0x4C, 0x52};

// True when `reply` holds every byte that the row's value code takes from it.
// QueryRow rejects a reply that fails this as not understood.
bool ReplyFitsRow(const SettingRow& row, const Reply& reply);

// Compose the set command of one row from its reply. A fixed command (set
// kind 1) ignores the reply. Empty when the reply lacks bytes that the value
// code takes (see ReplyFitsRow) or the command would not fit a 16-bit length;
// never reads past the reply's data.
std::vector<uint8_t> ComposeRow(const SettingRow& row, const Reply& reply);

// Collects the settings block: every row that passes the host's filters is
// queried and composed. 0, or -14 when a query failed (then `out` is empty).
int32_t CollectSettings(const hostapi::HostRecord& host, std::vector<uint8_t>* out);

}  // namespace kq::backup
