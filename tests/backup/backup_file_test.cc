/*
 * Writes backup files into a temporary directory, some sound and some damaged on purpose, and
 * holds the header reader, the block reader, the data area's checksum and the check before a
 * restore to exact result codes. BackupBuilder makes the bytes and small helpers alter them; a
 * ScriptedPort plays the printer, and a substitute file system records reads or makes chosen calls
 * fail. Output variables mostly start with stale values, so a function that forgets to clear them
 * is caught. The replaced global operator new serves the whole test program but notes sizes only
 * while a test switches that on. The BackupHeader tests need no printer.
 */
#include "backup/backup_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backup/crc32.h"
#include "backup/result_codes.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/read_recorder.h"
#include "tests/fixtures/scripted_port.h"

// The largest single allocation while a test watches, so a test can show that
// a header's claimed sizes are not allocated.
namespace {
// Off except around the calls being measured, so allocations of the test framework and of other
// tests do not count.
std::atomic<bool> g_watch_allocations{false};
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

// Out of line, so that the compiler never pairs an inlined free with new.
__attribute__((noinline)) void* operator new(std::size_t n) {
  // Relaxed order is enough: the flag and the maximum guard no other memory.
  if (g_watch_allocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen` with the current maximum, so the loop ends either when `n`
    // is stored or when another thread has stored something at least as large. The body has
    // nothing left to do.
    while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size 0; hence the one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete, plain and sized,
// must give it back with free.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kq::backup {
namespace {

using kq::testing::BackupBuilder;
using kq::testing::Bytes;
using kq::testing::Text;
using kq::testing::ScriptedPort;
using platform::Fault;
using platform::FaultPoint;

Bytes GraphicsLogoFile() {
  return {0x1D, 0x28, 0x4C, 0x0B, 0x00, 0x30, 0x43, 0x30, 0x20, 0x20,
          0x01, 0x08, 0x00, 0x08, 0x00, 0x31, 0xFF, 0x81};
}

Bytes BitImageLogoFile() {
  // One image of 1 x 1 x 8 bytes.
  return {0x1C, 0x71, 0x01, 0x01, 0x00, 0x01, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
}


// Puts an altered header in front of the builder's unaltered blocks, so that header and data
// disagree in just the changed field. `change` is a plain function pointer: only lambdas without
// captures fit.
Bytes WithHeader(const BackupBuilder& b, void (*change)(Header&)) {
  Header h = b.Header();
  change(h);
  return b.Assemble(h);
}

// Flips one bit of the fourth data byte. The file keeps its length and its header, so the sizes
// still add up and only the checksum can tell. Needs a file of at least kHeaderSize + 4 bytes.
Bytes WithDataByteChanged(Bytes file) {
  file[kHeaderSize + 3] ^= 0x01;
  return file;
}

// Keeps the first `size` bytes; also used to shorten a settings block before it is built into a
// file. A `size` beyond the end would pad with zeros instead.
Bytes Cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// Adds one byte that no size in the header accounts for; the readers demand an exact total, not
// just enough bytes.
Bytes Extended(Bytes file) {
  file.push_back(0);
  return file;
}

// The text the check should report as the file's checksum: the header field in decimal, taken as
// it stands even when it does not match the data. A file too short for a header has none, hence
// the empty text.
std::wstring StoredChecksumText(const Bytes& file) {
  if (file.size() < kHeaderSize) return L"";
  HeaderBytes h;
  std::memcpy(h.data(), file.data(), kHeaderSize);
  return std::to_wstring(DecodeHeader(h).checksum);
}

// Each test gets a fresh fixture, and with it its own directory, port and record, so files and
// scripted replies do not leak from one test into another.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
    // from an empty directory name.
    ASSERT_FALSE(dir_.path().empty());
    // The printer answers identity request 'D'.
    printer_.SetReply({0x1D, 0x49, 0x44}, Bytes{'_', 'K', 'Q', '0', '0', '0', '1', 0});
  }

  // Cases that share the default name overwrite each other's file, so each must be done with its
  // file before the next is written. The write is checked with EXPECT because gtest's ASSERT
  // macros do not compile in a function that returns a value.
  std::wstring Write(const Bytes& bytes, const std::wstring& name = L"test.BAK") {
    const std::wstring path = dir_.Join(name);
    EXPECT_TRUE(kq::testing::WriteBytes(path, bytes));
    return path;
  }

  // Runs the check with a port record, which makes it open and close the port itself. In the
  // results expected here, 0 means the file may be restored, 1 that the file or the printer's
  // model does not fit, and 4 that the printer could not be asked.
  int32_t Check(const std::wstring& path, ScriptedPort& printer, std::wstring* identity = nullptr,
                std::wstring* checksum = nullptr) {
    return CheckBackupFile(printer.port(), &record_, identity, path, checksum);
  }

  platform::TempDir dir_;
  ScriptedPort printer_;
  // Its address is what tells the check to manage the port; a null pointer in its place means the
  // port is already open.
  hostapi::PortRecord record_{};
};

// One file per case; block reader and check agree on what is usable, and the
// check decides on the file before it asks the printer.
TEST_F(BackupFileTest, ReadersOnFilesOfEveryShape) {
  const Bytes settings = kq::testing::SmallSettingsBlock();
  const BackupBuilder settings_only = BackupBuilder().Settings(settings);
  const BackupBuilder logo_only = BackupBuilder().LogoFile(GraphicsLogoFile());
  const BackupBuilder both = BackupBuilder().LogoFile(BitImageLogoFile()).Settings(settings);
  // The base of most damaged cases: it has both blocks, so a case that alters one thing fails for
  // that reason alone.
  const Bytes sound = both.Build();

  struct Case {
    const char* name;
    Bytes file;
    int32_t read;         // block reader
    int32_t check;        // check against a matching printer
    // A bad file gives 1 here as well, not 4, which shows that it was refused before the port
    // mattered. Only a file that passes gets as far as 4. A file for another model also gives 1
    // offline, so its model name is judged without the printer too.
    int32_t unreachable;  // check when the printer cannot be reached
  };
  const Case cases[] = {
      {"settings only", settings_only.Build(), kOk, 0, 4},
      {"logo only", logo_only.Build(), kOk, 0, 4},
      {"bit-image logo and settings", sound, kOk, 0, 4},
      {"neither block", BackupBuilder().Build(), kErrNotUsable, 1, 1},
      {"empty file", {}, kErrRead, 1, 1},
      {"header cut short", Cut(sound, 100), kErrRead, 1, 1},
      {"header only of a file with blocks", Cut(sound, kHeaderSize), kErrRead, 1, 1},
      {"settings block cut short", Cut(sound, sound.size() - 1), kErrRead, 1, 1},
      {"a byte after the blocks", Extended(sound), kErrRead, 1, 1},
      {"header size 255", WithHeader(both, [](Header& h) { h.header_size = 255; }), kErrRead, 1, 1},
      {"header size 512", WithHeader(both, [](Header& h) { h.header_size = 512; }), kErrRead, 1, 1},
      {"logo size without logo kind", WithHeader(both, [](Header& h) { h.logo_kind = 0; }),
       kErrRead, 1, 1},
      {"logo kind without logo size",
       WithHeader(settings_only, [](Header& h) { h.logo_kind = kLogoGraphics; }), kErrRead, 1, 1},
      {"settings size without settings flag",
       WithHeader(both, [](Header& h) { h.has_settings = 0; }), kErrRead, 1, 1},
      {"settings flag without settings size",
       WithHeader(logo_only, [](Header& h) { h.has_settings = 1; }), kErrRead, 1, 1},
      {"logo of about 4 GiB claimed",
       WithHeader(settings_only,
                  [](Header& h) {
                    h.logo_kind = kLogoGraphics;
                    // Adding the 256 header bytes gives exactly 2^32, so a total kept in 32 bits
                    // would wrap round to the settings size alone. The sizes have to be summed in
                    // a wider type.
                    h.logo_size = 0xFFFFFF00u;
                  }),
       kErrRead, 1, 1},
      {"one data byte changed", WithDataByteChanged(sound), kOk, 1, 1},
      {"checksum field changed", WithHeader(both, [](Header& h) { h.checksum ^= 0x80000000u; }),
       kOk, 1, 1},
      {"another model", BackupBuilder().Model("KQ-v43").Settings(settings).Build(), kOk, 1, 1},
      {"model in other case", BackupBuilder().Model("kq-v42").Settings(settings).Build(), kOk, 1,
       1},
      // The module's check takes values the format leaves undefined as the
      // reader does, but not a settings block that would leave the printer
      // in setting mode.
      {"format 2", WithHeader(both, [](Header& h) { h.format = 2; }), kOk, 0, 4},
      {"logo kind 255", WithHeader(both, [](Header& h) { h.logo_kind = 255; }), kOk, 0, 4},
      {"settings without the command leaving setting mode",
       BackupBuilder().Settings(Cut(settings, settings.size() - 9)).Build(), kOk, 1, 1},
      {"logo and settings without the command leaving setting mode",
       BackupBuilder().LogoFile(BitImageLogoFile()).Settings(Cut(settings, 8)).Build(), kOk, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = Write(c.file);

    LoadedBackup loaded;
    loaded.settings.assign(5, 0xEE);  // left over from an earlier load
    loaded.logo_kind = 9;
    EXPECT_EQ(ReadBlocks(path, &loaded), c.read);
    // Failure has to wipe the earlier load as well: neither the five 0xEE bytes nor kind 9 may
    // survive, or a caller could send old blocks to the printer.
    if (c.read != kOk) {
      EXPECT_TRUE(loaded.logo.empty());
      EXPECT_TRUE(loaded.settings.empty());
      EXPECT_EQ(loaded.logo_kind, 0);
      EXPECT_EQ(loaded.has_settings, 0);
    }

    // A port with its default script reports the model that these files carry; the cases that
    // still give 1 are therefore refused because of the file.
    ScriptedPort matching;
    std::wstring checksum = L"stale";
    EXPECT_EQ(Check(path, matching, nullptr, &checksum), c.check);
    // The stored checksum is reported for refused files too. With the 100-byte file there is no
    // field to read, and the stale text must give way to an empty one.
    EXPECT_EQ(checksum, StoredChecksumText(c.file));
    EXPECT_FALSE(matching.is_open);

    ScriptedPort offline;
    offline.fail_open = true;
    checksum = L"stale";
    EXPECT_EQ(Check(path, offline, nullptr, &checksum), c.unreachable);
    EXPECT_EQ(checksum, StoredChecksumText(c.file));
  }
}

TEST_F(BackupFileTest, BlockReaderLoadsTextsAndBlocks) {
  const Bytes logo_file = BitImageLogoFile();
  const Bytes settings = kq::testing::SmallSettingsBlock();
  const BackupBuilder builder =
      BackupBuilder().PrinterIdE("KQ0001234").LogoFile(logo_file).Settings(settings);
  const std::wstring path = Write(builder.Build());

  LoadedBackup loaded;
  ASSERT_EQ(ReadBlocks(path, &loaded), kOk);
  // Compares the whole 30-byte array, not just the text up to its NUL: 8 characters and 22 zeros
  // here, 11 and 19 for the printer id below. Leftover bytes after the NUL would fail.
  EXPECT_EQ(std::string(loaded.model_name, sizeof loaded.model_name),
            std::string("KQ-v42\r\n") + std::string(22, '\0'));
  EXPECT_EQ(std::string(loaded.printer_id_e, sizeof loaded.printer_id_e),
            std::string("KQ0001234\r\n") + std::string(19, '\0'));
  EXPECT_EQ(loaded.checksum, builder.Header().checksum);
  EXPECT_EQ(loaded.logo_kind, kLogoBitImage);

  // The loaded logo block is the command that deletes stored graphics followed by the logo file's
  // own bytes, and logo_size counts both parts.
  Bytes logo_block(kDeleteGraphics.begin(), kDeleteGraphics.end());
  logo_block.insert(logo_block.end(), logo_file.begin(), logo_file.end());
  EXPECT_EQ(loaded.logo, logo_block);
  EXPECT_EQ(loaded.logo_size, logo_block.size());
  EXPECT_EQ(loaded.has_settings, 1);
  EXPECT_EQ(loaded.settings, settings);
  EXPECT_EQ(loaded.settings_size, settings.size());

  loaded.Clear();
  EXPECT_TRUE(loaded.logo.empty());
  // Clear has to give the memory back, not merely empty the vector: std::vector::clear alone would
  // leave the capacity as it was.
  EXPECT_EQ(loaded.logo.capacity(), 0u);
  EXPECT_EQ(loaded.model_name[0], '\0');
}

TEST_F(BackupFileTest, HugeClaimedBlocksAllocateNothingOfTheirSize) {
  const BackupBuilder builder = BackupBuilder().Settings(kq::testing::SmallSettingsBlock());
  const std::wstring path = Write(WithHeader(builder, [](Header& h) {
    h.logo_kind = kLogoGraphics;
    h.logo_size = 0xFFFFFFF0u;
    h.settings_size = 0xFFFFFFF0u;
  }));

  LoadedBackup loaded;
  ScriptedPort matching;
  // Set back before watching starts, since a repeated run in the same process would still hold the
  // earlier maximum.
  g_largest_allocation = 0;
  g_watch_allocations = true;
  // Results go into locals and are compared only after watching ends, so that nothing the EXPECT
  // macros allocate is measured.
  const int32_t read = ReadBlocks(path, &loaded);
  const int32_t check = Check(path, matching);
  g_watch_allocations = false;
  EXPECT_EQ(read, kErrRead);
  EXPECT_EQ(check, 1);
  // One MiB leaves room for ordinary buffers, yet is far below the nearly 4 GiB that each of the
  // two sizes claims.
  EXPECT_LT(g_largest_allocation.load(), size_t{1} << 20);
}

// A logo block of `size` bytes whose neighbouring bytes differ, so that a
// piece read twice or left out changes the checksum.
Bytes PatternBlock(size_t size) {
  Bytes block(size);
  // i * 7 alone repeats every 256 bytes in a uint8_t; the i / 251 term shifts each repetition.
  // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after truncation.
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return block;
}

// The data area goes through one buffer, in pieces of kChecksumPiece bytes
// (the last one shorter): the checksum is that of the whole area, and the
// settings block comes out whole wherever the pieces cut it.
TEST_F(BackupFileTest, DataAreaGoesThroughOneBufferInLargePieces) {
  // A size_t copy, because std::min below needs both arguments to have the same type.
  constexpr size_t kPiece = kChecksumPiece;
  struct Case {
    const char* name;
    size_t logo;  // logo block bytes (0: none)
    bool settings;
  } cases[] = {
      {"settings cut by a piece boundary", 3 * kPiece - 5, true},
      {"settings from a piece boundary on", kPiece, true},
      {"logo of whole pieces only", 2 * kPiece, false},
      {"settings only", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupBuilder builder;
    if (c.logo != 0) builder.LogoBlock(PatternBlock(c.logo), kLogoGraphics);
    if (c.settings) builder.Settings(kq::testing::SmallSettingsBlock());
    const Bytes file = builder.Build();
    const std::wstring path = Write(file);
    const Bytes area = builder.DataArea();

    std::vector<uint32_t> pieces;
    // Works out the expected reads. A logo of 3 * kPiece - 5 bytes leaves room for five settings
    // bytes in the third piece, and the rest make a short fourth. A logo of 2 * kPiece bytes gives
    // exactly two, so an extra empty read at the end would fail the comparison.
    for (size_t at = 0; at < area.size(); at += kPiece) {
      pieces.push_back(static_cast<uint32_t>(std::min(kPiece, area.size() - at)));
    }
    kq::testing::ReadRecorder recorder;
    // The check opens the file by itself, so the recorder must stand in for the file system
    // everywhere, not just for the file opened below. Declared after the recorder, this is
    // destroyed first and never outlives what it points to.
    platform::ScopedFileSystem use(&recorder);
    // How the recorded reads went: the sizes asked for, and whether they all
    // filled the same buffer.
    const auto read_sizes = [&recorder](size_t skip) {
      // Leaves out the first `skip` reads, both from the sizes and from the buffer comparison, as
      // the header is not read into the data area's buffer.
      std::vector<uint32_t> sizes;
      for (size_t i = skip; i < recorder.reads.size(); ++i) {
        sizes.push_back(recorder.reads[i].asked);
        EXPECT_EQ(recorder.reads[i].buffer, recorder.reads[skip].buffer) << "read " << i;
      }
      // Emptied so that the next call sees only the reads made after this one.
      recorder.reads.clear();
      return sizes;
    };

    std::unique_ptr<platform::File> open = recorder.Open(path, platform::OpenMode::kRead);
    ASSERT_TRUE(open);
    // The nonzero start values must be replaced, not built upon: a checksum that continued from 1,
    // or settings appended after 0xEE, would fail below.
    uint32_t checksum = 1;
    std::vector<uint8_t> settings = {0xEE};
    // The file has just been opened and still stands at its start. No header read shows up in the
    // record, so the function finds the data area itself.
    ASSERT_EQ(ChecksumDataArea(*open, builder.Header(), &checksum, &settings), kOk);
    EXPECT_EQ(checksum, Crc32(area.data(), area.size()));
    EXPECT_EQ(settings, c.settings ? kq::testing::SmallSettingsBlock() : Bytes{});
    EXPECT_EQ(read_sizes(0), pieces);

    // The check before a restore reads the area the same way, after the
    // header's one read.
    ScriptedPort matching;
    EXPECT_EQ(Check(path, matching), 0);
    // front() on an empty vector is undefined, so a check that read nothing has to stop the test
    // here.
    ASSERT_FALSE(recorder.reads.empty());
    EXPECT_EQ(recorder.reads.front().asked, kHeaderSize);
    EXPECT_EQ(read_sizes(1), pieces);
  }
}

TEST_F(BackupFileTest, DataAreaFailuresLeaveNothing) {
  // Two whole pieces of logo push the settings into a third read. The fault that lets two reads
  // pass therefore strikes after most of the checksum has been computed.
  const BackupBuilder builder =
      BackupBuilder().LogoBlock(PatternBlock(2 * kChecksumPiece), kLogoGraphics)
          .Settings(kq::testing::SmallSettingsBlock());
  const std::wstring path = Write(builder.Build());
  struct Case {
    const char* name;
    Fault fault;
    int32_t result;
  } cases[] = {
      {"the last piece", Fault(FaultPoint::kRead, 5).SkipCalls(2), kErrRead},
      {"the first piece, mapped", Fault(FaultPoint::kRead, 12), kErrNoMemory},
      {"the size", Fault(FaultPoint::kSize, 5), kErrRead},
      {"the seek", Fault(FaultPoint::kSeek, 2), kErrFileNotFound},
  };
  // Code 5 falls back to the step's default, kErrRead, while 12 and 2 have result codes of their
  // own whichever step reports them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FaultFileSystem faults;
    platform::ScopedFileSystem use(&faults);
    std::unique_ptr<platform::File> file = faults.Open(path, platform::OpenMode::kRead);
    ASSERT_TRUE(file);
    // Injected only once the file is open, so the skipped calls are counted from the function's
    // own first read.
    faults.Inject(c.fault);
    uint32_t checksum = 1;
    std::vector<uint8_t> settings = {0xEE};
    EXPECT_EQ(ChecksumDataArea(*file, builder.Header(), &checksum, &settings), c.result);
    // Even after two good pieces no partial sum may come out; a caller gets the full checksum or
    // 0, and no settings.
    EXPECT_EQ(checksum, 0u);
    EXPECT_TRUE(settings.empty());
  }
  // A header whose sizes do not add up to the file's.
  std::unique_ptr<platform::File> file = platform::Files().Open(path, platform::OpenMode::kRead);
  ASSERT_TRUE(file);
  Header longer = builder.Header();
  // The header now claims one byte more than the file holds. That is a read error even though
  // every byte present can be read.
  longer.logo_size += 1;
  uint32_t checksum = 1;
  EXPECT_EQ(ChecksumDataArea(*file, longer, &checksum, nullptr), kErrRead);
  EXPECT_EQ(checksum, 0u);
}

TEST_F(BackupFileTest, MissingFile) {
  const std::wstring path = dir_.Join(L"absent.BAK");
  HeaderBytes header;
  header.fill(0xAA);
  EXPECT_EQ(ReadHeader(path, &header), kErrFileNotFound);
  EXPECT_EQ(header, HeaderBytes{});  // cleared before the attempt
  LoadedBackup loaded;
  EXPECT_EQ(ReadBlocks(path, &loaded), kErrFileNotFound);
  std::wstring checksum = L"stale";
  // A missing file counts as a file that does not fit, result 1, and the specific code that the
  // readers return is not passed on.
  EXPECT_EQ(Check(path, printer_, nullptr, &checksum), 1);
  EXPECT_EQ(checksum, L"");
}

TEST_F(BackupFileTest, ShortHeaderIsReadErrorWhateverTheLastError) {
  const std::wstring path = Write(Bytes(100, 0x01));
  platform::SetLastError(platform::kErrorFileNotFound);  // left by an earlier call
  HeaderBytes header;
  // Coming up short is not a system failure and sets no error of its own. Mapping the last error
  // here would turn the stale value into kErrFileNotFound.
  EXPECT_EQ(ReadHeader(path, &header), kErrRead);
}

// Builds a fault that lets `skip_calls` calls at that point succeed before it strikes; 0 hits the
// very first one.
Fault Strike(FaultPoint point, uint32_t error, uint32_t skip_calls = 0) {
  return Fault(point, error).SkipCalls(skip_calls);
}

// System errors of each file step, mapped with the step's default code.
TEST_F(BackupFileTest, FileErrorsAreMapped) {
  const std::wstring path = Write(
      BackupBuilder().LogoFile(GraphicsLogoFile()).Settings(kq::testing::SmallSettingsBlock()).Build());
  struct Case {
    Fault fault;
    int32_t header;  // header reader
    int32_t blocks;  // block reader
    int32_t check;
  };
  // The skip counts follow each reader's calls. The block reader reads the header, the logo and
  // then the settings, in reads 0, 1 and 2; the check reads the header and then the whole small
  // data area at once. Skipping two reads thus hits the block reader but misses the check. The
  // header reader asks for neither size nor seek, so those faults leave it at kOk.
  const Case cases[] = {
      {Strike(FaultPoint::kOpenRead, 5), kErrOpen, kErrOpen, 1},
      {Strike(FaultPoint::kOpenRead, 2), kErrFileNotFound, kErrFileNotFound, 1},
      {Strike(FaultPoint::kOpenRead, 12), kErrNoMemory, kErrNoMemory, 1},
      {Strike(FaultPoint::kOpenRead, 28), kErrOutOfPaper, kErrOutOfPaper, 1},
      {Strike(FaultPoint::kRead, 5), kErrRead, kErrRead, 1},
      {Strike(FaultPoint::kRead, 28), kErrOutOfPaper, kErrOutOfPaper, 1},
      {Strike(FaultPoint::kSize, 5), kOk, kErrRead, 1},
      {Strike(FaultPoint::kSeek, 31), kOk, kErrRead, 1},
      {Strike(FaultPoint::kSeek, 2), kOk, kErrFileNotFound, 1},
      // The second opening, which only the block reader makes.
      {Strike(FaultPoint::kOpenRead, 5, 1), kOk, kErrOpen, 0},
      {Strike(FaultPoint::kOpenRead, 12, 1), kOk, kErrNoMemory, 0},
      // The block reader's settings block, after the header and the logo
      // block; the check has read everything by then.
      {Strike(FaultPoint::kRead, 5, 2), kOk, kErrRead, 0},
      {Strike(FaultPoint::kRead, 12, 2), kOk, kErrNoMemory, 0},
      // The check's data area.
      {Strike(FaultPoint::kRead, 5, 1), kOk, kErrRead, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "point " << static_cast<int>(c.fault.point) << " error "
                                      << c.fault.error << " skip " << c.fault.skip_calls);
    platform::FaultFileSystem faults;
    platform::ScopedFileSystem use(&faults);
    faults.Inject(c.fault);
    HeaderBytes header;
    EXPECT_EQ(ReadHeader(path, &header), c.header);
    // Cleared and injected anew before each reader, so the skip count starts at that reader's own
    // first call and not where the previous one left off.
    faults.Clear();
    faults.Inject(c.fault);
    LoadedBackup loaded;
    EXPECT_EQ(ReadBlocks(path, &loaded), c.blocks);
    if (c.blocks != kOk) {
      EXPECT_TRUE(loaded.logo.empty() && loaded.settings.empty());
    }
    faults.Clear();
    faults.Inject(c.fault);
    EXPECT_EQ(Check(path, printer_), c.check);
  }
}

TEST_F(BackupFileTest, CheckAgainstMatchingPrinter) {
  const BackupBuilder builder = BackupBuilder().Settings(kq::testing::SmallSettingsBlock());
  const std::wstring path = Write(builder.Build());
  std::wstring identity = L"stale";
  std::wstring checksum;
  EXPECT_EQ(Check(path, printer_, &identity, &checksum), 0);
  EXPECT_EQ(identity, L"KQ0001");
  EXPECT_EQ(checksum, std::to_wstring(builder.Header().checksum));
  // The identity is asked for first, before the model name.
  EXPECT_EQ(printer_.sent.front(), (Bytes{0x1D, 0x49, 0x44}));
  // The port is opened for the identity and for the model name, and closed
  // again each time.
  EXPECT_EQ(printer_.open_calls, 2);
  EXPECT_FALSE(printer_.is_open);
}

TEST_F(BackupFileTest, CheckAgainstPrinterOfAnotherModel) {
  const std::wstring path = Write(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  printer_.SetModelName(u"KQ-v43");
  // The file itself is fine here; a printer of another model gives the same 1 as a bad file, so
  // the number alone does not tell the two apart.
  EXPECT_EQ(Check(path, printer_), 1);
}

TEST_F(BackupFileTest, CheckWithUnreachablePrinter) {
  const std::wstring path = Write(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  std::wstring identity = L"stale";
  // A null port is allowed and counts as a printer out of reach. The identity text is cleared all
  // the same, so no name from an earlier check remains.
  EXPECT_EQ(CheckBackupFile(nullptr, &record_, &identity, path, nullptr), 4);
  EXPECT_EQ(identity, L"");

  printer_.fail_check_status = true;
  EXPECT_EQ(Check(path, printer_, &identity), 4);
  EXPECT_EQ(identity, L"");
  // The failure comes after the port was opened, and this way out has to close it too.
  EXPECT_FALSE(printer_.is_open);

  ScriptedPort silent;
  // Opening works but the model name cannot be had. That is 4, not 1: without an answer there is
  // no mismatch to report.
  silent.fail_model_name = true;
  EXPECT_EQ(Check(path, silent), 4);
  EXPECT_FALSE(silent.is_open);
}

TEST_F(BackupFileTest, CheckIdentityFailureDoesNotChangeResult) {
  const std::wstring path = Write(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  // Spoils the identity reply only; the model name does not depend on it, as the result 0 shows.
  // The identity is for information and does not decide.
  printer_.fail_receive = true;
  std::wstring identity = L"stale";
  EXPECT_EQ(Check(path, printer_, &identity), 0);
  EXPECT_EQ(identity, L"");
}

TEST_F(BackupFileTest, CheckIdentityIsWidenedAndBounded) {
  const std::wstring path = Write(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  // After the underscore come 5 characters and 40 times x, 45 in all. The identity keeps 30 of
  // them, so 25 x remain, and the byte E9 widens to the single character U+00E9.
  const Bytes reply = Text("_Caf\xe9 " + std::string(40, 'x') + std::string(1, '\0'));
  printer_.SetReply({0x1D, 0x49, 0x44}, reply);
  std::wstring identity;
  EXPECT_EQ(Check(path, printer_, &identity), 0);
  EXPECT_EQ(identity, std::wstring(L"Caf\u00e9 ") + std::wstring(25, L'x'));
}

// Without a port record the host holds the port open; the check uses it as it
// is and neither opens nor closes it.
TEST_F(BackupFileTest, CheckWithoutPortRecordUsesOpenPort) {
  const std::wstring path = Write(BackupBuilder().Settings(kq::testing::SmallSettingsBlock()).Build());
  std::wstring identity;
  EXPECT_EQ(CheckBackupFile(printer_.port(), nullptr, &identity, path, nullptr), 0);
  EXPECT_EQ(identity, L"KQ0001");
  EXPECT_EQ(printer_.open_calls, 0);
  EXPECT_EQ(printer_.close_calls, 0);
}

TEST(BackupHeader, EncodeDecodeRoundTripAndLayout) {
  Header h;
  h.model_name = "KQ-v42\r\n";
  h.printer_id_a = "FW 2.07\r\n";
  h.backup_date = "12/31/2026 23:59\r\n";
  h.printer_id_e = "KQ0001234\r\n";
  h.logo_kind = kLogoGraphics;
  h.has_settings = 1;
  // Four different bytes, so that any wrong byte order shows in the comparison below.
  h.logo_size = 0x01020304u;
  h.settings_size = 0x0000FFFFu;
  h.checksum = 0xFC891918u;
  const HeaderBytes b = EncodeHeader(h);

  EXPECT_EQ(b[0x00], 0x00);
  EXPECT_EQ(b[0x01], 0x01);  // 256, little-endian
  EXPECT_EQ(b[0x02], 1);
  // Nine bytes: the eight of the text and the NUL that must follow it. The date below is compared
  // the same way, 18 and one.
  EXPECT_EQ(std::memcmp(b.data() + 0x04, "KQ-v42\r\n\0", 9), 0);
  EXPECT_EQ(std::memcmp(b.data() + 0x44, "12/31/2026 23:59\r\n\0", 19), 0);
  EXPECT_EQ(b[0x78], 1);
  EXPECT_EQ(b[0x79], 1);
  EXPECT_EQ((Bytes(b.begin() + 0x7c, b.begin() + 0x80)), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ((Bytes(b.begin() + 0x88, b.begin() + 0x8c)), (Bytes{0x18, 0x19, 0x89, 0xFC}));
  // The checksum ends at 0x8b, and the rest of the 256 bytes must be written as zeros.
  for (size_t i = 0x8c; i < kHeaderSize; ++i) ASSERT_EQ(b[i], 0) << i;

  const Header d = DecodeHeader(b);
  // These two were left at their defaults above, so a caller need not fill them in to get a valid
  // header.
  EXPECT_EQ(d.header_size, kHeaderSize);
  EXPECT_EQ(d.format, kFormat);
  EXPECT_EQ(d.model_name, h.model_name);
  EXPECT_EQ(d.printer_id_a, h.printer_id_a);
  EXPECT_EQ(d.backup_date, h.backup_date);
  EXPECT_EQ(d.printer_id_e, h.printer_id_e);
  EXPECT_EQ(d.logo_size, h.logo_size);
  EXPECT_EQ(d.settings_size, h.settings_size);
  EXPECT_EQ(d.checksum, h.checksum);
}

TEST(BackupHeader, LongTextsKeepTheirNulInsideTheReadPart) {
  Header h;
  h.model_name = std::string(40, 'M');
  h.printer_id_e = std::string(40, 'E');
  h.backup_date = std::string(40, 'D');
  const HeaderBytes b = EncodeHeader(h);
  // A text is cut so that its NUL still lies within the part that is read back: 30 bytes of a
  // 32-byte field, hence 29 characters. The date's field is only 20 bytes long and keeps 19.
  EXPECT_EQ(b[0x04 + 29], 0);
  EXPECT_EQ(b[0x58 + 29], 0);
  EXPECT_EQ(b[0x44 + 19], 0);
  EXPECT_EQ(DecodeHeader(b).model_name, std::string(29, 'M'));
  EXPECT_EQ(b[0x24], 0);  // the field after the model name is untouched
}

// A text field without its NUL reads as the 30 bytes the block reader
// takes, whichever field it is.
TEST(BackupHeader, DecodeStopsAtThirtyBytesWithoutNul) {
  HeaderBytes b{};
  std::memset(b.data() + kOffModelName, 'x', 32);
  std::memset(b.data() + kOffPrinterIdA, 'y', 32);
  // Fills the date's whole width. Its limit is 20 bytes, not 30; reading on would take in the z
  // bytes of another field.
  std::memset(b.data() + kOffBackupDate, 'd', 20);
  std::memset(b.data() + kOffPrinterIdE, 'z', 32);
  const Header h = DecodeHeader(b);
  EXPECT_EQ(h.model_name, std::string(30, 'x'));
  EXPECT_EQ(h.printer_id_a, std::string(30, 'y'));
  EXPECT_EQ(h.backup_date, std::string(20, 'd'));
  EXPECT_EQ(h.printer_id_e, std::string(30, 'z'));

  LoadedBackup loaded;
  b[kOffHeaderSize + 1] = 1;  // 256
  b[kOffHasSettings] = 1;
  // Claims one settings byte, the one appended to the file below, so the sizes add up. The
  // checksum stays 0 because the block reader does not compare it.
  b[kOffSettingsSize] = 1;
  Bytes file(b.begin(), b.end());
  file.push_back(0);
  platform::TempDir dir;
  ASSERT_TRUE(kq::testing::WriteBytes(dir.Join(L"long.BAK"), file));
  ASSERT_EQ(ReadBlocks(dir.Join(L"long.BAK"), &loaded), kOk);
  // Both ways of reading a header must agree on a field that has no NUL: the same 30 bytes, with
  // none added or dropped.
  EXPECT_EQ(std::string(loaded.model_name, sizeof loaded.model_name), h.model_name);
  EXPECT_EQ(std::string(loaded.printer_id_e, sizeof loaded.printer_id_e), h.printer_id_e);
}

}  // namespace
}  // namespace kq::backup
