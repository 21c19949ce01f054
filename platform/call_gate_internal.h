// The calls running on an object whose system handle any thread may close
// (device files, sockets). Not for use outside platform/.
//
// Close marks the gate closed at once: new calls fail, running calls see
// closed() (or are woken by the wake step Close runs) and return. The
// handle is released by whichever ends last, Close or the last running
// call, so no call ever uses a handle that was released under it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace kq::platform::internal {

class CallGate {
 public:
  // `release` releases the handle; it runs once, after Close, when no call
  // runs any more.
  explicit CallGate(std::function<void()> release) : release_(std::move(release)) {}
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Closes the gate: `wake` runs once, with the gate's lock held (so the
  // handle it touches is not released meanwhile), to wake the calls in
  // progress; the handle is released at once when no call runs, else when
  // the last one ends. A second Close does nothing.
  template <typename Wake>
  void Close(Wake wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    closed_flag_.store(true);
    wake();
    if (calls_ == 0) release_();
  }

  // True once Close has begun; safe from any thread without the lock.
  bool closed() const { return closed_flag_.load(); }

  // One call, for the lifetime of the object: ok() is false when the gate
  // was closed before it began (then the call must not touch the handle).
  class Call {
   public:
    explicit Call(CallGate& gate) : gate_(gate), ok_(gate.Begin()) {}
    ~Call() {
      if (ok_) gate_.End();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool ok() const { return ok_; }

   private:
    CallGate& gate_;
    bool ok_;
  };

  // Starts a call: false once closed (then the call must not touch the
  // handle). Each true is matched by one End.
  bool Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++calls_;
    return true;
  }

  // Ends a call; the last one to end after a Close releases the handle.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--calls_ == 0 && closed_) release_();
  }

 private:

  std::mutex mutex_;
  int calls_ = 0;
  bool closed_ = false;
  std::atomic<bool> closed_flag_{false};
  const std::function<void()> release_;
};

}  // namespace kq::platform::internal
