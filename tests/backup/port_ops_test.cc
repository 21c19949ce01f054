/*
 * Checks how a printer port is opened, closed and queried, using a scripted port object that
 * records its calls and the bytes sent and can be told to fail. Opening runs a fixed chain of port
 * calls and ends at the first failure, so the expected call list shows how far it came. The query
 * tests expect one code for a failed exchange and an empty text in place of a stale one. The last
 * test maps system errors to result codes and touches no port.
 */
#include "backup/port_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/result_codes.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using kq::testing::Bytes;
using kq::testing::Text;
using kq::testing::HexBytes;
using kq::testing::ScriptedPort;

class PortOpsTest : public ::testing::Test {
 protected:
  ScriptedPort printer;
  hostapi::PortRecord record{};
};

// A null record counts as success: the port is left alone and `opened` keeps the caller's value,
// here 7. A caller that reads the flag afterwards must therefore set it first.
TEST_F(PortOpsTest, OpenWithoutPortRecordDoesNothing) {
  int32_t opened = 7;
  EXPECT_EQ(OpenPrinterPort(printer.port(), nullptr, &opened), kOk);
  EXPECT_EQ(opened, 7);
  EXPECT_TRUE(printer.calls.empty());
}

TEST_F(PortOpsTest, OpenClosesSelectsOpensAndChecks) {
  int32_t opened = 0;
  EXPECT_EQ(OpenPrinterPort(printer.port(), &record, &opened), kOk);
  EXPECT_EQ(opened, 1);
  EXPECT_THAT(printer.calls, ElementsAre("Close", "SelectPort", "Open", "CheckStatus"));
  EXPECT_EQ(printer.last_open_mode, 1);
  EXPECT_TRUE(printer.is_open);
}

// The first Close comes before the ready check, so even a port with nReady 0 sees it. A failed
// SelectPort or Open ends the chain at once, but a failed status check finds the port already open
// and has to close it again. The result code is the same for all of them; the call list tells them
// apart.
TEST_F(PortOpsTest, OpenFailures) {
  struct Case {
    const char* name;
    void (*arrange)(ScriptedPort&);
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"not ready", [](ScriptedPort& p) { p.port()->nReady = 0; }, {"Close"}},
      {"select fails", [](ScriptedPort& p) { p.fail_select = true; }, {"Close", "SelectPort"}},
      {"open fails", [](ScriptedPort& p) { p.fail_open = true; }, {"Close", "SelectPort", "Open"}},
      {"status fails",
       [](ScriptedPort& p) { p.fail_check_status = true; },
       {"Close", "SelectPort", "Open", "CheckStatus", "Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    c.arrange(port);
    int32_t opened = 0;
    EXPECT_EQ(OpenPrinterPort(port.port(), &record, &opened), kErrPortOpen);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(port.calls, c.calls);
    EXPECT_FALSE(port.is_open);
  }
}

TEST_F(PortOpsTest, OpenWithoutPortObjectFails) {
  int32_t opened = 0;
  EXPECT_EQ(OpenPrinterPort(nullptr, &record, &opened), kErrPortOpen);
  EXPECT_EQ(opened, 0);
}

TEST_F(PortOpsTest, CloseIgnoresTheReadyFlag) {
  printer.port()->nReady = 0;
  ClosePrinterPort(printer.port());
  EXPECT_EQ(printer.close_calls, 1);
  ClosePrinterPort(nullptr);  // no port object: nothing to do
}

Bytes WithNul(const std::string& s) {
  Bytes b = Text(s);
  b.push_back(0);
  return b;
}

// The text runs from behind the first "_" to the terminator or, without one, to the end of the
// reply. An empty text is still kOk, so a caller has to check for it separately.
TEST_F(PortOpsTest, IdentityTextFromReply) {
  struct Case {
    char which;
    Bytes reply;
    std::string text;
  };
  const Case cases[] = {
      {'A', WithNul("_1.02 ESC"), "1.02 ESC"},
      {'A', WithNul("X"), ""},
      {'D', WithNul("_KQ0001234"), "KQ0001234"},
      {'E', WithNul("ab_c_d"), "c_d"},  // after the first "_"
      {'D', WithNul("no mark"), ""},
      {'D', Text("_"), ""},  // nothing after the mark
      {'E', WithNul("_"), ""},
      {'E', Text("_ABC"), "ABC"},  // no terminator: up to the reply's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.which) + " " + std::string(c.reply.begin(), c.reply.end()));
    ScriptedPort port;
    const Bytes request = {0x1D, 0x49, static_cast<uint8_t>(c.which)};
    port.SetReply(request, c.reply);
    std::string text = "stale";
    EXPECT_EQ(QueryIdentity(port.port(), c.which, &text), kOk);
    EXPECT_EQ(text, c.text);
    EXPECT_THAT(port.sent, ElementsAre(request));
    EXPECT_THAT(port.calls, ElementsAre("PrepareSend", "Send", "Receive"));
  }
}

TEST_F(PortOpsTest, IdentityReplyIsReadIntoBoundedBuffer) {
  // 300 bytes without a terminator: only the first 128 are received.
  printer.SetReply(HexBytes("1D 49 41"), Bytes(300, 'x'));
  std::string text;
  EXPECT_EQ(QueryIdentity(printer.port(), 'A', &text), kOk);
  EXPECT_EQ(text, std::string(127, 'x'));
}

TEST_F(PortOpsTest, IdentityFailures) {
  std::string text = "stale";
  EXPECT_EQ(QueryIdentity(nullptr, 'D', &text), kPortExchangeFailed);
  EXPECT_EQ(text, "");

  // A good reply is in place, so the failures below come from the port's faults and not from a
  // missing answer. Each fault is taken back before the next is set, or it would hide the next
  // one.
  printer.SetReply(HexBytes("1D 49 44"), WithNul("_ID"));
  printer.fail_send = true;
  EXPECT_EQ(QueryIdentity(printer.port(), 'D', &text), kPortExchangeFailed);
  printer.fail_send = false;
  printer.short_send = 2;
  EXPECT_EQ(QueryIdentity(printer.port(), 'D', &text), kPortExchangeFailed);
  printer.short_send = -1;
  printer.fail_receive = true;
  EXPECT_EQ(QueryIdentity(printer.port(), 'D', &text), kPortExchangeFailed);
  EXPECT_EQ(text, "");
}

// In Windows-1252, U+00E9 is the byte E9 and U+20AC the byte 80; U+4E00 has no place there and
// becomes "?". The result stays kOk, so the code does not tell that a character was lost.
TEST_F(PortOpsTest, ModelNameConvertedToWindows1252) {
  struct Case {
    std::u16string name;
    std::string expected;
  };
  const Case cases[] = {
      {u"KQ-v42", "KQ-v42"},
      {u"Caf\u00e9 \u20ac", "Caf\xe9 \x80"},
      {u"KQ\u4e00", "KQ?"},
      {std::u16string(400, u'M'), std::string(259, 'M')},  // the port's buffer bounds it
  };
  for (const Case& c : cases) {
    ScriptedPort port;
    port.SetModelName(c.name);
    std::string name;
    EXPECT_EQ(QueryModelName(port.port(), &name), kOk);
    EXPECT_EQ(name, c.expected);
  }
}

TEST_F(PortOpsTest, ModelNameFailures) {
  std::string name = "stale";
  EXPECT_EQ(QueryModelName(nullptr, &name), kPortExchangeFailed);
  printer.fail_model_name = true;
  EXPECT_EQ(QueryModelName(printer.port(), &name), kPortExchangeFailed);
  EXPECT_EQ(name, "");

  ScriptedPort not_ready;
  not_ready.port()->nReady = 0;
  EXPECT_EQ(QueryModelName(not_ready.port(), &name), kPortExchangeFailed);
  EXPECT_TRUE(not_ready.calls.empty());  // library entry not called without the flag
}

TEST(ResultCodes, SystemErrorMapping) {
  struct Case {
    uint32_t error;
    int32_t expected;
  };
  // 2, 12 and 28 have codes of their own. The other values, 0 included, return the fallback given
  // as the second argument.
  const Case cases[] = {{2, kErrFileNotFound}, {12, kErrNoMemory}, {28, kErrOutOfPaper},
                        {0, kErrRead},         {5, kErrRead},      {112, kErrRead}};
  for (const Case& c : cases) EXPECT_EQ(MapSystemError(c.error, kErrRead), c.expected) << c.error;
}

}  // namespace
}  // namespace kq::backup
