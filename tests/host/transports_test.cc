// The transports on their own: loopback TCP, files, embedded printers.
#include "host/transports.h"

#include <gtest/gtest.h>

#include "host/port_object.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"

namespace kq::host {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TcpTransportTest, BytesThatArriveBeforeAWriteAreKeptForTheNextRead) {
  auto listener = platform::TcpListen("127.0.0.1", 0);
  ASSERT_NE(listener, nullptr);
  TcpTransport transport("127.0.0.1", listener->Port());
  ASSERT_TRUE(transport.Connect(1000));
  auto peer = listener->Accept(1000);
  ASSERT_NE(peer, nullptr);

  size_t n = 0;
  ASSERT_EQ(peer->Send("AB", 2, 1000, &n), platform::IoResult::kOk);
  platform::SystemClock().Sleep(30);  // let the bytes cross the loopback
  const uint8_t query[] = {0x10, 0x04, 0x01};
  ASSERT_EQ(transport.Write(query, sizeof query, 1000, &n), platform::IoResult::kOk);
  EXPECT_EQ(n, sizeof query);

  uint8_t buffer[8] = {};
  ASSERT_EQ(transport.Read(buffer, sizeof buffer, 1000, &n), platform::IoResult::kOk);
  EXPECT_EQ(Bytes(buffer, buffer + n), (Bytes{'A', 'B'}));
  uint8_t got[3] = {};
  ASSERT_EQ(peer->Receive(got, sizeof got, 1000, &n), platform::IoResult::kOk);
  EXPECT_EQ(Bytes(got, got + n), Bytes(query, query + 3));
}

TEST(TcpTransportTest, WriteAfterThePeerClosedFailsAtOnce) {
  auto listener = platform::TcpListen("127.0.0.1", 0);
  ASSERT_NE(listener, nullptr);
  TcpTransport transport("127.0.0.1", listener->Port());
  ASSERT_TRUE(transport.Connect(1000));
  auto peer = listener->Accept(1000);
  ASSERT_NE(peer, nullptr);
  peer->Close();
  platform::SystemClock().Sleep(30);  // let the close cross the loopback

  // Without looking first, the socket would take these bytes and lose them.
  const uint8_t data[] = {0x1B, 0x40};
  size_t n = 99;
  EXPECT_EQ(transport.Write(data, sizeof data, 1000, &n), platform::IoResult::kClosed);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(transport.Connected());
}

TEST(TcpTransportTest, ConnectToAClosedPortIsRefused) {
  auto listener = platform::TcpListen("127.0.0.1", 0);
  ASSERT_NE(listener, nullptr);
  const uint16_t port = listener->Port();
  listener->Close();
  listener.reset();
  TcpTransport transport("127.0.0.1", port);
  const uint32_t start = platform::SystemClock().TickCount();
  EXPECT_FALSE(transport.Connect(1000));
  EXPECT_LT(platform::SystemClock().TickCount() - start, 900u);
  EXPECT_FALSE(transport.Connected());
  size_t n = 0;
  uint8_t byte = 0;
  EXPECT_EQ(transport.Write(&byte, 1, 100, &n), platform::IoResult::kClosed);
  EXPECT_EQ(transport.Read(&byte, 1, 100, &n), platform::IoResult::kClosed);
}

TEST(FileTransportTest, PortOnAFileWritesThroughAndAnswersNothing) {
  platform::TempDir dir;
  const std::wstring path = dir.Join(L"lp0");
  ASSERT_TRUE(platform::WriteFileAtomically(path, ""));
  PortOptions options;
  options.first_byte_ms = 100;
  PortObject object(options);
  hostapi::PrinterPort* port = object.port();
  ASSERT_EQ(object.SelectPortName(L"file:" + path), 0);
  ASSERT_EQ(port->ops->Open(port, 1), 0) << object.LastErrorText();

  const Bytes data = {0x1B, 0x40, 0x41, 0x42};
  int32_t sent = 0;
  ASSERT_EQ(port->ops->Send(port, data.data(), 4, &sent, 3000), 0);
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(port->FinishSettings(port), 0);
  // A file never answers: the status query fails within the first-byte limit.
  const uint32_t start = platform::SystemClock().TickCount();
  EXPECT_NE(port->CheckStatus(port), 0);
  EXPECT_LT(platform::SystemClock().TickCount() - start, 1000u);
  EXPECT_EQ(port->ops->Close(port), 0);

  std::string content;
  ASSERT_TRUE(platform::ReadWholeFile(path, &content));
  EXPECT_EQ(content.substr(0, 4), "\x1b@AB");
}

TEST(FileTransportTest, MissingDeviceDoesNotOpen) {
  platform::TempDir dir;
  PortObject object;
  ASSERT_EQ(object.SelectPortName(L"file:" + dir.Join(L"missing")), 0);
  EXPECT_NE(object.port()->ops->Open(object.port(), 1), 0);
  EXPECT_FALSE(object.IsOpen());
  EXPECT_FALSE(object.LastErrorText().empty());
}

TEST(SimTransportTest, UnreadableStateFileDoesNotOpen) {
  platform::TempDir dir;
  const std::wstring path = dir.Join(L"broken.json");
  ASSERT_TRUE(platform::WriteFileAtomically(path, "{ not json"));
  for (const std::wstring& name : {L"sim:" + path, L"sim:" + dir.Join(L"missing.json")}) {
    PortObject object;
    ASSERT_EQ(object.SelectPortName(name), 0);
    EXPECT_NE(object.port()->ops->Open(object.port(), 1), 0);
    char16_t model[hostapi::kTextChars];
    EXPECT_NE(object.port()->ReadModelName(object.port(), model), 0);
  }
}

}  // namespace
}  // namespace kq::host
