// The private profile reader, and its writers, on arbitrary files in both
// encodings (the first byte chooses, see fuzz/profile_input.h).
//
// Properties of the reader: every way of reading a section gives the same
// entries (lines, the NUL-separated copy, the in-place walk), a buffer too
// small gets a cut copy ended by two NULs and the documented count, a
// capacity cuts a value to capacity - 1 characters. Properties of the
// writers, on the same file: a value written reads back, a key deleted reads
// as absent, a section deleted is gone, also when the names are passed with
// blanks around them (they find the existing section and key and add no
// other); the file keeps its encoding and no other section loses or changes
// an entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/memory_file_system.h"
#include "fuzz/profile_input.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

using kq::platform::ProfileSnapshot;

const std::wstring kPath = L"/fuzz/settings.ini";
constexpr size_t kMaxSections = 16;

// The entries of `section`, each ended by a NUL, as ReadSection copies them.
std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring joined;
  for (const std::wstring& line : lines) {
    joined += line;
    joined += L'\0';
  }
  return joined;
}

void CheckReadSection(const ProfileSnapshot& file, const std::wstring& section,
                      const std::wstring& joined, uint32_t size) {
  std::vector<wchar_t> buffer(size + 1, L'\x7F');
  const uint32_t copied = file.ReadSection(section, buffer.data(), size);
  KQ_FUZZ_CHECK(buffer[size] == L'\x7F');  // nothing written past the buffer
  if (size < 2 || joined.empty()) {
    KQ_FUZZ_CHECK(copied == 0);
    return;
  }
  if (joined.size() <= size - 1) {
    KQ_FUZZ_CHECK(copied == joined.size());
    KQ_FUZZ_CHECK(std::wstring(buffer.data(), copied) == joined && buffer[copied] == L'\0');
    return;
  }
  // Cut: what fits in size - 2 characters, the rest NULs, then two NULs.
  KQ_FUZZ_CHECK(copied == size - 2);
  KQ_FUZZ_CHECK(buffer[size - 2] == L'\0' && buffer[size - 1] == L'\0');
  size_t same = 0;
  while (same < size - 2 && buffer[same] == joined[same]) ++same;
  for (size_t i = same; i < size - 2; ++i) KQ_FUZZ_CHECK(buffer[i] == L'\0');
}

void CheckReader(const ProfileSnapshot& file) {
  const std::vector<std::wstring> sections = file.SectionNames();
  for (size_t s = 0; s < sections.size() && s < kMaxSections; ++s) {
    const std::wstring& section = sections[s];
    const std::vector<std::wstring> lines = file.SectionLines(section);
    std::vector<std::wstring> walked;
    const size_t count =
        file.ForEachEntry(section, [&](std::wstring_view entry) { walked.emplace_back(entry); });
    KQ_FUZZ_CHECK(count == lines.size() && walked == lines);
    const std::wstring joined = Joined(lines);
    const uint32_t n = static_cast<uint32_t>(joined.size());
    for (uint32_t size : {0u, 1u, 2u, 3u, 8u, n / 2, n, n + 1, n + 2}) {
      CheckReadSection(file, section, joined, size);
    }
    for (const std::wstring& line : lines) {
      KQ_FUZZ_CHECK(!line.empty());
      const size_t eq = line.find(L'=');
      if (eq == std::wstring::npos) continue;
      const std::wstring key = line.substr(0, eq);
      const std::wstring value = file.ReadString(section, key, L"\x01");
      for (size_t capacity : {size_t{1}, size_t{2}, size_t{5}}) {
        KQ_FUZZ_CHECK(file.ReadString(section, key, L"\x01", capacity) ==
                      value.substr(0, capacity - 1));
      }
    }
  }
  // No section is named "]": it ends a header's name.
  KQ_FUZZ_CHECK(file.ReadString(L"]", L"key", L"absent") == L"absent");
}

// Every section's entries by name, the first section of each name.
std::map<std::wstring, std::vector<std::wstring>> Sections(const ProfileSnapshot& file) {
  std::map<std::wstring, std::vector<std::wstring>> all;
  for (const std::wstring& section : file.SectionNames()) {
    all[section] = file.SectionLines(section);
  }
  return all;
}

// True when the profile's rules make `a` and `b` the same section name.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a == b) return true;
  const ProfileSnapshot probe("[" + kq::platform::WideToUtf8(a) + "]\nx\n");
  return probe.SectionLines(b).size() == 1;
}

// The sections of `before` other than the one the writers change, each
// asked once whether the profile's rules make it that one.
std::map<std::wstring, std::vector<std::wstring>> Others(
    const std::map<std::wstring, std::vector<std::wstring>>& before, const std::wstring& changed) {
  std::map<std::wstring, std::vector<std::wstring>> others;
  for (const auto& [name, lines] : before) {
    if (!SameName(name, changed)) others.emplace(name, lines);
  }
  return others;
}

// The sections other than the one changed are as they were.
void CheckOthersKept(const std::map<std::wstring, std::vector<std::wstring>>& others) {
  std::shared_ptr<const ProfileSnapshot> after = kq::platform::LoadProfile(kPath);
  const std::vector<std::wstring> names = after->SectionNames();
  for (const auto& [name, lines] : others) {
    KQ_FUZZ_CHECK(std::find(names.begin(), names.end(), name) != names.end());
    KQ_FUZZ_CHECK(after->SectionLines(name) == lines);
  }
}

void CheckWriters(const ProfileSnapshot& file) {
  const std::map<std::wstring, std::vector<std::wstring>> before = Sections(file);
  // The file's first section that a writer may name (not the empty name of
  // "[]"), or else a new one.
  std::wstring section;
  for (const std::wstring& name : file.SectionNames()) {
    if (!name.empty()) {
      section = name;
      break;
    }
  }
  const bool existing = !section.empty();
  if (!existing) section = L"FuzzSection";
  const std::map<std::wstring, std::vector<std::wstring>> others = Others(before, section);

  // Blanks around a name passed in do not count: the padded names find the
  // section and the key that the bare ones name, on every path.
  const std::wstring padded_section = L" " + section + L"\t";
  const std::wstring padded_key = L"\tFuzzKey ";
  const size_t sections = file.SectionNames().size() + (existing ? 0 : 1);

  KQ_FUZZ_CHECK(kq::platform::ProfileWriteString(kPath, padded_section, L"FuzzKey", L"v1"));
  std::shared_ptr<const ProfileSnapshot> written = kq::platform::LoadProfile(kPath);
  KQ_FUZZ_CHECK(written->encoding() == file.encoding());
  KQ_FUZZ_CHECK(written->SectionNames().size() == sections);
  KQ_FUZZ_CHECK(written->ReadString(section, L"FuzzKey", L"absent") == L"v1");
  CheckOthersKept(others);

  // The same key, named with blanks: replaced, not added beside it.
  const size_t entries = written->SectionLines(section).size();
  KQ_FUZZ_CHECK(kq::platform::ProfileWriteString(kPath, section, padded_key, L"v2"));
  written = kq::platform::LoadProfile(kPath);
  KQ_FUZZ_CHECK(written->SectionNames().size() == sections);
  KQ_FUZZ_CHECK(written->SectionLines(padded_section).size() == entries);
  KQ_FUZZ_CHECK(written->ReadString(section, L"FuzzKey", L"absent") == L"v2");
  KQ_FUZZ_CHECK(written->ReadString(padded_section, padded_key, L"absent") == L"v2");
  CheckOthersKept(others);

  KQ_FUZZ_CHECK(kq::platform::ProfileDeleteKey(kPath, padded_section, padded_key));
  KQ_FUZZ_CHECK(kq::platform::ProfileReadString(kPath, section, L"FuzzKey", L"absent") ==
                L"absent");

  if (existing) {
    KQ_FUZZ_CHECK(kq::platform::ProfileDeleteSection(kPath, padded_section));
    KQ_FUZZ_CHECK(kq::platform::ProfileSectionLines(kPath, section).empty());
    CheckOthersKept(others);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kq::fuzz::MemoryFileSystem fs;
  kq::platform::ScopedFileSystem use(&fs);
  kq::platform::ClearProfileCache();

  const std::string bytes = kq::fuzz::ProfileFileBytes(data, size);
  const ProfileSnapshot file(bytes);
  CheckReader(file);

  fs.Put(kPath, bytes);
  CheckWriters(file);

  kq::platform::ClearProfileCache();
  fs.Clear();
  return 0;
}
