// The concrete transports behind MakeTransport (host/transports.h), one per
// kind of port name. Not for use outside host/: everything else reaches
// them through the factory and the Transport interface; the transports'
// own tests use these declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/transport.h"
#include "platform/serial_port.h"

namespace kq::platform {
class TcpStream;
class DeviceFile;
}  // namespace kq::platform

namespace kq::sim {
class Printer;
class Connection;
}  // namespace kq::sim

namespace kq::host {

// tcp:HOST:PORT through the platform's sockets. A read or write that finds the
// connection closed or failed drops it, so Connected() turns false. Before
// each write it looks (without waiting) whether the printer has closed its
// end, so that a write to a printer that restarted fails at once rather than
// vanishing into the socket's buffer; bytes that turn up in that look are
// kept for the next Read.
class TcpTransport : public Transport {
 public:
  TcpTransport(std::string host, uint16_t port);
  ~TcpTransport() override;
  bool Connect(int32_t timeout_ms) override;
  bool Connected() const override;
  IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) override;
  IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override;
  bool Drain(int32_t timeout_ms) override;
  void Disconnect() override;
  std::string Describe() const override;
  // Waits up to the time-out until a Read would return at once: bytes (the
  // read-ahead counts) or the peer's close have arrived. Reads nothing.
  bool WaitReadable(int32_t timeout_ms);

 private:
  std::string host_;
  uint16_t port_;
  std::unique_ptr<platform::TcpStream> stream_;
  std::vector<uint8_t> inbox_;  // read ahead while looking for a close
};

// file:PATH through the platform's device files. On a printer device file
// everything written has left once Write returns; a serial port named so
// (a terminal) is set up as a raw line with the speed it has, and Drain waits
// for its output queue.
class FileTransport : public Transport {
 public:
  explicit FileTransport(std::wstring path);
  ~FileTransport() override;
  bool Connect(int32_t timeout_ms) override;
  bool Connected() const override;
  IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) override;
  IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override;
  bool Drain(int32_t timeout_ms) override;
  void Disconnect() override;
  std::string Describe() const override;
  std::string FailureDetail() const override;
  uint32_t FailureError() const override;

 private:
  IoResult Failed(IoResult r);

  std::wstring path_;
  std::unique_ptr<platform::DeviceFile> file_;
  uint32_t last_error_ = 0;  // of the last failed call
};

// serial:PATH?OPTIONS through the platform's serial ports: a raw line with
// the name's speed, framing and flow control. The line has no connection
// that the printer could close: it stays open while the printer restarts
// (and answers nothing meanwhile), so only a device that goes away makes
// Connected() false. Drain waits until the output queue has left the line.
class SerialTransport : public Transport {
 public:
  SerialTransport(std::wstring path, platform::LineSettings line);
  ~SerialTransport() override;
  bool Connect(int32_t timeout_ms) override;
  bool Connected() const override;
  IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) override;
  IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override;
  bool Drain(int32_t timeout_ms) override;
  void Disconnect() override;
  std::string Describe() const override;
  std::string FailureDetail() const override;
  uint32_t FailureError() const override { return last_error_; }
  // What the last failed call found (kNone after none).
  platform::SerialFailure LastFailure() const;

 private:
  IoResult Failed(IoResult r);

  std::wstring path_;
  platform::LineSettings line_;
  std::unique_ptr<platform::DeviceFile> port_;
  uint32_t last_error_ = 0;
};


// sim:STATE.json: a connection to the embedded printer of that state file
// (sim::EmbeddedPrinter), shared by every port naming the same file. The
// printer takes written bytes at once, so Drain only checks the connection.
class SimTransport : public Transport {
 public:
  explicit SimTransport(std::wstring state_path);
  ~SimTransport() override;
  bool Connect(int32_t timeout_ms) override;
  bool Connected() const override;
  IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) override;
  IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override;
  bool Drain(int32_t timeout_ms) override;
  void Disconnect() override;
  std::string Describe() const override;

  // The printer behind the port once a Connect has found it (else null).
  std::shared_ptr<sim::Printer> printer() const { return printer_; }

 private:
  std::wstring path_;
  std::shared_ptr<sim::Printer> printer_;
  std::unique_ptr<sim::Connection> connection_;
};

}  // namespace kq::host
