/*
 * Runs TCP listeners and streams against each other over real loopback connections. Most tests
 * start from a fixture that holds a listener and both ends of one connection, then act on one end
 * and check the result, the byte count and the last error seen at the other or the same end. Calls
 * that block are run on a second thread, so that the test can drain the stream or close it
 * meanwhile. The remaining tests cover listening, connecting, resolving and, off Windows, the
 * translation of errno values.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "tests/fixtures/wait.h"
#ifndef _WIN32
#include "platform/posix_io_internal.h"
#endif

namespace kq::platform {
namespace {

// Real milliseconds since `start`, for bounds on waits; for calls that only
// Close should end, a wait long against the test's own and finite, so that a
// fault fails the test instead of hanging it.
using kq::testing::ElapsedSince;
using kq::testing::kLongWait;

// Lets another thread reach its blocking call (real time; nothing here
// depends on it having got there).
void Pause(int32_t ms) { Event(/*manual_reset=*/true).Wait(ms); }

// A listener on a free loopback port with one connected pair.
class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port; Port() then gives the real number, which is why it
    // may not be 0.
    listener_ = TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(listener_) << GetLastError();
    ASSERT_NE(listener_->Port(), 0);
    // One thread can do both ends: the system completes the connection in the listener's queue
    // before Accept is called.
    client_ = TcpConnect("127.0.0.1", listener_->Port(), 1000);
    ASSERT_TRUE(client_) << GetLastError();
    server_ = listener_->Accept(1000);
    ASSERT_TRUE(server_) << GetLastError();
  }

  // Receives exactly `n` bytes (bounded in calls and time); fewer on failure.
  static std::string ReceiveAll(TcpStream& stream, size_t n) {
    std::string got;
    std::vector<char> buffer(64 * 1024);
    // A stream may hand over its bytes in pieces of any size, so this loops until n have come.
    // Each call asks for no more than is still missing, which leaves later bytes in the stream.
    // With n = 0 nothing is received and the result is empty.
    for (int calls = 0; got.size() < n && calls < 100000; ++calls) {
      size_t received = 0;
      if (stream.Receive(buffer.data(), std::min(buffer.size(), n - got.size()), 2000, &received) !=
          IoResult::kOk) {
        // A time-out, a close and an error all end here; the caller sees them as a short string.
        break;
      }
      got.append(buffer.data(), received);
    }
    return got;
  }

  std::unique_ptr<TcpListener> listener_;
  std::unique_ptr<TcpStream> client_;
  std::unique_ptr<TcpStream> server_;
};

TEST_F(TcpPair, ExchangesBytesBothWays) {
  size_t sent = 0;
  ASSERT_EQ(client_->Send("\x10\x04\x01", 3, 1000, &sent), IoResult::kOk);
  EXPECT_EQ(sent, 3u);
  EXPECT_EQ(ReceiveAll(*server_, 3), "\x10\x04\x01");
  ASSERT_EQ(server_->Send("\x12", 1, 1000, &sent), IoResult::kOk);
  EXPECT_EQ(ReceiveAll(*client_, 1), "\x12");
  EXPECT_TRUE(client_->IsOpen());
  EXPECT_TRUE(server_->IsOpen());
}

TEST_F(TcpPair, LargeTransferArrivesWholeAndInOrder) {
  std::string data(4 * 1024 * 1024, '\0');
  // The factor 131 alone would repeat every 256 bytes, so i / 977 shifts the pattern: byte 0 is 0,
  // byte 256 is 0 again, but byte 1024 is 1. A 64 KiB block that lands one block off therefore
  // does not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 977);
  // Sending needs its own thread: the data can exceed what the socket buffers hold, and then Send
  // finishes only while this thread reads.
  auto sender = std::async(std::launch::async, [&] {
    size_t sent = 0;
    const IoResult result = client_->Send(data.data(), data.size(), 10000, &sent);
    return std::make_pair(result, sent);
  });
  const std::string got = ReceiveAll(*server_, data.size());
  const auto [result, sent] = sender.get();
  EXPECT_EQ(result, IoResult::kOk);
  EXPECT_EQ(sent, data.size());
  // Compared as a bool so that a failure prints the size and not megabytes of data.
  EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
}

TEST_F(TcpPair, ZeroSizedCallsReturnAtOnce) {
  size_t count = 99;
  // The count starts at 99, so a 0 afterwards was written by the call.
  EXPECT_EQ(client_->Send("", 0, -1, &count), IoResult::kOk);
  EXPECT_EQ(count, 0u);
  char byte = 0;
  count = 99;
  // The server has sent nothing, so a call that waited for data would not come back with kOk.
  EXPECT_EQ(client_->Receive(&byte, 0, -1, &count), IoResult::kOk);
  EXPECT_EQ(count, 0u);
}

TEST_F(TcpPair, ReceiveTimesOutWithinBounds) {
  char buffer[16];
  size_t received = 99;
  for (const int32_t timeout : {0, 150}) {
    SCOPED_TRACE(timeout);
    SetLastError(0);
    const uint32_t start = SystemClock().TickCount();
    EXPECT_EQ(client_->Receive(buffer, sizeof buffer, timeout, &received), IoResult::kTimeout);
    const uint32_t elapsed = ElapsedSince(start);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(GetLastError(), kWsaTimedOut);
    // Ticks are whole milliseconds and a wait can measure one short: 149 still passes for 150.
    EXPECT_GE(elapsed + 1, static_cast<uint32_t>(timeout));  // tick granularity
    EXPECT_LT(elapsed, static_cast<uint32_t>(timeout) + 1000);
    // A time-out leaves the stream usable.
    EXPECT_TRUE(client_->IsOpen());
  }
}

TEST_F(TcpPair, ReceiveReturnsWhatHasArrivedWithoutWaitingForMore) {
  size_t sent = 0;
  ASSERT_EQ(server_->Send("ab", 2, 1000, &sent), IoResult::kOk);
  char buffer[16];
  size_t received = 0;
  const uint32_t start = SystemClock().TickCount();
  ASSERT_EQ(client_->Receive(buffer, sizeof buffer, 2000, &received), IoResult::kOk);
  EXPECT_LT(ElapsedSince(start), 1000u);
  ASSERT_GE(received, 1u);
  std::string got(buffer, received);
  // If only "a" had arrived, this fetches the "b"; if both had, it asks for 0 bytes and adds
  // nothing.
  got += ReceiveAll(*client_, 2 - received);
  EXPECT_EQ(got, "ab");
}

TEST_F(TcpPair, PeerCloseDeliversPendingBytesThenClosed) {
  size_t sent = 0;
  ASSERT_EQ(server_->Send("abc", 3, 1000, &sent), IoResult::kOk);
  server_->Close();
  EXPECT_FALSE(server_->IsOpen());
  EXPECT_EQ(ReceiveAll(*client_, 3), "abc");
  char byte = 0;
  size_t received = 0;
  EXPECT_EQ(client_->Receive(&byte, 1, 1000, &received), IoResult::kClosed);
  // A close by the peer gives this error, while a close on our own side gives kWsaInterrupted; the
  // result is kClosed in both cases.
  EXPECT_EQ(GetLastError(), kWsaDisconnected);
  EXPECT_FALSE(client_->IsOpen());
}

// The peer closes with bytes from us still unread on its side: we must see an
// orderly close, not a reset.
TEST_F(TcpPair, CloseWithUnreadBytesIsStillOrderly) {
  size_t sent = 0;
  ASSERT_EQ(client_->Send("unread", 6, 1000, &sent), IoResult::kOk);
  // Makes sure the bytes have reached the server's side before it closes. Common TCP stacks answer
  // a plain close over unread data with a reset, which is the case to provoke here.
  ASSERT_TRUE(client_->WaitSent(1000));
  server_->Close();
  char byte = 0;
  size_t received = 0;
  EXPECT_EQ(client_->Receive(&byte, 1, 1000, &received), IoResult::kClosed) << GetLastError();
}

TEST_F(TcpPair, SendingToAClosedPeerEndsInReset) {
  server_.reset();
  listener_.reset();
  char byte = 0;
  size_t count = 0;
  // Takes the peer's orderly close first, so that what the loop meets afterwards is the reset. The
  // peer's close ends only the receiving direction; sending is still possible.
  ASSERT_EQ(client_->Receive(&byte, 1, 1000, &count), IoResult::kClosed);
  // The first bytes still leave; the peer answers them with a reset, which a
  // later call reports.
  IoResult result = IoResult::kOk;
  // When the reset arrives is up to the system, so up to 50 rounds are allowed, and either the
  // send or the receive may be the one to report it. The 20 ms receive also gives the reset time
  // to come in.
  for (int i = 0; i < 50 && result != IoResult::kError; ++i) {
    result = client_->Send("x", 1, 100, &count);
    if (result == IoResult::kError) break;
    ASSERT_EQ(result, IoResult::kOk);
    result = client_->Receive(&byte, 1, 20, &count);
    // Nobody is left to send data, so kOk would be wrong; kClosed goes round again and kError ends
    // the loop.
    ASSERT_NE(result, IoResult::kOk);
  }
  ASSERT_EQ(result, IoResult::kError);
  EXPECT_EQ(GetLastError(), kWsaConnReset);
  EXPECT_FALSE(client_->IsOpen());
}

TEST_F(TcpPair, CallsAfterCloseGiveClosed) {
  client_->Close();
  // Closing twice must do no harm.
  client_->Close();
  EXPECT_FALSE(client_->IsOpen());
  size_t count = 99;
  char byte = 0;
  EXPECT_EQ(client_->Send("x", 1, 100, &count), IoResult::kClosed);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError(), kWsaInterrupted);
  EXPECT_EQ(client_->Receive(&byte, 1, 100, &count), IoResult::kClosed);
  EXPECT_EQ(GetLastError(), kWsaInterrupted);
  EXPECT_FALSE(client_->WaitSent(100));
  // The peer sees an orderly close.
  EXPECT_EQ(server_->Receive(&byte, 1, 1000, &count), IoResult::kClosed);
}

TEST_F(TcpPair, CloseFromAnotherThreadWakesABlockedReceive) {
  auto reader = std::async(std::launch::async, [&] {
    char byte = 0;
    size_t received = 0;
    const IoResult result = client_->Receive(&byte, 1, kLongWait, &received);
    // Read on the thread that made the call, since Windows keeps the last error per thread.
    return std::make_pair(result, GetLastError());
  });
  Pause(50);
  const uint32_t start = SystemClock().TickCount();
  client_->Close();
  // The wait is bounded so that a missed wake-up fails here. The future's destructor still joins
  // the thread, which then takes up to kLongWait.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(ElapsedSince(start), 1000u);
  const auto [result, error] = reader.get();
  EXPECT_EQ(result, IoResult::kClosed);
  EXPECT_EQ(error, kWsaInterrupted);
}

TEST_F(TcpPair, CloseFromAnotherThreadWakesABlockedSend) {
  // The server never reads, so the send blocks once the buffers are full.
  const std::string data(64 * 1024 * 1024, 'x');
  auto writer = std::async(std::launch::async, [&] {
    size_t sent = 0;
    const IoResult result = client_->Send(data.data(), data.size(), kLongWait, &sent);
    return std::make_pair(result, sent);
  });
  Pause(100);
  client_->Close();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const auto [result, sent] = writer.get();
  EXPECT_EQ(result, IoResult::kClosed);
  // Less than the whole shows that the send was cut short and had not finished before the close.
  EXPECT_LT(sent, data.size());
}

TEST_F(TcpPair, SendToAPeerThatDoesNotReadTimesOutWithThePartialCount) {
  // Far more than the socket buffers take, so the send has to stall.
  const std::string data(64 * 1024 * 1024, 'x');
  size_t sent = 0;
  const uint32_t start = SystemClock().TickCount();
  EXPECT_EQ(client_->Send(data.data(), data.size(), 150, &sent), IoResult::kTimeout);
  const uint32_t elapsed = ElapsedSince(start);
  EXPECT_EQ(GetLastError(), kWsaTimedOut);
  // Some bytes fitted into the buffers before the stall, and a timed-out send reports them instead
  // of 0.
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_GE(elapsed + 1, 150u);
  EXPECT_LT(elapsed, 1500u);
  EXPECT_TRUE(client_->IsOpen());

  // What went is still in flight: nobody has read it.
  const uint32_t wait_start = SystemClock().TickCount();
  EXPECT_FALSE(client_->WaitSent(100));
  EXPECT_EQ(GetLastError(), kWsaTimedOut);
  EXPECT_GE(ElapsedSince(wait_start) + 1, 100u);
  EXPECT_LT(ElapsedSince(wait_start), 1000u);
}

TEST_F(TcpPair, WaitSentReturnsOnceThePeerHasTakenEverything) {
  const std::string data(256 * 1024, 'y');
  // The reader runs beside the send; without it the data might fill the buffers and stall, as in
  // the test above.
  auto reader = std::async(std::launch::async, [&] { return ReceiveAll(*server_, data.size()); });
  size_t sent = 0;
  ASSERT_EQ(client_->Send(data.data(), data.size(), 5000, &sent), IoResult::kOk);
  EXPECT_TRUE(client_->WaitSent(5000)) << GetLastError();
  EXPECT_EQ(reader.get().size(), data.size());
}

TEST_F(TcpPair, WaitReadableReturnsForBytesAndForTheCloseAndReadsNothing) {
  // Nothing has come: the time-out.
  const uint32_t start = SystemClock().TickCount();
  EXPECT_FALSE(client_->WaitReadable(50));
  EXPECT_EQ(GetLastError(), kWsaTimedOut);
  // A looser bound than elsewhere: 10 ms of slack on a wait of 50.
  EXPECT_GE(ElapsedSince(start), 40u);

  size_t n = 0;
  ASSERT_EQ(server_->Send("Z", 1, 1000, &n), IoResult::kOk);
  EXPECT_TRUE(client_->WaitReadable(kLongWait));
  // A wait of 0 succeeds only if the first wait left the byte in the stream.
  EXPECT_TRUE(client_->WaitReadable(0)) << "the byte is still there";
  char byte = 0;
  ASSERT_EQ(client_->Receive(&byte, 1, 0, &n), IoResult::kOk);
  EXPECT_EQ(byte, 'Z');

  server_->Close();
  EXPECT_TRUE(client_->WaitReadable(kLongWait));
  // Waiting only notices that there is something to receive. The stream counts as open until a
  // Receive takes the close and returns kClosed.
  EXPECT_TRUE(client_->IsOpen());
  EXPECT_EQ(client_->Receive(&byte, 1, 0, &n), IoResult::kClosed);

  client_->Close();
  EXPECT_FALSE(client_->WaitReadable(0));
  // Our own close decides the error, even though the peer had closed before.
  EXPECT_EQ(GetLastError(), kWsaInterrupted);
}

TEST(TcpListen, ConnectsOverEachLoopbackFamilyAndName) {
  struct Case {
    const char* listen_host;
    const char* connect_host;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"127.0.0.1", "localhost"}, {"localhost", "127.0.0.1"},
      {"", "127.0.0.1"},          {"::1", "::1"},             {"", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen_host) + " <- " + c.connect_host);
    auto listener = TcpListen(c.listen_host, 0);
    // The second listen only probes for IPv6 and is closed at once. The skip must come before the
    // assertion below, because on a machine without IPv6 the listener for "::1" is null.
    if (std::string(c.connect_host) == "::1" && !TcpListen("::1", 0)) continue;  // no IPv6 here
    ASSERT_TRUE(listener) << GetLastError();
    auto client = TcpConnect(c.connect_host, listener->Port(), 1000);
    ASSERT_TRUE(client) << GetLastError();
    auto server = listener->Accept(1000);
    ASSERT_TRUE(server) << GetLastError();
    size_t count = 0;
    ASSERT_EQ(client->Send("k", 1, 1000, &count), IoResult::kOk);
    char byte = 0;
    ASSERT_EQ(server->Receive(&byte, 1, 1000, &count), IoResult::kOk);
    EXPECT_EQ(byte, 'k');
  }
}

TEST(TcpListen, ATakenPortGivesAddressInUse) {
  auto first = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(first);
  SetLastError(0);
  // The first listener is still alive and holds the port.
  EXPECT_FALSE(TcpListen("127.0.0.1", first->Port()));
  EXPECT_EQ(GetLastError(), kWsaAddrInUse);
}

TEST(TcpListen, AcceptTimesOutWithinBounds) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const uint32_t start = SystemClock().TickCount();
  EXPECT_FALSE(listener->Accept(100));
  EXPECT_EQ(GetLastError(), kWsaTimedOut);
  EXPECT_GE(ElapsedSince(start) + 1, 100u);
  EXPECT_LT(ElapsedSince(start), 1000u);
}

TEST(TcpListen, CloseFromAnotherThreadWakesAWaitingAccept) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto acceptor = std::async(std::launch::async, [&] {
    const bool accepted = listener->Accept(kLongWait) != nullptr;
    return std::make_pair(accepted, GetLastError());
  });
  Pause(50);
  listener->Close();
  ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const auto [accepted, error] = acceptor.get();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(error, kWsaInterrupted);
  // Once closed, the listener refuses later calls too, with the same error as the one that was
  // woken.
  EXPECT_FALSE(listener->Accept(0));
  EXPECT_EQ(GetLastError(), kWsaInterrupted);
}

// A printer that restarts: closes its listener (connections are refused
// meanwhile), then listens on the same port again, although the connection it
// closed first is still in its closing states.
TEST(TcpListen, AClosedPortRefusesAndCanBeListenedOnAgainAtOnce) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const uint16_t port = listener->Port();
  auto client = TcpConnect("127.0.0.1", port, 1000);
  ASSERT_TRUE(client);
  auto server = listener->Accept(1000);
  ASSERT_TRUE(server);
  // The server end closes first while the client stays open, so it is the listener's port that
  // keeps a connection in its closing states.
  server->Close();
  listener->Close();

  SetLastError(0);
  const uint32_t start = SystemClock().TickCount();
  EXPECT_FALSE(TcpConnect("127.0.0.1", port, 2000));
  EXPECT_EQ(GetLastError(), kWsaConnRefused);
  // Being refused is an answer and ends the attempt early; the 2000 ms are not waited out.
  EXPECT_LT(ElapsedSince(start), 1000u);
  client.reset();

  // Asks for the old port by number: clients know the printer by it, so another free port would
  // not do.
  auto again = TcpListen("127.0.0.1", port);
  ASSERT_TRUE(again) << GetLastError();
  EXPECT_EQ(again->Port(), port);
  auto client2 = TcpConnect("127.0.0.1", port, 1000);
  ASSERT_TRUE(client2) << GetLastError();
  EXPECT_TRUE(again->Accept(1000));
}

TEST(TcpConnect, RefusedAndUnresolvableHosts) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const uint16_t free_port = listener->Port();
  // Listening briefly and letting go yields a port on which, very probably, nobody listens.
  listener.reset();
  struct Case {
    const char* host;
    uint32_t error;
  };
  // "localhost" may stand for more than one address; the error is still "refused" after all have
  // been tried. The empty name fails earlier, with no address to try.
  for (const Case& c : {Case{"127.0.0.1", kWsaConnRefused}, Case{"localhost", kWsaConnRefused},
                        Case{"", kWsaHostNotFound}}) {
    SCOPED_TRACE(c.host);
    SetLastError(0);
    const uint32_t start = SystemClock().TickCount();
    EXPECT_FALSE(TcpConnect(c.host, free_port, 2000));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_LT(ElapsedSince(start), 1000u);
  }
}

TEST(ResolveAddresses, GivesNumericTextsWithoutRepeats) {
  EXPECT_EQ(ResolveAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(ResolveAddresses("127.0.1.5"), std::vector<std::string>{"127.0.1.5"});
  const std::vector<std::string> local = ResolveAddresses("localhost");
  ASSERT_FALSE(local.empty());
  for (const std::string& a : local) {
    // Which of the two families appear depends on the machine, so either is accepted, but each at
    // most once.
    EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << a;
    EXPECT_EQ(std::count(local.begin(), local.end(), a), 1) << a;
  }
  SetLastError(0);
  EXPECT_TRUE(ResolveAddresses("").empty());
  EXPECT_EQ(GetLastError(), kWsaHostNotFound);
}

#ifndef _WIN32
TEST(SocketErrorFromErrno, TranslatesToWindowsSocketNumbers) {
  using internal::SocketErrorFromErrno;
  // EPIPE and ECONNRESET share one number, so callers need to check only for the reset. ENOENT and
  // EIO become general Windows errors, not socket ones, and 0 stays success.
  const std::pair<int, uint32_t> cases[] = {
      {ECONNREFUSED, kWsaConnRefused}, {ETIMEDOUT, kWsaTimedOut},   {ECONNRESET, kWsaConnReset},
      {EPIPE, kWsaConnReset},          {EADDRINUSE, kWsaAddrInUse}, {EHOSTUNREACH, kWsaHostUnreachable},
      {ENETUNREACH, kWsaNetUnreachable}, {ENOENT, kErrorFileNotFound}, {EIO, kErrorGenFailure},
      {0, kErrorSuccess},
  };
  for (const auto& [errno_value, expected] : cases) {
    EXPECT_EQ(SocketErrorFromErrno(errno_value), expected) << errno_value;
  }
}
#endif

}  // namespace
}  // namespace kq::platform
