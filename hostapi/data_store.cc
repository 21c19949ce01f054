/*
 * One linear search by key serves both the read and the write, which then rewind the item's stream
 * and transfer from its start.
 */
#include "hostapi/data_store.h"

#include <algorithm>
#include <cstring>

namespace kq::hostapi {

int32_t FindPluginDataItem(const DataStore* store, int32_t key) {
  if (store == nullptr || store->ppItems == nullptr) return -1;
  for (int32_t i = 0; i < store->nCount; ++i) {
    const DataItem* item = store->ppItems[i];
    if (item != nullptr && item->nKey == key) return i;
  }
  return -1;
}

int32_t ReadPluginData(const DataStore* store, int32_t key, void* buffer, uint32_t capacity) {
  const int32_t index = FindPluginDataItem(store, key);
  if (index < 0) return -1;
  DataItem* item = store->ppItems[index];
  // For an item of 40 bytes, a capacity of 16 asks the stream for 16 bytes and a capacity of 100
  // asks for 40.
  const uint32_t n = std::min(static_cast<uint32_t>(item->nSize), capacity);
  DataStream* stream = item->pStream;
  if (stream == nullptr) return 0;
  stream->ops->Seek(stream, 0, kSeekBegin);
  stream->ops->Read(stream, buffer, n);
  return 0;
}

int32_t WritePluginData(DataStore* store, int32_t key, void* data, int32_t size) {
  const int32_t index = FindPluginDataItem(store, key);
  if (index < 0) return -1;
  DataItem* item = store->ppItems[index];
  DataStream* stream = item->pStream;
  if (stream == nullptr) return 0;
  stream->ops->Seek(stream, 0, kSeekBegin);
  // Must come before the stream write, so that the stored bytes carry the new size; the caller's
  // own buffer is changed too.
  std::memcpy(static_cast<uint8_t*>(data) + 12, &size, sizeof size);
  item->nSize = size;
  stream->ops->Write(stream, data, static_cast<uint32_t>(size));
  return 0;
}

}  // namespace kq::hostapi
