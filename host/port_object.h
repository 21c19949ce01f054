// The reference host's printer port object: a hostapi::PrinterPort whose
// table slots and library entries all lead to one PortObject, which talks to
// the printer through the transport that the selected port name picks
// (host/transports.h).
//
// Ending a read. The module often receives with no time-out (-1) and a large
// capacity, so a Receive ends by itself:
//   - when the capacity is reached;
//   - when the last byte that arrived is the 00 that ends every reply and the
//     line then stays quiet for the grace time (2 ms by default);
//   - once bytes have arrived, when the line stays quiet for the idle gap
//     (100 ms by default);
//   - with nothing received, when the first-byte limit passes (5000 ms by
//     default, or the time-out given, e.g. 3000 or 30000): a failure;
//   - in any case once the call limit passes (60000 ms by default).
// Send is bounded the same way: it fails when no byte leaves within the
// first-byte limit (or the time-out given), and after some bytes left it ends
// with a short count when no further byte leaves for the idle gap.
//
// Lost connections. An open port whose connection the printer closed (it
// restarts after leaving setting mode, storing bit images or taking new
// firmware) connects again by itself at the start of its next query
// (ReadModelName, GetStatus, CheckStatus, QueryFunctionSupport), or when such
// a query finds the connection gone: one connection attempt per call, bounded
// by the connect time-out. Send and Receive never connect again: on a lost
// connection they fail, so a block is never continued from its middle on a
// new connection. A serial line has no connection that the printer could
// close: a restart shows as queries that time out on a port that stays
// open, until the printer answers again.
//
// Waits are measured with the installed clock (platform/clock.h) and, where
// the transport timed out, with the time-outs that passed, so a call ends
// after a bounded number of reads even under a stopped test clock.
//
// All entries lock the object: calls from the interface thread and a worker
// run one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/port_failure.h"
#include "host/port_name.h"
#include "host/transport.h"
#include "hostapi/host_record.h"
#include "hostapi/port_entries.h"

namespace kq::host {

using TransportFactory = std::function<std::unique_ptr<Transport>(const PortName&)>;

struct PortOptions {
  int32_t grace_ms = 2;          // quiet time after a reply's final 00
  int32_t idle_gap_ms = 100;     // quiet time that ends a read (or write) once bytes moved
  int32_t first_byte_ms = 5000;  // wait for the first byte when no time-out is given
  int32_t call_limit_ms = 60000; // longest Receive or Send call
  int32_t connect_ms = 3000;     // one connection attempt (Open, reconnects, probes)
  int32_t drain_ms = 5000;       // FinishSettings' wait for written bytes to leave
  TransportFactory make_transport;  // empty: MakeTransport (host/transports.h)
};

// Result codes of the port object's operations (0 = ok).
enum PortResult : int32_t {
  kPortOk = 0,
  kPortNotOpen = -1,        // no port selected or no connection
  kPortTimeout = -2,        // nothing arrived or left within the limit
  kPortLost = -3,           // the connection was closed or failed
  kPortBadArgument = -4,    // null pointer, negative length, unknown query kind
  kPortBadReply = -5,       // the printer's reply is not what the query expects
  kPortBadName = -6,        // the port name cannot be parsed
  kPortConnectFailed = -7,  // the printer cannot be reached
  kPortNotReady = -8,       // the status byte is not 12 (ready)
  kPortFileUnreadable = -9, // the firmware file cannot be read
  kPortFileInvalid = -10,   // the file is not a valid firmware file
  kPortWrongModel = -11,    // the firmware is for another model than the printer's
  kPortInternal = -12,      // an unexpected failure inside the port object (out of memory)
};

inline constexpr uint8_t kStatusReady = 0x12;
inline constexpr uint8_t kStatusOffline = 0x1A;

class PortObject {
 public:
  explicit PortObject(PortOptions options = {});
  ~PortObject();
  PortObject(const PortObject&) = delete;
  PortObject& operator=(const PortObject&) = delete;

  // The object the module sees; its ready flag is set (clear only when the
  // process holds too many port objects at once, see LastErrorText).
  hostapi::PrinterPort* port() { return &object_.port; }
  // The PortObject behind a PrinterPort made by this class.
  static PortObject* From(hostapi::PrinterPort* port);

  // Table slots.
  int32_t Receive(uint8_t* buffer, int32_t capacity, int32_t* received, int32_t timeout_ms);
  int32_t Send(const uint8_t* buffer, int32_t length, int32_t* sent, int32_t timeout_ms);
  void PrepareExchange();  // drops pending input
  void PrepareSend();      // drops pending input
  int32_t Open(int32_t mode);
  int32_t Close();
  int32_t GetStatus(int32_t* status);  // 10 04 01; `*status` gets the status byte

  // Library entries.
  int32_t SelectPort(const hostapi::PortRecord* record);
  int32_t CheckPort(const hostapi::PortRecord* record);  // a connection can be made
  int32_t CheckStatus();                                 // 0 only when the printer is ready
  void PrepareRestore();                                 // drops pending input
  // A fresh connection to the port of `record` answers its status. A
  // connection of this object to the same port is dropped first (a printer
  // takes one client at a time); an open port connects again in its next query.
  int32_t ProbePort(const hostapi::PortRecord* record);
  // Sends the firmware file as the command 1D 28 46, its 4-byte length and the
  // file (sim/firmware.h), after checking that the printer's model name is the
  // file's. Reports 0..1000. Connects when there is no connection; the printer
  // restarts after taking the file, so the connection is dropped at the end.
  int32_t UpdateFirmware(const char16_t* path, hostapi::ProgressFn progress, void* context);
  // 0 with "KQ-v42 firmware version 2.10" in `text` and the file's size in
  // `*info` for a valid firmware file; non-zero otherwise.
  int32_t DescribeFirmwareFile(const char16_t* path, char16_t* text, int32_t capacity,
                               int32_t* info);
  // 1D 49 43: the reply's text without its leading 5F and final 00.
  int32_t ReadModelName(char16_t* name /*[260]*/);
  // Waits until everything written has left; 0 also when there is no
  // connection any more (nothing of ours is waiting).
  int32_t FinishSettings();
  // Kind 1: sends 1D 28 45 02 00 c1 c2; supported when the reply carries data
  // after its header (37 4A nn, 37 7A 40 41, 37 52 nn, or 37 xx for others).
  int32_t QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2, int32_t* supported);

  // For programs and tests.
  int32_t SelectPortName(std::wstring_view name);
  bool IsOpen() const;
  // A one-line reason for the last failed operation (empty after success).
  std::string LastErrorText() const;
  // The cause of the last failure. Closing the port keeps it, so that a
  // program reads it after the engine has closed the port on its way out;
  // any other operation that succeeds clears it.
  PortFailure LastFailure() const;
  // The first bytes (at most kRequestBytesKept) of the last request sent,
  // kept across failures: what a reply that was not understood answered.
  std::vector<uint8_t> LastRequest() const;
  static constexpr size_t kRequestBytesKept = 16;
  const PortOptions& options() const { return options_; }

 private:
  struct Object {
    hostapi::PrinterPort port;
    PortObject* owner;
  };

  class Budget;
  class Entries;
  using Lock = std::unique_lock<std::mutex>;

  int32_t Fail(int32_t code, std::string reason, PortFailure failure = {});
  // A failed connection attempt of `t`: its cause from the last error.
  int32_t FailConnect(const Transport& t);
  // kPortLost, for a connection found gone (cause kLost, or kVanished for a
  // serial device that went away).
  int32_t FailLost(const Transport& t);
  int32_t Succeed();
  std::unique_ptr<Transport> NewTransport(const PortName& name) const;
  std::optional<PortName> NameOf(const hostapi::PortRecord* record);

  int32_t ReceiveLocked(uint8_t* buffer, size_t capacity, size_t* received, int32_t timeout_ms);
  int32_t SendLocked(Transport& t, const uint8_t* data, size_t n, size_t* sent,
                     int32_t timeout_ms);
  void DropInputLocked(Transport& t);
  // Sends `request` and reads its reply: one byte, or up to and including the
  // first 00 (at most `capacity` bytes).
  int32_t ExchangeLocked(Transport& t, const std::vector<uint8_t>& request, bool one_byte,
                         size_t capacity, std::vector<uint8_t>* reply);
  // Runs `exchange` on the open port's connection, connecting again first when
  // it is gone, or once more when the exchange finds it gone.
  int32_t QueryLocked(const std::function<int32_t(Transport&)>& exchange);
  int32_t StatusLocked(Transport& t, uint8_t* status);
  int32_t ModelNameLocked(Transport& t, std::string* name);

  PortOptions options_;
  Object object_;
  std::unique_ptr<Entries> entries_;
  std::unique_ptr<hostapi::PortEntryBinding> binding_;
  mutable std::mutex mu_;
  std::optional<PortName> selected_;
  std::unique_ptr<Transport> transport_;
  bool open_ = false;
  std::string last_error_;
  PortFailure failure_;
  std::vector<uint8_t> last_request_;
};

}  // namespace kq::host
