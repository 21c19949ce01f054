/*
 * Serves keyed byte buffers to the module through a table of seek, read and write functions. Put
 * fills an item and publishes it in the pointer array that store_ exposes; the module then works
 * on the item's stream through its operations, and Get copies the result out. The size in nSize is
 * kept apart from the bytes, and Write does not update it.
 */
#include "host/data_store.h"

#include <algorithm>
#include <cstring>

namespace kq::host {

// A growable byte stream behind the data stream's table of operations. The
// table pointer is the first member, so the module's DataStream* is ours.
struct MemoryDataStore::Stream {
  hostapi::DataStream base;
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;

  static Stream& Self(hostapi::DataStream* s) { return *reinterpret_cast<Stream*>(s); }

  static uint64_t KQ_HOST_METHOD Seek(hostapi::DataStream* s, int64_t offset, int32_t origin) {
    Stream& m = Self(s);
    int64_t base = 0;
    if (origin == 1) base = static_cast<int64_t>(m.pos);
    if (origin == 2) base = static_cast<int64_t>(m.bytes.size());
    // Origins other than 1 and 2 count from the start. With 10 bytes, origin 2 and offset -4 give
    // 6, while -12 is clamped to 0; a position past the end is kept.
    m.pos = static_cast<uint64_t>(std::max<int64_t>(0, base + offset));
    return m.pos;
  }
  static uint32_t KQ_HOST_METHOD Read(hostapi::DataStream* s, void* buffer, uint32_t count) {
    Stream& m = Self(s);
    const uint64_t left = m.pos < m.bytes.size() ? m.bytes.size() - m.pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    if (n != 0) std::memcpy(buffer, m.bytes.data() + m.pos, n);
    m.pos += n;
    return n;
  }
  static void KQ_HOST_METHOD Write(hostapi::DataStream* s, const void* buffer, uint32_t count) {
    Stream& m = Self(s);
    if (count == 0) return;
    // After a seek past the end, resize fills the gap with zeros.
    if (m.bytes.size() < m.pos + count) m.bytes.resize(m.pos + count);
    std::memcpy(m.bytes.data() + m.pos, buffer, count);
    m.pos += count;
  }
  static const hostapi::DataStreamOps kOps;

  Stream() { base.ops = &kOps; }
};

const hostapi::DataStreamOps MemoryDataStore::Stream::kOps = {
    {}, &Stream::Seek, {}, &Stream::Read, &Stream::Write};

struct MemoryDataStore::Item {
  hostapi::DataItem item{};
  Stream stream;
};

MemoryDataStore::MemoryDataStore() { store_.nCount = 0; }
MemoryDataStore::~MemoryDataStore() = default;

void MemoryDataStore::Put(int32_t key, const std::vector<uint8_t>& bytes) {
  Item* target = nullptr;
  for (auto& it : items_) {
    if (it->item.nKey == key) {
      target = it.get();
      break;
    }
  }
  if (target == nullptr) {
    items_.push_back(std::make_unique<Item>());
    target = items_.back().get();
    target->item.nKey = key;
    target->item.pStream = &target->stream.base;
    pointers_.push_back(&target->item);
    // push_back may have moved the array, so ppItems is taken anew; the items themselves stay put
    // behind their unique_ptr.
    store_.ppItems = pointers_.data();
    store_.nCount = static_cast<int32_t>(pointers_.size());
  }
  target->stream.bytes = bytes;
  target->stream.pos = 0;
  target->item.nSize = static_cast<int32_t>(bytes.size());
}

std::vector<uint8_t> MemoryDataStore::Get(int32_t key) const {
  for (const auto& it : items_) {
    if (it->item.nKey == key) {
      std::vector<uint8_t> out = it->stream.bytes;
      // Cuts or zero-pads to nSize: 10 stream bytes with nSize 4 return the first 4, and a
      // negative size returns none.
      out.resize(static_cast<size_t>(std::max(0, it->item.nSize)));
      return out;
    }
  }
  return {};
}

}  // namespace kq::host
