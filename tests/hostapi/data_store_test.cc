/*
 * Tests the helpers that find, read and write data items, first on a hand-built store and then on
 * the host's own MemoryDataStore. The fixture wires items to an in-memory stream, or to none,
 * through raw pointers to its own members. The helpers reach the bytes through the stream's
 * function table, so the tests judge them by the stream's position and content, the item's nSize
 * and the returned code.
 */
#include "hostapi/data_store.h"

#include "host/data_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kq::hostapi {
namespace {

// A memory stream with the table slots the module calls.
struct MemStream {
  // Must stay the first member: Self casts a DataStream pointer straight back to MemStream, which
  // holds only while both share one address.
  DataStream base;
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;

  static MemStream& Self(DataStream* s) { return *reinterpret_cast<MemStream*>(s); }
  // The last argument is ignored, so every offset counts from the start of the bytes.
  static uint64_t KQ_HOST_METHOD Seek(DataStream* s, int64_t offset, int32_t) {
    return Self(s).pos = static_cast<uint64_t>(offset);
  }
  static uint32_t KQ_HOST_METHOD Read(DataStream* s, void* buffer, uint32_t count) {
    MemStream& m = Self(s);
    // A position at or past the end leaves 0 bytes instead of wrapping the unsigned subtraction.
    const uint64_t left = m.pos < m.bytes.size() ? m.bytes.size() - m.pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    std::memcpy(buffer, m.bytes.data() + m.pos, n);
    m.pos += n;
    return n;
  }
  static void KQ_HOST_METHOD Write(DataStream* s, const void* buffer, uint32_t count) {
    MemStream& m = Self(s);
    // Writing only ever grows the stream: 40 bytes at position 0 of a 992-byte stream leave bytes
    // 40 to 991 as they were.
    if (m.bytes.size() < m.pos + count) m.bytes.resize(m.pos + count);
    std::memcpy(m.bytes.data() + m.pos, buffer, count);
    m.pos += count;
  }
  static const DataStreamOps kOps;
  MemStream() { base.ops = &kOps; }
};
const DataStreamOps MemStream::kOps = {{}, &MemStream::Seek, {}, &MemStream::Read, &MemStream::Write};

class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_.bytes.assign(992, 0);
    for (size_t i = 0; i < stream_.bytes.size(); ++i) stream_.bytes[i] = static_cast<uint8_t>(i);
    with_stream_ = {0x10009, {0, 0}, 992, &stream_.base};
    no_stream_ = {0x10012, {0, 0}, 128, nullptr};
    duplicate_ = {0x10009, {0, 0}, 4, nullptr};
    items_ = {nullptr, &with_stream_, &no_stream_, &duplicate_};
    // The store keeps the address of the vector's elements, so items_ must not grow after this.
    store_ = {nullptr, items_.data(), static_cast<int32_t>(items_.size())};
  }
  MemStream stream_;
  DataItem with_stream_{}, no_stream_{}, duplicate_{};
  std::vector<DataItem*> items_;
  DataStore store_{};
};

TEST_F(DataStoreTest, FindsFirstMatchingItemPassingOverNullEntries) {
  EXPECT_EQ(FindPluginDataItem(&store_, 0x10009), 1);
  EXPECT_EQ(FindPluginDataItem(&store_, 0x10012), 2);
  EXPECT_EQ(FindPluginDataItem(&store_, 0x7777), -1);
  EXPECT_EQ(FindPluginDataItem(nullptr, 0x10009), -1);
}

TEST_F(DataStoreTest, ReadCopiesTheSmallerOfSizeAndCapacity) {
  struct Case { uint32_t capacity; size_t expect; };
  for (const Case c : {Case{100, 100}, Case{2000, 992}}) {
    std::vector<uint8_t> buffer(2000, 0xEE);
    // Without the seek, the read would begin at byte 500, and buffer[99] would hold 87 (599 mod
    // 256) instead of 99.
    stream_.pos = 500;  // the read seeks back to the start first
    ASSERT_EQ(ReadPluginData(&store_, 0x10009, buffer.data(), c.capacity), 0);
    EXPECT_EQ(stream_.pos, c.expect) << c.capacity;
    EXPECT_EQ(buffer[c.expect - 1], static_cast<uint8_t>(c.expect - 1));
    EXPECT_EQ(buffer[c.expect], 0xEE) << "read past the copied bytes";
  }
  uint8_t buffer[4];
  EXPECT_EQ(ReadPluginData(&store_, 0x7777, buffer, sizeof buffer), -1);
  EXPECT_EQ(ReadPluginData(&store_, 0x10012, buffer, sizeof buffer), 0);  // no stream
}

TEST_F(DataStoreTest, WriteStoresSizeInDataHeaderAndItem) {
  std::vector<uint8_t> data(40, 0x11);
  ASSERT_EQ(WritePluginData(&store_, 0x10009, data.data(), 40), 0);
  int32_t stored = 0;
  // The size is stamped into bytes 12 to 15 of the caller's own buffer, which therefore must be
  // writable and at least 16 bytes long.
  std::memcpy(&stored, data.data() + 12, 4);
  EXPECT_EQ(stored, 40);
  EXPECT_EQ(with_stream_.nSize, 40);
  // The stream matches the buffer after stamping, so the stored copy carries the size 40 too, not
  // the original 0x11 bytes.
  EXPECT_EQ(0, std::memcmp(stream_.bytes.data(), data.data(), 40));
  EXPECT_EQ(WritePluginData(&store_, 0x7777, data.data(), 40), -1);
  EXPECT_EQ(WritePluginData(&store_, 0x10012, data.data(), 40), 0);
  EXPECT_EQ(no_stream_.nSize, 128) << "an item without a stream is left alone";
}

// The host's own store, read and written through the module's helpers.
TEST(MemoryDataStore, RoundTripsThroughTheModuleHelpers) {
  host::MemoryDataStore store;
  store.Put(0x10012, std::vector<uint8_t>(128, 0x01));
  store.Put(0x10009, {1, 2, 3});
  store.Put(0x10012, std::vector<uint8_t>(64, 0x02));  // replaces the first item
  ASSERT_EQ(store.store()->nCount, 2);

  std::vector<uint8_t> buffer(200, 0);
  ASSERT_EQ(ReadPluginData(store.store(), 0x10012, buffer.data(), 200), 0);
  EXPECT_EQ(buffer[63], 0x02);
  EXPECT_EQ(buffer[64], 0x00) << "the replaced item is 64 bytes long";

  std::vector<uint8_t> data(20, 0x07);
  // The item grows from 3 to 20 bytes; byte 19 lies beyond the stamped field and keeps its 0x07.
  ASSERT_EQ(WritePluginData(store.store(), 0x10009, data.data(), 20), 0);
  const std::vector<uint8_t> stored = store.Get(0x10009);
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored[12], 20) << "the size field of the data header";
  EXPECT_EQ(stored[19], 0x07);
}

}  // namespace
}  // namespace kq::hostapi
