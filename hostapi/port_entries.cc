#include "hostapi/port_entries.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace kq::hostapi {

int32_t PortEntries::SelectPort(PortRecord*) { return -1; }
int32_t PortEntries::CheckPort(PortRecord*) { return -1; }
int32_t PortEntries::CheckStatus() { return -1; }
void PortEntries::PrepareRestore() {}
int32_t PortEntries::ProbePort(PortRecord*) { return -1; }
int32_t PortEntries::UpdateFirmware(const char16_t*, ProgressFn, void*) { return -1; }
int32_t PortEntries::DescribeFirmwareFile(const char16_t*, char16_t*, int32_t, int32_t*) {
  return -1;
}
int32_t PortEntries::ReadModelName(char16_t*) { return -1; }
int32_t PortEntries::FinishSettings() { return -1; }
int32_t PortEntries::QueryFunctionSupport(int32_t, uint8_t, uint8_t, int32_t*) { return -1; }

namespace {

constexpr size_t kSlots = PortEntryBinding::kSlots;

// The object each slot leads to; null while the slot is free.
std::array<std::atomic<PortEntries*>, kSlots> g_targets{};
std::mutex g_claim;
size_t g_in_use = 0;

// The slot's object, or null for a slot that is no longer bound (a call
// that raced with the end of its binding: the entry then answers -1). What
// the object throws goes on to the caller unchanged, as from any other
// function of the caller's own program: an implementation that may be
// called across a module boundary catches for itself (the reference host's
// port object does).
PortEntries* Target(size_t slot) { return g_targets[slot].load(std::memory_order_acquire); }

// One out-of-line forwarder per entry, shared by all slots, so that each
// slot's entry function is a call with its slot number and nothing more.
__attribute__((noinline)) int32_t DoSelectPort(size_t slot, PortRecord* r) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->SelectPort(r) : -1;
}
__attribute__((noinline)) int32_t DoCheckPort(size_t slot, PortRecord* r) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->CheckPort(r) : -1;
}
__attribute__((noinline)) int32_t DoCheckStatus(size_t slot) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->CheckStatus() : -1;
}
__attribute__((noinline)) void DoPrepareRestore(size_t slot) {
  if (PortEntries* t = Target(slot); t != nullptr) t->PrepareRestore();
}
__attribute__((noinline)) int32_t DoProbePort(size_t slot, PortRecord* r) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->ProbePort(r) : -1;
}
__attribute__((noinline)) int32_t DoUpdateFirmware(size_t slot, const char16_t* path,
                                                   ProgressFn progress, void* context) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->UpdateFirmware(path, progress, context) : -1;
}
__attribute__((noinline)) int32_t DoDescribeFirmwareFile(size_t slot, const char16_t* path,
                                                         char16_t* text, int32_t capacity,
                                                         int32_t* info) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->DescribeFirmwareFile(path, text, capacity, info) : -1;
}
__attribute__((noinline)) int32_t DoReadModelName(size_t slot, char16_t* name) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->ReadModelName(name) : -1;
}
__attribute__((noinline)) int32_t DoFinishSettings(size_t slot) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->FinishSettings() : -1;
}
__attribute__((noinline)) int32_t DoQueryFunctionSupport(size_t slot, int32_t kind, uint8_t code1,
                                                         uint8_t code2, int32_t* supported) {
  PortEntries* t = Target(slot);
  return t != nullptr ? t->QueryFunctionSupport(kind, code1, code2, supported) : -1;
}

// The entry functions of slot I: exactly the host interface's arguments, in
// the port library's calling convention.
template <size_t I>
struct SlotEntries {
  static int32_t KQ_HOST_API SelectPort(PortRecord* r) { return DoSelectPort(I, r); }
  static int32_t KQ_HOST_API CheckPort(PortRecord* r) { return DoCheckPort(I, r); }
  static int32_t KQ_HOST_API CheckStatus() { return DoCheckStatus(I); }
  static void KQ_HOST_API PrepareRestore() { DoPrepareRestore(I); }
  static int32_t KQ_HOST_API ProbePort(PortRecord* r) { return DoProbePort(I, r); }
  static int32_t KQ_HOST_API UpdateFirmware(const char16_t* path, ProgressFn progress,
                                            void* context) {
    return DoUpdateFirmware(I, path, progress, context);
  }
  static int32_t KQ_HOST_API DescribeFirmwareFile(const char16_t* path, char16_t* text,
                                                  int32_t capacity, int32_t* info) {
    return DoDescribeFirmwareFile(I, path, text, capacity, info);
  }
  static int32_t KQ_HOST_API ReadModelName(char16_t* name) { return DoReadModelName(I, name); }
  static int32_t KQ_HOST_API FinishSettings() { return DoFinishSettings(I); }
  static int32_t KQ_HOST_API QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                                                  int32_t* supported) {
    return DoQueryFunctionSupport(I, kind, code1, code2, supported);
  }

  static void Fill(PrinterPort* p) {
    p->SelectPort = &SelectPort;
    p->CheckPort = &CheckPort;
    p->CheckStatus = &CheckStatus;
    p->PrepareRestore = &PrepareRestore;
    p->ProbePort = &ProbePort;
    p->UpdateFirmware = &UpdateFirmware;
    p->DescribeFirmwareFile = &DescribeFirmwareFile;
    p->ReadModelName = &ReadModelName;
    p->FinishSettings = &FinishSettings;
    p->QueryFunctionSupport = &QueryFunctionSupport;
  }
};

using FillFn = void (*)(PrinterPort*);

template <size_t... I>
constexpr std::array<FillFn, sizeof...(I)> MakeFillers(std::index_sequence<I...>) {
  return {&SlotEntries<I>::Fill...};
}
constexpr std::array<FillFn, kSlots> kFillers = MakeFillers(std::make_index_sequence<kSlots>{});

void ClearEntries(PrinterPort* p) {
  p->SelectPort = nullptr;
  p->CheckPort = nullptr;
  p->CheckStatus = nullptr;
  p->PrepareRestore = nullptr;
  p->ProbePort = nullptr;
  p->UpdateFirmware = nullptr;
  p->DescribeFirmwareFile = nullptr;
  p->ReadModelName = nullptr;
  p->FinishSettings = nullptr;
  p->QueryFunctionSupport = nullptr;
}

}  // namespace

PortEntryBinding::PortEntryBinding(PrinterPort* port, PortEntries* target) : port_(port) {
  ClearEntries(port_);
  std::lock_guard<std::mutex> lock(g_claim);
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_targets[i].load(std::memory_order_relaxed) != nullptr) continue;
    g_targets[i].store(target, std::memory_order_release);
    ++g_in_use;
    slot_ = i;
    kFillers[i](port_);
    return;
  }
}

PortEntryBinding::~PortEntryBinding() {
  if (slot_ == kNoSlot) return;
  ClearEntries(port_);
  std::lock_guard<std::mutex> lock(g_claim);
  g_targets[slot_].store(nullptr, std::memory_order_release);
  --g_in_use;
}

size_t PortEntryBinding::SlotsInUse() {
  std::lock_guard<std::mutex> lock(g_claim);
  return g_in_use;
}

}  // namespace kq::hostapi
