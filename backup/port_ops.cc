#include "backup/port_ops.h"

#include <algorithm>
#include <array>

#include "backup/result_codes.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

constexpr int32_t kIdentityReplyCapacity = 128;

void CloseIfPossible(hostapi::PrinterPort* port) {
  if (port != nullptr && port->ops != nullptr && port->ops->Close != nullptr) {
    port->ops->Close(port);
  }
}

// The bytes of `reply` from `from` up to its NUL or its end.
std::string TextFrom(const uint8_t* reply, size_t length, size_t from) {
  std::string text;
  for (size_t i = from; i < length && reply[i] != 0; ++i) text.push_back(static_cast<char>(reply[i]));
  return text;
}

}  // namespace

int32_t OpenPrinterPort(hostapi::PrinterPort* port, hostapi::PortRecord* record,
                        int32_t* opened) {
  if (record == nullptr) return kOk;
  if (port == nullptr || port->ops == nullptr) return kErrPortOpen;

  CloseIfPossible(port);
  if (port->nReady == 0 || port->SelectPort == nullptr) return kErrPortOpen;
  if (port->SelectPort(record) != 0) return kErrPortOpen;
  if (port->ops->Open == nullptr || port->ops->Open(port, 1) != 0) return kErrPortOpen;
  if (port->nReady == 0 || port->CheckStatus == nullptr || port->CheckStatus() != 0) {
    CloseIfPossible(port);
    return kErrPortOpen;
  }
  if (opened != nullptr) *opened = 1;
  return kOk;
}

void ClosePrinterPort(hostapi::PrinterPort* port) { CloseIfPossible(port); }

uint32_t QueryIdentity(hostapi::PrinterPort* port, char which, std::string* text) {
  if (text != nullptr) text->clear();
  if (which != 'A' && which != 'D' && which != 'E') return kPortExchangeFailed;
  if (port == nullptr || port->ops == nullptr || port->ops->Send == nullptr ||
      port->ops->Receive == nullptr) {
    return kPortExchangeFailed;
  }
  const hostapi::PrinterPortOps& ops = *port->ops;

  if (ops.PrepareSend != nullptr) ops.PrepareSend(port);
  const uint8_t request[3] = {0x1D, 0x49, static_cast<uint8_t>(which)};
  int32_t sent = 0;
  if (ops.Send(port, request, sizeof request, &sent, hostapi::kTimeoutLong) != 0 ||
      sent != static_cast<int32_t>(sizeof request)) {
    return kPortExchangeFailed;
  }

  std::array<uint8_t, kIdentityReplyCapacity> reply{};
  int32_t received = 0;
  if (ops.Receive(port, reply.data(), kIdentityReplyCapacity, &received, hostapi::kTimeoutNone) !=
      0) {
    return kPortExchangeFailed;
  }
  // Bounds the reported count before the cast: -1 becomes 0 instead of a huge size_t, and 200
  // becomes 128.
  const size_t length = static_cast<size_t>(std::clamp(received, 0, kIdentityReplyCapacity));

  std::string result;
  if (which == 'A') {
    // A reply of 0 or 1 bytes gives an empty text, still with kOk.
    result = TextFrom(reply.data(), length, 1);
  } else {
    // The text follows the first "_", when the reply holds at least one more
    // byte after it.
    const uint8_t* begin = reply.data();
    const uint8_t* end = begin + length;
    const uint8_t* mark = std::find(begin, end, static_cast<uint8_t>('_'));
    // With "X_AB" the mark is at 1 and end - mark is 3, so the text starts at index 2: "AB". With
    // "X_" the difference is 1 and the result stays empty.
    if (mark != end && end - mark >= 2) {
      result = TextFrom(reply.data(), length, static_cast<size_t>(mark - reply.data()) + 1);
    }
  }
  if (text != nullptr) *text = std::move(result);
  return kOk;
}

uint32_t QueryModelName(hostapi::PrinterPort* port, std::string* name) {
  if (name != nullptr) name->clear();
  if (port == nullptr || port->nReady == 0 || port->ReadModelName == nullptr) {
    return kPortExchangeFailed;
  }
  std::array<char16_t, hostapi::kTextChars> buffer{};
  if (port->ReadModelName(buffer.data()) != 0) return kPortExchangeFailed;
  buffer.back() = u'\0';
  std::string converted =
      platform::WideToCp1252(platform::FromField(buffer.data(), buffer.size()));
  if (converted.size() > hostapi::kTextChars - 1) converted.resize(hostapi::kTextChars - 1);
  if (name != nullptr) *name = std::move(converted);
  return kOk;
}

}  // namespace kq::backup
