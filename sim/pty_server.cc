// The pseudo-terminal server of a simulated printer.
//
// Two threads: the line thread reads what the program wrote, paces it,
// hands it to the printer's current connection (making one when there is
// none, dropping it while the printer restarts); the reply thread reads the
// connection's replies and writes them to the line, paced. A connection that
// the printer ended (a restart) is replaced at the next bytes after the
// restart time.
#include "sim/pty_server.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

namespace kq::sim {
namespace {

// How often the threads look for Stop and for the printer's replies.
constexpr int32_t kPollMs = 20;
// How long a reply may wait for room on the line.
constexpr int32_t kSendTimeoutMs = 5000;
// How long the line waits for the printer's connection slot.
constexpr int32_t kConnectWaitMs = 500;
constexpr size_t kChunk = 4096;
// A paced write goes out in slices of about this many milliseconds.
constexpr uint64_t kSliceUs = 2000;

// A byte as a receiver at another speed sees it: framing errors and bits
// out of place; never 00, so no reply ever seems to end.
uint8_t Garble(uint8_t b) { return static_cast<uint8_t>(0xF0 | (b & 0x0F)); }

}  // namespace

struct PtyServer::Impl {
  Impl(std::shared_ptr<Printer> p, PtyServerOptions o) : printer(std::move(p)), options(o) {}

  const std::shared_ptr<Printer> printer;
  const PtyServerOptions options;

  mutable std::mutex mutex;
  std::unique_ptr<platform::PseudoTerminal> pty;
  std::shared_ptr<Connection> connection;  // the printer's end, while one is open
  bool started = false;

  std::atomic<bool> stopping{false};
  platform::Event stop_event{true};
  std::unique_ptr<platform::Thread> line_thread;
  std::unique_ptr<platform::Thread> reply_thread;
  std::atomic<uint64_t> bytes_in{0};
  std::atomic<uint64_t> bytes_out{0};

  // The line's pace: microseconds since `base_tick` at which each direction
  // is free again.
  uint32_t base_tick = 0;
  uint64_t rx_free_us = 0;  // the line thread's
  uint64_t tx_free_us = 0;  // the reply thread's

  uint64_t NowUs() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(platform::SystemClock().TickCount() -
                                                       base_tick)) *
           1000;
  }

  // Waits until `until_us`; false when Stop came first.
  bool WaitUntil(uint64_t until_us) {
    for (;;) {
      if (stopping) return false;
      const uint64_t now = NowUs();
      if (now >= until_us) return true;
      const uint64_t left_ms = (until_us - now + 999) / 1000;
      stop_event.Wait(static_cast<int32_t>(std::min<uint64_t>(left_ms, 1000)));
    }
  }

  // The terminal's framing and whether the program set the speed checked.
  void LineState(uint32_t* bits_per_byte, bool* garbled) const {
    platform::TerminalMode mode;
    const bool known = pty->ReadMode(&mode);
    *bits_per_byte = known ? platform::BitsPerByte(mode.line) : 10;
    *garbled = options.check_baud != 0 && (!known || mode.line.baud != options.check_baud);
  }

  uint64_t LineUs(size_t n, uint32_t bits_per_byte) const {
    return static_cast<uint64_t>(n) * bits_per_byte * 1000000 / options.pace_bps;
  }

  std::shared_ptr<Connection> Current() {
    std::lock_guard<std::mutex> lock(mutex);
    return connection;
  }

  void Drop(const std::shared_ptr<Connection>& which) {
    std::shared_ptr<Connection> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (connection != which) return;
      dropped = std::move(connection);
    }
    if (dropped != nullptr) dropped->Close();
  }

  uint32_t RunLine() {
    uint8_t buffer[kChunk];
    while (!stopping) {
      size_t got = 0;
      const platform::IoResult r = pty->Line().Read(buffer, sizeof buffer, kPollMs, &got);
      if (r == platform::IoResult::kTimeout) continue;
      if (r != platform::IoResult::kOk) break;  // the line was closed
      bytes_in += got;
      uint32_t bits = 10;
      bool garbled = false;
      LineState(&bits, &garbled);
      if (options.pace_bps != 0) {
        // The last of these bytes arrives once the line has carried them all.
        rx_free_us = std::max(rx_free_us, NowUs()) + LineUs(got, bits);
        if (!WaitUntil(rx_free_us)) break;
      }
      if (garbled) std::transform(buffer, buffer + got, buffer, Garble);

      std::shared_ptr<Connection> c = Current();
      if (printer->Restarting()) {
        // Booting: what arrives is lost.
        if (c != nullptr) Drop(c);
        continue;
      }
      if (c == nullptr || !c->IsOpen()) {
        if (c != nullptr) Drop(c);
        c = std::shared_ptr<Connection>(printer->Connect(kConnectWaitMs));
        if (c == nullptr) continue;  // refused: nothing takes the bytes
        std::lock_guard<std::mutex> lock(mutex);
        connection = c;
      }
      c->Write(buffer, got);
    }
    return 0;
  }

  uint32_t RunReplies() {
    uint8_t buffer[kChunk];
    while (!stopping) {
      std::shared_ptr<Connection> c = Current();
      if (c == nullptr) {
        stop_event.Wait(kPollMs);
        continue;
      }
      const int n = c->Read(buffer, sizeof buffer, kPollMs);
      if (n < 0) {
        Drop(c);  // the printer ended it (a restart) and every reply went out
        continue;
      }
      if (n == 0) continue;
      uint32_t bits = 10;
      bool garbled = false;
      LineState(&bits, &garbled);
      if (garbled) std::transform(buffer, buffer + n, buffer, Garble);
      if (!Send(buffer, static_cast<size_t>(n), bits)) break;
    }
    return 0;
  }

  // Writes to the line, in slices at the line's pace when paced. False when
  // Stop came or the line is closed.
  bool Send(const uint8_t* data, size_t n, uint32_t bits) {
    size_t slice = n;
    if (options.pace_bps != 0) {
      const uint64_t bytes_per_slice = kSliceUs * options.pace_bps / (1000000ull * bits);
      slice = static_cast<size_t>(std::max<uint64_t>(1, bytes_per_slice));
    }
    // The bytes go out back to back from when the line is free: each part
    // leaves once the line has carried it and those before it, so a late
    // wake-up delays one part, not every part after it.
    const uint64_t start_us = std::max(tx_free_us, NowUs());
    for (size_t done = 0; done < n;) {
      const size_t part = std::min(slice, n - done);
      if (options.pace_bps != 0) {
        tx_free_us = start_us + LineUs(done + part, bits);
        if (!WaitUntil(tx_free_us)) return false;
      }
      size_t written = 0;
      const platform::IoResult r =
          pty->Line().Write(data + done, part, kSendTimeoutMs, &written);
      bytes_out += written;
      if (r == platform::IoResult::kClosed) return false;
      if (r != platform::IoResult::kOk) return true;  // nobody reads: the reply is lost
      done += part;
    }
    return true;
  }
};

PtyServer::PtyServer(std::shared_ptr<Printer> printer, PtyServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(printer), options)) {}

PtyServer::~PtyServer() { Stop(); }

bool PtyServer::Start(std::string* error) {
  auto fail = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (impl.started) return fail("the server is already started");
  impl.pty = platform::OpenPseudoTerminal();
  if (impl.pty == nullptr) {
    return fail("cannot make a pseudo-terminal pair (error " +
                std::to_string(platform::GetLastError()) + ")");
  }
  impl.base_tick = platform::SystemClock().TickCount();
  impl.line_thread = platform::Thread::Create([&impl]() { return impl.RunLine(); });
  impl.reply_thread = platform::Thread::Create([&impl]() { return impl.RunReplies(); });
  if (impl.line_thread == nullptr || impl.reply_thread == nullptr) {
    impl.line_thread.reset();
    impl.reply_thread.reset();
    impl.pty.reset();
    return fail("cannot start the server threads");
  }
  impl.started = true;
  impl.line_thread->Resume();
  impl.reply_thread->Resume();
  return true;
}

void PtyServer::Stop() {
  Impl& impl = *impl_;
  impl.stopping = true;
  impl.stop_event.Set();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.pty != nullptr) impl.pty->Line().Close();
  }
  for (std::unique_ptr<platform::Thread>* t : {&impl.line_thread, &impl.reply_thread}) {
    if (*t != nullptr) {
      (*t)->Wait(platform::kWaitForever);
      t->reset();
    }
  }
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    c = std::move(impl.connection);
  }
  if (c != nullptr) c->Close();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.pty.reset();
}

std::wstring PtyServer::Path() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pty != nullptr ? impl_->pty->Path() : std::wstring();
}

bool PtyServer::ReadTerminalMode(platform::TerminalMode* mode) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pty != nullptr && impl_->pty->ReadMode(mode);
}

uint64_t PtyServer::BytesIn() const { return impl_->bytes_in.load(); }

uint64_t PtyServer::BytesOut() const { return impl_->bytes_out.load(); }

}  // namespace kq::sim
