/*
 * Turns a fixed table of printer settings into the byte block that sets them again. For a table
 * row, CollectSettings applies the host's filters, QueryRow sends the query and has the reply
 * parsed into a Reply, and ComposeRow turns that Reply into a set command that is appended to the
 * block. The value codes tie the steps together: the parsers fix where bytes lie in the Reply,
 * Fits checks that enough of them came, and ValueBytes picks them out by offset. A change to one
 * of the three has to be matched in the others. Collection is all or nothing, so a single failed
 * query leaves the caller an empty block.
 */
#include "backup/setting_table.h"

#include "backup/stop_request.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "backup/result_codes.h"
#include "backup/stop_request.h"
#include "hostapi/data_store.h"

namespace kq::backup {
namespace {

using hostapi::HostRecord;
using hostapi::PrinterPort;

constexpr const char* k1C = "1C2845";
constexpr const char* k1D = "1D2845";
// Complete commands with their length bytes included, so rows that use them have set kind 1 and
// ComposeRow adds nothing to them. Table order is the order in the block: the user tables and user
// values come before the enter command, the other settings between it and the leave command.
// Moving a row across either one moves its command into or out of setting mode.
constexpr const char* kEnterSettingMode = "1D2845030001494E";
constexpr const char* kLeaveSettingMode = "1D28450400024F5554";

// Field order: query kind, query prefix, query parameter, minimum reply,
// reply size, reply format, set kind, set prefix, set parameter, value type,
// value code.
constexpr SettingRow kTable[] = {
    // User tables and user values.
    {2, k1C, "3D0230", 4, 16, kFmt7H, 2, k1C, "3E02", 4, 1},
    {2, k1C, "3D0231", 4, 16, kFmt7H, 2, k1C, "3F02", 4, 2},
    {5, k1C, "3D0232", 4, 16, kFmt7H, 2, k1C, "400230", 4, 3},
    {2, k1C, "3D0232", 4, 16, kFmt7H, 2, k1C, "400240", 4, 4},
    {2, k1C, "3D0232", 4, 16, kFmt7H, 2, k1C, "400241", 4, 5},
    {1, "", "", 4, 0, 0, 1, kEnterSettingMode, "", 0, 0},
    // Memory switches.
    {2, k1D, "0401", 4, 16, kFmt7Bang, 2, k1D, "0301", 5, 0},
    {2, k1D, "0405", 4, 16, kFmt7Bang, 2, k1D, "0305", 5, 0},
    {2, k1D, "0409", 4, 16, kFmt7Bang, 2, k1D, "0309", 5, 0},
    {2, k1D, "040A", 4, 16, kFmt7Bang, 2, k1D, "030A", 5, 0},
    {2, k1D, "040B", 4, 16, kFmt7Bang, 2, k1D, "030B", 5, 0},
    {2, k1D, "040C", 4, 16, kFmt7Bang, 2, k1D, "030C", 5, 0},
    {2, k1D, "040E", 4, 16, kFmt7Bang, 2, k1D, "030E", 5, 0},
    // Customised values.
    {2, k1D, "0603", 4, 16, kFmt7Quote, 2, k1D, "0503", 4, 6},
    {2, k1D, "0605", 4, 16, kFmt7Quote, 2, k1D, "0505", 4, 6},
    {2, k1D, "0606", 4, 16, kFmt7Quote, 2, k1D, "0506", 4, 6},
    {2, k1D, "0608", 4, 16, kFmt7Quote, 2, k1D, "0508", 4, 6},
    {2, k1D, "0609", 4, 16, kFmt7Quote, 2, k1D, "0509", 4, 6},
    {2, k1D, "060C", 4, 16, kFmt7Quote, 2, k1D, "050C", 4, 6},
    {2, k1D, "060D", 4, 16, kFmt7Quote, 2, k1D, "050D", 4, 6},
    {2, k1D, "0614", 4, 16, kFmt7Quote, 2, k1D, "0514", 4, 6},
    {2, k1D, "0615", 4, 16, kFmt7Quote, 2, k1D, "0515", 4, 6},
    {2, k1D, "0616", 4, 16, kFmt7Quote, 2, k1D, "0516", 4, 6},
    {2, k1D, "0664", 4, 16, kFmt7Quote, 2, k1D, "0564", 4, 6},
    {2, k1D, "0665", 4, 16, kFmt7Quote, 2, k1D, "0565", 4, 6},
    {2, k1D, "0666", 4, 16, kFmt7Quote, 2, k1D, "0566", 4, 6},
    {2, k1D, "0667", 4, 16, kFmt7Quote, 2, k1D, "0567", 4, 6},
    {2, k1D, "0668", 4, 16, kFmt7Quote, 2, k1D, "0568", 4, 6},
    {2, k1D, "0669", 4, 16, kFmt7Quote, 2, k1D, "0569", 4, 6},
    {2, k1D, "066F", 4, 16, kFmt7Quote, 2, k1D, "056F", 4, 7},
    {2, k1D, "0670", 4, 16, kFmt7Quote, 2, k1D, "0570", 4, 7},
    {2, k1D, "0675", 4, 16, kFmt7Quote, 2, k1D, "0575", 4, 6},
    {2, k1D, "0677", 4, 16, kFmt7Quote, 2, k1D, "0577", 4, 6},
    {2, k1D, "0678", 4, 16, kFmt7Quote, 2, k1D, "0578", 4, 6},
    {2, k1D, "0679", 4, 16, kFmt7Quote, 2, k1D, "0579", 4, 6},
    {2, k1D, "067A", 4, 16, kFmt7Quote, 2, k1D, "057A", 4, 6},
    {2, k1D, "067B", 4, 16, kFmt7Quote, 2, k1D, "057B", 4, 6},
    {2, k1D, "067C", 4, 16, kFmt7Quote, 2, k1D, "057C", 4, 6},
    {2, k1D, "067D", 4, 16, kFmt7Quote, 2, k1D, "057D", 4, 6},
    {2, k1D, "067E", 4, 16, kFmt7Quote, 2, k1D, "057E", 4, 6},
    // Interface settings.
    {7, k1D, "0E31", 4, 24, kFmt7J, 2, k1D, "0D31", 4, 11},
    {9, k1D, "0E41", 4, 72, kFmt7J, 2, k1D, "0D41", 4, 12},
    {8, k1D, "0E49", 4, 5, kFmt7J, 2, k1D, "0D49", 4, 11},
    {2, k1D, "0E52", 4, 9, kFmt7J, 2, k1D, "0D52", 4, 3},
    {2, k1D, "0E53", 4, 9, kFmt7J, 2, k1D, "0D53", 4, 3},
    {2, k1D, "0E54", 4, 9, kFmt7J, 2, k1D, "0D54", 4, 3},
    {2, k1D, "0E55", 4, 9, kFmt7J, 2, k1D, "0D55", 4, 3},
    {2, k1D, "0E56", 4, 9, kFmt7J, 2, k1D, "0D56", 4, 3},
    {2, k1D, "0E57", 4, 9, kFmt7J, 2, k1D, "0D57", 4, 3},
    {2, k1D, "0E58", 4, 9, kFmt7J, 2, k1D, "0D58", 4, 3},
    {2, k1D, "0E5C", 4, 13, kFmt7J, 2, k1D, "0D5C", 4, 16},
    // Digit setting and extended values.
    {2, k1D, "1001", 4, 16, kFmt7R, 2, k1D, "0F01", 4, 8},
    {12, k1D, "6201", 4, 16, kFmt7Quote, 12, k1D, "6101", 4, 6},
    {12, k1D, "6206", 4, 16, kFmt7Quote, 12, k1D, "6106", 4, 6},
    {1, "", "", 4, 0, 0, 1, kLeaveSettingMode, "", 0, 0},
    // End of the table.
    {0, "", "", 0, 0, 0, 0, "", "", 0, 0},
};
constexpr size_t kTableSize = sizeof kTable / sizeof kTable[0];
// The count includes the end row, so there are 55 real rows. Adding or removing a row means
// changing this number as well.
static_assert(kTableSize == 56);

// Size of the receive buffer of one query.
constexpr int32_t kReceiveBuffer = 65535;
// A settings block holds at most this many bytes.
constexpr size_t kMaxBlock = 65535;
constexpr uint8_t kCancel = 0x18;
constexpr int32_t kPluginItem10012 = 0x10012;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> Hex(const char* text) {
  return text == nullptr ? std::vector<uint8_t>{} : HexToBytes(text);
}

// The whole decoded prefix must equal these three bytes. The enter and leave commands begin with
// them but are longer, so they do not match and pass the filters untouched.
bool IsPrefix1D2845(const SettingRow& row) {
  const std::vector<uint8_t> prefix = Hex(row.szSetPrefix);
  return prefix == std::vector<uint8_t>{0x1D, 0x28, 0x45};
}

// The second header byte of a reply format (the first is always 37).
std::optional<uint8_t> HeaderSecondByte(int32_t format) {
  switch (format) {
    case kFmt7H:
    case kFmt7H2:
      return 0x48;
    case kFmt7Quote:
      return 0x27;
    case kFmt7Bang:
      return 0x21;
    case kFmt7J:
      return 0x4A;
    case kFmt7R:
      return 0x52;
    case kFmt7F:
    case kFmt7F2:
      return 0x46;
    default:
      return std::nullopt;
  }
}

bool IsDigit(uint8_t b) { return b >= 0x30 && b <= 0x39; }

// Reads the decimal number that starts at *pos (at least one digit); *pos
// ends after its last digit. False when there is no digit or the number does
// not fit 32 bits.
bool ReadDecimal(const uint8_t* bytes, uint32_t count, uint32_t* pos, uint32_t* value) {
  // 64 bits wide, so that one more digit cannot wrap before the check below: 4294967295 is
  // accepted, while 4294967296 is seen as too large and refused.
  uint64_t v = 0;
  uint32_t p = *pos;
  while (p < count && IsDigit(bytes[p])) {
    v = v * 10 + (bytes[p] - 0x30);
    if (v > 0xFFFFFFFFull) return false;
    ++p;
  }
  // On failure neither *pos nor *value has been written, since both are stored only after this
  // check.
  if (p == *pos) return false;
  *pos = p;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Lowest byte first, whatever the host's own byte order: 300 (0x12C) is appended as 2C 01 00 00.
void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Cuts the bytes to kMaxReply and sets data and length together, so the two agree for the readers
// of the reply.
void SetData(Reply* reply, const uint8_t* from, size_t length) {
  length = std::min<size_t>(length, kMaxReply);
  reply->data.assign(from, from + length);
  reply->length = static_cast<uint32_t>(length);
}

// Lays two numbers out as eight bytes, the second one starting at s[4], where value codes 6 and 7
// look for it. The numbers 5 and 300 give 05 00 00 00 2C 01 00 00, and code 6 then takes 2C 01.
void SetTwoNumbers(Reply* reply, uint32_t first, uint32_t second) {
  reply->data.clear();
  AppendLe32(&reply->data, first);
  AppendLe32(&reply->data, second);
  reply->length = 8;
}

// Reply of a user table that is empty: the two characters "2" and `which`.
bool IsEmptyTableReply(const uint8_t* s, size_t n, uint8_t which) {
  return n == 2 && s[0] == 0x32 && s[1] == which;
}

// Length of s as NUL-terminated text, within its n bytes.
size_t TextLength(const uint8_t* s, size_t n) {
  const uint8_t* end = std::find(s, s + n, uint8_t{0});
  return static_cast<size_t>(end - s);
}

// Tells whether the reply is long enough for what ValueBytes reads without checks of its own. For
// a code with fixed offsets the limit is the highest index read plus one: code 16 reads up to
// s[11] and so needs 12 bytes. A new value code needs a case in both switches, or it falls to the
// default and takes the whole reply.
bool Fits(const SettingRow& row, const uint8_t* s, size_t n) {
  if (row.nValueType == 5) return n >= 10;  // eight switch characters from s[2]
  if (row.nValueType != 4) return true;
  switch (row.nValueCode) {
    case 1:  // s[3..5] and at least one digit from s[6]
      return IsEmptyTableReply(s, n, 0x30) || n >= 7;
    case 2:
      return IsEmptyTableReply(s, n, 0x31) || n >= 6;
    case 3:
      return n >= 4;
    case 4:
      return n >= 5;
    case 5:
    case 6:
    case 7:
      return n >= 6;
    case 8:
      return n >= 5;
    case 11:  // the text (or its terminator) starts at s[3]
      return n >= 4;
    case 12:  // ... at s[4]
      return n >= 5;
    case 16:
      return n >= 12;
    default:  // the whole reply, whatever its length
      return true;
  }
}

// The value bytes V of a row whose reply fits it (Fits is true).
std::vector<uint8_t> ValueBytes(const SettingRow& row, const uint8_t* s, size_t n) {
  std::vector<uint8_t> v;
  if (row.nValueType == 5) {
    // The first two bytes are the reply's header, hence the offset of 2. A character other than 31
    // is stored as 30, so the value holds nothing but these two characters.
    for (size_t k = 0; k < 8; ++k) v.push_back(s[k + 2] == 0x31 ? 0x31 : 0x30);
    return v;
  }
  if (row.nValueType != 4) return v;
  switch (row.nValueCode) {
    case 1: {
      v.assign(s + 3, s + 6);
      unsigned number = 0;
      // Reads decimal digits from s[6], stopping at a non-digit, after three digits or at the end
      // of the reply, and stores the result as one byte: the characters 065 become the single byte
      // 41 hex. If s[6] is not a digit the number is 0.
      for (size_t p = 6, digits = 0; p < n && digits < 3 && IsDigit(s[p]); ++p, ++digits) {
        number = number * 10 + (s[p] - 0x30);
      }
      v.push_back(static_cast<uint8_t>(number));
      return v;
    }
    case 2:
      return {s[3], s[4], s[5]};
    case 3:
      return {s[3]};
    case 4:
      return {s[4]};
    case 5:
      return {s[5]};
    case 6:
      return {s[4], s[5]};
    case 7:
      // s[4] is the low byte of the second number. When it is the character code of a digit, the
      // digit itself is stored: a reported 49 is 31 hex, the character 1, and gives 01 00. Other
      // values pass through as their two low bytes.
      if (IsDigit(s[4])) return {static_cast<uint8_t>(s[4] - 0x30), 0x00};
      return {s[4], s[5]};
    case 8:
      // A value below 30 hex is raised to the character range, so 1 becomes 31; one already at 30
      // or above is kept.
      return {s[4] < 0x30 ? static_cast<uint8_t>(s[4] + 0x30) : s[4]};
    case 11:
    case 12: {
      // An empty text composes an empty value: the printer then stores an
      // empty text instead of the reply's header bytes.
      const size_t skip = row.nValueCode == 11 ? 3 : 4;
      // The length counts from s[0], header bytes included, which is why it is compared with skip
      // and not with 0. For code 11 the reply 37 4A 31 41 42 00 has a length of 5, so the value is
      // the bytes from s[3] up to s[5]: 41 42.
      const size_t t = TextLength(s, n);
      if (t > skip) v.assign(s + skip, s + t);
      return v;
    }
    // Two groups of four bytes, s[3] to s[6] and s[8] to s[11], are joined by a comma (2C). The
    // byte at s[7] is not copied, so the value has nine bytes whatever the printer put between the
    // groups.
    case 16:
      v.assign(s + 3, s + 7);
      v.push_back(0x2C);
      v.insert(v.end(), s + 8, s + 12);
      return v;
    default:
      return std::vector<uint8_t>(s, s + n);
  }
}

// Whether the printer has an optional function. A question that fails (the
// connection is lost, the reply is not understood) sets `*failed`: taking it
// for "not supported" would leave the setting out of a backup reported as
// complete.
bool FunctionSupported(const HostRecord& host, uint8_t code1, uint8_t code2, bool* failed) {
  PrinterPort* port = host.pPort;
  // Without a ready port that can answer the question, the function counts as not supported and
  // *failed stays as it was; the row is then skipped and the collection goes on.
  if (port == nullptr || port->nReady == 0 || port->QueryFunctionSupport == nullptr) return false;
  int32_t supported = 0;
  if (port->QueryFunctionSupport(1, code1, code2, &supported) != 0) {
    *failed = true;
    return false;
  }
  return supported != 0;
}

bool PluginItemAllows(const HostRecord& host) {
  // Zeroed beforehand, so bytes the read leaves unwritten count as 0, which means not allowed.
  uint8_t item[128] = {};
  if (hostapi::ReadPluginData(host.pDataStore, kPluginItem10012, item, sizeof item) != 0) {
    return false;
  }
  int32_t field = 0;
  // Copied out because the byte buffer need not be aligned for an int32_t at this offset.
  std::memcpy(&field, item + 32, sizeof field);
  return field != 0;
}

// The host's filters for rows whose set prefix is 1D 28 45: false skips the
// row, or, with `*failed` set, the printer could not be asked.
bool PassesFilters(const HostRecord& host, const SettingRow& row, bool* failed) {
  // The filters go by the set prefix but tell the rows apart by the two bytes of the query
  // parameter. A row that matches none of the tests below is collected.
  if (!IsPrefix1D2845(row)) return true;
  const std::vector<uint8_t> q = Hex(row.szQueryParam);
  if (q.size() != 2) return true;
  const uint8_t a = q[0];
  const uint8_t b = q[1];
  // Memory switches 01 and 05 are not in this test and are collected without asking the plug-in
  // data.
  if (a == 0x04 && (b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0C || b == 0x0E)) {
    return PluginItemAllows(host);
  }
  if (a == 0x06 && (b == 0x14 || b == 0x15 || b == 0x16)) return host.nFlag2fa4 != 0;
  if (a == 0x06 && (b == 0x46 || b == 0x47 || b == 0x49)) return host.nFlag2f98 != 0;
  if (a == 0x0E && b >= 0x52 && b <= 0x58) return host.nFlag2fa0 != 0;
  if (a == 0x0E && b == 0x5C) return FunctionSupported(host, 0x0E, 0x5C, failed);
  if (a == 0x62 && b == 0x01) return host.nFlag2f7c != 0;
  if (a == 0x62 && b == 0x06) return FunctionSupported(host, 0x62, 0x06, failed);
  return true;
}

std::string HexByte(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string SpacedHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += HexByte(b);
  }
  return out;
}

}  // namespace

std::span<const SettingRow> SettingTable() { return {kTable, kTableSize}; }

// Leaves the end row off, so callers can loop over it without testing for query kind 0;
// SettingTable keeps that row, and CollectSettings stops at it.
std::span<const SettingRow> SettingRows() { return {kTable, kTableSize - 1}; }

// Builds the name from the set half of the row, not from its query: set parameter 0301 gives
// "memory switch 01" and 400240 gives "user value 40". A row that fits no known pattern is named
// by its bytes in hex, so a new row still gets a usable text.
std::string RowName(const SettingRow& row) {
  if (row.nQueryKind == 0) return "end of table";
  const std::vector<uint8_t> prefix = Hex(row.szSetPrefix);
  const std::vector<uint8_t> param = Hex(row.szSetParam);
  // Comes before the prefix tests because a kind 1 row holds its whole command in the prefix and
  // has no parameter to look at.
  if (row.nSetKind == 1) {
    if (prefix == Hex(kEnterSettingMode)) return "enter setting mode";
    if (prefix == Hex(kLeaveSettingMode)) return "leave setting mode";
    return "command " + SpacedHex(prefix);
  }
  if (prefix == Hex(k1C) && param.size() >= 2 && param[1] == 0x02) {
    if (param[0] == 0x3E && param.size() == 2) return "user table 0";
    if (param[0] == 0x3F && param.size() == 2) return "user table 1";
    if (param[0] == 0x40 && param.size() == 3) return "user value " + HexByte(param[2]);
  }
  if (prefix == Hex(k1D) && param.size() == 2) {
    const std::string nn = HexByte(param[1]);
    switch (param[0]) {
      case 0x03:
        return "memory switch " + nn;
      case 0x05:
        return "customised value " + nn;
      case 0x0D:
        if (param[1] == 0x31 || param[1] == 0x41 || param[1] == 0x49) return "interface text " + nn;
        if (param[1] == 0x5C) return "interface texts " + nn;
        return "interface value " + nn;
      case 0x0F:
        return "digit setting " + nn;
      case 0x61:
        return "extended value " + nn;
      default:
        break;
    }
  }
  return "setting " + SpacedHex(prefix) + " / " + SpacedHex(param);
}

// Writes from out[*pos] on and moves *pos past what was written. The caller must provide room for
// hex.size() / 2 more bytes. A last digit without a partner is ignored.
void HexToBytes(std::string_view hex, size_t* pos, uint8_t* out) {
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    const int high = HexDigit(hex[k]);
    const int low = HexDigit(hex[k + 1]);
    if (high < 0 || low < 0) return;  // not hexadecimal text: stop here
    out[(*pos)++] = static_cast<uint8_t>(high * 16 + low);
  }
}

std::vector<uint8_t> HexToBytes(std::string_view hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  size_t pos = 0;
  HexToBytes(hex, &pos, out.data());
  // Drops the places left unfilled when decoding stopped early: "1DZZ28" reserves three bytes but
  // returns just 1D.
  out.resize(pos);
  return out;
}

uint32_t ParseHeaderReply(const uint8_t* bytes, uint32_t count, int32_t format, Reply* reply) {
  if (reply == nullptr) return kReplyNotUnderstood;
  reply->Clear();
  const std::optional<uint8_t> second = HeaderSecondByte(format);
  if (!second || bytes == nullptr) return kReplyNotUnderstood;
  // i stands on the second header byte and the test looks back one, so after the loop the reply's
  // content starts at i + 1. Bytes before the header are passed over.
  uint32_t i = 1;
  while (i < count && !(bytes[i - 1] == 0x37 && bytes[i] == *second)) ++i;
  // Also reached with no bytes or a single one, since i starts at 1.
  if (i >= count) return kReplyNotUnderstood;

  // The format decides what s[0] is. The 7H formats drop the header and the last byte, so 37 48 41
  // 42 43 00 is stored as 41 42 43. The number format stores two binary numbers. The others keep
  // the header, so their content starts at s[2]. The offsets in Fits and ValueBytes rely on this.
  switch (format) {
    case kFmt7H:
    case kFmt7H2:
      // The bytes after the header without the reply's last byte.
      SetData(reply, bytes + i + 1, count >= i + 2 ? count - i - 2 : 0);
      return 0;
    case kFmt7Quote: {
      uint32_t pos = i + 1;
      uint32_t first = 0;
      uint32_t value = 0;
      // Both numbers must be followed by their exact end byte, 1F after the first and 00 after the
      // second; a number broken off at the end of the bytes is refused and not taken as a shorter
      // one.
      if (!ReadDecimal(bytes, count, &pos, &first) || pos >= count || bytes[pos] != 0x1F) {
        return kReplyNotUnderstood;
      }
      ++pos;
      if (!ReadDecimal(bytes, count, &pos, &value) || pos >= count || bytes[pos] != 0x00) {
        return kReplyNotUnderstood;
      }
      SetTwoNumbers(reply, first, value);
      return 0;
    }
    default:
      // The reply from its header on, so that stray bytes before the header
      // do not move the value offsets.
      SetData(reply, bytes + i - 1, count - (i - 1));
      return 0;
  }
}

// Reads a reply made of the header 37 5B, a number, one separator byte and a second number. The
// result has the same eight-byte form as the header parser's number format, so value code 6 serves
// both. An empty reply is told apart as kNoReply.
uint32_t Parse375B(const uint8_t* bytes, uint32_t count, Reply* reply) {
  if (reply == nullptr) return kNoReply;
  reply->Clear();
  if (bytes == nullptr || count == 0) return kNoReply;
  uint32_t i = 0;
  bool found = false;
  while (i + 1 < count) {
    if (bytes[i] == 0x37) {
      if (bytes[i + 1] == 0x5B) {
        found = true;
        break;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  if (!found) return kReplyNotUnderstood;
  uint32_t pos = i + 2;
  uint32_t first = 0;
  uint32_t value = 0;
  if (!ReadDecimal(bytes, count, &pos, &first) || pos >= count) return kReplyNotUnderstood;
  // Whatever its value, one byte is skipped here; the first number ended at it, so it is not a
  // digit.
  ++pos;  // the separator
  // The number may run to the end of the bytes, as no closing 00 is asked for here; QueryRow has
  // already looked for one.
  if (!ReadDecimal(bytes, count, &pos, &value)) return kReplyNotUnderstood;
  SetTwoNumbers(reply, first, value);
  return 0;
}

// Keeps the three header bytes in the stored reply. With one more byte after them the text starts
// at s[4], which is where value code 12 reads it.
uint32_t Parse377A40(const uint8_t* bytes, uint32_t count, Reply* reply) {
  if (reply == nullptr) return kReplyNotUnderstood;
  reply->Clear();
  if (bytes == nullptr) return kReplyNotUnderstood;
  for (uint32_t i = 2; i < count; ++i) {
    if (bytes[i - 2] == 0x37 && bytes[i - 1] == 0x7A && bytes[i] == 0x40) {
      // From the header on, as for the header parser's whole-reply formats.
      SetData(reply, bytes + i - 2, count - (i - 2));
      return 0;
    }
  }
  return kReplyNotUnderstood;
}

// Builds prefix, parameter length (low byte first) and parameter. The row for memory switch 01
// gives 1D 28 45 02 00 04 01. Kinds 0 and 1 have nothing to ask and give an empty command.
std::vector<uint8_t> QueryCommand(const SettingRow& row) {
  if (row.nQueryKind == 0 || row.nQueryKind == 1) return {};
  std::vector<uint8_t> command = Hex(row.szQueryPrefix);
  const std::vector<uint8_t> param = Hex(row.szQueryParam);
  const size_t length = std::min<size_t>(param.size(), 0xFFFF);
  command.push_back(static_cast<uint8_t>(length & 0xFF));
  command.push_back(static_cast<uint8_t>(length >> 8));
  command.insert(command.end(), param.begin(), param.begin() + static_cast<long>(length));
  return command;
}

// Returns 0 with an empty reply when there is nothing to ask, and CollectSettings relies on that
// to tell a row left out from a failed one. Otherwise it sends the query, receives one reply,
// checks it and leaves in *reply data that fits the row, or nothing.
uint32_t QueryRow(const HostRecord& host, const SettingRow& row, Reply* reply) {
  if (reply == nullptr) return kReplyNotUnderstood;
  reply->Clear();
  if (row.nQueryKind == 1) return 0;
  PrinterPort* port = host.pPort;
  if (port == nullptr || port->ops == nullptr) return kNoPort;
  const bool optional = row.nQueryKind == 7 || row.nQueryKind == 8 || row.nQueryKind == 9;
  // Kinds 7, 8 and 9 are asked only where the host has optional functions. Elsewhere the empty
  // reply makes the collection skip the row without failing.
  if (optional && host.nOptionalFunctions == 0) return 0;
  if (row.nReplySize <= 0) return kReplyNotUnderstood;

  const hostapi::PrinterPortOps& ops = *port->ops;
  if (ops.Send == nullptr || ops.Receive == nullptr) return kPortExchangeFailed;
  const std::vector<uint8_t> command = QueryCommand(row);
  if (ops.PrepareExchange != nullptr) ops.PrepareExchange(port);
  if (ops.PrepareSend != nullptr) ops.PrepareSend(port);
  int32_t sent = 0;
  if (ops.Send(port, command.data(), static_cast<int32_t>(command.size()), &sent,
               hostapi::kTimeoutNone) != 0) {
    return kPortExchangeFailed;
  }

  std::vector<uint8_t> buffer(kReceiveBuffer, 0);
  const int32_t capacity = std::min(row.nReplySize, kReceiveBuffer);
  int32_t received = 0;
  const int32_t received_rc =
      ops.Receive(port, buffer.data(), capacity, &received, hostapi::kTimeoutNone);
  // Held to the buffer's bounds because the port reports this count, and the search and the
  // parsers below read that many bytes.
  const uint32_t count = static_cast<uint32_t>(std::clamp(received, 0, capacity));

  if (row.nQueryKind == 9) {
    // The printer may hold more of this reply than was asked for: drop it.
    int32_t cancel_sent = 0;
    // Sent whether or not the receive succeeded, and for this kind the receive's own result is not
    // looked at: what arrived decides, since the parser refuses a reply without its header.
    if (ops.Send(port, &kCancel, 1, &cancel_sent, hostapi::kTimeoutNone) != 0) {
      return kPortExchangeFailed;
    }
  } else if (received_rc != 0) {
    return kPortExchangeFailed;
  }

  // Every reply ends with 00. Without it the reply was cut short (or is not
  // a reply at all), and the parsers would take the part that came for the
  // whole value: a shortened text or number in a backup reported as sound.
  const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(count);
  // An empty reply passes this test on purpose of the count check and is refused by the parsers,
  // so that Parse375B can report it as kNoReply.
  if (count > 0 && std::find(buffer.begin(), end, uint8_t{0}) == end) {
    return kReplyNotUnderstood;
  }

  uint32_t rc;
  // The kind is tested before the format: rows of kind 9 and 12 have parsers of their own, and the
  // reply format in those rows is not used.
  if (row.nQueryKind == 12) {
    rc = Parse375B(buffer.data(), count, reply);
  } else if (row.nQueryKind == 9) {
    rc = Parse377A40(buffer.data(), count, reply);
  } else {
    rc = ParseHeaderReply(buffer.data(), count, row.nReplyFormat, reply);
  }
  // A reply may parse and still be too short for the row's offsets; refusing it here makes it a
  // failed query and not a setting quietly missing from the block.
  if (rc == 0 && !ReplyFitsRow(row, *reply)) rc = kReplyNotUnderstood;
  if (rc != 0) reply->Clear();
  return rc;
}

bool ReplyFitsRow(const SettingRow& row, const Reply& reply) {
  const size_t n = std::min<size_t>(reply.length, reply.data.size());
  return Fits(row, reply.data.data(), n);
}

// Builds prefix, length (low byte first), set parameter and value, the length covering the last
// two. With the value byte 05, the row whose parameter is 400240 gives 1C 28 45 04 00 40 02 40 05.
// An empty result means that no command could be made, because the reply does not fit or the
// command would be too long.
std::vector<uint8_t> ComposeRow(const SettingRow& row, const Reply& reply) {
  std::vector<uint8_t> out = Hex(row.szSetPrefix);
  if (row.nSetKind == 1) return out;

  const uint8_t* s = reply.data.data();
  const size_t n = std::min<size_t>(reply.length, reply.data.size());
  if (!Fits(row, s, n)) return {};
  // The two-byte reply of an empty table passes Fits but has no s[3], so it must be answered with
  // the clear command before ValueBytes is reached.
  if (row.nValueType == 4 && row.nValueCode == 1 && IsEmptyTableReply(s, n, 0x30)) {
    return {kClearUserTable0.begin(), kClearUserTable0.end()};
  }
  if (row.nValueType == 4 && row.nValueCode == 2 && IsEmptyTableReply(s, n, 0x31)) {
    return {kClearUserTable1.begin(), kClearUserTable1.end()};
  }

  const std::vector<uint8_t> param = Hex(row.szSetParam);
  const std::vector<uint8_t> value = ValueBytes(row, s, n);
  const size_t length = param.size() + value.size();
  // The length field has two bytes, so a larger count would be cut to its low 16 bits and no
  // longer match the bytes that follow.
  if (length > 0xFFFF || out.size() + 2 + length > 0xFFFF) return {};
  out.push_back(static_cast<uint8_t>(length & 0xFF));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), param.begin(), param.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

int32_t CollectSettings(const HostRecord& host, std::vector<uint8_t>* out) {
  if (out == nullptr) return kErrQuery;
  // Cleared at the start and filled only after the last row, so a failure or a stop leaves an
  // empty block and not the first part of one.
  out->clear();
  std::vector<uint8_t> block;
  Reply reply;
  for (const SettingRow& row : SettingTable()) {
    if (row.nQueryKind == 0) break;
    // A stop request ends the collection between two queries; the caller
    // tells it from a failed query by the request itself.
    if (StopRequested()) return kErrQuery;
    bool failed = false;
    if (!PassesFilters(host, row, &failed)) {
      // A filter that could not get its answer ends the collection; a plain "no" just moves on to
      // the next row.
      if (failed) return kErrQuery;
      continue;
    }
    if (row.nQueryKind == 8 && host.nFlag2f74 == 0) continue;
    reply.Clear();
    if (QueryRow(host, row, &reply) != 0) return kErrQuery;
    // Kind 1 rows have no reply by nature and must still be composed, or the block would lose its
    // enter and leave commands. For other kinds an empty reply means the query was not put.
    if (reply.length == 0 && row.nQueryKind != 1) continue;
    const std::vector<uint8_t> command = ComposeRow(row, reply);
    // Tested before appending, so a block of exactly 65535 bytes is still accepted; one byte more
    // fails the whole collection instead of cutting a command in two.
    if (block.size() + command.size() > kMaxBlock) return kErrQuery;
    block.insert(block.end(), command.begin(), command.end());
  }
  *out = std::move(block);
  return 0;
}

}  // namespace kq::backup
