// A byte stream to a printer, as the port object uses it. One implementation
// per kind of port name: tcp: (platform sockets), file: (a device file),
// serial: (a serial port) and sim: (an embedded simulated printer in this
// process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"  // IoResult

namespace kq::host {

using platform::IoResult;

class Transport {
 public:
  virtual ~Transport() = default;
  // Opens the stream (closing a previous one); false with the last error set.
  virtual bool Connect(int32_t timeout_ms) = 0;
  virtual bool Connected() const = 0;
  // As TcpStream::Send / Receive. Never reconnects.
  virtual IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) = 0;
  virtual IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) = 0;
  // Waits until everything written has left (or the time-out passes).
  virtual bool Drain(int32_t timeout_ms) = 0;
  virtual void Disconnect() = 0;
  // A short text naming the destination, for messages ("tcp 127.0.0.1:9100").
  virtual std::string Describe() const = 0;
  // What the last failed Connect, Read or Write found, for messages ("another
  // program holds the port"); empty when the transport has nothing to add.
  virtual std::string FailureDetail() const { return {}; }
  // The last error (platform/error.h) of the last failed Connect, Read or
  // Write, where the transport keeps it (serial ports); 0 otherwise, and
  // after a success.
  virtual uint32_t FailureError() const { return 0; }
};

}  // namespace kq::host
