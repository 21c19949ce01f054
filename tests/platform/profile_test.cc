/*
 * Exercises reading, writing, deleting and caching of section and key text files, both through
 * real files in a temporary folder and through snapshots parsed straight from bytes. The encoding
 * tests store one sample text in three encodings, act on it, and check the result through the
 * profile functions or the raw bytes. The cache tests put a file system in front of the real one
 * that reports chosen times and counts opens and stats, which tells a cached answer from a fresh
 * read. The parse cache outlives a single test, so the fixtures clear it before each of theirs. In
 * the cache tests the clock and the file times must be set before the load that is to see them.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

using Lines = std::vector<std::wstring>;

// The bytes of `text` in `encoding`, mark included.
std::string Encoded(std::wstring_view text, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16Le: {
      // The explicit length makes a string of exactly the two mark bytes.
      std::string out("\xFF\xFE", 2);
      for (char16_t u : WideToUtf16(text)) {
        // Low byte first: the euro sign, U+20AC, becomes the bytes AC 20. A character outside the
        // basic plane arrives here as two units and takes four bytes.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      }
      return out;
    }
    case ProfileEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + WideToUtf8(text);
    case ProfileEncoding::kUtf8:
      break;
  }
  return WideToUtf8(text);
}

// The text of a file's bytes, as Encoded wrote them.
std::wstring Decoded(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
    std::u16string utf16;
    // Starts after the two mark bytes. The bound i + 1 keeps the pair read inside the string, so
    // an odd byte at the end is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // The casts to uint8_t prevent sign extension: where char is signed, a byte FC would
      // otherwise become a negative int and fill the high half of the unit with ones.
      utf16.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return Utf16ToWide(utf16);
  }
  // No size check is needed: compare takes at most the bytes there are, and a shorter string is
  // simply unequal.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToWide(bytes.substr(3));
  return Utf8ToWide(bytes);
}

// A sample with what real files hold: comments, blank lines, blanks around
// lines and names, mixed line ends, duplicate sections and keys, a
// non-ASCII text and no final line end.
constexpr wchar_t kSample[] =
    L"stray=before any section\r\n"
    L"[First]\r\n"
    L"  MSG_1=One  \r\n"
    L"; a comment\r\n"
    L"\r\n"
    L"MSG_3 = Text with spaces\n"
    L"Key=first\r\n"
    L"KEY=second\r"
    L"Quoted=\"  in quotes  \"\r\n"
    L"no equals sign\r\n"
    L"\t[ Second ]  trailing\r\n"
    L"Gr\u00FC\u00DFe=Stra\u00DFe \u20AC\r\n"
    L"[first]\r\n"
    L"MSG_1=from the duplicate section\r\n"
    L"[Empty]\r\n"
    L"[Last]\r\n"
    L"Final=no line end";

// Runs its tests once for each encoding in the Encodings suite below. The folder is a member, so
// each test starts with its own, and GetParam names the encoding in which Write stores the text.
class ProfileEncodingTest : public ::testing::TestWithParam<ProfileEncoding> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
    // from an empty folder name.
    ASSERT_FALSE(dir_.path().empty());
    ClearProfileCache();
  }
  std::wstring Write(std::wstring_view text, const std::wstring& name = L"sample.ini") {
    const std::wstring path = dir_.Join(name);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(WriteFileAtomically(path, Encoded(text, GetParam()))) << GetLastError();
    return path;
  }
  TempDir dir_;
};

TEST_P(ProfileEncodingTest, SectionsReturnTheirEntriesAsStored) {
  const std::wstring path = Write(kSample);
  EXPECT_EQ(LoadProfile(path)->encoding(), GetParam());
  // The first "First" wins; its lines lose the blanks around them only.
  EXPECT_EQ(ProfileSectionLines(path, L"FIRST"),
            (Lines{L"MSG_1=One", L"MSG_3 = Text with spaces", L"Key=first", L"KEY=second",
                   L"Quoted=\"  in quotes  \"", L"no equals sign"}));
  // The header in the sample is "\t[ Second ]  trailing": the blanks inside the brackets and the
  // text after them are not part of the name, and the lookup ignores case.
  EXPECT_EQ(ProfileSectionLines(path, L"second"), (Lines{L"Gr\u00FC\u00DFe=Stra\u00DFe \u20AC"}));
  EXPECT_EQ(ProfileSectionLines(path, L"Last"), (Lines{L"Final=no line end"}));
  // A section without entries and one that does not exist give the same empty result; only the
  // list of names tells them apart.
  EXPECT_TRUE(ProfileSectionLines(path, L"Empty").empty());
  EXPECT_TRUE(ProfileSectionLines(path, L"Missing").empty());
  // Names come in file order with their stored spelling. The later "[first]" differs from
  // "[First]" only in case and is not listed again, and the line before the first header makes no
  // section.
  EXPECT_EQ(ProfileSectionNames(path), (Lines{L"First", L"Second", L"Empty", L"Last"}));
}

TEST_P(ProfileEncodingTest, StringsFollowTheFirstMatchAndLoseBlanksAndQuotes) {
  const std::wstring path = Write(kSample);
  // One pair of quotes goes and the blanks inside it stay. A line without an equals sign is no
  // key, and "stray" stands before the first header, so asking for it in "First" gives the
  // default.
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"First", L"msg_1", L"One"},
      {L"First", L"MSG_3", L"Text with spaces"},
      {L"First", L"key", L"first"},
      {L"First", L"Quoted", L"  in quotes  "},
      {L"First", L"no equals sign", L"no value"},
      {L"First", L"stray", L"no value"},
      {L"SECOND", L"GR\u00DC\u00DFE", L"Stra\u00DFe \u20AC"},
      {L"Last", L"Final", L"no line end"},
      {L"Missing", L"Final", L"no value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileReadString(path, c.section, c.key, L"no value"), c.value)
        << c.section << "/" << c.key;
  }
  // A capacity of n characters keeps n - 1, the default included.
  EXPECT_EQ(ProfileReadString(path, L"First", L"MSG_3", L"x", 5), L"Text");
  // Capacity 4 leaves three characters, "no ". The blank at the end stays, so a shortened default
  // is not trimmed afterwards.
  EXPECT_EQ(ProfileReadString(path, L"First", L"none", L"no value", 4), L"no ");
}

TEST_P(ProfileEncodingTest, WritesKeepTheEncodingAndTheOtherLines) {
  const std::wstring path = Write(kSample);
  // The sample holds "Key=first" and "KEY=second" in this section, and both match "key" without
  // regard to case.
  ASSERT_TRUE(ProfileWriteString(path, L"first", L"key", L"changed"));
  ASSERT_TRUE(ProfileWriteString(path, L"Empty", L"New", L"added"));
  ASSERT_TRUE(ProfileWriteString(path, L"Brand new", L"A", L"1"));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  // Encoding an empty text leaves the mark alone: two bytes for UTF-16, three for UTF-8 with a
  // mark, none for plain UTF-8.
  const std::string mark = Encoded(L"", GetParam());
  // The "s" is the first letter of "stray". Finding it right after the mark shows that rewriting
  // neither lost the mark nor put a second one behind it. It works for UTF-16 as well, since the
  // low byte comes first.
  EXPECT_EQ(bytes.substr(0, mark.size() + 1), mark + "s");
  EXPECT_EQ(LoadProfile(path)->encoding(), GetParam());
  // Only the first entry of the key changes; its spelling is the caller's.
  EXPECT_EQ(ProfileSectionLines(path, L"First"),
            (Lines{L"MSG_1=One", L"MSG_3 = Text with spaces", L"key=changed", L"KEY=second",
                   L"Quoted=\"  in quotes  \"", L"no equals sign"}));
  EXPECT_EQ(ProfileSectionLines(path, L"Empty"), (Lines{L"New=added"}));
  EXPECT_EQ(ProfileReadString(path, L"brand new", L"a", L""), L"1");
  // The sample ends without a line end, so the new section's header must not be joined to this
  // value.
  EXPECT_EQ(ProfileReadString(path, L"Last", L"Final", L""), L"no line end");
  EXPECT_EQ(ProfileSectionLines(path, L"Second"), (Lines{L"Gr\u00FC\u00DFe=Stra\u00DFe \u20AC"}));
  // The comment and the lines before any header survive.
  const std::wstring text = Decoded(bytes);
  EXPECT_NE(text.find(L"; a comment"), std::wstring::npos);
  // rfind with start position 0 can match at the beginning only, which makes this a test for a
  // prefix.
  EXPECT_EQ(text.rfind(L"stray=before any section", 0), 0u);
}

TEST_P(ProfileEncodingTest, DeletesRemoveKeysAndEverySectionOfTheName) {
  const std::wstring path = Write(kSample);
  ASSERT_TRUE(ProfileDeleteKey(path, L"FIRST", L"key"));
  // The default comes back rather than "second", so the delete removed both "Key=first" and
  // "KEY=second", unlike a write, which changes just the first of them.
  EXPECT_EQ(ProfileReadString(path, L"First", L"Key", L"gone"), L"gone");
  EXPECT_EQ(ProfileReadString(path, L"First", L"MSG_1", L""), L"One");
  ASSERT_TRUE(ProfileDeleteSection(path, L"first"));
  // The duplicate "first" went too, so nothing of that name comes back.
  EXPECT_TRUE(ProfileSectionLines(path, L"First").empty());
  EXPECT_EQ(ProfileSectionNames(path), (Lines{L"Second", L"Empty", L"Last"}));
  EXPECT_EQ(LoadProfile(path)->encoding(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Encodings, ProfileEncodingTest,
                         ::testing::Values(ProfileEncoding::kUtf8, ProfileEncoding::kUtf8Bom,
                                           ProfileEncoding::kUtf16Le),
                         [](const auto& info) {
                           // The result becomes part of the test's name, for which googletest
                           // accepts only letters, digits and underscores.
                           switch (info.param) {
                             case ProfileEncoding::kUtf8: return std::string("Utf8");
                             case ProfileEncoding::kUtf8Bom: return std::string("Utf8Bom");
                             case ProfileEncoding::kUtf16Le: return std::string("Utf16Le");
                           }
                           // Reached only by a value outside the enumerators; without it the
                           // lambda could end without returning a string.
                           return std::string("Unknown");
                         });

TEST(ProfileSnapshotTest, SectionBufferHoldsNulEndedLinesAndAFinalNul) {
  const ProfileSnapshot s(WideToUtf8(L"[S]\nab=1\ncd=22\n"));
  // The '#' filling shows which cells a read really wrote, since a zeroed buffer would hide a
  // missing NUL.
  std::vector<wchar_t> buffer(32, L'#');
  // "ab=1\0cd=22\0" is 11 characters, then the final NUL.
  ASSERT_EQ(s.ReadSection(L"S", buffer.data(), 32), 11u);
  // The length is given because building from the literal alone would stop at its first NUL.
  // Twelve covers the 11 characters counted by the result and the final NUL, which is not counted.
  EXPECT_EQ(std::wstring(buffer.data(), 12), std::wstring(L"ab=1\0cd=22\0\0", 12));
  // Exactly enough room, and one character short of it.
  EXPECT_EQ(s.ReadSection(L"S", buffer.data(), 12), 11u);
  // With 11 cells the final NUL no longer fits, so the read is cut to 11 - 2 = 9 characters
  // followed by two NULs. A result of size minus two is how a caller notices the cut.
  EXPECT_EQ(s.ReadSection(L"S", buffer.data(), 11), 9u);
}

TEST(ProfileSnapshotTest, SectionThatDoesNotFitGivesSizeMinusTwo) {
  const ProfileSnapshot s(WideToUtf8(L"[S]\nab=1\ncd=22\n"));
  // A cut read keeps the first size - 2 characters of "ab=1\0cd=22\0" and ends with two NULs,
  // wherever the cut falls. Size 10 keeps 8, "ab=1\0cd="; size 6 keeps 4, "ab=1", without its own
  // NUL; size 2 keeps nothing and holds just the two NULs.
  struct Case {
    uint32_t size;
    std::wstring expected;  // the whole buffer afterwards
  } cases[] = {
      {10, std::wstring(L"ab=1\0cd=\0\0", 10)},
      {8, std::wstring(L"ab=1\0c\0\0", 8)},
      {6, std::wstring(L"ab=1\0\0", 6)},
      {5, std::wstring(L"ab=\0\0", 5)},
      {2, std::wstring(L"\0\0", 2)},
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> buffer(c.size, L'#');
    EXPECT_EQ(s.ReadSection(L"S", buffer.data(), c.size), c.size - 2) << c.size;
    EXPECT_EQ(std::wstring(buffer.data(), c.size), c.expected) << c.size;
  }
  // Below two cells the size minus two rule would wrap around in unsigned arithmetic. One cell
  // gets a NUL and the result is 0; with size 0 nothing can be written, so a null buffer is
  // allowed.
  wchar_t one = L'#';
  EXPECT_EQ(s.ReadSection(L"S", &one, 1), 0u);
  EXPECT_EQ(one, L'\0');
  EXPECT_EQ(s.ReadSection(L"S", nullptr, 0), 0u);
}

TEST(ProfileSnapshotTest, EmptyAndMissingFilesHaveNoSections) {
  TempDir dir;
  const std::wstring empty = dir.Join(L"empty.ini");
  ASSERT_TRUE(WriteFileAtomically(empty, ""));
  for (const std::wstring& path : {empty, dir.Join(L"missing.ini")}) {
    wchar_t buffer[8] = {L'#', L'#'};
    EXPECT_EQ(ProfileReadSection(path, L"S", buffer, 8), 0u);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_TRUE(ProfileSectionNames(path).empty());
    EXPECT_EQ(ProfileReadString(path, L"S", L"K", L"no value"), L"no value");
  }
  // With no mark to go by, a missing file counts as plain UTF-8, which is also what a newly
  // created file gets.
  EXPECT_EQ(LoadProfile(dir.Join(L"missing.ini"))->encoding(), ProfileEncoding::kUtf8);
}

TEST(ProfileSnapshotTest, VeryLongLinesAndSectionsAreReadWhole) {
  std::wstring text = L"[Long]\r\nLine=" + std::wstring(100000, L'x') + L"\r\n[Many]\r\n";
  Lines many;
  for (int i = 0; i < 5000; ++i) many.push_back(L"KEY_" + std::to_wstring(i) + L"=value");
  for (const std::wstring& l : many) text += l + L"\r\n";
  const ProfileSnapshot s(Encoded(text, ProfileEncoding::kUtf16Le));
  EXPECT_EQ(s.ReadString(L"Long", L"Line", L"").size(), 100000u);
  // Compares all 5000 entries in order, so a lost, doubled or swapped line fails as well as a
  // wrong count.
  EXPECT_EQ(s.SectionLines(L"Many"), many);
  // The entry has 5 + 100000 characters and its NUL, more than the buffer holds, so the result is
  // 100000 - 2.
  std::vector<wchar_t> buffer(100000);
  EXPECT_EQ(s.ReadSection(L"Long", buffer.data(), 100000), 99998u);
}

TEST(ProfileSnapshotTest, RandomBytesParseWithoutHarm) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(1 + rng() % 4096, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    // Every third round starts with the UTF-16 mark, so that path gets random units too, including
    // unpaired surrogates and an odd last byte.
    if (round % 3 == 0) bytes.insert(0, "\xFF\xFE");
    const ProfileSnapshot s(bytes);
    wchar_t buffer[64];
    for (const std::wstring& name : s.SectionNames()) {
      const uint32_t n = s.ReadSection(name, buffer, 64);
      EXPECT_LE(n, 62u);
      // The result is ignored: what counts is that a read with a small capacity survives any
      // section name the random bytes produced.
      s.ReadString(name, L"k", L"d", 3);
    }
  }
}

// For tests that care about the exact bytes on disk. Bytes returns the file unparsed, which shows
// line ends, blank lines and spelling that the profile functions hide.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ClearProfileCache();
  }
  std::string Bytes(const std::wstring& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes));
    return bytes;
  }
  TempDir dir_;
};

TEST_F(ProfileFileTest, NewFileIsUtf8WithCrLfAndGrowsInPlace) {
  const std::wstring path = dir_.Join(L"new.ini");
  ASSERT_TRUE(ProfileWriteString(path, L"PortList", L"Port", L"tcp:10.0.0.5"));
  ASSERT_TRUE(ProfileWriteString(path, L"BackupRestoretcp:10.0.0.5", L"RestoreFileName",
                                 L"/home/u/Caf\u00E9.BAK"));
  // Replaces a value in the first section with a longer one after a second section was added
  // behind it, so the text that follows has to move without being damaged or reordered.
  ASSERT_TRUE(ProfileWriteString(path, L"PortList", L"Port", L"tcp:10.0.0.5,tcp:10.0.0.6"));
  EXPECT_EQ(Bytes(path),
            "[PortList]\r\nPort=tcp:10.0.0.5,tcp:10.0.0.6\r\n"
            "[BackupRestoretcp:10.0.0.5]\r\nRestoreFileName=/home/u/Caf\xC3\xA9.BAK\r\n");
}

TEST_F(ProfileFileTest, AddedKeysGoBeforeTheBlankLinesOfTheirSection) {
  const std::wstring path = dir_.Join(L"blank.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "[A]\nx=1\n\n[B]\ny=2"));
  // The new line takes the plain "\n" that this file uses instead of the "\r\n" of a new file. The
  // last line, "y=2", had no line end and has one after the write.
  ASSERT_TRUE(ProfileWriteString(path, L"a", L"z", L"3"));
  EXPECT_EQ(Bytes(path), "[A]\nx=1\nz=3\n\n[B]\ny=2\n");
}

// Blanks around the section and key names a caller passes do not count, on
// every path: a write finds the existing section and key, a delete removes
// them, a read finds them, and what a write adds carries the bare names.
TEST_F(ProfileFileTest, NamesPassedWithBlanksAroundThemFindTheStoredOnes) {
  // Picks the call made for each case. A delete leaves the bare names null since nothing is read
  // back, and a section delete has no key either.
  enum Op { kWrite, kDeleteKey, kDeleteSection };
  struct Case {
    const char* name;
    Op op;
    const wchar_t* section;
    const wchar_t* key;
    std::string expected;  // the file afterwards
    // For a write: the bare names, which read the value back too.
    const wchar_t* bare_section = nullptr;
    const wchar_t* bare_key = nullptr;
  } cases[] = {
      {"new key, padded section", kWrite, L" S ", L"b",
       "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n", L"S", L"b"},
      {"existing key, padded", kWrite, L"S", L" a ", "[S]\r\na=2\r\n[T]\r\nc=3\r\n", L"s", L"a"},
      {"both padded, with tabs", kWrite, L"\tS ", L"\tA\t", "[S]\r\nA=2\r\n[T]\r\nc=3\r\n",
       L"S", L"a"},
      {"new section, padded", kWrite, L" U\t", L" d ",
       "[S]\r\na=1\r\n[T]\r\nc=3\r\n[U]\r\nd=2\r\n", L"U", L"d"},
      {"delete key", kDeleteKey, L" S ", L" a ", "[S]\r\n[T]\r\nc=3\r\n"},
      {"delete section", kDeleteSection, L"\tS ", nullptr, "[T]\r\nc=3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = dir_.Join(L"padded.ini");
    ASSERT_TRUE(WriteFileAtomically(path, "[S]\r\na=1\r\n[T]\r\nc=3\r\n"));
    // Every case reuses the same path, so a parse left from the case before must not answer this
    // one.
    ClearProfileCache();
    switch (c.op) {
      case kWrite: ASSERT_TRUE(ProfileWriteString(path, c.section, c.key, L"2")); break;
      case kDeleteKey: ASSERT_TRUE(ProfileDeleteKey(path, c.section, c.key)); break;
      case kDeleteSection: ASSERT_TRUE(ProfileDeleteSection(path, c.section)); break;
    }
    EXPECT_EQ(Bytes(path), c.expected);
    if (c.op == kWrite) {
      // Read back through the padded names and the bare ones.
      EXPECT_EQ(ProfileReadString(path, c.section, c.key, L"default"), L"2");
      EXPECT_EQ(ProfileReadString(path, c.bare_section, c.bare_key, L"default"), L"2");
    }
  }
  // Reads alone: every way of reading a section takes the padded name.
  const std::wstring path = dir_.Join(L"read.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\r\na=1\r\n"));
  EXPECT_EQ(ProfileReadString(path, L" S\t", L" a ", L"default"), L"1");
  EXPECT_EQ(ProfileSectionLines(path, L" S "), (Lines{L"a=1"}));
  wchar_t buffer[8];
  EXPECT_EQ(ProfileReadSection(path, L"\tS", buffer, 8), 4u);  // "a=1" and its NUL
  // The callback does nothing because the returned number of entries is enough to show that the
  // padded name was found.
  EXPECT_EQ(LoadProfile(path)->ForEachEntry(L" S ", [](std::wstring_view) {}), 1u);
}

TEST_F(ProfileFileTest, ChangedBytesOfTheSameSizeAreNeverAnsweredFromTheCache) {
  const std::wstring path = dir_.Join(L"same-size.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\nK=1\n"));
  EXPECT_EQ(ProfileReadString(path, L"S", L"K", L""), L"1");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\nK=2\n"));
  EXPECT_EQ(ProfileReadString(path, L"S", L"K", L""), L"2");
  // Unchanged bytes share one parse.
  EXPECT_EQ(LoadProfile(path), LoadProfile(path));
}

// Passes every call to the system's file system (through the fault layer,
// so faults can be injected too), but reports the file times a test chose,
// as a file system with coarse times would report them after a rewrite: the
// same. It tells the time a test chose, and counts opens for reading and
// stats by path.
class ClockedFileSystem : public FaultFileSystem {
 public:
  static constexpr int64_t kSecond = 1'000'000'000;
  static constexpr int64_t kEpoch = int64_t{1'700'000'000} * kSecond;  // November 2023

  // Every later look at `path` reports these times.
  void SetTimes(const std::wstring& path, int64_t write_ns, int64_t change_ns) {
    // The entry is found by this exact path text and stays until the next SetTimes, so a later
    // rewrite of the file still reports the old times. Tests use that to imitate a clock that did
    // not move.
    times_[path] = {write_ns, change_ns};
  }
  void SetTimes(const std::wstring& path, int64_t ns) { SetTimes(path, ns, ns); }

  std::unique_ptr<File> Open(const std::wstring& path, OpenMode mode) override {
    std::unique_ptr<File> file = FaultFileSystem::Open(path, mode);
    // Only opens for reading are counted and wrapped. A failed open, an injected one included,
    // returns here and leaves the count alone.
    if (!file || mode != OpenMode::kRead) return file;
    ++reads;
    // The wrapper makes the open file report the same chosen times as a stat by path; otherwise
    // the two would disagree about one file.
    return std::make_unique<ClockedFile>(this, path, std::move(file));
  }
  bool GetInfo(const std::wstring& path, FileInfo* info) override {
    // Counted before the call, so a failed stat counts too, while reads counts only opens that
    // succeeded.
    ++stats;
    if (!FaultFileSystem::GetInfo(path, info)) return false;
    Adjust(path, info);
    return true;
  }
  int64_t FileTimeNow() override { return now; }

  // By default the clock stands 100 seconds after kEpoch, so a file stamped with kEpoch or a few
  // seconds later is well past the two seconds in which its time cannot be relied on.
  int64_t now = kEpoch + 100 * kSecond;
  int reads = 0;
  int stats = 0;

 private:
  // Forwards everything to the real file and changes only the times in GetInfo, without adding to
  // the owner's stats. It owns the real file but merely points to the file system, which must
  // outlive it.
  class ClockedFile : public File {
   public:
    ClockedFile(ClockedFileSystem* owner, std::wstring path, std::unique_ptr<File> base)
        : owner_(owner), path_(std::move(path)), base_(std::move(base)) {}
    bool Read(void* b, uint32_t n, uint32_t* got) override { return base_->Read(b, n, got); }
    bool Write(const void* b, uint32_t n, uint32_t* put) override { return base_->Write(b, n, put); }
    bool Seek(uint64_t offset) override { return base_->Seek(offset); }
    bool Size(uint64_t* size) override { return base_->Size(size); }
    bool Sync() override { return base_->Sync(); }
    bool GetInfo(FileInfo* info) override {
      if (!base_->GetInfo(info)) return false;
      owner_->Adjust(path_, info);
      return true;
    }

   private:
    ClockedFileSystem* owner_;
    std::wstring path_;
    std::unique_ptr<File> base_;
  };

  void Adjust(const std::wstring& path, FileInfo* info) const {
    const auto it = times_.find(path);
    // A path without chosen times keeps the real ones.
    if (it == times_.end()) return;
    info->write_time_ns = it->second.first;
    info->change_time_ns = it->second.second;
  }

  // For each path, the write time first and the change time second.
  std::map<std::wstring, std::pair<int64_t, int64_t>> times_;
};

class ProfileCacheTest : public ProfileFileTest {
 protected:
  static constexpr int64_t kSecond = ClockedFileSystem::kSecond;
  static constexpr int64_t kEpoch = ClockedFileSystem::kEpoch;

  // Writes `bytes` to the file and makes it look last changed at `ns`.
  void Put(std::string_view bytes, int64_t ns) {
    // A failed assertion here leaves only this function, not the test that called it. The times
    // are set after the write, and replace those of an earlier call.
    ASSERT_TRUE(WriteFileAtomically(path_, bytes));
    fs_.SetTimes(path_, ns);
  }
  // The default "none" tells a missing file, section or key from every value these tests store.
  std::wstring Value() { return ProfileReadString(path_, L"S", L"K", L"none"); }

  // The order of members matters. The folder belongs to the base class and exists before this path
  // is built; fs_ comes before use_, which points to it, so that use_ is undone first on
  // destruction.
  const std::wstring path_ = dir_.Join(L"cached.ini");
  ClockedFileSystem fs_;
  ScopedFileSystem use_{&fs_};
};

TEST_F(ProfileCacheTest, AnOldUnchangedFileCostsOneStatAndNoRead) {
  Put("[S]\nK=1\n", kEpoch);
  const auto first = LoadProfile(path_);
  EXPECT_EQ(fs_.reads, 1);
  for (int i = 0; i < 3; ++i) {
    // Taken anew in each round, because the load must add exactly one stat every time.
    const int stats = fs_.stats;
    EXPECT_EQ(LoadProfile(path_), first);
    EXPECT_EQ(fs_.stats, stats + 1);
  }
  EXPECT_EQ(fs_.reads, 1);
  EXPECT_EQ(Value(), L"1");
  EXPECT_EQ(fs_.reads, 1);
}

TEST_F(ProfileCacheTest, SameSizeNewContentsWithANewTimeIsReadAgain) {
  Put("[S]\nK=1\n", kEpoch);
  EXPECT_EQ(Value(), L"1");
  Put("[S]\nK=2\n", kEpoch + kSecond);
  EXPECT_EQ(Value(), L"2");
  EXPECT_EQ(fs_.reads, 2);
  // Either time alone tells: a write time set back to the old one (a copy
  // that keeps times) still shows in the change time.
  ASSERT_TRUE(WriteFileAtomically(path_, "[S]\nK=3\n"));
  // The write time is the one of the version before, and only the change time moved.
  fs_.SetTimes(path_, kEpoch + kSecond, kEpoch + 2 * kSecond);
  EXPECT_EQ(Value(), L"3");
  ASSERT_TRUE(WriteFileAtomically(path_, "[S]\nK=4\n"));
  // The other way round: the change time is kept and only the write time moved.
  fs_.SetTimes(path_, kEpoch + 3 * kSecond, kEpoch + 2 * kSecond);
  EXPECT_EQ(Value(), L"4");
  // Another size with the same times tells too.
  ASSERT_TRUE(WriteFileAtomically(path_, "[S]\nK=five\n"));
  // The new text is 11 bytes against 8 before. The times set above still apply, so the size is the
  // only sign of the change.
  EXPECT_EQ(Value(), L"five");
}

TEST_F(ProfileCacheTest, AFileChangedWithinTheLastTwoSecondsIsReadEveryTime) {
  // Read 1.5 s after its last change: within the step of a coarse clock, so
  // a rewrite may keep the time, and it does here.
  fs_.now = kEpoch + 1500 * kSecond / 1000;
  // Both versions get the same time and size, so nothing but reading the bytes can tell them
  // apart.
  Put("[S]\nK=1\n", kEpoch);
  EXPECT_EQ(Value(), L"1");
  Put("[S]\nK=2\n", kEpoch);
  EXPECT_EQ(Value(), L"2");
  EXPECT_EQ(fs_.reads, 2);
  // Unchanged bytes read again keep their parse.
  const auto a = LoadProfile(path_);
  EXPECT_EQ(LoadProfile(path_), a);
  EXPECT_EQ(fs_.reads, 4);
  // Once the file has been read two seconds after its change, its time
  // vouches for it: the read after that is the last.
  fs_.now = kEpoch + 2 * kSecond;
  // Exactly two seconds is old enough. The file must still be read once more, because the earlier
  // reads happened at 1.5 seconds and a change after them could have kept the same time. Equal
  // bytes keep the parse a, and the loads that follow need no read.
  EXPECT_EQ(LoadProfile(path_), a);
  EXPECT_EQ(fs_.reads, 5);
  EXPECT_EQ(LoadProfile(path_), a);
  EXPECT_EQ(Value(), L"2");
  EXPECT_EQ(fs_.reads, 5);
}

TEST_F(ProfileCacheTest, ATimeAheadOfTheClockNeverVouches) {
  // The clock stands at 100 seconds and the file at 160, an age of minus 60 seconds, which never
  // reaches the two that are required.
  Put("[S]\nK=1\n", fs_.now + 60 * kSecond);
  EXPECT_EQ(Value(), L"1");
  Put("[S]\nK=2\n", fs_.now + 60 * kSecond);
  EXPECT_EQ(Value(), L"2");
  EXPECT_EQ(Value(), L"2");
  // One read for each of the three calls, even the last, before which nothing had changed.
  EXPECT_EQ(fs_.reads, 3);
}

TEST_F(ProfileCacheTest, WritesDropTheCachedParse) {
  Put("[S]\nK=1\n", kEpoch);
  EXPECT_EQ(Value(), L"1");
  // The same size after the write, and the file system keeps reporting the
  // old time: only the dropped entry keeps the old text away.
  ASSERT_TRUE(ProfileWriteString(path_, L"S", L"K", L"2"));
  EXPECT_EQ(Bytes(path_), "[S]\nK=2\n");
  EXPECT_EQ(Value(), L"2");
  // Repeated because the check above has cached the parse of "2"; a write must drop that one as
  // well.
  ASSERT_TRUE(ProfileWriteString(path_, L"S", L"K", L"3"));
  EXPECT_EQ(Value(), L"3");
  ASSERT_TRUE(ProfileDeleteKey(path_, L"S", L"K"));
  EXPECT_EQ(Value(), L"none");
  ASSERT_TRUE(ProfileWriteString(path_, L"T", L"K", L"x"));
  ASSERT_TRUE(ProfileDeleteSection(path_, L"T"));
  // Deleting the only key of S left its header in place, while deleting T removed the header too.
  EXPECT_EQ(ProfileSectionNames(path_), (Lines{L"S"}));
}

TEST_F(ProfileCacheTest, AFileThatWentAwayOrBecameAFolderReadsEmpty) {
  Put("[S]\nK=1\n", kEpoch);
  EXPECT_EQ(Value(), L"1");
  ASSERT_TRUE(Files().Delete(path_));
  // Cleared first, so that the code checked below comes from this load and not from an earlier
  // call.
  SetLastError(0);
  EXPECT_TRUE(LoadProfile(path_)->SectionNames().empty());
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  ASSERT_TRUE(Files().CreateDirectory(path_));
  SetLastError(0);
  // The folder reports the times set for the file, since they go by path, yet the old parse must
  // not answer for it.
  EXPECT_TRUE(LoadProfile(path_)->SectionNames().empty());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ASSERT_TRUE(RemoveTree(path_));
  Put("[S]\nK=1\n", kEpoch);  // the old size and time, back again
  EXPECT_EQ(Value(), L"1");
}

TEST_F(ProfileCacheTest, WithoutFileTimesOnlyEqualBytesShareAParse) {
  // A file system that cannot tell times: every load reads the file.
  fs_.Inject(Fault(FaultPoint::kGetInfo, kErrorNotSupported));
  fs_.Inject(Fault(FaultPoint::kInfo, kErrorNotSupported));
  Put("[S]\nK=1\n", kEpoch);
  const auto a = LoadProfile(path_);
  EXPECT_EQ(LoadProfile(path_), a);
  // Two loads cost two reads but give the same parse, because the second one found equal bytes.
  EXPECT_EQ(fs_.reads, 2);
  Put("[S]\nK=2\n", kEpoch);
  EXPECT_EQ(Value(), L"2");
  EXPECT_EQ(fs_.reads, 3);
}

TEST_F(ProfileCacheTest, AFailedStatFallsBackToReading) {
  Put("[S]\nK=1\n", kEpoch);
  EXPECT_EQ(Value(), L"1");
  fs_.Inject(Fault(FaultPoint::kGetInfo, kErrorAccessDenied).Times(1));
  Put("[S]\nK=2\n", kEpoch + kSecond);
  EXPECT_EQ(Value(), L"2");
  // A file that cannot be read after all gives the read's error.
  fs_.Inject(Fault(FaultPoint::kOpenRead, kErrorAccessDenied).Times(1));
  Put("[S]\nK=3\n", kEpoch + 2 * kSecond);
  SetLastError(0);
  // The failed read gives the default and not "2" from the parse still known for the older
  // version.
  EXPECT_EQ(Value(), L"none");
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The fault was limited to one call, so this load reads the file: the failure itself was not
  // remembered.
  EXPECT_EQ(Value(), L"3");
}

TEST_F(ProfileFileTest, LoadsFromManyThreadsWhileTheFileChangesSeeOnlyWrittenTexts) {
  const std::wstring path = dir_.Join(L"shared.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\nK=v0\n"));
  std::atomic<bool> done{false};
  // Counted by four threads and checked once after they are joined, which keeps assertions out of
  // the reader loops.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::wstring v = ProfileReadString(path, L"S", L"K", L"");
        // Every text written has a value of "v" and a number. An empty default from a missing or
        // half written file, or a mix of two versions that breaks this form, counts as bad.
        if (v.size() < 2 || v[0] != L'v') ++bad;
      }
    });
  }
  for (int i = 1; i <= 50; ++i) {
    // Must not be ASSERT: returning from here would destroy threads that are still running, which
    // ends the whole program.
    EXPECT_TRUE(WriteFileAtomically(path, "[S]\nK=v" + std::to_string(i) + "\n"));
  }
  // Has to come before the joins, since the readers loop until they see it.
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // The last write has finished by now, so a parse cached by a reader during the changes must not
  // hide it.
  EXPECT_EQ(ProfileReadString(path, L"S", L"K", L""), L"v50");
}

TEST_F(ProfileFileTest, DeletesOnAMissingFileCreateNothing) {
  const std::wstring path = dir_.Join(L"none.ini");
  // Deleting something that is not there counts as success.
  EXPECT_TRUE(ProfileDeleteKey(path, L"S", L"K"));
  EXPECT_TRUE(ProfileDeleteSection(path, L"S"));
  EXPECT_FALSE(Files().Exists(path));
}

TEST_F(ProfileFileTest, NamesThatCannotBeStoredAreRefused) {
  const std::wstring path = dir_.Join(L"refused.ini");
  // Each case would not read back as it was given. A bracket would end the section name early, "="
  // would split the key, and a leading ";" or "[" would turn the entry into a comment or a header.
  // Line breaks would start a new line, and a name of blanks is empty once trimmed. The value with
  // a NUL needs its length of 10, or it would end at "nul".
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
  } cases[] = {
      {L"", L"K", L"v"},       {L"  ", L"K", L"v"},       {L"A]B", L"K", L"v"},
      {L"S", L"", L"v"},       {L"S", L"a=b", L"v"},      {L"S", L";K", L"v"},
      {L"S", L"[K", L"v"},     {L"S\n", L"K", L"v"},      {L"S", L"K", L"two\r\nlines"},
      {L"S", L"K", std::wstring(L"nul\0inside", 10)},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ProfileWriteString(path, c.section, c.key, c.value)) << c.section << c.key;
    EXPECT_EQ(GetLastError(), 87u);
  }
  // The names and values are refused before anything is written, so not even an empty file is
  // left.
  EXPECT_FALSE(Files().Exists(path));
}

TEST_F(ProfileFileTest, FailedReplaceLeavesTheFileAsItWas) {
  const std::wstring path = dir_.Join(L"keep.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\r\nK=old\r\n"));
  FaultFileSystem faults;
  // Declared after the file system it points to, so it is undone before that one is destroyed.
  ScopedFileSystem use(&faults);
  faults.Inject(Fault(FaultPoint::kReplace, kErrorAccessDenied));
  EXPECT_FALSE(ProfileWriteString(path, L"S", L"K", L"new"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(Bytes(path), "[S]\r\nK=old\r\n");
  faults.Inject(Fault(FaultPoint::kOpenRead, kErrorAccessDenied));
  EXPECT_FALSE(ProfileWriteString(path, L"S", L"K", L"new"));
}

}  // namespace
}  // namespace kq::platform
