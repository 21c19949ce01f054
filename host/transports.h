// The byte streams of the port object: one transport per kind of port name,
// picked by MakeTransport. The transports themselves are private to host/.
//
//   tcp:HOST:PORT  the platform's sockets. A read or write that finds the
//                  connection closed or failed drops it; before each write
//                  it looks (without waiting) whether the printer has closed
//                  its end, so a write to a printer that restarted fails at
//                  once; bytes that turn up in that look are kept for the
//                  next read.
//   file:PATH      the platform's device files. Everything written has left
//                  once a write returns; a terminal named so is set up as a
//                  raw line with the speed it has.
//   serial:PATH?.. the platform's serial ports with the name's speed, framing
//                  and flow control. The line stays open while the printer
//                  restarts (and answers nothing), so only a device that goes
//                  away drops it.
//   sim:STATE.json the embedded simulated printer of that state file, shared
//                  by every port naming the same file.
//
// To add a kind of port: a scheme in host/port_name.h, a class implementing
// Transport (host/transport.h) in a file of its own, declared in
// host/transports_internal.h, and its case in MakeTransport.
#pragma once

#include <memory>

#include "host/port_name.h"
#include "host/transport.h"

namespace kq::host {

// The transport for a parsed port name; null for a scheme no transport
// serves. It is not connected yet.
std::unique_ptr<Transport> MakeTransport(const PortName& name);

}  // namespace kq::host
