// The host's plug-in data store: keyed items, each with an in-memory stream,
// laid out as the module reads them (hostapi::DataStore).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hostapi/host_record.h"

namespace kq::host {

class MemoryDataStore {
 public:
  MemoryDataStore();
  ~MemoryDataStore();
  MemoryDataStore(const MemoryDataStore&) = delete;
  MemoryDataStore& operator=(const MemoryDataStore&) = delete;

  // The store as the module sees it; valid while this object lives.
  hostapi::DataStore* store() { return &store_; }

  // Adds an item holding `bytes` (or replaces the first one with that key).
  void Put(int32_t key, const std::vector<uint8_t>& bytes);
  // The bytes of the first item with `key`: its size as the item records it.
  std::vector<uint8_t> Get(int32_t key) const;

 private:
  struct Stream;
  struct Item;
  std::vector<std::unique_ptr<Item>> items_;
  std::vector<hostapi::DataItem*> pointers_;
  hostapi::DataStore store_{};
};

}  // namespace kq::host
