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

// Calls `f` on the slot's object; -1 for a slot that is no longer bound (a
// call that raced with the end of its binding). What `f` throws goes on to
// the caller unchanged, as from any other function of the caller's own
// program: an implementation that may be called across a module boundary
// catches for itself (the reference host's port object does).
template <typename F>
int32_t Forward(size_t slot, F f) {
  PortEntries* target = g_targets[slot].load(std::memory_order_acquire);
  return target != nullptr ? f(*target) : -1;
}
template <typename F>
void ForwardVoid(size_t slot, F f) {
  PortEntries* target = g_targets[slot].load(std::memory_order_acquire);
  if (target != nullptr) f(*target);
}

// The entry functions of slot I: exactly the host interface's arguments, in
// the port library's calling convention.
template <size_t I>
struct SlotEntries {
  static int32_t KQ_HOST_API SelectPort(PortRecord* r) {
    return Forward(I, [&](PortEntries& t) { return t.SelectPort(r); });
  }
  static int32_t KQ_HOST_API CheckPort(PortRecord* r) {
    return Forward(I, [&](PortEntries& t) { return t.CheckPort(r); });
  }
  static int32_t KQ_HOST_API CheckStatus() {
    return Forward(I, [&](PortEntries& t) { return t.CheckStatus(); });
  }
  static void KQ_HOST_API PrepareRestore() {
    ForwardVoid(I, [&](PortEntries& t) { t.PrepareRestore(); });
  }
  static int32_t KQ_HOST_API ProbePort(PortRecord* r) {
    return Forward(I, [&](PortEntries& t) { return t.ProbePort(r); });
  }
  static int32_t KQ_HOST_API UpdateFirmware(const char16_t* path, ProgressFn progress,
                                            void* context) {
    return Forward(I, [&](PortEntries& t) { return t.UpdateFirmware(path, progress, context); });
  }
  static int32_t KQ_HOST_API DescribeFirmwareFile(const char16_t* path, char16_t* text,
                                                  int32_t capacity, int32_t* info) {
    return Forward(
        I, [&](PortEntries& t) { return t.DescribeFirmwareFile(path, text, capacity, info); });
  }
  static int32_t KQ_HOST_API ReadModelName(char16_t* name) {
    return Forward(I, [&](PortEntries& t) { return t.ReadModelName(name); });
  }
  static int32_t KQ_HOST_API FinishSettings() {
    return Forward(I, [&](PortEntries& t) { return t.FinishSettings(); });
  }
  static int32_t KQ_HOST_API QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                                                  int32_t* supported) {
    return Forward(
        I, [&](PortEntries& t) { return t.QueryFunctionSupport(kind, code1, code2, supported); });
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
