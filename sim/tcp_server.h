// Serves one simulated Printer on a TCP port, as a networked printer does on
// its raw port: one client at a time (a second client waits in the listen
// backlog until the first has gone), bytes pumped between the client's stream
// and a Connection of the printer. While the printer restarts, or refuses
// connections, the port is not listened on, so connection attempts are
// refused; afterwards it is listened on again, on the same port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/printer.h"

namespace kq::sim {

class TcpServer {
 public:
  // Serves `printer` on host:port; port 0 picks a free one at Start.
  TcpServer(std::shared_ptr<Printer> printer, std::string host, uint16_t port);
  // Stops.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens and starts serving in threads of its own. False with a one-line
  // `*error` when the port cannot be listened on or no thread can be made;
  // false also when already started.
  bool Start(std::string* error);
  // Closes the port and the current client's connection and waits for the
  // threads to end. Idempotent.
  void Stop();

  // The port served (the chosen one after port 0); 0 before Start.
  uint16_t Port() const;
  // True while the port is listened on.
  bool Listening() const;
  // Clients accepted so far.
  int ClientsServed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kq::sim
