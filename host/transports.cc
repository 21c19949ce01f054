/*
 * Picks the transport class by the port name's scheme and hands the caller sole ownership of a new
 * object.
 */
#include "host/transports.h"

#include "host/transports_internal.h"

namespace kq::host {

// The constructors take their arguments by value, so `name` need not outlive the transport.
std::unique_ptr<Transport> MakeTransport(const PortName& name) {
  switch (name.scheme) {
    case PortScheme::kTcp:
      return std::make_unique<TcpTransport>(name.host, name.port);
    case PortScheme::kFile:
      return std::make_unique<FileTransport>(name.path);
    case PortScheme::kSim:
      return std::make_unique<SimTransport>(name.path);
    case PortScheme::kSerial:
      return std::make_unique<SerialTransport>(name.path, name.line);
  }
  return nullptr;
}

}  // namespace kq::host
