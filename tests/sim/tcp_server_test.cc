// The simulated printer over TCP on loopback: exchanges, one client at a
// time, the port refused during a restart and listened on again, and the
// `kqsim serve` command. Ports are free ones (port 0); every wait is bounded.
#include "sim/tcp_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/kqsim/kqsim_app.h"
#include "cli/kqsim/serve_command.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/wait.h"

namespace kq::sim {
namespace {

using kq::testing::Bytes;
using kq::testing::kModelQuery;
using kq::testing::kModelReply;
using kq::testing::kStatusQuery;
using kq::testing::kEnterSettingMode;
using kq::testing::kLeaveSettingMode;
using kq::testing::kSwitch01Query;
using kq::testing::kRestartMs;
using kq::testing::RealTick;
using kq::testing::SetSwitch01;
using kq::testing::SwitchReply;
using kq::testing::WaitUntil;
using kq::testing::OtherBits;
using platform::IoResult;
using platform::TcpStream;


// Tests the server at three levels: a TcpServer built in the test around a Printer it can fault
// and inspect, RunServe on a second thread with its output captured, and the whole command line
// through RunKqsim. The tests dial the reported port, send bytes and compare exact replies, and
// SeesClose tells whether the server ended the stream. A setting change takes three steps,
// entering setting mode, the set command and leaving the mode, and it is leaving that starts the
// restart and closes the connections. In the threaded runs the port is known only from the
// captured text, so that has to be read before dialling.
bool SendAll(TcpStream& s, const Bytes& bytes) {
  size_t sent = 0;
  return s.Send(bytes.data(), bytes.size(), 2000, &sent) == IoResult::kOk;
}

// Reads until `want` bytes came, the stream ended or `timeout_ms` passed.
Bytes ReceiveBytes(TcpStream& s, size_t want, int32_t timeout_ms = 2000) {
  Bytes got;
  const uint32_t start = RealTick();
  while (got.size() < want) {
    // The timeout covers the whole call, not one read: with 2000 and 300 already gone, the next
    // read may take 1700. The unsigned difference stays right when the tick counter wraps.
    const int32_t left = timeout_ms - static_cast<int32_t>(RealTick() - start);
    if (left <= 0) break;
    uint8_t buffer[64];
    size_t n = 0;
    // No more than the missing bytes are asked for, so whatever follows stays in the stream for
    // the next call. For 100 wanted bytes the first read asks for 64 and, if filled, the second
    // for 36.
    if (s.Receive(buffer, std::min(sizeof buffer, want - got.size()), left, &n) != IoResult::kOk) {
      // Bytes that came before a timeout or a close are still returned, so a caller sees a short
      // reply as it was.
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

Bytes Query(TcpStream& s, const Bytes& query, size_t reply_size, int32_t timeout_ms = 2000) {
  // A stream has no message ends, so the caller names the reply's size. A longer reply would leave
  // its rest to be read as the start of the next one.
  if (!SendAll(s, query)) return {};
  return ReceiveBytes(s, reply_size, timeout_ms);
}

// True when the server ends the stream (orderly close) within the time.
bool SeesClose(TcpStream& s, int32_t timeout_ms = 2000) {
  uint8_t byte;
  size_t n = 0;
  // A byte still waiting in the stream gives false, just as a timeout does, so replies have to be
  // read before this is called. An error counts as an end because a connection torn down abruptly
  // may show up as one.
  const IoResult r = s.Receive(&byte, 1, timeout_ms, &n);
  return r == IoResult::kClosed || r == IoResult::kError;
}

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrinterOptions options;
    options.restart_ms = kRestartMs;
    printer_ = std::make_shared<Printer>(FactoryState(), options);
    // Port 0 lets the system pick a free port, so tests do not collide with other programs.
    server_ = std::make_unique<TcpServer>(printer_, "127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // The number is kept here so that a test can still dial it while the server is not listening
    // or after it has stopped.
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
  }

  std::unique_ptr<TcpStream> Dial(int32_t timeout_ms = 1000) {
    return platform::TcpConnect("127.0.0.1", port_, timeout_ms);
  }

  std::shared_ptr<Printer> printer_;
  std::unique_ptr<TcpServer> server_;
  uint16_t port_ = 0;
  const std::string factory_bits_ = FactoryState().memory_switches.at(0x01);
};

TEST_F(TcpServerTest, AnswersOverTcp) {
  EXPECT_TRUE(server_->Listening());
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(Query(*client, kModelQuery, kModelReply.size()), kModelReply);
  EXPECT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x12});
  // Two queries on one connection count as one client.
  EXPECT_EQ(server_->ClientsServed(), 1);
}

TEST_F(TcpServerTest, SecondClientWaitsUntilTheFirstCloses) {
  auto first = Dial();
  ASSERT_NE(first, nullptr);
  // The answer proves that the first client is the one being served. A successful connect alone
  // would not, since the backlog accepts connections too.
  ASSERT_EQ(Query(*first, kStatusQuery, 1), Bytes{0x12});

  // The second gets through the backlog but is not served yet.
  auto second = Dial();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Query(*second, kStatusQuery, 1, 150), Bytes{});
  EXPECT_EQ(Query(*first, kModelQuery, kModelReply.size()), kModelReply);

  first->Close();
  // Nothing is sent again: the query from the 150 ms attempt above stayed queued on the second
  // connection.
  EXPECT_EQ(ReceiveBytes(*second, 1), Bytes{0x12}) << "the waiting query is answered";
  EXPECT_EQ(server_->ClientsServed(), 2);
}

TEST_F(TcpServerTest, ClientLeavingInSettingModeDiscardsTheChanges) {
  const std::string bits = OtherBits(factory_bits_);
  {
    auto client = Dial();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(SendAll(*client, kEnterSettingMode));
    ASSERT_TRUE(SendAll(*client, SetSwitch01(bits)));
    // Inside setting mode the new value already reads back, which shows that the set command
    // arrived and that what follows is a true discard.
    EXPECT_EQ(Query(*client, kSwitch01Query, 11), SwitchReply(bits));
  }
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  // This client is served only after the first has gone, so its answer already reflects the
  // discard.
  EXPECT_EQ(Query(*client, kSwitch01Query, 11), SwitchReply(factory_bits_));
  EXPECT_EQ(printer_->State().memory_switches.at(0x01), factory_bits_);
}

TEST_F(TcpServerTest, RefusedDuringRestartThenListensAgain) {
  const std::string bits = OtherBits(factory_bits_);
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  // A client waiting in the backlog is turned away by the restart too.
  auto waiting = Dial();
  ASSERT_NE(waiting, nullptr);

  // The restart is held while the port is looked at, so that the looks fall
  // within it however slowly this runs.
  Faults hold;
  hold.hold_restart = true;
  printer_->SetFaults(hold);
  ASSERT_TRUE(SendAll(*client, kEnterSettingMode));
  ASSERT_TRUE(SendAll(*client, SetSwitch01(bits)));
  // The status byte shows that the commands before it were worked through. Reading it also leaves
  // the stream empty for SeesClose below.
  EXPECT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x12});
  ASSERT_TRUE(SendAll(*client, kLeaveSettingMode));
  EXPECT_TRUE(SeesClose(*client));
  EXPECT_TRUE(SeesClose(*waiting));

  // Refused, not queued, while the printer restarts: the port is not
  // listened on.
  ASSERT_TRUE(WaitUntil([&] { return !server_->Listening(); }));
  EXPECT_EQ(Dial(), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::kWsaConnRefused);
  EXPECT_TRUE(printer_->Restarting());

  // Clearing the faults also releases the held restart, and the printer can come back.
  printer_->SetFaults(Faults{});
  std::unique_ptr<TcpStream> back;
  // The successful connection is kept in `back`. Were it left open elsewhere, a further dial would
  // queue behind it unserved.
  ASSERT_TRUE(WaitUntil([&] { return (back = Dial(100)) != nullptr; }));
  // The server was started with port 0, yet it has to come back on the number it had, or clients
  // could not find it again.
  EXPECT_EQ(server_->Port(), port_);
  EXPECT_EQ(Query(*back, kSwitch01Query, 11), SwitchReply(bits));

  // A restart left to itself takes no client for the restart time: a bound
  // from below, which no slow run can break. (A dial that slips into the
  // backlog before the port closes is turned away unanswered, so only an
  // answered status query counts.)
  const uint32_t before = RealTick();
  ASSERT_TRUE(SendAll(*back, kEnterSettingMode));
  ASSERT_TRUE(SendAll(*back, kLeaveSettingMode));
  EXPECT_TRUE(SeesClose(*back));
  ASSERT_TRUE(WaitUntil([&] {
    // Declared inside the lambda, so an attempt that fails closes its connection and does not
    // block the next one.
    std::unique_ptr<TcpStream> again = Dial(100);
    return again != nullptr && Query(*again, kStatusQuery, 1, 500) == Bytes{0x12};
  }));
  EXPECT_GE(RealTick() - before, kRestartMs);
}

TEST_F(TcpServerTest, NeverBackStaysClosed) {
  Faults faults;
  faults.never_back = true;
  printer_->SetFaults(faults);
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(SendAll(*client, kEnterSettingMode));
  ASSERT_TRUE(SendAll(*client, kLeaveSettingMode));
  EXPECT_TRUE(SeesClose(*client));
  platform::Event never(true);
  // The event is never set, so this is a plain delay of over twice the restart time. A printer
  // that came back as usual would be listening by then.
  never.Wait(2 * kRestartMs + 50);
  EXPECT_EQ(Dial(), nullptr);
  EXPECT_FALSE(server_->Listening());
}

TEST_F(TcpServerTest, RefusingPrinterClosesThePortAtOnceUntilTheFaultClears) {
  Faults faults;
  faults.refuse_connections = true;
  printer_->SetFaults(faults);
  // Closed when SetFaults returns: a client that dials next is refused,
  // never accepted and then dropped.
  EXPECT_FALSE(server_->Listening());
  EXPECT_EQ(Dial(), nullptr);
  printer_->SetFaults(Faults{});
  std::unique_ptr<TcpStream> client;
  // Closing is checked at once above, but reopening is polled for, since the port need not be open
  // when SetFaults returns.
  ASSERT_TRUE(WaitUntil([&] { return (client = Dial(100)) != nullptr; }));
  EXPECT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x12});
}

TEST_F(TcpServerTest, DroppedConnectionDeliversRepliesThenCloses) {
  Faults faults;
  // The limit is exactly one status query, so the query is complete and answered before the
  // connection goes.
  faults.drop_after_bytes = kStatusQuery.size();
  printer_->SetFaults(faults);
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x12});
  EXPECT_TRUE(SeesClose(*client));
  auto next = Dial();
  ASSERT_NE(next, nullptr);
  // The fault is still set, yet the next connection gets its whole answer too.
  EXPECT_EQ(Query(*next, kStatusQuery, 1), Bytes{0x12});
}

TEST_F(TcpServerTest, StopEndsTheClientAndThePort) {
  auto client = Dial();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x12});
  const uint32_t start = RealTick();
  server_->Stop();
  // The client is still connected and idle, so Stop has to end it actively. Waiting for it to
  // leave would exceed this bound.
  EXPECT_LT(RealTick() - start, 2000u);
  EXPECT_TRUE(SeesClose(*client));
  EXPECT_EQ(Dial(), nullptr);
  server_->Stop();  // again: nothing happens
}

TEST(TcpServerStartTest, TakenPortIsAnError) {
  auto printer = std::make_shared<Printer>(FactoryState(), PrinterOptions{});
  TcpServer first(printer, "127.0.0.1", 0);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  // Both servers share one printer, so the taken port is the only thing that can make the second
  // start fail.
  TcpServer second(printer, "127.0.0.1", first.Port());
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
  EXPECT_EQ(second.Port(), 0);
  EXPECT_FALSE(first.Start(&error)) << "already started";
}

// --- kqsim serve ---------------------------------------------------------

// An output stream that another thread may read while serve writes to it.
class SharedText : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    // Returning eof would report a failure, so a call without a character answers with some other
    // value.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    // No put buffer is ever set, so single characters come through here and are visible to Text()
    // at once.
    std::lock_guard<std::mutex> lock(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // One write is appended under a single lock, but a line built from several writes can still be
    // seen half done. Readers therefore look for the newline.
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct ServeRun {
  ServeOptions options;
  // The buffers are declared before the streams that point to them, so they are destroyed after
  // them.
  SharedText out_text, err_text;
  std::ostream out{&out_text}, err{&err_text};
  // Written by the serving thread, so it is read only once Finished() has returned true.
  int exit_code = -1;
  std::unique_ptr<platform::Thread> thread;

  // Every run has a duration, so a failed test still ends it before the
  // streams go.
  ~ServeRun() {
    if (thread != nullptr) thread->Wait(20000);
  }
  bool Start() {
    // The thread works on this object's members: the options have to be set before Start(), and
    // the object must outlive the run.
    thread = platform::Thread::Create([this] {
      exit_code = RunServe(options, out, err);
      return 0u;
    });
    if (thread == nullptr) return false;
    thread->Resume();
    return true;
  }
  bool Finished(int32_t timeout_ms) {
    return thread->Wait(timeout_ms) == platform::WaitResult::kSignalled;
  }
  // The port of the "listening on 127.0.0.1:PORT" line; 0 until it came.
  uint16_t Port() const {
    const std::string text = out_text.Text();
    const std::string prefix = "listening on 127.0.0.1:";
    // Without the newline the number may be incomplete: 9100 could be read as 91 while it is being
    // written. stoi stops at the newline, so later lines do no harm.
    if (text.rfind(prefix, 0) != 0 || text.find('\n') == std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(text.substr(prefix.size())));
  }
};

class ServeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    state_path_ = platform::WideToUtf8(dir_.Join(L"printer.json"));
    ASSERT_TRUE(SaveState(dir_.Join(L"printer.json"), FactoryState(), nullptr));
  }
  platform::TempDir dir_;
  std::string state_path_;
};

TEST_F(ServeCommandTest, ServesUntilTheDurationPasses) {
  ServeRun run;
  run.options.listen = "127.0.0.1:0";
  run.options.state = state_path_;
  run.options.restart_ms = 100;
  run.options.duration_ms = 1500;
  run.options.faults.offline = true;
  ASSERT_TRUE(run.Start());
  // The wait also ends when the run is over early, so the next check fails quickly and shows the
  // error text.
  ASSERT_TRUE(WaitUntil([&] { return run.Port() != 0 || run.Finished(0); }));
  ASSERT_NE(run.Port(), 0) << run.err_text.Text();

  auto client = platform::TcpConnect("127.0.0.1", run.Port(), 1000);
  ASSERT_NE(client, nullptr);
  // 1A is the usual 12 with the bit 08 added.
  EXPECT_EQ(Query(*client, kStatusQuery, 1), Bytes{0x1A}) << "the fault flags reach the printer";
  // A restart persists the state file.
  const std::string bits = OtherBits(FactoryState().memory_switches.at(0x01));
  ASSERT_TRUE(SendAll(*client, kEnterSettingMode));
  ASSERT_TRUE(SendAll(*client, SetSwitch01(bits)));
  ASSERT_TRUE(SendAll(*client, kLeaveSettingMode));
  EXPECT_TRUE(SeesClose(*client));
  client.reset();

  // Nothing stops this run but its 1500 ms. The file is read only after that, when the run can no
  // longer write to it.
  ASSERT_TRUE(run.Finished(5000));
  EXPECT_EQ(run.exit_code, 0) << run.err_text.Text();
  std::string error;
  auto saved = LoadState(platform::Utf8ToWide(state_path_), &error);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(saved->memory_switches.at(0x01), bits);
}

TEST_F(ServeCommandTest, StopsOnTermination) {
  ServeRun run;
  run.options.listen = "127.0.0.1:0";
  run.options.state = state_path_;
  // Far longer than the 3000 allowed below, so a run that finishes in time was ended by the signal
  // and not by its duration.
  run.options.duration_ms = 10000;
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(WaitUntil([&] { return run.Port() != 0 || run.Finished(0); }));
  ASSERT_NE(run.Port(), 0) << run.err_text.Text();
  // The handlers are installed before the line is printed.
  std::raise(SIGTERM);
  ASSERT_TRUE(run.Finished(3000));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(ServeCommandTest, BadArgumentsGiveOneLineAndAnExitCode) {
  struct Case {
    const char* listen;
    const char* state;  // null: the test's valid state file
    int exit_code;
  };
  // The bad addresses come with a valid state file, so exit code 2 can only be about the address:
  // no port, one above 65535, a stray letter, and IPv6 without brackets.
  const Case cases[] = {
      {"127.0.0.1:0", "/nonexistent/printer.json", 3},
      {"127.0.0.1", nullptr, 2},
      {"127.0.0.1:65536", nullptr, 2},
      {"127.0.0.1:12x", nullptr, 2},
      {"::1:9100", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    ServeOptions options;
    options.listen = c.listen;
    options.state = c.state != nullptr ? c.state : state_path_;
    options.duration_ms = 0;
    std::ostringstream out, err;
    EXPECT_EQ(RunServe(options, out, err), c.exit_code);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    ASSERT_FALSE(message.empty());
    // The first newline is also the last character, so the message is exactly one finished line.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
}

// `kqsim serve` as the program runs it (the whole command line through
// RunKqsim), stopped with SIGTERM once the checks are done.
struct KqsimServe {
  std::vector<std::string> args;
  SharedText out_text, err_text;
  std::ostream out{&out_text}, err{&err_text};
  int exit_code = -1;
  std::unique_ptr<platform::Thread> thread;

  // A failed ASSERT leaves the test early. Stopping here keeps the thread from using the streams
  // after they are gone.
  ~KqsimServe() { Stop(); }
  bool Start() {
    thread = platform::Thread::Create([this] {
      std::vector<const char*> argv = {"kqsim"};
      // The pointers refer to the strings in `args`, which must not change while the program runs.
      for (const std::string& a : args) argv.push_back(a.c_str());
      exit_code = RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
      return 0u;
    });
    if (thread == nullptr) return false;
    thread->Resume();
    return true;
  }
  bool Finished(int32_t timeout_ms) {
    return thread->Wait(timeout_ms) == platform::WaitResult::kSignalled;
  }
  // The port once "listening on 127.0.0.1:PORT" came; 0 when the program
  // ended first or did not get there in time.
  uint16_t WaitForPort() {
    const std::string prefix = "listening on 127.0.0.1:";
    uint16_t port = 0;
    // The result is not needed: when time runs out or the program ends first, port is still 0.
    WaitUntil([&] {
      const std::string text = out_text.Text();
      if (text.rfind(prefix, 0) == 0 && text.find('\n') != std::string::npos) {
        port = static_cast<uint16_t>(std::stoi(text.substr(prefix.size())));
      }
      return port != 0 || Finished(0);
    });
    return port;
  }
  // Ends a program that is listening (its handlers are installed by then).
  int Stop() {
    // After the first Stop() the thread is gone, so the destructor's call raises no second signal
    // and the exit code stays available.
    if (thread == nullptr) return exit_code;
    // A program that never printed its line gets no signal, because its handlers may not be
    // installed and the signal would end the tests. It runs out its duration instead, which has to
    // be below the 20000 waited for next.
    if (!Finished(0) && out_text.Text().rfind("listening on", 0) == 0) std::raise(SIGTERM);
    EXPECT_TRUE(Finished(20000));
    thread.reset();
    return exit_code;
  }
};

struct ServeFlagCase {
  const char* name;
  std::vector<std::string> flags;
  // Checks the fault's effect on a client of the program on `port`; the
  // printer's state file is `state`.
  std::function<void(uint16_t port, const std::wstring& state)> check;
};

std::unique_ptr<TcpStream> DialPort(uint16_t port, int32_t timeout_ms = 1000) {
  return platform::TcpConnect("127.0.0.1", port, timeout_ms);
}

const std::string kSwitch01Set = "1D 28 45 0A 00 03 01";

// Differs from the command prefix in kSwitch01Set only in the last byte, 05 for 01, so
// --ignore-set with that prefix does not match it.
Bytes SetSwitch05(const std::string& bits) {
  Bytes cmd = {0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05};
  cmd.insert(cmd.end(), bits.begin(), bits.end());
  return cmd;
}

const ServeFlagCase kServeFlagCases[] = {
    {"latency", {"--latency-ms", "300"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       const uint32_t start = RealTick();
       EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
       // The bound lies 20 under the requested 300, so rounding in the clocks does not fail the
       // case.
       EXPECT_GE(RealTick() - start, 280u);
     }},
    {"drop after bytes", {"--drop-after-bytes", "2"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       // Two bytes are too few for a reply here, unlike the in-process test, where the limit is a
       // whole query and the answer still comes.
       EXPECT_EQ(Query(*c, kStatusQuery, 1, 1000), Bytes{});
       EXPECT_TRUE(SeesClose(*c, 1000));
     }},
    {"garbage reply", {"--garbage-query", "1D 49 43"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       // The garbage has the length of the true reply, with every byte replaced by a question
       // mark.
       EXPECT_EQ(Query(*c, kModelQuery, kModelReply.size()), Bytes(kModelReply.size(), '?'));
       EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12}) << "other queries are answered";
     }},
    {"truncated reply", {"--garbage-query", "1d4943", "--truncate"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       // The division rounds down, so a reply of 9 bytes would be cut to 4.
       const Bytes half(kModelReply.begin(), kModelReply.begin() + kModelReply.size() / 2);
       // The full size is asked for, so bytes beyond the half would be noticed. The price is that
       // this read takes its whole 400.
       EXPECT_EQ(Query(*c, kModelQuery, kModelReply.size(), 400), half);
     }},
    {"silent", {"--silent"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       EXPECT_EQ(Query(*c, kStatusQuery, 1, 300), Bytes{});
       EXPECT_FALSE(SeesClose(*c, 50)) << "the connection stays open";
     }},
    {"never back", {"--never-back", "--restart-ms", "100"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       ASSERT_TRUE(SendAll(*c, kEnterSettingMode));
       ASSERT_TRUE(SendAll(*c, kLeaveSettingMode));
       EXPECT_TRUE(SeesClose(*c));
       platform::Event never(true);
       // Four times the restart time given in the flags, long enough for an ordinary restart to be
       // over.
       never.Wait(400);
       EXPECT_EQ(DialPort(port, 300), nullptr);
     }},
    {"refuse", {"--refuse"},
     [](uint16_t port, const std::wstring&) {
       // A dial may still get through at first, so the first refusal is waited for. The second
       // look 100 later shows that the port stays closed.
       EXPECT_TRUE(WaitUntil([&] { return DialPort(port, 100) == nullptr; }, 2000));
       platform::Event never(true);
       never.Wait(100);
       EXPECT_EQ(DialPort(port, 300), nullptr);
     }},
    {"offline", {"--offline"},
     [](uint16_t port, const std::wstring&) {
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x1A});
     }},
    {"ignore one set command", {"--ignore-set", kSwitch01Set, "--restart-ms", "100"},
     [](uint16_t port, const std::wstring& state) {
       const std::string factory = FactoryState().memory_switches.at(0x01);
       const std::string bits = OtherBits(factory);
       auto c = DialPort(port);
       ASSERT_NE(c, nullptr);
       ASSERT_TRUE(SendAll(*c, kEnterSettingMode));
       ASSERT_TRUE(SendAll(*c, SetSwitch01(bits)));
       // Sent in the same session and not named by the flag, so its stored value shows that one
       // command was ignored and not the whole change.
       ASSERT_TRUE(SendAll(*c, SetSwitch05(bits)));
       // Answered as if taken: the set command is accepted without a word.
       EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
       ASSERT_TRUE(SendAll(*c, kLeaveSettingMode));
       EXPECT_TRUE(SeesClose(*c));
       std::string error;
       // The file is read straight after the close with no wait, so the check relies on the state
       // being saved before the client's stream ends.
       const std::optional<PrinterState> saved = LoadState(state, &error);
       ASSERT_TRUE(saved) << error;
       EXPECT_EQ(saved->memory_switches.at(0x01), factory);
       EXPECT_EQ(saved->memory_switches.at(0x05), bits);
     }},
};

TEST_F(ServeCommandTest, EveryFaultFlagReachesThePrinterThroughTheProgram) {
  int run = 0;
  for (const ServeFlagCase& c : kServeFlagCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, flags1.json, flags2.json and so on, so settings saved by one
    // restart do not reach the next case.
    const std::wstring state = dir_.Join(L"flags" + std::to_wstring(++run) + L".json");
    ASSERT_TRUE(SaveState(state, FactoryState(), nullptr));
    KqsimServe serve;
    serve.args = {"serve", "--listen", "127.0.0.1:0", "--state", platform::WideToUtf8(state),
                  "--duration-ms", "15000"};
    serve.args.insert(serve.args.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(serve.Start());
    const uint16_t port = serve.WaitForPort();
    ASSERT_NE(port, 0) << serve.err_text.Text();
    // A failed ASSERT in the check leaves only that function, so the program is still stopped and
    // its exit code compared.
    c.check(port, state);
    EXPECT_EQ(serve.Stop(), 0) << serve.err_text.Text();
  }
}

TEST_F(ServeCommandTest, MalformedFaultFlagsAreBadArguments) {
  // Among the rows are half a byte, digits that are not hexadecimal, an empty command, negative
  // times and words in place of numbers.
  const std::vector<std::vector<std::string>> cases = {
      {"--garbage-query", "1D 4"},    {"--garbage-query", "zz"},  {"--ignore-set", ""},
      {"--latency-ms", "-1"},         {"--latency-ms", "soon"},   {"--drop-after-bytes", "x"},
      {"--restart-ms", "-5"},         {"--listen", "nowhere"},
  };
  for (const auto& flags : cases) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    std::vector<std::string> args = {"kqsim",      "serve",         "--state",
                                     state_path_, "--duration-ms", "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    // Filled only once `args` is complete, because adding strings later could move them and leave
    // these pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    EXPECT_EQ(RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err), kExitUsage);
    EXPECT_EQ(out.str(), "");
    const std::string message = err.str();
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
}

TEST(ListenAddressTest, Forms) {
  std::string host;
  uint16_t port = 0;
  ASSERT_TRUE(ParseListenAddress("127.0.0.1:9100", &host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 9100);
  ASSERT_TRUE(ParseListenAddress("[::1]:0", &host, &port));
  // The brackets separate the address's colons from the one before the port and are not part of
  // the host.
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, 0);
  ASSERT_TRUE(ParseListenAddress(":9100", &host, &port));
  // The host still held "::1" from the call before, so this shows that an empty host is written
  // out and not skipped.
  EXPECT_EQ(host, "");
  // A port has to be given, and 123456 on the next line does not fit in 16 bits.
  EXPECT_FALSE(ParseListenAddress("localhost:", &host, &port));
  EXPECT_FALSE(ParseListenAddress("localhost:123456", &host, &port));
}

}  // namespace
}  // namespace kq::sim
