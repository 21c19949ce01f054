// The transports on their own: loopback TCP, files, embedded printers.
#include "host/transports_internal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/port_object.h"
#include "platform/clock.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"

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
  ASSERT_TRUE(transport.WaitReadable(10000)) << "the bytes crossed the loopback";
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
  ASSERT_TRUE(transport.WaitReadable(10000)) << "the close crossed the loopback";
  EXPECT_TRUE(transport.Connected()) << "waiting read nothing";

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
  EXPECT_EQ(port->FinishSettings(), 0);
  // A file never answers: the status query fails within the first-byte limit.
  const uint32_t start = platform::SystemClock().TickCount();
  EXPECT_NE(port->CheckStatus(), 0);
  EXPECT_LT(platform::SystemClock().TickCount() - start, 1000u);
  EXPECT_EQ(port->ops->Close(port), 0);

  std::string content;
  ASSERT_TRUE(platform::ReadWholeFile(path, &content));
  EXPECT_EQ(content.substr(0, 4), "\x1b@AB");
}

// A printer device file stood in for by a pipe (a FIFO on POSIX, a named
// pipe on Windows) that the port object opens as file:PATH. The test holds
// the printer's end and, turn by turn, takes what the port wrote, gives it
// to the simulator's command machine and writes the reply back for the port
// to read. (On POSIX both ends read the one FIFO, so the port and the printer
// must not read at the same time: the library queries, which write and read
// in one call, are left to the TCP and embedded tests.)
class PipePrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_end_ = platform::CreatePipeDevice(path_);
    ASSERT_NE(printer_end_, nullptr) << platform::GetLastError();
    options_.first_byte_ms = 300;
    options_.idle_gap_ms = 150;
    object_ = std::make_unique<PortObject>(options_);
    port_ = object_->port();
    ASSERT_EQ(object_->SelectPortName(L"file:" + path_), 0);
    ASSERT_EQ(port_->ops->Open(port_, 1), 0) << object_->LastErrorText();
  }

  // Everything the port has written so far.
  Bytes TakeWritten() {
    Bytes got;
    uint8_t buffer[4096];
    for (int i = 0; i < 1000; ++i) {
      size_t n = 0;
      if (printer_end_->Read(buffer, sizeof buffer, got.empty() ? 500 : 20, &n) !=
          platform::IoResult::kOk) {
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // The printer takes what the port wrote and puts its replies in the FIFO.
  Bytes Answer() {
    const Bytes request = TakeWritten();
    Bytes reply;
    machine_.Feed(request.data(), request.size(), &reply);
    size_t n = 0;
    EXPECT_EQ(printer_end_->Write(reply.data(), reply.size(), 1000, &n), platform::IoResult::kOk);
    return reply;
  }

  int32_t Send(const Bytes& bytes, int32_t* sent) {
    port_->ops->PrepareExchange(port_);
    port_->ops->PrepareSend(port_);
    return port_->ops->Send(port_, bytes.data(), static_cast<int32_t>(bytes.size()), sent,
                            hostapi::kTimeoutNone);
  }

  platform::TempDir dir_;
  std::wstring path_ = platform::PipeDevicePath(dir_.path(), L"lp0");
  std::unique_ptr<platform::DeviceFile> printer_end_;
  sim::PrinterState state_ = sim::SeededState(17);
  sim::Protocol machine_{&state_, nullptr};
  PortOptions options_;
  std::unique_ptr<PortObject> object_;
  hostapi::PrinterPort* port_ = nullptr;
};

TEST_F(PipePrinterTest, QueriesGoOutAndRepliesComeBackThroughTheDeviceFile) {
  const Bytes queries[] = {
      {0x1D, 0x49, 0x43},                                // model name
      {0x1D, 0x49, 0x41},                                // firmware version
      {0x1D, 0x28, 0x45, 0x02, 0x00, 0x04, 0x01},        // memory switch 01
      {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x14},        // customised value 14
      {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x5C},        // interface texts 5C
      {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x32},  // user values
  };
  for (const Bytes& query : queries) {
    SCOPED_TRACE(::testing::PrintToString(query));
    int32_t sent = 0;
    ASSERT_EQ(Send(query, &sent), 0) << object_->LastErrorText();
    EXPECT_EQ(sent, static_cast<int32_t>(query.size()));
    const Bytes expected = Answer();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.back(), 0x00);

    // No time-out: the final 00 and the grace time end the read, well
    // before the idle gap would.
    uint8_t buffer[512];
    int32_t received = 0;
    const uint32_t start = platform::SystemClock().TickCount();
    ASSERT_EQ(port_->ops->Receive(port_, buffer, sizeof buffer, &received, hostapi::kTimeoutNone),
              0)
        << object_->LastErrorText();
    EXPECT_LT(platform::SystemClock().TickCount() - start, 100u);
    EXPECT_EQ(Bytes(buffer, buffer + received), expected);
  }
  EXPECT_EQ(machine_.counters().unknown_commands, 0u);
  EXPECT_EQ(machine_.counters().malformed_commands, 0u);
}

TEST_F(PipePrinterTest, SetCommandsSentThroughTheDeviceFileChangeThePrinter) {
  const std::string bits = state_.memory_switches.at(0x05) == "10100101" ? "01011010" : "10100101";
  Bytes block = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E,   // enter setting mode
                 0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05};       // memory switch 05
  block.insert(block.end(), bits.begin(), bits.end());
  block.insert(block.end(), {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54});  // leave
  int32_t sent = 0;
  ASSERT_EQ(Send(block, &sent), 0);
  EXPECT_EQ(sent, static_cast<int32_t>(block.size()));
  EXPECT_EQ(port_->FinishSettings(), 0);
  const Bytes written = TakeWritten();
  EXPECT_EQ(written, block);
  Bytes replies;
  const sim::Protocol::Events events = machine_.Feed(written.data(), written.size(), &replies);
  EXPECT_TRUE(events.restart);
  EXPECT_EQ(replies, Bytes{});
  EXPECT_EQ(state_.memory_switches.at(0x05), bits);
}

TEST_F(PipePrinterTest, ReadsWithoutATimeOutEndByThemselves) {
  uint8_t buffer[64];
  int32_t received = -1;
  auto receive = [&](uint32_t* took) {
    const uint32_t start = platform::SystemClock().TickCount();
    const int32_t rc =
        port_->ops->Receive(port_, buffer, sizeof buffer, &received, hostapi::kTimeoutNone);
    *took = platform::SystemClock().TickCount() - start;
    return rc;
  };
  size_t n = 0;
  uint32_t took = 0;

  // Nothing comes: a failure once the first-byte limit passes.
  EXPECT_NE(receive(&took), 0);
  EXPECT_EQ(received, 0);
  EXPECT_GE(took, 290u);
  EXPECT_LT(took, 1000u);

  // The status byte has no final 00: the idle gap ends the read.
  ASSERT_EQ(printer_end_->Write("\x12", 1, 1000, &n), platform::IoResult::kOk);
  EXPECT_EQ(receive(&took), 0);
  EXPECT_EQ(Bytes(buffer, buffer + received), Bytes{0x12});
  EXPECT_GE(took, 140u);
  EXPECT_LT(took, 1000u);

  // The capacity ends it at once.
  const std::string many(200, 'x');
  ASSERT_EQ(printer_end_->Write(many.data(), many.size(), 1000, &n), platform::IoResult::kOk);
  EXPECT_EQ(receive(&took), 0);
  EXPECT_EQ(received, static_cast<int32_t>(sizeof buffer));
  EXPECT_LT(took, 100u);
}

TEST_F(PipePrinterTest, SendToADeviceThatTakesNothingMoreIsBounded) {
  // Nobody reads the printer's end: the pipe fills up.
  const Bytes big(1 << 20, 0x41);
  int32_t sent = 0;
  uint32_t start = platform::SystemClock().TickCount();
  EXPECT_EQ(port_->ops->Send(port_, big.data(), static_cast<int32_t>(big.size()), &sent,
                             hostapi::kTimeoutNone),
            0);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int32_t>(big.size())) << "a short count once the device stalls";
  EXPECT_LT(platform::SystemClock().TickCount() - start, 1000u);

  start = platform::SystemClock().TickCount();
  EXPECT_EQ(port_->ops->Send(port_, big.data(), static_cast<int32_t>(big.size()), &sent,
                             hostapi::kTimeoutNone),
            kPortTimeout);
  EXPECT_EQ(sent, 0);
  const uint32_t took = platform::SystemClock().TickCount() - start;
  EXPECT_GE(took, 290u);
  EXPECT_LT(took, 1000u);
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
    EXPECT_NE(object.port()->ReadModelName(model), 0);
  }
}

}  // namespace
}  // namespace kq::host
