// Library entries of a printer port object that lead to a C++ object.
//
// The host's library entries (SelectPort ... QueryFunctionSupport) are plain
// functions of the port library: they receive exactly the arguments of the
// host interface and nothing that names the object they belong to. A port
// object made here therefore gets entry functions of its own: the binder
// keeps a fixed pool of slots, each with its own set of entry functions, and
// binds one free slot to one live object, so that slot's functions forward
// to that object. Any number of port objects up to the pool's size live side
// by side in one process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/host_record.h"

namespace kq::hostapi {

// What the library entries of one port object do. Each default answers as a
// port library without that entry would be taken to: -1 (failure), or
// nothing for the entries without a result. The binder catches nothing: an
// implementation whose callers are in another module catches for itself.
class PortEntries {
 public:
  virtual ~PortEntries() = default;
  virtual int32_t SelectPort(PortRecord* record);
  virtual int32_t CheckPort(PortRecord* record);
  virtual int32_t CheckStatus();
  virtual void PrepareRestore();
  virtual int32_t ProbePort(PortRecord* record);
  virtual int32_t UpdateFirmware(const char16_t* path, ProgressFn progress, void* context);
  virtual int32_t DescribeFirmwareFile(const char16_t* path, char16_t* text, int32_t capacity,
                                       int32_t* info);
  virtual int32_t ReadModelName(char16_t* name /*[260]*/);
  virtual int32_t FinishSettings();
  virtual int32_t QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                                       int32_t* supported);
};

// Binds one slot of the pool to `target` and stores that slot's entry
// functions in the ten entry fields of `port`; the slot is free again when
// the binding ends, and the entry fields are then cleared. When every slot
// is taken the entry fields are left null and bound() is false: the caller
// decides how that shows (the reference host's port object clears its
// ready flag, so that the module counts every entry as failed).
// `port` and `target` must outlive the binding. Thread-safe.
class PortEntryBinding {
 public:
  static constexpr size_t kSlots = 256;

  PortEntryBinding(PrinterPort* port, PortEntries* target);
  ~PortEntryBinding();
  PortEntryBinding(const PortEntryBinding&) = delete;
  PortEntryBinding& operator=(const PortEntryBinding&) = delete;

  bool bound() const { return slot_ != kNoSlot; }
  // Slots bound at the moment, over all bindings of the process.
  static size_t SlotsInUse();

 private:
  static constexpr size_t kNoSlot = ~size_t{0};
  PrinterPort* port_;
  size_t slot_ = kNoSlot;
};

}  // namespace kq::hostapi
