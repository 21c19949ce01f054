// The port object's own rules, against a scripted transport on virtual time.
#include "host/port_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/manual_clock.h"
#include "tests/host/fake_transport.h"
#include "tests/fixtures/printer_bytes.h"

namespace kq::host {
namespace {

using testing::Bytes;
using testing::FakeLine;
using testing::FakeTransport;
using kq::testing::kModelQuery;
using kq::testing::kStatusQuery;


// The zero that ends a reply cannot go inside the literal, because a std::string built from a C
// string stops at the first zero. Callers append it as Bytes{0}, so Text("_KQ-v42") + Bytes{0} is
// eight bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left side is taken by value and extended, so neither operand of the caller changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


// Replies by query. Keyed by the query's bytes as a string: a map keyed by
// byte vectors trips a false overread warning of GCC 12 at -O3.
class Replies {
 public:
  // Entries are assigned in list order, so when a query is listed twice the later reply wins.
  Replies(std::initializer_list<std::pair<Bytes, Bytes>> init) {
    for (const auto& [query, reply] : init) (*this)[query] = reply;
  }
  // Adds an empty reply when the query is new. Lookups that must tell "not scripted" apart go
  // through Find, which inserts nothing.
  Bytes& operator[](const Bytes& query) { return map_[Key(query)]; }
  // A null result means the query has no script and the line stays silent, which is how the
  // timeout tests get their silence. The pointer is good only until the map drops or replaces the
  // entry.
  const Bytes* Find(const Bytes& query) const {
    auto it = map_.find(Key(query));
    return it == map_.end() ? nullptr : &it->second;
  }
  void clear() { map_.clear(); }

 private:
  // The string is built from a range and not from a C string, so zeros inside a query count.
  // Without that, the function queries, which share 1D 28 45 02 00, would all shrink to one key.
  static std::string Key(const Bytes& b) { return std::string(b.begin(), b.end()); }
  std::map<std::string, Bytes> map_;
};

// Each test starts with an open port on a FakeLine. Bytes the port writes go to the responder,
// which looks them up in replies_ and puts the answer on the same line, while waits pass on clock_
// and cost no real time.
class FakePortTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(PortOptions{}); }

  // A port object on the fake line, selected and opened.
  void Make(PortOptions options) {
    // The lambda holds its own share of the line. Each transport the port object makes, including
    // one for a reconnect, is therefore attached to the same FakeLine, and its script and counters
    // carry over.
    options.make_transport = [line = line_](const PortName&) {
      return std::make_unique<FakeTransport>(line);
    };
    object_ = std::make_unique<PortObject>(options);
    // Replies are looked up at the moment of writing, so a test may change replies_ after Make.
    // The written block must equal a query byte for byte; a block sent by a test that matches
    // nothing gets no answer.
    line_->responder = [this](FakeLine& l, const Bytes& bytes) {
      if (const Bytes* reply = replies_.Find(bytes)) l.Arrive(*reply);
    };
    ASSERT_EQ(object_->SelectPortName(L"tcp:192.0.2.1"), 0);
    ASSERT_EQ(port()->ops->Open(port(), 1), 0);
    // Zeroed after the Open above, so that tests count only the attempts they cause. The separate
    // connects counter is not reset and still includes this Open.
    line_->connect_attempts = 0;
  }

  hostapi::PrinterPort* port() { return object_->port(); }
  uint32_t Tick() { return clock_.TickCount(); }

  // Calls through the table as the engine would, then cuts the buffer to the count reported. The
  // count starts at -1 and is clamped to 0, so a call that never sets it yields an empty result,
  // not 0xEE filler. The capacity must not be negative.
  int32_t Receive(Bytes* out, int32_t capacity, int32_t timeout_ms) {
    out->assign(static_cast<size_t>(capacity), 0xEE);
    int32_t received = -1;
    const int32_t rc = port()->ops->Receive(port(), out->data(), capacity, &received, timeout_ms);
    out->resize(static_cast<size_t>(std::max(received, 0)));
    return rc;
  }
  int32_t Send(const Bytes& bytes, int32_t timeout_ms, int32_t* sent) {
    return port()->ops->Send(port(), bytes.data(), static_cast<int32_t>(bytes.size()), sent,
                             timeout_ms);
  }

  // The clock comes first because the two members after it take its address. Members are destroyed
  // in reverse, so object_, declared last, goes while its line, replies and clock still exist.
  platform::ManualClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::shared_ptr<FakeLine> line_ = std::make_shared<FakeLine>(&clock_);
  // The defaults cover a ready status, a model name, one function with data and one without. The
  // literal is split after \x1f because a hex escape takes every hex digit that follows, and E and
  // F would be swallowed.
  Replies replies_ = {
      {kStatusQuery, {0x12}},
      {kModelQuery, Text("_KQ-v42") + Bytes{0}},
      {{0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x5C}, Text("7J\\ABCD\x1f" "EFGH") + Bytes{0}},
      {{0x1D, 0x28, 0x45, 0x02, 0x00, 0x62, 0x06}, {0x37, 0x5B, 0x00}},
  };
  std::unique_ptr<PortObject> object_;
};

TEST_F(FakePortTest, FillsEveryTableSlotAndLibraryEntry) {
  hostapi::PrinterPort* p = port();
  EXPECT_NE(p->nReady, 0);
  ASSERT_NE(p->ops, nullptr);
  EXPECT_NE(p->ops->Receive, nullptr);
  EXPECT_NE(p->ops->Send, nullptr);
  EXPECT_NE(p->ops->PrepareExchange, nullptr);
  EXPECT_NE(p->ops->PrepareSend, nullptr);
  EXPECT_NE(p->ops->Open, nullptr);
  EXPECT_NE(p->ops->Close, nullptr);
  EXPECT_NE(p->ops->GetStatus, nullptr);
  EXPECT_NE(p->SelectPort, nullptr);
  EXPECT_NE(p->CheckPort, nullptr);
  EXPECT_NE(p->CheckStatus, nullptr);
  EXPECT_NE(p->PrepareRestore, nullptr);
  EXPECT_NE(p->ProbePort, nullptr);
  EXPECT_NE(p->UpdateFirmware, nullptr);
  EXPECT_NE(p->DescribeFirmwareFile, nullptr);
  EXPECT_NE(p->ReadModelName, nullptr);
  EXPECT_NE(p->FinishSettings, nullptr);
  EXPECT_NE(p->QueryFunctionSupport, nullptr);
  // Table calls are handed only the PrinterPort pointer, so that pointer has to lead back to the
  // object that owns it.
  EXPECT_EQ(PortObject::From(p), object_.get());
}

// ---- Receive: when a read ends ------------------------------------------------

struct ReceiveCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters and
  // digits.
  const char* name;
  // -1 leaves the port's own limits in force, 0 polls, and a positive value replaces the
  // first-byte limit.
  int32_t timeout_ms;
  std::vector<std::pair<uint64_t, Bytes>> arrivals;  // (ms after the call starts, bytes)
  int32_t capacity;
  bool ok;
  // Bytes expected in the buffer, also for a failed call.
  size_t count;
  // Exact, not an upper limit, which only works because time is virtual.
  uint32_t elapsed_ms;
};

class ReceiveRules : public FakePortTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveRules, EndsWhereExpected) {
  const ReceiveCase& c = GetParam();
  // Arrivals are queued before the call and the clock does not move in between, so their offsets
  // count from the start read below.
  for (const auto& [at, bytes] : c.arrivals) line_->Arrive(bytes, at);
  const uint32_t start = Tick();
  Bytes got;
  const int32_t rc = Receive(&got, c.capacity, c.timeout_ms);
  EXPECT_EQ(rc == 0, c.ok) << rc;
  EXPECT_EQ(got.size(), c.count);
  EXPECT_EQ(Tick() - start, c.elapsed_ms);
  // Receive must take what the connection has and must not open another one.
  EXPECT_EQ(line_->connect_attempts, 0);
}

// The times follow from three defaults: 5000 ms for the first byte, 100 ms of idle gap, and 2 ms
// of grace after a zero byte. In the trickle case bytes come at 0, 60 and 150; the gaps of 60 and
// 90 stay under 100, and the zero at 150 plus the grace gives 152. With a second part at 1 ms the
// grace starts anew, so the read ends at 3. A full buffer ends the read without any wait. A late
// reply at 4000 fails under a 3000 limit but ends at 4002 under the default.
INSTANTIATE_TEST_SUITE_P(
    All, ReceiveRules,
    ::testing::Values(
        ReceiveCase{"ReplyEndsAfterGrace", -1, {{0, {0x37, 0x21, 0x30, 0x00}}}, 100, true, 4, 2},
        ReceiveCase{"MoreWithinGraceIsTaken", -1, {{0, {0x37, 0x00}}, {1, {0x41, 0x00}}}, 100,
                    true, 4, 3},
        ReceiveCase{"MoreAfterGraceIsLeft", -1, {{0, {0x37, 0x00}}, {5, {0x41, 0x00}}}, 100, true,
                    2, 2},
        ReceiveCase{"NoFinalZeroEndsAfterIdleGap", -1, {{0, {0x12}}}, 100, true, 1, 100},
        ReceiveCase{"TrickleShorterThanIdleGap", -1,
                    {{0, {0x37}}, {60, {0x21}}, {150, {0x00}}}, 100, true, 3, 152},
        ReceiveCase{"GapLongerThanIdleGapEnds", -1, {{0, {0x37, 0x21}}, {150, {0x00}}}, 100,
                    true, 2, 100},
        ReceiveCase{"CapacityEndsAtOnce", -1, {{0, Bytes(10, 0x41)}}, 4, true, 4, 0},
        ReceiveCase{"NothingFailsAfterFirstByteLimit", -1, {}, 100, false, 0, 5000},
        ReceiveCase{"LateFirstByteWithinLimit", -1, {{4000, {0x37, 0x00}}}, 100, true, 2, 4002},
        ReceiveCase{"GivenTimeoutIsFirstByteLimit", 3000, {{4000, {0x37, 0x00}}}, 100, false, 0,
                    3000},
        ReceiveCase{"LongTimeoutWaitsLonger", 30000, {{20000, {0x37, 0x00}}}, 100, true, 2,
                    20002},
        ReceiveCase{"ZeroTimeoutPolls", 0, {}, 100, false, 0, 0},
        ReceiveCase{"ZeroTimeoutTakesWhatIsThere", 0, {{0, {0x37, 0x00}}}, 100, true, 2, 2}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

// The four limits are all different, so each elapsed time below shows which one ended the read.
TEST_F(FakePortTest, LimitsComeFromTheOptions) {
  PortOptions options;
  options.grace_ms = 7;
  options.idle_gap_ms = 30;
  options.first_byte_ms = 400;
  options.call_limit_ms = 500;
  Make(options);
  Bytes got;

  uint32_t start = Tick();
  EXPECT_NE(Receive(&got, 100, -1), 0);
  EXPECT_EQ(Tick() - start, 400u);

  // Ends in a zero, so only the 7 ms grace is waited out.
  line_->Arrive({0x37, 0x00});
  start = Tick();
  EXPECT_EQ(Receive(&got, 100, -1), 0);
  EXPECT_EQ(Tick() - start, 7u);

  // No final zero, so the read has to wait for the 30 ms idle gap.
  line_->Arrive({0x37});
  start = Tick();
  EXPECT_EQ(Receive(&got, 100, -1), 0);
  EXPECT_EQ(Tick() - start, 30u);

  // A line that never goes quiet is cut off at the call limit.
  for (uint64_t i = 0; i < 100; ++i) line_->Arrive({0x41}, i * 20);
  // Bytes come every 20 ms, inside the 30 ms idle gap, and the last is due at 1980 ms, so only the
  // 500 ms call limit can end this read.
  start = Tick();
  EXPECT_EQ(Receive(&got, 1000, -1), 0);
  EXPECT_LE(Tick() - start, 500u);
  // The read may stop up to one 20 ms step before the limit, but not earlier.
  EXPECT_GE(Tick() - start, 480u);
  EXPECT_LT(got.size(), 100u);
}

TEST_F(FakePortTest, ConnectionClosedAfterAReply) {
  // The printer answers, then closes (it restarts): a whole reply still
  // counts, a reply cut off by the close does not.
  line_->close_when_empty = true;
  line_->Arrive({0x37, 0x21, 0x00});
  Bytes got;
  EXPECT_EQ(Receive(&got, 16, -1), 0);
  EXPECT_EQ(got, (Bytes{0x37, 0x21, 0x00}));

  // The close above ended the connection, and Receive does not bring it back, so the port is
  // opened again. This is the one attempt counted at the end.
  ASSERT_EQ(port()->ops->Open(port(), 1), 0);
  line_->Arrive({0x37, 0x21});
  EXPECT_EQ(Receive(&got, 16, -1), kPortLost);
  // The bytes that did arrive are handed over even though the call reports kPortLost.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_NE(Receive(&got, 16, -1), 0);
  EXPECT_EQ(line_->connect_attempts, 1);  // only the Open above
}

// ---- Send --------------------------------------------------------------------

TEST_F(FakePortTest, SendTakesEverythingAtOnce) {
  // Starts at -1 so that a call which never sets the count is noticed.
  int32_t sent = -1;
  const Bytes block(3000, 0x41);
  const uint32_t start = Tick();
  EXPECT_EQ(Send(block, -1, &sent), 0);
  EXPECT_EQ(sent, 3000);
  EXPECT_EQ(line_->written, block);
  EXPECT_EQ(Tick() - start, 0u);
}

// With no room on the line, a timeout of -1 means the default 5000 ms and a positive one is used
// as given. The count must be set to 0 on failure.
TEST_F(FakePortTest, SendThatMovesNothingFailsAtItsLimit) {
  line_->write_room = 0;
  int32_t sent = -1;
  uint32_t start = Tick();
  EXPECT_NE(Send(Bytes(10, 0x41), -1, &sent), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(Tick() - start, 5000u);

  start = Tick();
  EXPECT_NE(Send(Bytes(10, 0x41), 3000, &sent), 0);
  EXPECT_EQ(Tick() - start, 3000u);
}

// Once some bytes have moved, a stall is not an error: 3 of 10 gives a return of 0 and a count of
// 3. Callers therefore have to compare the count with what they asked for and not rely on the
// return value alone.
TEST_F(FakePortTest, SendThatStallsAfterSomeBytesReportsAShortCount) {
  line_->write_room = 3;
  int32_t sent = -1;
  const uint32_t start = Tick();
  EXPECT_EQ(Send(Bytes(10, 0x41), 3000, &sent), 0);
  EXPECT_EQ(sent, 3);
  // Allows 100 ms over the given limit, where the tests that move nothing demand the exact time.
  EXPECT_LE(Tick() - start, 3000u + 100u);
}

TEST_F(FakePortTest, BadArgumentsFailWithoutTouchingTheLine) {
  int32_t n = 0;
  EXPECT_NE(port()->ops->Receive(port(), nullptr, 10, &n, -1), 0);
  EXPECT_NE(port()->ops->Receive(port(), nullptr, -1, &n, -1), 0);
  EXPECT_NE(port()->ops->Send(port(), nullptr, 10, &n, -1), 0);
  uint8_t byte = 0;
  EXPECT_NE(port()->ops->Send(port(), &byte, -5, &n, -1), 0);
  EXPECT_NE(port()->ops->GetStatus(port(), nullptr), 0);
  EXPECT_NE(port()->ReadModelName(nullptr), 0);
  EXPECT_NE(port()->QueryFunctionSupport(1, 0x0E, 0x5C, nullptr), 0);
  // Starts at a value that is no valid answer, to show that the rejected call still sets the
  // output to 0.
  int32_t supported = 7;
  EXPECT_NE(port()->QueryFunctionSupport(2, 0x0E, 0x5C, &supported), 0);
  EXPECT_EQ(supported, 0);
  EXPECT_NE(port()->SelectPort(nullptr), 0);
  // The arguments are checked before anything is sent, so not even a query has reached the line.
  EXPECT_TRUE(line_->written.empty());
}

// ---- Queries -----------------------------------------------------------------

TEST_F(FakePortTest, StatusByteDecidesReady) {
  int32_t status = 0;
  EXPECT_EQ(port()->ops->GetStatus(port(), &status), 0);
  EXPECT_EQ(status, 0x12);
  EXPECT_EQ(port()->CheckStatus(), 0);

  // GetStatus only reports the byte and succeeds for 0x1A as well; CheckStatus is the call that
  // judges it. The two values differ in the 0x08 bit alone.
  replies_[kStatusQuery] = {0x1A};
  EXPECT_EQ(port()->ops->GetStatus(port(), &status), 0);
  EXPECT_EQ(status, 0x1A);
  EXPECT_NE(port()->CheckStatus(), 0);
  EXPECT_NE(object_->LastErrorText().find("not ready"), std::string::npos);
}

// Without the drop, the first leftover byte, 0x37, would be taken for the status.
TEST_F(FakePortTest, QueriesDropStaleInputFirst) {
  line_->Arrive({0x37, 0x21, 0x30, 0x00});  // the rest of an earlier reply
  int32_t status = 0;
  EXPECT_EQ(port()->ops->GetStatus(port(), &status), 0);
  EXPECT_EQ(status, 0x12);

  // These bytes form a complete model reply of their own, with the name "X", so a query that kept
  // them would succeed with the wrong answer.
  line_->Arrive({0x5F, 0x58, 0x00});
  char16_t name[hostapi::kTextChars];
  EXPECT_EQ(port()->ReadModelName(name), 0);
  EXPECT_EQ(std::u16string(name), u"KQ-v42");
}

TEST_F(FakePortTest, PrepareCallsDropPendingInput) {
  // The table slots and the library entry have different calling
  // conventions on 32-bit Windows: each is called through its own type.
  const std::function<void()> prepares[] = {
      [this] { port()->ops->PrepareSend(port()); },
      [this] { port()->ops->PrepareExchange(port()); },
      [this] { port()->PrepareRestore(); }};
  for (const std::function<void()>& prepare : prepares) {
    line_->Arrive({0x37, 0x21, 0x00});
    prepare();
    Bytes got;
    // A zero timeout still takes bytes that are already there, so failing here proves that the
    // call emptied the line.
    EXPECT_NE(Receive(&got, 16, 0), 0);
    EXPECT_TRUE(got.empty());
  }
}

// The leading '_' is the 5F byte. It and the final zero are stripped, while spaces and parentheses
// in the name stay.
TEST_F(FakePortTest, ModelNameIsTheTextBetween5FAnd00) {
  replies_[kModelQuery] = Text("_KQ-v42 (B)") + Bytes{0};
  char16_t name[hostapi::kTextChars];
  EXPECT_EQ(port()->ReadModelName(name), 0);
  EXPECT_EQ(std::u16string(name), u"KQ-v42 (B)");
}

// The four replies lack the 5F, have no text, lack the final zero, and lack both marks.
TEST_F(FakePortTest, ModelNameRejectsRepliesItCannotRead) {
  const Bytes bad[] = {Text("KQ-v42") + Bytes{0}, Text("_") + Bytes{0}, Text("_KQ-v"),
                       Bytes{0x12}};
  for (const Bytes& reply : bad) {
    replies_[kModelQuery] = reply;
    // Cleared for each reply, so that the last byte checked below was written by this call.
    line_->written.clear();
    // Old text in the buffer shows that a failure empties the name and does not leave a stale one
    // for the caller.
    char16_t name[hostapi::kTextChars] = u"old";
    const uint32_t start = Tick();
    EXPECT_NE(port()->ReadModelName(name), 0);
    EXPECT_EQ(name[0], u'\0');
    // A reply without its zero ends at the 100 ms idle gap and one with it after the grace, so a
    // bad reply never costs the 5000 ms first-byte wait.
    EXPECT_LE(Tick() - start, 100u);
    if (reply.back() != 0x00) {
      // An unfinished reply is cancelled so it does not spill into the next query.
      EXPECT_EQ(line_->written.back(), 0x18);
    }
  }
}

struct SupportCase {
  uint8_t code1, code2;
  Bytes reply;
  int32_t supported;
};

// A well-formed reply without data means "unsupported", and the call still returns 0. Length alone
// does not decide: 37 7A 40 41 00 has four bytes before the zero and gives 0, while one more byte,
// 58, gives 1.
TEST_F(FakePortTest, FunctionSupportNeedsDataAfterTheHeader) {
  const SupportCase cases[] = {
      {0x0E, 0x5C, {0x37, 0x4A, 0x5C, 0x00}, 0},
      {0x0E, 0x5C, Text("7J\\ABCD\x1f" "EFGH") + Bytes{0}, 1},
      {0x62, 0x06, {0x37, 0x5B, 0x00}, 0},
      {0x62, 0x06, Text("7[6\x1f" "12") + Bytes{0}, 1},
      {0x0E, 0x41, {0x37, 0x7A, 0x40, 0x41, 0x00}, 0},
      {0x0E, 0x41, {0x37, 0x7A, 0x40, 0x41, 0x58, 0x00}, 1},
      {0x10, 0x01, {0x37, 0x52, 0x01, 0x00}, 0},
  };
  for (const SupportCase& c : cases) {
    replies_[{0x1D, 0x28, 0x45, 0x02, 0x00, c.code1, c.code2}] = c.reply;
    // -1 is neither answer, so both 0 and 1 have to be written by the call.
    int32_t supported = -1;
    EXPECT_EQ(port()->QueryFunctionSupport(1, c.code1, c.code2, &supported), 0);
    EXPECT_EQ(supported, c.supported) << int{c.code1} << " " << int{c.code2};
  }
  // A reply that is not a function reply at all is a failure, not "unsupported".
  replies_[{0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x5C}] = {0x5F, 0x00};
  int32_t supported = -1;
  // The output is 0 here too, so a caller must look at the return value to tell a failed query
  // from an unsupported function.
  EXPECT_NE(port()->QueryFunctionSupport(1, 0x0E, 0x5C, &supported), 0);
  EXPECT_EQ(supported, 0);
}

TEST_F(FakePortTest, SilentPrinterFailsEveryQueryWithinTheFirstByteLimit) {
  replies_.clear();
  char16_t name[hostapi::kTextChars];
  int32_t value = 0;
  const std::vector<std::function<int32_t()>> queries = {
      [&] { return port()->ops->GetStatus(port(), &value); },
      [&] { return port()->CheckStatus(); },
      [&] { return port()->ReadModelName(name); },
      [&] { return port()->QueryFunctionSupport(1, 0x0E, 0x5C, &value); },
  };
  for (const auto& query : queries) {
    const uint32_t start = Tick();
    EXPECT_NE(query(), 0);
    // Exactly one first-byte wait: silence is not answered with a second try, which would double
    // the time.
    EXPECT_EQ(Tick() - start, 5000u);
  }
}

// Each failure leaves its cause for the program to read once the engine has
// returned, closed port and all; the next success clears it.
TEST_F(FakePortTest, EachFailureRecordsItsCause) {
  // Each case arranges one failure on a freshly opened port and then makes the call that runs into
  // it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<int32_t()> act;
    PortCause cause;
    int32_t limit_ms;  // kTimeout only
  };
  char16_t name[hostapi::kTextChars];
  // The two timeouts record the limit that ran out, 5000 by default and 3000 when the caller gave
  // it; the other causes record 0.
  const Case cases[] = {
      {"silent status", [this] { replies_.clear(); },
       [this] { return port()->CheckStatus(); }, PortCause::kTimeout,
       5000},
      {"silent receive with its own limit", [] {},
       [this] {
         Bytes got;
         return Receive(&got, 16, 3000);
       },
       PortCause::kTimeout, 3000},
      {"offline", [this] { replies_[kStatusQuery] = {kStatusOffline}; },
       [this] { return port()->CheckStatus(); }, PortCause::kOffline, 0},
      {"a status byte of no meaning", [this] { replies_[kStatusQuery] = {0x41}; },
       [this] { return port()->CheckStatus(); }, PortCause::kBadReply, 0},
      {"model name without its 5F", [this] { replies_[kModelQuery] = {0x41, 0x00}; },
       [this, &name] { return port()->ReadModelName(name); },
       PortCause::kBadReply, 0},
      {"refused", [this] {
         // The port is closed first so that the Open under test has to make a new connection and
         // meets the refusal.
         port()->ops->Close(port());
         line_->accept_connections = false;
       },
       [this] { return port()->ops->Open(port(), 1); }, PortCause::kRefused, 0},
      {"lost", [this] { line_->closed_unnoticed = true; },
       [this] {
         int32_t sent = 0;
         return Send({0x1B, 0x40}, -1, &sent);
       },
       PortCause::kLost, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object is new for each case, but line_ and replies_ are shared, so what a case changes
    // there has to be undone at the end of the pass.
    Make(PortOptions{});
    c.arrange();
    EXPECT_NE(c.act(), 0);
    EXPECT_EQ(object_->LastFailure().cause, c.cause);
    EXPECT_EQ(object_->LastFailure().limit_ms, c.limit_ms);
    // The engine closes the port on its way out; the cause stays.
    EXPECT_EQ(port()->ops->Close(port()), 0);
    EXPECT_EQ(object_->LastFailure().cause, c.cause);
    // The next success clears i
    line_->accept_connections = true;
    // Replaces the whole table, so from the second case on only the status query is answered
    // unless the case adds more. Refusal is lifted first, as the next Make has to open the port.
    replies_ = {{kStatusQuery, {0x12}}};
    ASSERT_EQ(port()->ops->Open(port(), 1), 0);
    EXPECT_EQ(port()->CheckStatus(), 0);
    EXPECT_EQ(object_->LastFailure().cause, PortCause::kNone);
  }
}

// The request a reply answered is kept, failed or not, so a reply the
// engine cannot use can be named.
TEST_F(FakePortTest, KeepsTheFirstBytesOfTheLastRequest) {
  const Bytes query = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x14};
  int32_t sent = 0;
  ASSERT_EQ(Send(query, -1, &sent), 0);
  // Seven bytes fit in the record and are kept whole.
  EXPECT_EQ(object_->LastRequest(), query);
  Bytes long_request(40, 0x20);
  ASSERT_EQ(Send(long_request, -1, &sent), 0);
  // The 40-byte block is longer than the record, so only its first kRequestBytesKept bytes remain.
  EXPECT_EQ(object_->LastRequest(), Bytes(PortObject::kRequestBytesKept, 0x20));
  EXPECT_EQ(port()->CheckStatus(), 0);
  // Queries the port makes itself replace the record in the same way as bytes given to Send.
  EXPECT_EQ(object_->LastRequest(), kStatusQuery);
}

TEST_F(FakePortTest, FinishSettingsWaitsForWrittenBytesToLeave) {
  EXPECT_EQ(port()->FinishSettings(), 0);
  EXPECT_EQ(line_->drains, 1);
  // With the connection already gone nothing of ours is waiting.
  line_->Drop();
  EXPECT_EQ(port()->FinishSettings(), 0);
}

// ---- Lost connections ----------------------------------------------------------

// Each query that reconnects by itself, called through the host interface.
struct Query {
  const char* name;
  std::function<int32_t(hostapi::PrinterPort*)> call;
};

const Query kQueries[] = {
    {"ReadModelName",
     [](hostapi::PrinterPort* p) {
       char16_t name[hostapi::kTextChars];
       return p->ReadModelName(name);
     }},
    {"GetStatus",
     [](hostapi::PrinterPort* p) {
       int32_t status = 0;
       return p->ops->GetStatus(p, &status);
     }},
    {"CheckStatus", [](hostapi::PrinterPort* p) { return p->CheckStatus(); }},
    {"QueryFunctionSupport",
     [](hostapi::PrinterPort* p) {
       int32_t supported = 0;
       const int32_t rc = p->QueryFunctionSupport(1, 0x0E, 0x5C, &supported);
       // The scripted reply carries data, so a call that succeeds but says "unsupported" is turned
       // into a failure as well.
       return rc != 0 ? rc : (supported == 1 ? 0 : -100);
     }},
};

class LostConnection : public FakePortTest, public ::testing::WithParamInterface<Query> {};

// The loss is known before the query starts. Make zeroed the attempts, so the count of 1 is the
// query's own reconnect.
TEST_P(LostConnection, NextQueryReconnectsOnce) {
  line_->Drop();
  EXPECT_EQ(GetParam().call(port()), 0);
  EXPECT_EQ(line_->connect_attempts, 1);
  // Connected again: the following query uses the same connection.
  EXPECT_EQ(GetParam().call(port()), 0);
  EXPECT_EQ(line_->connect_attempts, 1);
}

// Here the port still believes it is connected and learns of the close only during the query. The
// query has to be made again on the new connection for the call to return 0.
TEST_P(LostConnection, QueryThatFindsTheConnectionClosedReconnectsOnce) {
  line_->closed_unnoticed = true;
  EXPECT_EQ(GetParam().call(port()), 0);
  EXPECT_EQ(line_->connect_attempts, 1);
}

// A refusal is not retried within a call, so three calls make three attempts. The port does not
// give up either: once the printer accepts, the next query succeeds.
TEST_P(LostConnection, RefusedReconnectFailsWithOneAttemptPerCall) {
  line_->Drop();
  line_->accept_connections = false;
  for (int call = 1; call <= 3; ++call) {
    EXPECT_NE(GetParam().call(port()), 0);
    EXPECT_EQ(line_->connect_attempts, call);
  }
  line_->accept_connections = true;
  EXPECT_EQ(GetParam().call(port()), 0);
}

// Close is the caller's decision, unlike a loss, so a query must not undo it by connecting.
TEST_P(LostConnection, ClosedPortDoesNotConnect) {
  EXPECT_EQ(port()->ops->Close(port()), 0);
  EXPECT_NE(GetParam().call(port()), 0);
  EXPECT_EQ(line_->connect_attempts, 0);
}

INSTANTIATE_TEST_SUITE_P(All, LostConnection, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<Query>& info) {
                           return info.param.name;
                         });

// Bytes sent on a new connection could lack what went before them, so Send and Receive report the
// loss and leave reconnecting to the queries.
TEST_F(FakePortTest, SendAndReceiveFailOnALostConnectionAndNeverReconnect) {
  int32_t sent = -1;
  Bytes got;
  line_->Drop();
  EXPECT_NE(Send({0x1B, 0x40}, 3000, &sent), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_NE(Receive(&got, 16, -1), 0);

  // The line would accept a connection now, so the zero attempts below show that Send does not
  // try.
  line_->accept_connections = true;
  line_->closed_unnoticed = false;
  EXPECT_NE(Send({0x1B, 0x40}, -1, &sent), 0);
  EXPECT_EQ(line_->connect_attempts, 0);
  EXPECT_TRUE(line_->written.empty());

  // A query reconnects; from then on sending works again.
  int32_t status = 0;
  EXPECT_EQ(port()->ops->GetStatus(port(), &status), 0);
  EXPECT_EQ(Send({0x1B, 0x40}, -1, &sent), 0);
  EXPECT_EQ(sent, 2);
}

TEST_F(FakePortTest, SendOnAConnectionClosedUnnoticedFails) {
  line_->closed_unnoticed = true;
  int32_t sent = -1;
  EXPECT_NE(Send(Bytes(8, 0x41), -1, &sent), 0);
  EXPECT_EQ(line_->connect_attempts, 0);
  // The failed block must not turn up on the line later either.
  EXPECT_TRUE(line_->written.empty());
}

// ---- Selecting and opening -------------------------------------------------------

TEST_F(FakePortTest, SelectPortRejectsUnknownNamesAndOpenThenFails) {
  // Zeroed, so the name copied in is followed by a terminator.
  hostapi::PortRecord record{};
  const std::u16string bad = u"usb:/dev/usb/lp0";
  std::copy(bad.begin(), bad.end(), record.szPortName);
  EXPECT_EQ(port()->ops->Close(port()), 0);
  EXPECT_NE(port()->SelectPort(&record), 0);
  EXPECT_NE(object_->LastErrorText().find("usb:"), std::string::npos);

  // This object has never had a valid port selected, so Open has nothing to connect to, and Send
  // fails too. Close still succeeds, so callers may close without checking whether an open worked.
  PortObject fresh;
  EXPECT_NE(fresh.port()->SelectPort(&record), 0);
  EXPECT_NE(fresh.port()->ops->Open(fresh.port(), 1), 0);
  int32_t sent = 0;
  const uint8_t byte = 0x41;
  EXPECT_NE(fresh.port()->ops->Send(fresh.port(), &byte, 1, &sent, -1), 0);
  EXPECT_EQ(fresh.port()->ops->Close(fresh.port()), 0);
}

TEST_F(FakePortTest, OpenFailsWhileThePrinterRefuses) {
  EXPECT_EQ(port()->ops->Close(port()), 0);
  line_->accept_connections = false;
  EXPECT_NE(port()->ops->Open(port(), 1), 0);
  EXPECT_FALSE(object_->IsOpen());
  line_->accept_connections = true;
  // The second argument is 0 here and 1 elsewhere; both open the port.
  EXPECT_EQ(port()->ops->Open(port(), 0), 0);
  EXPECT_TRUE(object_->IsOpen());
}

TEST_F(FakePortTest, ProbeAndCheckUseAFreshConnection) {
  hostapi::PortRecord record{};
  const std::u16string name = u"tcp:192.0.2.1";
  std::copy(name.begin(), name.end(), record.szPortName);
  EXPECT_EQ(port()->ops->Close(port()), 0);
  EXPECT_EQ(port()->CheckPort(&record), 0);
  EXPECT_EQ(port()->ProbePort(&record), 0);
  EXPECT_EQ(line_->connects, 3);  // the fixture's Open, then one each
  // Each call closes the connection it made, even though the port object itself was closed
  // throughout.
  EXPECT_FALSE(line_->connected);

  line_->accept_connections = false;
  EXPECT_NE(port()->CheckPort(&record), 0);
  EXPECT_NE(port()->ProbePort(&record), 0);

  line_->accept_connections = true;
  // A connection alone is not enough for ProbePort; the printer must also answer.
  replies_.clear();  // connects, but never answers its status
  EXPECT_NE(port()->ProbePort(&record), 0);
}

}  // namespace
}  // namespace kq::host
