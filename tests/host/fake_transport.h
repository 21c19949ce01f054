// A scripted transport on virtual time, for the port object's own rules.
//
// The line is shared between the test and the FakeTransport that the port
// object owns. Incoming bytes are queued with the virtual time at which they
// arrive; a Read waits (advances the manual clock) up to its time-out for the
// next chunk. A responder can answer each Write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/transport.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/manual_clock.h"

namespace kq::host::testing {

using Bytes = std::vector<uint8_t>;

struct FakeLine {
  explicit FakeLine(platform::ManualClock* c) : clock(c) {}

  struct Chunk {
    uint64_t at;  // virtual ms since the line was made
    Bytes bytes;
  };

  platform::ManualClock* clock;
  uint64_t now = 0;  // virtual ms, kept in step with the clock by Wait

  // Connection.
  bool accept_connections = true;
  bool connected = false;
  // The printer has closed the connection but the host has not noticed yet:
  // Connected() still says true, the next read or write finds it closed.
  bool closed_unnoticed = false;
  // The printer closes the connection once every queued byte has been read.
  bool close_when_empty = false;
  int connects = 0;
  int connect_attempts = 0;
  int drains = 0;

  // Incoming bytes, in order of arrival.
  std::deque<Chunk> incoming;
  // Every byte the host wrote, in order.
  Bytes written;
  // Bytes a Write takes at most per call (-1: all); the rest times out.
  int64_t write_room = -1;
  // Answers a write: called with the bytes of that write.
  std::function<void(FakeLine&, const Bytes&)> responder;

  void Wait(uint64_t ms) {
    now += ms;
    clock->Advance(static_cast<uint32_t>(ms));
  }
  // Queues bytes that arrive `after_ms` from now.
  void Arrive(const Bytes& bytes, uint64_t after_ms = 0) {
    incoming.push_back({now + after_ms, bytes});
  }
  // The printer closes the connection (a restart): the host notices at once.
  void Drop() {
    connected = false;
    incoming.clear();
  }
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

  bool Connect(int32_t timeout_ms) override {
    ++line_->connect_attempts;
    line_->connected = false;
    line_->closed_unnoticed = false;
    line_->incoming.clear();
    if (!line_->accept_connections) {
      // A refused connection answers at once; waiting is not needed. It
      // leaves the last error as a socket's refusal does.
      (void)timeout_ms;
      platform::SetLastError(platform::kWsaConnRefused);
      return false;
    }
    ++line_->connects;
    line_->connected = true;
    return true;
  }
  bool Connected() const override { return line_->connected; }

  IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms, size_t* written) override {
    *written = 0;
    if (!line_->connected || line_->closed_unnoticed) {
      line_->connected = false;
      return IoResult::kClosed;
    }
    size_t take = n;
    if (line_->write_room >= 0) {
      take = std::min<size_t>(n, static_cast<size_t>(line_->write_room));
      line_->write_room -= static_cast<int64_t>(take);
    }
    Bytes bytes(data, data + take);
    line_->written.insert(line_->written.end(), bytes.begin(), bytes.end());
    *written = take;
    if (take < n) line_->Wait(static_cast<uint64_t>(timeout_ms));
    if (take > 0 && line_->responder) line_->responder(*line_, bytes);
    if (take == 0) return IoResult::kTimeout;
    return IoResult::kOk;
  }

  IoResult Read(uint8_t* buffer, size_t capacity, int32_t timeout_ms, size_t* received) override {
    *received = 0;
    if (!line_->connected || line_->closed_unnoticed) {
      line_->connected = false;
      return IoResult::kClosed;
    }
    if (line_->incoming.empty() && line_->close_when_empty) {
      line_->connected = false;
      return IoResult::kClosed;
    }
    if (line_->incoming.empty() || line_->incoming.front().at > line_->now + timeout_ms) {
      line_->Wait(static_cast<uint64_t>(timeout_ms));
      return IoResult::kTimeout;
    }
    FakeLine::Chunk& chunk = line_->incoming.front();
    if (chunk.at > line_->now) line_->Wait(chunk.at - line_->now);
    const size_t n = std::min(capacity, chunk.bytes.size());
    std::copy_n(chunk.bytes.begin(), n, buffer);
    chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(n));
    if (chunk.bytes.empty()) line_->incoming.pop_front();
    *received = n;
    return IoResult::kOk;
  }

  bool Drain(int32_t) override {
    ++line_->drains;
    return line_->connected;
  }
  void Disconnect() override { line_->connected = false; }
  std::string Describe() const override { return "fake"; }

 private:
  std::shared_ptr<FakeLine> line_;
};

}  // namespace kq::host::testing
