#include "host/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "platform/clock.h"
#include "platform/device_file.h"
#include "platform/file.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"
#include "sim/tcp_server.h"

namespace kq::host {
namespace {

using testing::Bytes;
using testing::FakeLine;
using testing::FakeTransport;

std::vector<std::string> AddressesOf(const ExpandedTargets& t) {
  std::vector<std::string> out;
  for (const ScanAddress& a : t.addresses) out.push_back(a.address);
  return out;
}

// Names resolve only through this table, so no test asks a real resolver.
std::vector<std::string> FakeResolve(const std::string& host) {
  static const std::map<std::string, std::vector<std::string>> names = {
      {"front-desk.shop", {"10.0.0.9", "fe80::9"}},
      {"kitchen", {"10.0.0.2"}},
      {"::1", {"::1"}},
  };
  const auto it = names.find(host);
  return it == names.end() ? std::vector<std::string>{} : it->second;
}

struct TargetCase {
  std::vector<std::string> targets;
  std::vector<std::string> first;  // the first addresses expected
  std::string last;                // the last address expected
  size_t count;
};

class GoodTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(GoodTargets, ExpandToTheirAddresses) {
  const TargetCase& c = GetParam();
  const ExpandedTargets t = ExpandTargets(c.targets, FakeResolve);
  ASSERT_EQ(t.error, TargetError::kNone) << t.message;
  const std::vector<std::string> got = AddressesOf(t);
  ASSERT_EQ(got.size(), c.count);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.first.size())),
            c.first);
  EXPECT_EQ(got.back(), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    All, GoodTargets,
    ::testing::Values(
        // Network and broadcast addresses are left out up to /30 ...
        TargetCase{{"10.0.0.0/28"}, {"10.0.0.1", "10.0.0.2"}, "10.0.0.14", 14},
        TargetCase{{"192.168.7.0/24"}, {"192.168.7.1"}, "192.168.7.254", 254},
        TargetCase{{"10.0.0.0/30"}, {"10.0.0.1"}, "10.0.0.2", 2},
        // ... but not for /31 and /32.
        TargetCase{{"10.0.0.4/31"}, {"10.0.0.4"}, "10.0.0.5", 2},
        TargetCase{{"10.0.0.7/32"}, {"10.0.0.7"}, "10.0.0.7", 1},
        // Host bits are ignored; a range may cross an octet.
        TargetCase{{"10.0.0.77/28"}, {"10.0.0.65"}, "10.0.0.78", 14},
        TargetCase{{"10.0.4.0/22"}, {"10.0.4.1"}, "10.0.7.254", 1022},
        TargetCase{{"10.9.0.0/16"}, {"10.9.0.1"}, "10.9.255.254", 65534},
        // Overlapping targets scan an address once, where it first came.
        TargetCase{{"10.0.0.2", "10.0.0.0/30", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}, "10.0.0.1",
                   2},
        // Names resolve to their first address; a name and its address meet.
        TargetCase{{"front-desk.shop", "kitchen", "10.0.0.2"}, {"10.0.0.9", "10.0.0.2"},
                   "10.0.0.2", 2},
        TargetCase{{"[::1]", "::1"}, {"::1"}, "::1", 1}));

TEST(Targets, AHostNameIsKeptWithItsAddress) {
  const ExpandedTargets t = ExpandTargets({"front-desk.shop", "10.0.0.3"}, FakeResolve);
  ASSERT_EQ(t.error, TargetError::kNone) << t.message;
  ASSERT_EQ(t.addresses.size(), 2u);
  EXPECT_EQ(t.addresses[0].host, "front-desk.shop");
  EXPECT_EQ(t.addresses[1].host, "");
}

struct BadTarget {
  std::vector<std::string> targets;
  TargetError error;
  const char* says;  // a part of the message
};

class BadTargets : public ::testing::TestWithParam<BadTarget> {};

TEST_P(BadTargets, AreRefusedWithTheirReason) {
  const BadTarget& c = GetParam();
  const ExpandedTargets t = ExpandTargets(c.targets, FakeResolve);
  EXPECT_EQ(t.error, c.error);
  EXPECT_NE(t.message.find(c.says), std::string::npos) << t.message;
  EXPECT_TRUE(t.addresses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, BadTargets,
    ::testing::Values(
        BadTarget{{"10.0.0.0/8"}, TargetError::kTooLarge, "16777214 addresses"},
        BadTarget{{"10.0.0.0/15"}, TargetError::kTooLarge, "up to /16"},
        BadTarget{{"10.0.0.0/16", "10.1.0.0/16"}, TargetError::kTooLarge, "more than 65536"},
        BadTarget{{"10.0.0.0/33"}, TargetError::kInvalid, "0..32"},
        BadTarget{{"10.0.0.0/"}, TargetError::kInvalid, "0..32"},
        BadTarget{{"10.0.0/24"}, TargetError::kInvalid, "not an IPv4"},
        BadTarget{{"10.0.0.256"}, TargetError::kInvalid, "not an IPv4 address"},
        // Read as octal by some systems: refused rather than guessed.
        BadTarget{{"10.0.0.010"}, TargetError::kInvalid, "leading zeros"},
        BadTarget{{"fe80::/64"}, TargetError::kInvalid, "IPv6 ranges"},
        BadTarget{{"printer one"}, TargetError::kInvalid, "not an address"},
        BadTarget{{"-o"}, TargetError::kInvalid, "not an address"},
        BadTarget{{""}, TargetError::kInvalid, "not an address"},
        BadTarget{{"kitchen", "nowhere.shop"}, TargetError::kNotFound, "nowhere.shop"}));

// --- Probing one candidate, on virtual time -------------------------------

// The replies of a printer to the identity queries.
void AnswerAsPrinter(FakeLine& line, const Bytes& query, const std::string& model) {
  std::string text;
  if (query == Bytes{0x1D, 0x49, 0x43}) text = model;
  if (query == Bytes{0x1D, 0x49, 0x41}) text = "1.07";
  if (query == Bytes{0x1D, 0x49, 0x44}) text = "KQ42-S0000042";
  if (text.empty()) return;
  Bytes reply{0x5F};
  reply.insert(reply.end(), text.begin(), text.end());
  reply.push_back(0x00);
  line.Arrive(reply, 5);
}

class ProbeTest : public ::testing::Test {
 protected:
  ProbeResult Probe(int32_t timeout_ms = 400) {
    FakeTransport transport(line_);
    const uint32_t start = clock_.TickCount();
    ProbeResult r = ProbeIdentity(transport, timeout_ms);
    spent_ms_ = clock_.TickCount() - start;
    EXPECT_FALSE(line_->connected) << "the probe leaves the connection open";
    return r;
  }

  platform::ManualClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::shared_ptr<FakeLine> line_ = std::make_shared<FakeLine>(&clock_);
  uint32_t spent_ms_ = 0;
};

TEST_F(ProbeTest, APrinterGivesItsModelFirmwareAndSerialNumber) {
  line_->responder = [](FakeLine& l, const Bytes& q) { AnswerAsPrinter(l, q, "KQ-v42"); };
  const ProbeResult r = Probe();
  ASSERT_EQ(r.outcome, ProbeOutcome::kPrinter);
  EXPECT_EQ(r.identity.model, "KQ-v42");
  EXPECT_EQ(r.identity.firmware, "1.07");
  EXPECT_EQ(r.identity.serial, "KQ42-S0000042");
  EXPECT_EQ(line_->written, (Bytes{0x1D, 0x49, 0x43, 0x1D, 0x49, 0x41, 0x1D, 0x49, 0x44}));
}

TEST_F(ProbeTest, AReplyInPiecesAndLateWithinTheTimeOutCounts) {
  line_->responder = [](FakeLine& l, const Bytes& q) {
    if (q != Bytes{0x1D, 0x49, 0x43}) return;
    l.Arrive({0x5F, 'K', 'Q'}, 150);
    l.Arrive({'-', 'v', '4', '2', 0x00}, 390);
  };
  const ProbeResult r = Probe(400);
  ASSERT_EQ(r.outcome, ProbeOutcome::kPrinter);
  EXPECT_EQ(r.identity.model, "KQ-v42");
  // The firmware query then goes unanswered: the probe stops asking.
  EXPECT_FALSE(r.identity.firmware.has_value());
  EXPECT_FALSE(r.identity.serial.has_value());
  EXPECT_EQ(line_->written.size(), 6u);
}

TEST_F(ProbeTest, WhatIsNotAPrinterIsToldApart) {
  struct Case {
    const char* what;
    bool accept;
    Bytes reply;  // to the model query; empty: none
    ProbeOutcome outcome;
  };
  const Case cases[] = {
      {"refused", false, {}, ProbeOutcome::kNoConnection},
      {"silent", true, {}, ProbeOutcome::kNoAnswer},
      {"another protocol", true, {'H', 'T', 'T', 'P', '/', '1', '.', '1'}, ProbeOutcome::kNotPrinter},
      {"empty model name", true, {0x5F, 0x00}, ProbeOutcome::kNotPrinter},
      {"control character", true, {0x5F, 'K', 0x07, 'Q', 0x00}, ProbeOutcome::kNotPrinter},
      {"endless text", true, Bytes(200, 0x5F), ProbeOutcome::kNotPrinter},
      {"status byte only", true, {0x12}, ProbeOutcome::kNotPrinter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line_ = std::make_shared<FakeLine>(&clock_);
    line_->accept_connections = c.accept;
    const Bytes reply = c.reply;
    line_->responder = [reply](FakeLine& l, const Bytes&) {
      if (!reply.empty()) l.Arrive(reply);
    };
    EXPECT_EQ(Probe().outcome, c.outcome);
  }
}

TEST_F(ProbeTest, ACandidateThatAnswersNothingCostsAtMostTwoTimeOuts) {
  // Connected at once but silent: one time-out for the reply.
  EXPECT_EQ(Probe(300).outcome, ProbeOutcome::kNoAnswer);
  EXPECT_LE(spent_ms_, 2u * 300u);
  EXPECT_GE(spent_ms_, 300u);

  // A printer that answers the model name and then nothing: the firmware
  // query's time-out ends the probe (no third wait for the serial number).
  line_->responder = [](FakeLine& l, const Bytes& q) {
    if (q == Bytes{0x1D, 0x49, 0x43}) AnswerAsPrinter(l, q, "KQ-v42");
  };
  const ProbeResult r = Probe(300);
  EXPECT_EQ(r.outcome, ProbeOutcome::kPrinter);
  EXPECT_LE(spent_ms_, 2u * 300u);
}

// --- Scans ----------------------------------------------------------------

std::vector<Candidate> Numbered(size_t n) {
  std::vector<Candidate> c;
  for (size_t i = 0; i < n; ++i) c.push_back({"tcp:10.0.0." + std::to_string(i + 1), "", ""});
  return c;
}

// A probe that holds every attempt until `expected` are in flight at once
// (or a generous real-time guard passes), and records the most in flight.
class GatheringProbe {
 public:
  explicit GatheringProbe(size_t expected) : expected_(expected) {}

  ProbeResult operator()(const Candidate&, int32_t) {
    const size_t now = ++in_flight_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      peak_ = std::max(peak_, now);
      if (now >= expected_) all_in_.Set();
    }
    all_in_.Wait(10000);
    --in_flight_;
    return {};
  }
  size_t peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  const size_t expected_;
  std::atomic<size_t> in_flight_{0};
  std::mutex mutex_;
  size_t peak_ = 0;
  platform::Event all_in_{true};
};

TEST(Scan, EveryAddressOfASlash24IsProbedAtOnceWithTheDefaultJobs) {
  // If a /24's probes waited for one another, one where nothing answers
  // would take a multiple of the two time-outs of one probe.
  const std::vector<Candidate> candidates = Numbered(254);
  GatheringProbe gathering(254);
  const ScanReport r = ScanCandidates(candidates, 500, 256, std::ref(gathering));
  EXPECT_EQ(gathering.peak(), 254u);
  EXPECT_EQ(r.probed, 254u);
  EXPECT_TRUE(r.printers.empty());
}

TEST(Scan, JobsBoundTheProbesInFlight) {
  for (uint32_t jobs : {1u, 7u, 32u}) {
    SCOPED_TRACE(jobs);
    std::atomic<size_t> in_flight{0};
    std::atomic<size_t> peak{0};
    auto probe = [&](const Candidate&, int32_t) {
      const size_t now = ++in_flight;
      size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      platform::SystemClock().Sleep(1);
      --in_flight;
      return ProbeResult{};
    };
    ScanCandidates(Numbered(100), 500, jobs, probe);
    EXPECT_LE(peak.load(), jobs);
    EXPECT_GE(peak.load(), 1u);
  }
}

TEST(Scan, PrintersComeInTheCandidatesOrderWithWhatTheyAreAndTheSilentApart) {
  const std::vector<Candidate> candidates = Numbered(6);
  // Later candidates answer first.
  auto probe = [](const Candidate& c, int32_t) {
    const int i = std::stoi(c.port.substr(c.port.rfind('.') + 1));
    platform::SystemClock().Sleep(static_cast<uint32_t>(12 - 2 * i));
    ProbeResult r;
    switch (i) {
      case 1: case 4:
        r.outcome = ProbeOutcome::kPrinter;
        r.identity.model = "KQ-v42";
        break;
      case 2:
        r.outcome = ProbeOutcome::kPrinter;
        r.identity.model = "KQ-v30";
        break;
      case 3: r.outcome = ProbeOutcome::kNoAnswer; break;
      case 5: r.outcome = ProbeOutcome::kNotPrinter; break;
      default: r.outcome = ProbeOutcome::kNoConnection; break;
    }
    return r;
  };
  const ScanReport r = ScanCandidates(candidates, 500, 8, probe);
  ASSERT_EQ(r.printers.size(), 3u);
  EXPECT_EQ(r.printers[0].where.port, "tcp:10.0.0.1");
  EXPECT_TRUE(r.printers[0].supported);
  EXPECT_EQ(r.printers[1].where.port, "tcp:10.0.0.2");
  EXPECT_FALSE(r.printers[1].supported);
  EXPECT_EQ(r.printers[2].where.port, "tcp:10.0.0.4");
  ASSERT_EQ(r.unanswered.size(), 2u);
  EXPECT_EQ(r.unanswered[0].port, "tcp:10.0.0.3");
  EXPECT_EQ(r.unanswered[1].port, "tcp:10.0.0.5");
}

TEST(Scan, NetworkCandidatesNameTheirTcpPorts) {
  const std::vector<Candidate> c =
      NetworkCandidates({{"10.0.0.5", ""}, {"::1", ""}, {"10.0.0.9", "front-desk.shop"}}, 9101);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].port, "tcp:10.0.0.5:9101");
  EXPECT_EQ(c[1].port, "tcp:[::1]:9101");
  EXPECT_EQ(c[2].address, "10.0.0.9");
  EXPECT_EQ(c[2].host, "front-desk.shop");
}

// Real sockets on loopback: a printer, one of another model, one that
// accepts and never answers, and closed ports, each port a candidate.
TEST(Scan, SimulatedPrintersOnLoopbackAreFoundAndTheRestLeftOut) {
  auto serve = [](sim::PrinterState state, bool silent) {
    auto printer = std::make_shared<sim::Printer>(std::move(state), sim::PrinterOptions{100, {}});
    sim::Faults faults;
    faults.silent = silent;
    printer->SetFaults(faults);
    auto server = std::make_unique<sim::TcpServer>(printer, "127.0.0.1", 0);
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    return server;
  };
  sim::PrinterState other = sim::SeededState(2);
  other.model_name = "KQ-v30";
  auto ours = serve(sim::SeededState(1), false);
  auto theirs = serve(other, false);
  auto silent = serve(sim::SeededState(3), true);
  // A port that nothing listens on: one that a stopped server held.
  auto closed = serve(sim::SeededState(4), false);
  const uint16_t closed_port = closed->Port();
  closed->Stop();

  auto at = [](uint16_t port) { return Candidate{"tcp:127.0.0.1:" + std::to_string(port), "127.0.0.1", ""}; };
  const ScanReport r = ScanCandidates(
      {at(closed_port), at(ours->Port()), at(silent->Port()), at(theirs->Port())}, 300, 4);
  ASSERT_EQ(r.printers.size(), 2u);
  EXPECT_EQ(r.printers[0].where.port, at(ours->Port()).port);
  EXPECT_EQ(r.printers[0].identity.model, "KQ-v42");
  EXPECT_EQ(r.printers[0].identity.serial, sim::SeededState(1).serial_number);
  EXPECT_EQ(r.printers[0].identity.firmware, sim::SeededState(1).firmware_version);
  EXPECT_TRUE(r.printers[0].supported);
  EXPECT_EQ(r.printers[1].identity.model, "KQ-v30");
  EXPECT_FALSE(r.printers[1].supported);
  ASSERT_EQ(r.unanswered.size(), 1u);
  EXPECT_EQ(r.unanswered[0].port, at(silent->Port()).port);
}

// --- This machine's devices -----------------------------------------------

TEST(Local, DevicesThatExistAndOpenAreCandidatesInTheirOrder) {
  platform::TempDir dir;
  platform::FileSystem& fs = platform::Files();
  const std::wstring root = dir.path();
  const std::wstring usb = platform::JoinPath(root, L"usb");
  ASSERT_TRUE(fs.CreateDirectory(usb));
  // Stand-ins that open: regular files and a pipe.
  for (const wchar_t* name : {L"lp10", L"lp2", L"lp0"}) {
    ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(usb, name), ""));
  }
  const std::wstring pipe = platform::JoinPath(root, L"ttyUSB0");
#ifdef _WIN32
  // Pipes have a name space of their own there: a file stands in.
  ASSERT_TRUE(platform::WriteFileAtomically(pipe, ""));
#else
  std::unique_ptr<platform::DeviceFile> pipe_end = platform::CreatePipeDevice(pipe);
  ASSERT_NE(pipe_end, nullptr);
#endif
  ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(root, L"ttyS1"), ""));
  // Names that are not devices of those kinds.
  for (const wchar_t* name : {L"lp", L"lp0.lock", L"lpx"}) {
    ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(usb, name), ""));
  }
  ASSERT_TRUE(platform::WriteFileAtomically(platform::JoinPath(root, L"tty0"), ""));
  // One that does not open: a file nobody may write.
  const std::wstring locked = platform::JoinPath(root, L"ttyACM0");
  ASSERT_TRUE(platform::WriteFileAtomically(locked, ""));
  ASSERT_TRUE(fs.SetReadOnly(locked, true));

  std::vector<std::string> ports;
  for (const Candidate& c : LocalCandidates(root)) {
    EXPECT_TRUE(c.address.empty());
    ports.push_back(c.port);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{
                       "file:" + platform::WideToUtf8(platform::JoinPath(usb, L"lp0")),
                       "file:" + platform::WideToUtf8(platform::JoinPath(usb, L"lp2")),
                       "file:" + platform::WideToUtf8(platform::JoinPath(usb, L"lp10")),
                       "serial:" + platform::WideToUtf8(pipe),
                       "serial:" + platform::WideToUtf8(platform::JoinPath(root, L"ttyS1")),
                   }));
  fs.SetReadOnly(locked, false);
}

TEST(Local, AMissingFolderHasNoDevices) {
  platform::TempDir dir;
  EXPECT_TRUE(LocalCandidates(platform::JoinPath(dir.path(), L"none")).empty());
}

// A printer device stood in for by a regular file that already holds the
// printer's reply: the model query is written over the file's first bytes
// and the read takes what follows. (A pipe cannot stand in here: both ends
// read the one buffer, so the probe would read its own query back.)
TEST(Local, APrinterOnADeviceFileIsProbedThroughItsPortName) {
  platform::TempDir dir;
  const std::wstring lp = platform::JoinPath(dir.path(), L"lp0");
  std::string content(3, '\0');  // room for the model query
  content += "\x5FKQ-v42";
  content += '\0';
  ASSERT_TRUE(platform::WriteFileAtomically(lp, content));
  const ProbeResult r = ProbePort("file:" + platform::WideToUtf8(lp), 100);
  ASSERT_EQ(r.outcome, ProbeOutcome::kPrinter);
  EXPECT_EQ(r.identity.model, "KQ-v42");
}

}  // namespace
}  // namespace kq::host
