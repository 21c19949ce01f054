// The port object against the printer simulator, embedded (sim:) and over TCP
// on loopback, on real time with short restart times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "backup/port_ops.h"
#include "backup/setting_table.h"
#include "host/port_object.h"
#include "host/transports.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sim/firmware.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/tcp_server.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/wait.h"

namespace kq::host {
namespace {

using kq::testing::Bytes;
using kq::testing::kRestartMs;
using kq::testing::kEnterSettingMode;
using kq::testing::kLeaveSettingMode;
using kq::testing::RealTick;
using kq::testing::WaitUntil;


// The host's data store holding item 0x10012 with its allowing field set,
// so that memory switches 09..0E are collected too.
struct AllowingStore {
  // The stream item 0x10012 points at: 128 bytes of 0x01 and a read position. `base` has to stay
  // the first member, because the callbacks get only a pointer to it and recover the whole Stream
  // from that address.
  struct Stream {
    hostapi::DataStream base;
    Bytes bytes = Bytes(128, 0x01);
    uint64_t pos = 0;
  };
  static Stream& Self(hostapi::DataStream* s) { return *reinterpret_cast<Stream*>(s); }
  // Takes each offset as counted from the start and ignores the last argument. A negative offset
  // becomes 0; one past the end is kept as it is, and the next Read then returns 0 bytes.
  static uint64_t KQ_HOST_METHOD Seek(hostapi::DataStream* s, int64_t offset, int32_t) {
    return Self(s).pos = static_cast<uint64_t>(std::max<int64_t>(offset, 0));
  }
  static uint32_t KQ_HOST_METHOD Read(hostapi::DataStream* s, void* buffer, uint32_t count) {
    Stream& m = Self(s);
    // The comparison comes first because the subtraction is unsigned: with pos 200 and 128 bytes
    // it would wrap to a huge count instead of giving 0.
    const uint64_t left = m.pos < m.bytes.size() ? m.bytes.size() - m.pos : 0;
    // A request past the end is cut short. At pos 100 with count 64, 28 bytes are copied and pos
    // becomes 128; the read after that returns 0.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    std::memcpy(buffer, m.bytes.data() + m.pos, n);
    m.pos += n;
    return n;
  }
  // Only Seek and Read have functions behind them; the other slots are empty, so code under test
  // that begins to call one of those needs an implementation here first. The table is static, so
  // it outlives each store that points at it.
  static constexpr hostapi::DataStreamOps kOps = {{}, &Seek, {}, &Read, nullptr};

  // Links item to stream and store to items, all by address within this same object. A copied or
  // moved AllowingStore would still point into the old one, so it has to stay where it was built.
  AllowingStore() {
    stream.base.ops = &kOps;
    item.nKey = 0x10012;
    item.nSize = 128;
    item.pStream = &stream.base;
    store.ppItems = items;
    store.nCount = 1;
  }
  Stream stream;
  hostapi::DataItem item{};
  hostapi::DataItem* items[1] = {&item};
  hostapi::DataStore store{};
};

// A host record for `port` with every collection flag set.
struct Host {
  // The record borrows both the port and the address of the `store` member. The PortObject must
  // therefore outlive the Host, and the Host must not be moved while its record is in use.
  explicit Host(hostapi::PrinterPort* port, const std::wstring& name)
      : record(std::make_unique<hostapi::HostRecord>()) {
    std::memset(record.get(), 0, sizeof *record);
    platform::CopyToField(record->port.szPortName, hostapi::kTextChars, name);
    record->pPort = port;
    record->pDataStore = &store.store;
    record->nFlag2f74 = record->nOptionalFunctions = record->nFlag2f7c = 1;
    record->nFlag2f98 = record->nFlag2fa0 = record->nFlag2fa4 = 1;
  }
  AllowingStore store;
  std::unique_ptr<hostapi::HostRecord> record;
};

// The test parameter: each test of the suites below runs once for each link, with the same
// expectations.
enum class Link { kEmbedded, kTcp };

// One simulated printer and the port name that reaches it.
struct SimPrinter {
  // Shared with whatever serves the link, so a test can read State() and Restarts() directly while
  // the port talks to the same printer.
  std::shared_ptr<sim::Printer> printer;
  std::unique_ptr<sim::TcpServer> server;
  std::wstring name;
};

// Builds printers behind either link and opens port objects on them. The tests stay independent of
// the link by using only SimPrinter::name to connect and SimPrinter::printer to look inside.
class SimPortTest : public ::testing::TestWithParam<Link> {
 protected:
  // Embedded printers are created from a path alone, without PrinterOptions, so their restart time
  // is set globally before the first test of the suite. The TCP branch of MakePrinter passes the
  // same value in its options. Derived fixtures inherit this step.
  static void SetUpTestSuite() { sim::SetEmbeddedRestartMs(kRestartMs); }

  // A printer with `state`, reached through the link under test.
  void MakePrinter(const sim::PrinterState& state, SimPrinter* p) {
    std::string error;
    if (GetParam() == Link::kEmbedded) {
      // The path identifies an embedded printer, so the counter gives each its own file:
      // printer1.json, then printer2.json. With one shared name, the source and target of a test
      // would be the same printer.
      const std::wstring path = dir_.Join(L"printer" + std::to_wstring(++files_) + L".json");
      ASSERT_TRUE(sim::SaveState(path, state, &error)) << error;
      p->printer = sim::EmbeddedPrinter(path, &error);
      ASSERT_NE(p->printer, nullptr) << error;
      p->name = L"sim:" + path;
    } else {
      sim::PrinterOptions options;
      options.restart_ms = kRestartMs;
      p->printer = std::make_shared<sim::Printer>(state, options);
      // Port 0 lets the system pick a free port, which keeps parallel test runs apart. The real
      // number is known only once Start has bound the socket, so the name is built after it.
      p->server = std::make_unique<sim::TcpServer>(p->printer, "127.0.0.1", 0);
      ASSERT_TRUE(p->server->Start(&error)) << error;
      p->name = L"tcp:127.0.0.1:" + std::to_wstring(p->server->Port());
    }
  }

  // A port object selected for `p` and opened.
  std::unique_ptr<PortObject> OpenPort(const SimPrinter& p, PortOptions options = {}) {
    // Uses EXPECT rather than ASSERT because a gtest ASSERT can't be used in a function that
    // returns a value. After a failure the test goes on with a port that isn't open.
    auto object = std::make_unique<PortObject>(options);
    EXPECT_EQ(object->SelectPortName(p.name), 0) << object->LastErrorText();
    EXPECT_EQ(object->port()->ops->Open(object->port(), 1), 0) << object->LastErrorText();
    return object;
  }

  // Folds the result into a bool so that it can serve as a polling condition while a printer
  // restarts.
  static bool ReadsModelName(hostapi::PrinterPort* port) {
    char16_t name[hostapi::kTextChars];
    return port->ReadModelName(name) == 0;
  }

  // Sends `bytes` as the module's chunked sender does: PrepareSend, then Send.
  static int32_t SendBlock(hostapi::PrinterPort* port, const Bytes& bytes) {
    port->ops->PrepareSend(port);
    int32_t sent = 0;
    const int32_t rc = port->ops->Send(port, bytes.data(), static_cast<int32_t>(bytes.size()),
                                       &sent, hostapi::kTimeoutShort);
    // Send can succeed with a short count. That is turned into -100 here, so callers need only
    // compare the result with 0 to know that the whole block went out.
    if (rc == 0 && sent != static_cast<int32_t>(bytes.size())) return -100;
    return rc;
  }

  platform::TempDir dir_;
  int files_ = 0;
};

TEST_P(SimPortTest, StatusModelNameAndIdentity) {
  sim::PrinterState state = sim::SeededState(3);
  // These three texts replace the seeded ones, so that each identity query below has a reply of
  // its own and a mix-up between 'A', 'D' and 'E' shows.
  state.serial_number = "SN4711";
  state.printer_information = "80mm thermal";
  state.firmware_version = "2.07";
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(state, &p));
  auto object = OpenPort(p);
  hostapi::PrinterPort* port = object->port();

  int32_t status = 0;
  EXPECT_EQ(port->ops->GetStatus(port, &status), 0);
  // The raw status byte of a ready printer is 0x12, not 0; CheckStatus is the call that turns it
  // into a plain 0 for success.
  EXPECT_EQ(status, 0x12);
  EXPECT_EQ(port->CheckStatus(), 0);

  char16_t name[hostapi::kTextChars];
  ASSERT_EQ(port->ReadModelName(name), 0);
  EXPECT_EQ(std::u16string(name), platform::WideToUtf16(platform::Utf8ToWide(state.model_name)));

  std::string text;
  EXPECT_EQ(backup::QueryIdentity(port, 'A', &text), 0u);
  EXPECT_EQ(text, "2.07");
  EXPECT_EQ(backup::QueryIdentity(port, 'D', &text), 0u);
  EXPECT_EQ(text, "SN4711");
  EXPECT_EQ(backup::QueryIdentity(port, 'E', &text), 0u);
  EXPECT_EQ(text, "80mm thermal");
  EXPECT_EQ(backup::QueryModelName(port, &text), 0u);
  EXPECT_EQ(text, "KQ-v42");
}

TEST_P(SimPortTest, OptionalFunctionsFollowThePrinter) {
  for (const bool supports : {true, false}) {
    sim::PrinterState state = sim::SeededState(5);
    state.supports_0e5c = supports;
    // The two functions are given opposite support in both passes, so an answer that is fixed, or
    // left over from the query before, fails one of the checks.
    state.supports_6206 = !supports;
    SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(state, &p));
    auto object = OpenPort(p);
    hostapi::PrinterPort* port = object->port();
    int32_t supported = -1;
    EXPECT_EQ(port->QueryFunctionSupport(1, 0x0E, 0x5C, &supported), 0);
    EXPECT_EQ(supported, supports ? 1 : 0);
    EXPECT_EQ(port->QueryFunctionSupport(1, 0x62, 0x06, &supported), 0);
    EXPECT_EQ(supported, supports ? 0 : 1);
  }
}

TEST_P(SimPortTest, EveryQueryRowIsAnswered) {
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(11), &p));
  auto object = OpenPort(p);
  Host host(object->port(), p.name);
  int queried = 0;
  for (const backup::SettingRow& row : backup::SettingRows()) {
    // Rows of query kind 1 are left out of the querying and of the count below.
    if (row.nQueryKind == 1) continue;
    SCOPED_TRACE(backup::RowName(row));
    backup::Reply reply;
    EXPECT_EQ(backup::QueryRow(*host.record, row, &reply), 0u);
    EXPECT_GT(reply.length, 0u);
    ++queried;
  }
  // The exact count keeps the loop from passing on an empty or shortened table. Adding or removing
  // a row that is queried means changing this number.
  EXPECT_EQ(queried, 53);
}

TEST_P(SimPortTest, CollectedBlockSentInSettingModeChangesThePrinter) {
  SimPrinter source;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(21), &source));
  SimPrinter target;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::FactoryState(), &target));
  // Without a difference at the start, the comparison after the transfer would pass even if the
  // block did nothing.
  ASSERT_FALSE(sim::DiffSettings(source.printer->State(), target.printer->State()).empty());

  auto from = OpenPort(source);
  Host source_host(from->port(), source.name);
  Bytes block;
  ASSERT_EQ(backup::CollectSettings(*source_host.record, &block), 0);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(from->port()->ops->Close(from->port()), 0);

  auto to = OpenPort(target);
  hostapi::PrinterPort* port = to->port();
  ASSERT_EQ(SendBlock(port, block), 0) << to->LastErrorText();
  EXPECT_EQ(port->FinishSettings(), 0);
  // Sending returns before the printer has necessarily worked through the block. The restart marks
  // the end of setting mode, so the states are compared only after it.
  ASSERT_TRUE(WaitUntil([&] { return target.printer->Restarts() == 1; }));
  EXPECT_EQ(sim::DiffSettings(source.printer->State(), target.printer->State()),
            std::vector<std::string>{});

  // Once back, the printer reports the new values through the same port.
  ASSERT_TRUE(WaitUntil([&] { return ReadsModelName(port); }));
  Host target_host(port, target.name);
  Bytes again;
  // Collecting from the target must give the same bytes as the source did, which checks the way
  // back through the port as well as the printer's inner state.
  ASSERT_EQ(backup::CollectSettings(*target_host.record, &again), 0);
  EXPECT_EQ(again, block);
}

TEST_P(SimPortTest, RestartRefusesForItsTimeThenTheOpenPortReconnects) {
  SimPrinter source;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(31), &source));
  SimPrinter target;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(32), &target));
  Bytes block;
  {
    // The scope ends the source's port object and its host record before the target is opened;
    // only the collected bytes are carried on.
    auto from = OpenPort(source);
    Host host(from->port(), source.name);
    ASSERT_EQ(backup::CollectSettings(*host.record, &block), 0);
  }
  PortOptions options;
  options.first_byte_ms = 1000;
  // This connection limit is what the 600 ms bound on each refused query further down rests on:
  // 500 ms plus a margin.
  options.connect_ms = 500;
  auto to = OpenPort(target, options);
  hostapi::PrinterPort* port = to->port();

  Host before_host(port, target.name);
  Bytes before;
  ASSERT_EQ(backup::CollectSettings(*before_host.record, &before), 0);
  ASSERT_NE(before, block);

  ASSERT_EQ(SendBlock(port, block), 0);
  ASSERT_TRUE(WaitUntil([&] { return target.printer->Restarts() == 1; }));
  // Taken after the polling has noticed the restart, so slightly later than the restart itself.
  // The lower bound on the return time allows 40 ms for that.
  const uint32_t restarted = RealTick();

  // The connection is gone: Send and Receive fail and do not reconnect.
  const Bytes one = {0x1B, 0x40};
  // Over TCP the local socket may still accept bytes before the printer's close has reached it, so
  // a first send could succeed. Failure is demanded there only after the Receive below has met the
  // closed connection.
  if (GetParam() == Link::kEmbedded) {
    EXPECT_NE(SendBlock(port, one), 0);
  }
  uint8_t buffer[16];
  // Starts at -1 so that the 0 expected afterwards proves that Receive sets the count even when it
  // fails.
  int32_t received = -1;
  EXPECT_NE(port->ops->Receive(port, buffer, sizeof buffer, &received, hostapi::kTimeoutNone), 0);
  EXPECT_EQ(received, 0);
  EXPECT_NE(SendBlock(port, one), 0);

  // Queries are refused during the restart time, each failing at once.
  int refused = 0;
  // Zero means the printer isn't back yet; it ends the loop once set and is checked again after
  // it. The loop is limited to 400 tries, so a printer that stays away fails the test instead of
  // hanging it.
  uint32_t back_at = 0;
  for (int i = 0; i < 400 && back_at == 0; ++i) {
    const uint32_t start = RealTick();
    if (ReadsModelName(port)) {
      back_at = RealTick();
      break;
    }
    EXPECT_LT(RealTick() - start, 600u);
    ++refused;
    platform::SystemClock().Sleep(5);
  }
  ASSERT_NE(back_at, 0u) << "the printer did not come back";
  EXPECT_GT(refused, 0);
  // Unsigned subtraction gives the right span even if the tick counter wraps in between.
  EXPECT_GE(back_at - restarted, kRestartMs - 40);
  EXPECT_LT(back_at - restarted, kRestartMs + 1500);

  // Reconnected by the query: the open port sees the new values, and sending
  // works again on the new connection.
  EXPECT_TRUE(to->IsOpen());
  Bytes after;
  // before_host is still usable because its record points at the port object, which has stayed the
  // same while the connection under it was replaced.
  ASSERT_EQ(backup::CollectSettings(*before_host.record, &after), 0);
  EXPECT_EQ(after, block);
  EXPECT_EQ(SendBlock(port, {0x1B, 0x40}), 0);
}

TEST_P(SimPortTest, ProbeAndCheckPortAnswerOnAFreshConnection) {
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(41), &p));
  PortOptions options;
  // With these limits, the failed ProbePort and CheckPort below fit together in the 1000 ms
  // allowed for both.
  options.connect_ms = 300;
  options.first_byte_ms = 500;
  auto object = OpenPort(p, options);
  hostapi::PrinterPort* port = object->port();
  Host host(port, p.name);
  hostapi::PortRecord* record = &host.record->port;

  // Probing while this port holds the printer's one connection still works.
  EXPECT_EQ(port->ProbePort(record), 0) << object->LastErrorText();
  EXPECT_EQ(port->CheckPort(record), 0) << object->LastErrorText();
  int32_t status = 0;
  // Shows that the port itself still works after the probe and the check.
  EXPECT_EQ(port->ops->GetStatus(port, &status), 0);

  ASSERT_EQ(SendBlock(port, kEnterSettingMode), 0);
  // Entering and leaving setting mode restarts the printer even with no settings in between, which
  // is the shortest way to make it refuse connections.
  ASSERT_EQ(SendBlock(port, kLeaveSettingMode), 0);
  ASSERT_TRUE(WaitUntil([&] { return p.printer->Restarts() == 1; }));
  const uint32_t start = RealTick();
  EXPECT_NE(port->ProbePort(record), 0);
  EXPECT_NE(port->CheckPort(record), 0);
  EXPECT_LT(RealTick() - start, 1000u);
  // The same probe that has just failed is repeated until it succeeds, so the earlier failure must
  // not leave the port unusable.
  EXPECT_TRUE(WaitUntil([&] { return port->ProbePort(record) == 0; }));
}

// ---- Faults: a failed call within the limits, never a hang -----------------

struct FaultCase {
  // Shown by SCOPED_TRACE, since all faults run within one test.
  const char* name;
  // Changes a default Faults object, so each case has just the faults it names.
  std::function<void(sim::Faults&)> set;
  // Runs the call that must fail on the open port; may first do what the
  // fault needs (a restart).
  std::function<int32_t(PortObject&, sim::Printer&)> call;
};

int32_t ModelName(PortObject& o, sim::Printer&) {
  char16_t name[hostapi::kTextChars];
  return o.port()->ReadModelName(name);
}

int32_t StatusThenModelName(PortObject& o, sim::Printer& p) {
  int32_t status = 0;
  const int32_t rc = o.port()->ops->GetStatus(o.port(), &status);
  if (rc == 0) return -100;
  return ModelName(o, p) == 0 ? -101 : rc;
}

int32_t RestartThenQueryLater(PortObject& o, sim::Printer& p) {
  hostapi::PrinterPort* port = o.port();
  int32_t sent = 0;
  port->ops->Send(port, kEnterSettingMode.data(), 8, &sent, 3000);
  port->ops->Send(port, kLeaveSettingMode.data(), 9, &sent, 3000);
  if (!WaitUntil([&] { return p.Restarts() == 1; })) return -102;
  // Waits 100 ms longer than a normal restart takes, so that the queries below come when an
  // ordinary printer would already be back.
  platform::SystemClock().Sleep(kRestartMs + 100);
  for (int i = 0; i < 3; ++i) {
    if (ModelName(o, p) == 0) return -103;
  }
  return -1;
}

// The delays are to be read against the limits set in the test that runs this table: a reply held
// back for 1500 ms, for instance, is far past its 300 ms first-byte limit.
const FaultCase kFaults[] = {
    {"Latency", [](sim::Faults& f) { f.reply_latency_ms = 1500; }, &StatusThenModelName},
    {"Drop", [](sim::Faults& f) { f.drop_after_bytes = 2; }, &StatusThenModelName},
    {"Garbage", [](sim::Faults& f) { f.garbage_query = {0x1D, 0x49, 0x43}; }, &ModelName},
    {"Truncated",
     [](sim::Faults& f) {
       // Names the same query as the case above, the model name query 1D 49 43; the flag below
       // selects a cut reply in place of wrong bytes.
       f.garbage_query = {0x1D, 0x49, 0x43};
       f.truncate_instead_of_garbage = true;
     },
     &ModelName},
    {"Silence", [](sim::Faults& f) { f.silent = true; }, &StatusThenModelName},
    {"NeverBack", [](sim::Faults& f) { f.never_back = true; }, &RestartThenQueryLater},
    {"Refuse", [](sim::Faults& f) { f.refuse_connections = true; },
     [](PortObject& o, sim::Printer&) {
       // The port was opened before the fault was set, so refusing connections has no effect until
       // the port is closed and has to connect again.
       o.port()->ops->Close(o.port());
       const int32_t rc = o.port()->ops->Open(o.port(), 1);
       return rc == 0 ? -100 : rc;
     }},
    {"Offline", [](sim::Faults& f) { f.offline = true; },
     [](PortObject& o, sim::Printer&) {
       int32_t status = 0;
       if (o.port()->ops->GetStatus(o.port(), &status) != 0 || status != 0x1A) return -100;
       return o.port()->CheckStatus();
     }},
};

// A suite of its own on the same helpers, so it needs its own instantiation at the end.
class SimFaultTest : public SimPortTest {};

TEST_P(SimFaultTest, EveryFaultIsAFailedCallWithinTheLimits) {
  PortOptions options;
  options.first_byte_ms = 300;
  options.idle_gap_ms = 50;
  options.connect_ms = 300;
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    // Each fault gets a new printer and port, since some, such as NeverBack, leave the printer
    // unusable for the next case.
    SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(51), &p));
    auto object = OpenPort(p, options);
    sim::Faults faults;
    c.set(faults);
    // Set only after OpenPort, which must succeed even for the cases that refuse connections or
    // stay silent.
    p.printer->SetFaults(faults);
    // The limit below comes to 2 * 650 + 400 = 1700 ms plus the restart time. It is built from the
    // options above, so changing those means changing it too.
    const uint32_t start = RealTick();
    EXPECT_NE(c.call(*object, *p.printer), 0);
    // Two queries at most, each within its first-byte limit plus one
    // reconnection; a restart wait for the fault that needs one.
    EXPECT_LT(RealTick() - start, 2 * (300u + 300u + 50u) + kRestartMs + 400u);
  }
}

TEST_P(SimFaultTest, IgnoredSetCommandLooksTakenAndOnlyAComparisonShowsIt) {
  SimPrinter source;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::SeededState(71), &source));
  SimPrinter target;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::FactoryState(), &target));
  Bytes block;
  {
    auto from = OpenPort(source);
    Host host(from->port(), source.name);
    ASSERT_EQ(backup::CollectSettings(*host.record, &block), 0);
  }
  sim::Faults faults;
  // The start of a set command. Its length field 0A 00 is 10: the bytes 03 and 05 and the eight
  // switch digits that follow. Leaving the digits out makes it match whatever value is sent.
  faults.ignore_set_command = {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05};  // memory switch 05
  target.printer->SetFaults(faults);

  auto to = OpenPort(target);
  hostapi::PrinterPort* port = to->port();
  // The printer drops one command without an error, so sending and finishing both succeed, and the
  // loss shows only in the comparison of states.
  ASSERT_EQ(SendBlock(port, block), 0) << to->LastErrorText();
  EXPECT_EQ(port->FinishSettings(), 0);
  ASSERT_TRUE(WaitUntil([&] { return target.printer->Restarts() == 1; }));
  const std::vector<std::string> diff =
      sim::DiffSettings(source.printer->State(), target.printer->State());
  // Exactly one difference: the ignored switch stayed behind and all the other settings arrived.
  // This needs seed 71 and the factory state to differ in that switch.
  ASSERT_EQ(diff.size(), 1u) << ::testing::PrintToString(diff);
  // rfind with position 0 can match only at the start, so this tests for a prefix; the values
  // after it aren't checked.
  EXPECT_EQ(diff[0].rfind("memory switch 05: ", 0), 0u) << diff[0];
  EXPECT_EQ(target.printer->Counters().ignored_sets, 0u) << "answered as if taken";
}

// ---- Firmware ----------------------------------------------------------------

class FirmwareTest : public SimPortTest {
 protected:
  // Puts a file in the test's temporary directory and returns its path as UTF-16, the form the
  // firmware calls take. The file lasts as long as the fixture.
  std::u16string WriteFile(const std::wstring& name, const Bytes& bytes) {
    const std::wstring path = dir_.Join(name);
    EXPECT_TRUE(platform::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end())));
    return platform::WideToUtf16(path);
  }
};

// Collects the progress values in order. The callback is a plain function pointer, so the log
// travels as the context argument and must outlive the update.
struct ProgressLog {
  std::vector<int32_t> values;
  static void KQ_HOST_API Report(int32_t value, void* context) {
    static_cast<ProgressLog*>(context)->values.push_back(value);
  }
};

TEST_P(FirmwareTest, DescribeNamesModelAndVersion) {
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::FactoryState(), &p));
  auto object = OpenPort(p);
  hostapi::PrinterPort* port = object->port();
  sim::FirmwareImage image{"KQ-v42", "3.14", Bytes(300, 0x5A)};
  const std::u16string good = WriteFile(L"NEW.MOT", sim::EncodeFirmware(image));
  Bytes damaged = sim::EncodeFirmware(image);
  // XOR with 0xFF changes the byte whatever it was, so the damaged copy is sure to differ from the
  // good file.
  damaged[50] ^= 0xFF;
  const std::u16string bad = WriteFile(L"BAD.MOT", damaged);
  const std::u16string text_file = WriteFile(L"notes.txt", {'h', 'i'});
  const std::u16string missing = platform::WideToUtf16(dir_.Join(L"none.MOT"));

  char16_t text[hostapi::kTextChars];
  int32_t info = 0;
  ASSERT_EQ(port->DescribeFirmwareFile(good.c_str(), text, hostapi::kTextChars, &info), 0);
  const std::u16string description(text);
  EXPECT_NE(description.find(u"KQ-v42"), std::u16string::npos);
  EXPECT_NE(description.find(u"3.14"), std::u16string::npos);

  for (const std::u16string& path : {bad, text_file, missing}) {
    // A marker, so that the empty text expected below proves that a failed call clears the buffer
    // and doesn't leave an old description in it.
    text[0] = u'x';
    EXPECT_NE(port->DescribeFirmwareFile(path.c_str(), text, hostapi::kTextChars, &info), 0);
    EXPECT_EQ(text[0], u'\0');
  }
  // A short buffer gets a cut, terminated text.
  char16_t small[6];
  // The size counts the terminator: of the six units, five hold text, so "KQ-v42" is cut to
  // "KQ-v4".
  ASSERT_EQ(port->DescribeFirmwareFile(good.c_str(), small, 6, &info), 0);
  EXPECT_EQ(std::u16string(small), u"KQ-v4");
}

TEST_P(FirmwareTest, UpdateSendsTheFileAndThePrinterReportsTheNewVersion) {
  sim::PrinterState state = sim::SeededState(61);
  // Differs from the 2.50 in the file, so the version read afterwards can come only from the
  // update.
  state.firmware_version = "1.00";
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(state, &p));
  auto object = OpenPort(p);
  hostapi::PrinterPort* port = object->port();
  const std::u16string file = WriteFile(
      L"KQV42.MOT", sim::EncodeFirmware({"KQ-v42", "2.50", Bytes(20000, 0xA5)}));

  // The firmware worker closes the port first: the update connects itself.
  EXPECT_EQ(port->ops->Close(port), 0);
  ProgressLog progress;
  ASSERT_EQ(port->UpdateFirmware(file.c_str(), &ProgressLog::Report, &progress), 0)
      << object->LastErrorText();
  ASSERT_FALSE(progress.values.empty());
  // Progress runs from 0 to 1000 and must not go back; is_sorted lets the same value be reported
  // twice.
  EXPECT_EQ(progress.values.front(), 0);
  EXPECT_EQ(progress.values.back(), 1000);
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

  ASSERT_TRUE(WaitUntil([&] { return p.printer->Restarts() == 1; }));
  EXPECT_EQ(p.printer->State().firmware_version, "2.50");
  hostapi::PortRecord record{};
  platform::CopyToField(record.szPortName, hostapi::kTextChars, p.name);
  // Polls because the printer refuses connections while it restarts. The version is then asked for
  // over the port that this call has opened.
  ASSERT_TRUE(WaitUntil([&] {
    return backup::OpenPrinterPort(port, &record, nullptr) == 0;
  }));
  std::string version;
  EXPECT_EQ(backup::QueryIdentity(port, 'A', &version), 0u);
  EXPECT_EQ(version, "2.50");
}

TEST_P(FirmwareTest, UpdateRefusesAnotherModelsFirmware) {
  SimPrinter p;
  ASSERT_NO_FATAL_FAILURE(MakePrinter(sim::FactoryState(), &p));
  const std::string before = p.printer->State().firmware_version;
  auto object = OpenPort(p);
  hostapi::PrinterPort* port = object->port();
  const std::u16string file =
      WriteFile(L"OTHER.MOT", sim::EncodeFirmware({"KQ-z99", "9.00", Bytes(64, 1)}));
  // The file is well formed but names another model, which gives a different error from the
  // unreadable file below. Both calls also show that the progress callback may be null.
  EXPECT_EQ(port->UpdateFirmware(file.c_str(), nullptr, nullptr), kPortWrongModel);
  const std::u16string junk = WriteFile(L"JUNK.MOT", Bytes(100, 0x33));
  EXPECT_EQ(port->UpdateFirmware(junk.c_str(), nullptr, nullptr), kPortFileInvalid);
  // No restart and an unchanged version show that both files were turned away without taking
  // effect on the printer.
  EXPECT_EQ(p.printer->Restarts(), 0);
  EXPECT_EQ(p.printer->State().firmware_version, before);
  // The port still works.
  EXPECT_EQ(port->CheckStatus(), 0);
}

// Makes the suffix of each test's name. gtest accepts only letters, digits and underscores there,
// and the suffixes must differ.
std::string LinkName(const ::testing::TestParamInfo<Link>& info) {
  return info.param == Link::kEmbedded ? "Embedded" : "Tcp";
}

// Parameters aren't inherited from a base fixture, so each suite is instantiated separately; a new
// fixture derived from SimPortTest needs a line of its own here to run.
INSTANTIATE_TEST_SUITE_P(Links, SimPortTest, ::testing::Values(Link::kEmbedded, Link::kTcp),
                         LinkName);
INSTANTIATE_TEST_SUITE_P(Links, SimFaultTest, ::testing::Values(Link::kEmbedded, Link::kTcp),
                         LinkName);
INSTANTIATE_TEST_SUITE_P(Links, FirmwareTest, ::testing::Values(Link::kEmbedded, Link::kTcp),
                         LinkName);

}  // namespace
}  // namespace kq::host
