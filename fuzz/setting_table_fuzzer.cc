// The setting command table on arbitrary printer replies: the reply parsers,
// the query of one row through a port object, the composition of the row's
// set command, and the collection of a whole settings block; also the
// identity requests' reply reading.
//
// Input: the first byte chooses.
//   below 80: one row, number (byte % 55); the rest is the printer's reply
//             to its query.
//   80 to FF: the whole collection. Bits 0..5 set the host's filter fields
//             0x2f78, 0x2f74, 0x2f7c, 0x2f98, 0x2fa0 and 0x2fa4; bit 6 makes
//             the optional functions supported and data item 10012 allow the
//             memory switches. The rest holds the replies to the queries in
//             the order they are sent, each a length byte and that many bytes.
//
// Properties: every parsed reply holds what its length says; a query that
// succeeds gives a reply its row can compose; every composed command fits a
// 16-bit length and decodes back (settings-block decoder) as that row's one
// command; a collected block decodes without stray bytes, each row at most
// once, in table order, with the setting mode entered and left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/port_ops.h"
#include "backup/result_codes.h"
#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "fuzz/check.h"
#include "fuzz/reply_port.h"
#include "host/data_store.h"

namespace {

using kq::backup::Reply;
using kq::backup::SettingRow;

constexpr int32_t kFormats[] = {kq::backup::kFmt7H,    kq::backup::kFmt7H2, kq::backup::kFmt7Quote,
                                kq::backup::kFmt7Bang, kq::backup::kFmt7J,  kq::backup::kFmt7R,
                                kq::backup::kFmt7F,    kq::backup::kFmt7F2, 0x12345};

size_t RowIndex(const SettingRow* row) {
  return static_cast<size_t>(row - kq::backup::SettingRows().data());
}

void CheckParsed(uint32_t rc, const Reply& reply) {
  KQ_FUZZ_CHECK(rc == 0 || rc == kq::backup::kReplyNotUnderstood || rc == kq::backup::kNoReply);
  KQ_FUZZ_CHECK(reply.length == reply.data.size() && reply.length <= kq::backup::kMaxReply);
  if (rc != 0) KQ_FUZZ_CHECK(reply.length == 0);
}

// A composed command decodes back as the one command of its row.
void CheckComposed(const SettingRow& row, const std::vector<uint8_t>& command) {
  if (command.empty()) return;
  KQ_FUZZ_CHECK(command.size() <= 0xFFFF);
  const kq::backup::DecodedBlock decoded = kq::backup::DecodeSettingsBlock(command);
  KQ_FUZZ_CHECK(decoded.unrecognised_bytes == 0);
  KQ_FUZZ_CHECK(decoded.commands.size() == 1);
  KQ_FUZZ_CHECK(decoded.commands[0].row == &row);
  KQ_FUZZ_CHECK(decoded.commands[0].offset == 0 && decoded.commands[0].length == command.size());
}

void ComposeAndCheck(const SettingRow& row, const Reply& reply) {
  const std::vector<uint8_t> command = kq::backup::ComposeRow(row, reply);
  if (row.nSetKind == 1 || kq::backup::ReplyFitsRow(row, reply)) {
    // Only a value too long for a 16-bit command length composes nothing.
    KQ_FUZZ_CHECK(!command.empty() || reply.data.size() + 16 > 0xFFFF);
  } else {
    KQ_FUZZ_CHECK(command.empty());
  }
  CheckComposed(row, command);
}

void OneRow(const SettingRow& row, const uint8_t* bytes, size_t size) {
  const uint32_t count = static_cast<uint32_t>(size);
  Reply reply;
  for (int32_t format : kFormats) {
    CheckParsed(kq::backup::ParseHeaderReply(bytes, count, format, &reply), reply);
    ComposeAndCheck(row, reply);
  }
  CheckParsed(kq::backup::Parse375B(bytes, count, &reply), reply);
  ComposeAndCheck(row, reply);
  CheckParsed(kq::backup::Parse377A40(bytes, count, &reply), reply);
  ComposeAndCheck(row, reply);

  // The bytes as a reply record as they are, and with a length that claims
  // more or fewer bytes than it holds: composition never reads past them.
  Reply raw;
  raw.data.assign(bytes, bytes + size);
  for (uint32_t length : {count, count + 7, count / 2, 0xFFFFFFFFu}) {
    raw.length = length;
    (void)kq::backup::ReplyFitsRow(row, raw);
    CheckComposed(row, kq::backup::ComposeRow(row, raw));
  }

  // The query through a port object that answers with the bytes.
  kq::fuzz::ReplyPort port;
  port.AddReply(std::vector<uint8_t>(bytes, bytes + size));
  auto host = std::make_unique<kq::hostapi::HostRecord>();
  std::memset(host.get(), 0, sizeof *host);
  host->pPort = port.port();
  host->nOptionalFunctions = 1;
  reply.Clear();
  const uint32_t rc = kq::backup::QueryRow(*host, row, &reply);
  CheckParsed(rc, reply);
  if (rc == 0 && (reply.length != 0 || row.nQueryKind == 1)) {
    KQ_FUZZ_CHECK(kq::backup::ReplyFitsRow(row, reply) || row.nSetKind == 1);
    const std::vector<uint8_t> command = kq::backup::ComposeRow(row, reply);
    KQ_FUZZ_CHECK(!command.empty());
    CheckComposed(row, command);
  }

  // The bytes as the reply to each identity request.
  for (char which : {'A', 'D', 'E'}) {
    kq::fuzz::ReplyPort identity_port;
    identity_port.AddReply(std::vector<uint8_t>(bytes, bytes + size));
    std::string text = "stale";
    KQ_FUZZ_CHECK(kq::backup::QueryIdentity(identity_port.port(), which, &text) == 0);
    KQ_FUZZ_CHECK(text.size() < 128 && text.find('\0') == std::string::npos);
  }

  // The bytes as the hexadecimal text of a table field.
  (void)kq::backup::HexToBytes(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

void Collection(uint8_t flags, const uint8_t* bytes, size_t size) {
  kq::fuzz::ReplyPort port;
  port.functions_supported = (flags & 0x40) != 0;
  for (size_t pos = 0; pos < size;) {
    const size_t length = std::min<size_t>(bytes[pos], size - pos - 1);
    port.AddReply(std::vector<uint8_t>(bytes + pos + 1, bytes + pos + 1 + length));
    pos += 1 + length;
  }
  auto host = std::make_unique<kq::hostapi::HostRecord>();
  std::memset(host.get(), 0, sizeof *host);
  host->pPort = port.port();
  host->nOptionalFunctions = flags & 0x01;
  host->nFlag2f74 = (flags >> 1) & 1;
  host->nFlag2f7c = (flags >> 2) & 1;
  host->nFlag2f98 = (flags >> 3) & 1;
  host->nFlag2fa0 = (flags >> 4) & 1;
  host->nFlag2fa4 = (flags >> 5) & 1;
  kq::host::MemoryDataStore store;
  if ((flags & 0x40) != 0) {
    std::vector<uint8_t> item(128, 0);
    item[32] = 1;
    store.Put(0x10012, item);
  }
  host->pDataStore = store.store();

  std::vector<uint8_t> block = {0xAA};
  const int32_t rc = kq::backup::CollectSettings(*host, &block);
  KQ_FUZZ_CHECK(rc == 0 || rc == kq::backup::kErrQuery);
  if (rc != 0) {
    KQ_FUZZ_CHECK(block.empty());
    return;
  }
  KQ_FUZZ_CHECK(block.size() <= 0xFFFF);
  const kq::backup::DecodedBlock decoded = kq::backup::DecodeSettingsBlock(block);
  KQ_FUZZ_CHECK(decoded.unrecognised_bytes == 0);
  bool entered = false;
  bool left = false;
  size_t next_row = 0;
  for (const kq::backup::SettingCommand& c : decoded.commands) {
    const size_t index = RowIndex(c.row);
    KQ_FUZZ_CHECK(index >= next_row);
    next_row = index + 1;
    entered |= c.name == "enter setting mode";
    left |= c.name == "leave setting mode";
  }
  KQ_FUZZ_CHECK(entered && left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const SettingRow> rows = kq::backup::SettingRows();
  if (data[0] < 0x80) {
    OneRow(rows[data[0] % rows.size()], data + 1, size - 1);
  } else {
    Collection(data[0], data + 1, size - 1);
  }
  return 0;
}
