/*
 * Creates and destroys small heap objects that stand for handles and sessions, with one atomic
 * count of live objects per kind. The exported functions only choose the type and the counter for
 * the shared Open and Close templates. A pointer must therefore go back to the closing function
 * that pairs with the one that made it.
 */
#include "host/imgengine/imgengine.h"

#include <atomic>
#include <new>

namespace kq::imgengine {
namespace {

struct Handle {
  hostapi::PrinterPort* port;
};
struct Session {
  hostapi::PrinterPort* port;
};

std::atomic<int32_t> g_open_handles{0};
std::atomic<int32_t> g_open_sessions{0};

template <typename T>
void* Open(hostapi::PrinterPort* port, std::atomic<int32_t>& count) {
  if (port == nullptr) return nullptr;
  T* object = new (std::nothrow) T{port};
  // Counted only once the allocation has worked; a failed one gives null and leaves the count
  // alone.
  if (object != nullptr) ++count;
  return object;
}

template <typename T>
int32_t Close(void** address, std::atomic<int32_t>& count) {
  if (address == nullptr) return -1;
  // Closing the same variable twice is harmless: the first call clears it, so the second skips the
  // delete and the decrement and still returns 0.
  if (*address != nullptr) {
    delete static_cast<T*>(*address);
    *address = nullptr;
    --count;
  }
  return 0;
}

}  // namespace
}  // namespace kq::imgengine

using kq::imgengine::g_open_handles;
using kq::imgengine::g_open_sessions;

extern "C" {

void* ordinal_2(kq::hostapi::PrinterPort* port) {
#if defined(KQ_IMGENGINE_WITHOUT_HANDLE)
  (void)port;
  return nullptr;
#else
  return kq::imgengine::Open<kq::imgengine::Handle>(port, g_open_handles);
#endif
}

int32_t ordinal_3(void** handle) {
  return kq::imgengine::Close<kq::imgengine::Handle>(handle, g_open_handles);
}

void* Initialize(kq::hostapi::PrinterPort* port) {
  return kq::imgengine::Open<kq::imgengine::Session>(port, g_open_sessions);
}

int32_t Finalize(void** session) {
  return kq::imgengine::Close<kq::imgengine::Session>(session, g_open_sessions);
}

#if !defined(KQ_IMGENGINE_WITHOUT_KEY_CODES)
int32_t GetUsedKeyCodes(uint8_t* /*codes*/, int32_t /*capacity*/) { return 0; }
#endif

int32_t KqImageEngineOpenCount(int32_t what) {
  if (what == kq::imgengine::kCountHandles) return g_open_handles.load();
  if (what == kq::imgengine::kCountSessions) return g_open_sessions.load();
  return -1;
}

}  // extern "C"
