// The image-engine library "IMGENGINE.dll" as the module uses it: two entries
// by ordinal, bound when the module first needs them and kept for the life of
// the module (as the system loader binds a library's imports), and three
// entries by name that the controller looks up itself (LoadEngine).
#pragma once

#include <cstdint>

#include "hostapi/host_record.h"

namespace kq::frame {

// The library's name, looked up the way platform/library.h describes.
inline constexpr wchar_t kImageEngineLibrary[] = L"IMGENGINE.dll";

// Entry 2: opens a handle on the printer port object; null = failure.
using ImageEngineOpenFn = void*(hostapi::PrinterPort* port);
inline constexpr uint32_t kImageEngineOpenOrdinal = 2;
// Entry 3: releases the handle at `handle` and clears it; result not used.
using ImageEngineCloseFn = int32_t(void** handle);
inline constexpr uint32_t kImageEngineCloseOrdinal = 3;

// "Initialize": opens a session on the printer port object; null = failure.
using ImageEngineInitializeFn = void*(hostapi::PrinterPort* port);
// "Finalize": ends the session at `session` and clears it.
using ImageEngineFinalizeFn = int32_t(void** session);
// "GetUsedKeyCodes": must be present; the module never calls it.
using ImageEngineGetUsedKeyCodesFn = int32_t(uint8_t* codes, int32_t capacity);

inline constexpr char kImageEngineInitialize[] = "Initialize";
inline constexpr char kImageEngineFinalize[] = "Finalize";
inline constexpr char kImageEngineGetUsedKeyCodes[] = "GetUsedKeyCodes";

// Makes the record of the bound entries. It lives until static objects are
// destroyed, and is destroyed after every static object whose constructor
// called this function (the application object), which may still release a
// handle on its way out.
void KeepImageEngineImports();

// Entry 2 on `port`: the handle, or null when the entry gave none or the
// library (or its entry 2) cannot be found. The library is bound on the
// first call that finds it and stays loaded until the module is unloaded; a
// call that finds nothing is tried again by the next one.
void* OpenImageEngine(hostapi::PrinterPort* port);
// Entry 3 on `*handle` when the handle is set and the entry can be found;
// clears `*handle` in every case, so a handle is never released twice.
void CloseImageEngine(void** handle);

}  // namespace kq::frame
