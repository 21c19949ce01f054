// Request/reply exchanges through the port object, beside the same exchange
// on the bare stream (the query written, the reply read up to its final 00,
// no grace time). The difference is what the port object adds per exchange:
// its grace time after the final 00 plus its own work, which must stay within
// the grace time plus 0.5 ms. The port object runs with its default grace
// time and with none, which leaves its own work alone.
//
// The query is 1D 28 45 02 00 06 03 (customised value 03), against the
// embedded simulator and against the simulator's TCP server on loopback.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/port_object.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/tcp_server.h"

namespace {

using namespace kq;

const std::array<uint8_t, 7> kQuery = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x03};

// One printer per benchmark: a printer takes one client at a time.
struct Embedded {
  Embedded() {
    path = dir.Join(L"bench" + std::to_wstring(++count) + L".json");
    std::string error;
    sim::SaveState(path, sim::FactoryState(), &error);
    printer = sim::EmbeddedPrinter(path, &error);
  }
  std::wstring name() const { return L"sim:" + path; }
  static inline int count = 0;
  platform::TempDir dir;
  std::wstring path;
  std::shared_ptr<sim::Printer> printer;
};

struct Served {
  Served()
      : printer(std::make_shared<sim::Printer>(sim::FactoryState(), sim::PrinterOptions{})),
        server(printer, "127.0.0.1", 0) {
    std::string error;
    started = server.Start(&error);
  }
  std::wstring name() const { return L"tcp:127.0.0.1:" + std::to_wstring(server.Port()); }
  std::shared_ptr<sim::Printer> printer;
  sim::TcpServer server;
  bool started = false;
};

// One exchange as the module makes it: PrepareExchange, PrepareSend, Send
// with no time-out, Receive with no time-out.
bool PortExchange(hostapi::PrinterPort* port, uint8_t* reply, int32_t capacity) {
  port->ops->PrepareExchange(port);
  port->ops->PrepareSend(port);
  int32_t sent = 0;
  if (port->ops->Send(port, kQuery.data(), kQuery.size(), &sent, hostapi::kTimeoutNone) != 0) {
    return false;
  }
  int32_t received = 0;
  return port->ops->Receive(port, reply, capacity, &received, hostapi::kTimeoutNone) == 0 &&
         received > 0 && reply[received - 1] == 0x00;
}

// The benchmark's argument is the port object's grace time: the default (2 ms)
// as the module meets it, and 0 to show the object's own work alone.
void RunPort(benchmark::State& state, const std::wstring& name) {
  host::PortOptions options;
  options.grace_ms = static_cast<int32_t>(state.range(0));
  host::PortObject object(options);
  hostapi::PrinterPort* port = object.port();
  if (object.SelectPortName(name) != 0 || port->ops->Open(port, 1) != 0) {
    state.SkipWithError("cannot open the port");
    return;
  }
  std::array<uint8_t, 64> reply;
  for (auto _ : state) {
    if (!PortExchange(port, reply.data(), reply.size())) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  port->ops->Close(port);
}

void BM_PortObject_Embedded(benchmark::State& state) {
  Embedded printer;
  RunPort(state, printer.name());
}

void BM_PortObject_Tcp(benchmark::State& state) {
  Served printer;
  if (!printer.started) {
    state.SkipWithError("cannot serve");
    return;
  }
  RunPort(state, printer.name());
}

void BM_Bare_Embedded(benchmark::State& state) {
  Embedded printer;
  std::unique_ptr<sim::Connection> connection = printer.printer->Connect(1000);
  if (connection == nullptr) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::array<uint8_t, 64> reply;
  for (auto _ : state) {
    connection->Write(kQuery.data(), kQuery.size());
    size_t total = 0;
    bool done = false;
    for (int i = 0; i < 64 && !done; ++i) {
      const int got = connection->Read(reply.data() + total, reply.size() - total, 1000);
      if (got <= 0) break;
      total += static_cast<size_t>(got);
      done = reply[total - 1] == 0x00 || total == reply.size();
    }
    if (!done) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  connection->Close();
}

void BM_Bare_Tcp(benchmark::State& state) {
  Served printer;
  std::unique_ptr<platform::TcpStream> stream =
      printer.started ? platform::TcpConnect("127.0.0.1", printer.server.Port(), 1000) : nullptr;
  if (stream == nullptr) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::array<uint8_t, 64> reply;
  for (auto _ : state) {
    size_t sent = 0;
    stream->Send(kQuery.data(), kQuery.size(), 1000, &sent);
    size_t total = 0;
    bool done = false;
    for (int i = 0; i < 64 && !done; ++i) {
      size_t got = 0;
      if (stream->Receive(reply.data() + total, reply.size() - total, 1000, &got) !=
          platform::IoResult::kOk) {
        break;
      }
      total += got;
      done = total > 0 && (reply[total - 1] == 0x00 || total == reply.size());
    }
    if (!done) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  stream->Close();
}

BENCHMARK(BM_Bare_Embedded)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortObject_Embedded)
    ->ArgName("grace_ms")
    ->Arg(host::PortOptions{}.grace_ms)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_Tcp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortObject_Tcp)
    ->ArgName("grace_ms")
    ->Arg(host::PortOptions{}.grace_ms)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
