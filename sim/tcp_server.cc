// The TCP server of a simulated printer.
//
// A serving thread owns the listener: it listens while the printer takes
// connections, accepts one client, and serves it to the end before it
// accepts the next, so further clients wait in the listen backlog. Serving a
// client pumps bytes in both directions: the serving thread passes the
// client's bytes to the printer, and a thread of the client's own passes the
// printer's replies back. When a command restarts the printer, the listener
// is closed right after that command, before its replies go out, so that a
// client reconnecting at once is refused rather than queued.
#include "sim/tcp_server.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace kq::sim {
namespace {

// How often the serving threads look at the printer and for Stop.
constexpr int32_t kPollMs = 20;
// How long a client's reply may wait for room in its stream.
constexpr int32_t kSendTimeoutMs = 5000;
// How long an accepted client waits for the printer's connection slot.
constexpr int32_t kConnectWaitMs = 2000;
constexpr size_t kChunk = 4096;

}  // namespace

struct TcpServer::Impl {
  Impl(std::shared_ptr<Printer> p, std::string h, uint16_t port_number)
      : printer(std::move(p)), host(std::move(h)), port(port_number) {}

  const std::shared_ptr<Printer> printer;
  const std::string host;

  mutable std::mutex mutex;
  uint16_t port;  // the requested port; after Start the bound one
  // The listener is replaced only by the serving thread (or by Start and
  // Stop while that thread does not run); others may close it.
  std::unique_ptr<platform::TcpListener> listener;
  bool listener_closed = true;
  platform::TcpStream* client = nullptr;  // the stream being served
  int clients = 0;
  bool started = false;

  int faults_listener = 0;  // the printer's listener id while started

  std::atomic<bool> stopping{false};
  platform::Event stop_event{true};
  std::unique_ptr<platform::Thread> thread;

  bool PrinterTakesClients() const {
    return !printer->Restarting() && !printer->GetFaults().refuse_connections;
  }

  void CloseListener() {
    std::lock_guard<std::mutex> lock(mutex);
    if (listener != nullptr && !listener_closed) listener->Close();
    listener_closed = true;
  }

  uint32_t Run() {
    while (!stopping) {
      if (!PrinterTakesClients()) {
        CloseListener();
        stop_event.Wait(kPollMs);
        continue;
      }
      platform::TcpListener* current = nullptr;
      uint16_t listen_port = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (listener_closed) listener.reset();
        current = listener.get();
        listen_port = port;
      }
      if (current == nullptr) {
        std::unique_ptr<platform::TcpListener> fresh = platform::TcpListen(host, listen_port);
        if (fresh == nullptr) {  // e.g. the port is taken for now: try again
          stop_event.Wait(kPollMs);
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) break;
        listener = std::move(fresh);
        listener_closed = false;
        continue;
      }
      std::unique_ptr<platform::TcpStream> stream = current->Accept(kPollMs);
      if (stream != nullptr) Serve(std::move(stream));
    }
    CloseListener();
    return 0;
  }

  void Serve(std::unique_ptr<platform::TcpStream> stream) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      client = stream.get();
      ++clients;
    }
    std::unique_ptr<Connection> connection = printer->Connect(kConnectWaitMs);
    if (connection != nullptr) Pump(*stream, *connection);
    {
      std::lock_guard<std::mutex> lock(mutex);
      client = nullptr;
    }
    stream->Close();
  }

  void Pump(platform::TcpStream& stream, Connection& connection) {
    platform::TcpStream* s = &stream;
    Connection* c = &connection;
    std::unique_ptr<platform::Thread> replies = platform::Thread::Create([s, c]() -> uint32_t {
      uint8_t buffer[kChunk];
      for (;;) {
        const int n = c->Read(buffer, sizeof buffer, kPollMs);
        if (n < 0) break;  // the connection ended and every reply went out
        if (n == 0) {
          if (!s->IsOpen()) break;
          continue;
        }
        size_t sent = 0;
        if (s->Send(buffer, static_cast<size_t>(n), kSendTimeoutMs, &sent) !=
            platform::IoResult::kOk) {
          break;
        }
      }
      // The printer's end closed (or the client cannot take more): the
      // client sees an orderly close after the last reply.
      s->Close();
      c->Close();
      return 0;
    });
    if (replies == nullptr) {
      c->Close();
      return;
    }
    replies->Resume();

    uint8_t buffer[kChunk];
    bool printer_closed = false;
    for (;;) {
      size_t got = 0;
      const platform::IoResult result = s->Receive(buffer, sizeof buffer, kPollMs, &got);
      if (result == platform::IoResult::kOk) {
        const bool taken = c->Write(buffer, got);
        if (printer->Restarting()) CloseListener();
        if (!taken || !c->IsOpen()) {
          printer_closed = true;
          break;
        }
      } else if (result == platform::IoResult::kTimeout) {
        if (!c->IsOpen()) {
          printer_closed = true;
          break;
        }
      } else {
        break;  // the client has gone, or Stop closed its stream
      }
    }
    // When the client went first, its connection ends here (setting-mode
    // changes are discarded); when the printer ended it, the reply thread
    // still delivers what is queued and then closes the stream.
    if (!printer_closed) c->Close();
    replies->Wait(platform::kWaitForever);
  }
};

TcpServer::TcpServer(std::shared_ptr<Printer> printer, std::string host, uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(printer), std::move(host), port)) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(std::string* error) {
  auto fail = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  Impl& impl = *impl_;
  // A fault that refuses connections closes the listener at once, so a
  // client that connects after SetFaults is refused rather than accepted
  // and dropped; the serving thread listens again when the fault goes.
  // Registered before the server's mutex is taken: the listener takes it.
  if (impl.faults_listener == 0) {
    impl.faults_listener = impl.printer->AddFaultsListener([&impl] {
      if (!impl.PrinterTakesClients()) impl.CloseListener();
    });
  }
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (impl.started) return fail("the server is already started");
  std::unique_ptr<platform::TcpListener> listener = platform::TcpListen(impl.host, impl.port);
  if (listener == nullptr) {
    return fail("cannot listen on " + impl.host + ":" + std::to_string(impl.port) + ": " +
                platform::LastErrorText());
  }
  impl.port = listener->Port();
  impl.listener = std::move(listener);
  impl.listener_closed = false;
  impl.thread = platform::Thread::Create([&impl]() { return impl.Run(); });
  if (impl.thread == nullptr) {
    impl.listener.reset();
    impl.listener_closed = true;
    return fail("cannot start the server thread");
  }
  impl.started = true;
  impl.thread->Resume();
  return true;
}

void TcpServer::Stop() {
  Impl& impl = *impl_;
  if (impl.faults_listener != 0) {
    impl.printer->RemoveFaultsListener(impl.faults_listener);
    impl.faults_listener = 0;
  }
  impl.stopping = true;
  impl.stop_event.Set();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.listener != nullptr && !impl.listener_closed) impl.listener->Close();
    impl.listener_closed = true;
    if (impl.client != nullptr) impl.client->Close();
  }
  if (impl.thread != nullptr) {
    impl.thread->Wait(platform::kWaitForever);
    impl.thread.reset();
  }
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.listener.reset();
}

uint16_t TcpServer::Port() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->started ? impl_->port : 0;
}

bool TcpServer::Listening() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->listener != nullptr && !impl_->listener_closed;
}

int TcpServer::ClientsServed() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->clients;
}

}  // namespace kq::sim
