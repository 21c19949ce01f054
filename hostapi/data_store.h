// Access to the host's plug-in data store: find an item by key, read it, write it.
#pragma once

#include <cstdint>

#include "hostapi/host_record.h"

namespace kq::hostapi {

// Index of the first item, in array order, whose key equals `key`; -1 when
// none (or no store). Null entries are passed over.
int32_t FindPluginDataItem(const DataStore* store, int32_t key);

// Reads the item with `key` from offset 0 into `buffer`: the smaller of the
// item's size and `capacity` bytes. 0, or -1 when there is no such item or its
// entry is null; an item without a stream gives 0 and reads nothing.
int32_t ReadPluginData(const DataStore* store, int32_t key, void* buffer, uint32_t capacity);

// Writes `size` bytes of `data` to the item with `key` from offset 0, sets the
// item's size, and stores `size` into the int32 at byte 12 of `data` (the size
// field of the plug-in data header; `data` must hold at least 16 bytes).
// 0, or -1 as for ReadPluginData; an item without a stream gives 0.
int32_t WritePluginData(DataStore* store, int32_t key, void* data, int32_t size);

}  // namespace kq::hostapi
