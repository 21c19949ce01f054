// The stand-in image-engine library "IMGENGINE.dll" (libIMGENGINE.so here).
// The module needs a handle and a session from it and nothing else:
//   ordinal_2(port)     a new handle for a non-null printer port object, else
//                       null;
//   ordinal_3(&handle)  releases the handle, clears it; 0, or -1 for a null
//                       address (a null handle is left alone);
//   Initialize(port)    a new session for a non-null port object, else null;
//   Finalize(&session)  ends the session, clears it; 0, or -1 as ordinal_3;
//   GetUsedKeyCodes(codes, capacity)
//                       the key codes of graphics the engine keeps: none
//                       here, so 0 (the module never calls it).
// Handles and sessions are small heap objects that remember the port.
//
// For tests the library also tells how many handles and sessions are open
// (KqImageEngineOpenCount), and builds in two variants: without
// "GetUsedKeyCodes" (KQ_IMGENGINE_WITHOUT_KEY_CODES) and with an ordinal_2
// that gives no handle (KQ_IMGENGINE_WITHOUT_HANDLE).
#pragma once

#include <cstdint>

#include "hostapi/host_record.h"

namespace kq::imgengine {

// What KqImageEngineOpenCount counts.
inline constexpr int32_t kCountHandles = 0;
inline constexpr int32_t kCountSessions = 1;

using OpenCountFn = int32_t(int32_t what);

}  // namespace kq::imgengine

#if defined(_WIN32)
#define KQ_IMGENGINE_EXPORT __declspec(dllexport)
#else
#define KQ_IMGENGINE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
KQ_IMGENGINE_EXPORT void* ordinal_2(kq::hostapi::PrinterPort* port);
KQ_IMGENGINE_EXPORT int32_t ordinal_3(void** handle);
KQ_IMGENGINE_EXPORT void* Initialize(kq::hostapi::PrinterPort* port);
KQ_IMGENGINE_EXPORT int32_t Finalize(void** session);
#if !defined(KQ_IMGENGINE_WITHOUT_KEY_CODES)
KQ_IMGENGINE_EXPORT int32_t GetUsedKeyCodes(uint8_t* codes, int32_t capacity);
#endif
// The number of open handles (kCountHandles) or sessions (kCountSessions).
KQ_IMGENGINE_EXPORT int32_t KqImageEngineOpenCount(int32_t what);
}
