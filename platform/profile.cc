// Private profile files, parsed and written by our own code on every system.
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

constexpr uint32_t kErrorInvalidParameter = 87;
// Files whose snapshots stay cached at once; the module uses a settings file
// and one language file, so a handful is plenty.
constexpr size_t kCachedFiles = 8;

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f';
}

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\0'; }

// Case folding for names: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals map to their small letters. Names in use are ASCII; the
// rest keeps names in other scripts from comparing by case.
wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  const uint32_t u = static_cast<uint32_t>(c);
  if ((u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3AB && u != 0x3A2) ||
      (u >= 0x410 && u <= 0x42F)) {
    return static_cast<wchar_t>(u + 0x20);
  }
  if (u >= 0x400 && u <= 0x40F) return static_cast<wchar_t>(u + 0x50);
  if (u == 0x178) return static_cast<wchar_t>(0xFF);
  if (u >= 0x100 && u <= 0x17E && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149) {
    // Pairs: even capital, odd small, except in 0x139..0x148 and 0x179..0x17E
    // where the capital is odd.
    const bool odd_capital = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
    if (odd_capital ? (u % 2 == 1) : (u % 2 == 0)) return static_cast<wchar_t>(u + 1);
    return c;
  }
  return c;
}

bool EqualFolded(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::wstring_view Trim(std::wstring_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The name of a header line (already trimmed, beginning with "[").
std::wstring_view HeaderName(std::wstring_view line) {
  std::wstring_view rest = line.substr(1);
  const size_t close = rest.find(L']');
  if (close != std::wstring_view::npos) rest = rest.substr(0, close);
  return Trim(rest);
}

// The key of an entry line (already trimmed); false when it has no "=".
bool EntryKey(std::wstring_view line, std::wstring_view* key) {
  const size_t eq = line.find(L'=');
  if (eq == std::wstring_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  return true;
}

ProfileEncoding DetectEncoding(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return ProfileEncoding::kUtf16Le;
  }
  if (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
      static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF) {
    return ProfileEncoding::kUtf8Bom;
  }
  return ProfileEncoding::kUtf8;
}

// True when no byte of `bytes` has its high bit set.
bool IsAscii(std::string_view bytes) {
  // Eight bytes at a time, as one 64-bit word.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & kHighBits) == 0;
}

std::wstring Decode(std::string_view bytes, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16Le: {
      // An odd last byte is not a character and is dropped.
      const size_t units = (bytes.size() - 2) / 2;
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 2;
      const auto unit = [p](size_t i) {
        return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      };
      bool surrogates = false;
      for (size_t i = 0; i < units; ++i) surrogates |= (unit(i) & 0xF800) == 0xD800;
      if (surrogates) {
        std::u16string utf16(units, u'\0');
        for (size_t i = 0; i < units; ++i) utf16[i] = unit(i);
        return Utf16ToWide(utf16);
      }
      // Without surrogates every unit is one character.
      std::wstring text(units, L'\0');
      for (size_t i = 0; i < units; ++i) text[i] = static_cast<wchar_t>(unit(i));
      return text;
    }
    case ProfileEncoding::kUtf8Bom:
      bytes.remove_prefix(3);
      break;
    case ProfileEncoding::kUtf8:
      break;
  }
  if (!IsAscii(bytes)) return Utf8ToWide(bytes);
  // Files are mostly ASCII: widen those directly.
  std::wstring text(bytes.size(), L'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

std::string Encode(std::wstring_view text, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16Le: {
      const std::u16string utf16 = WideToUtf16(text);
      std::string out("\xFF\xFE", 2);
      out.reserve(2 + 2 * utf16.size());
      for (char16_t u : utf16) {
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

// Calls f(line) for every line of `text`, without its line end. A text that
// ends with a line end has no empty line after it.
template <typename F>
void ForEachLine(std::wstring_view text, F f) {
  const wchar_t* p = text.data();
  const wchar_t* const end = p + text.size();
  while (p < end) {
    const wchar_t* q = p;
    while (q < end && !IsLineEnd(*q)) ++q;
    f(std::wstring_view(p, static_cast<size_t>(q - p)), static_cast<size_t>(p - text.data()));
    if (q < end && *q == L'\r' && q + 1 < end && q[1] == L'\n') ++q;
    p = q + 1;
  }
}

// How long a file's times cannot yet vouch for its contents. File systems
// stamp times in steps (the kernel's clock tick; whole seconds, or two, on
// some), so a second write within the step of the first leaves the times as
// they were. Contents read at least one step after the file's last change
// cannot be followed by a write with the same times.
constexpr int64_t kTimeStepNs = 2'000'000'000;

// A cached parse of one file, and how the file looked when it was read.
struct CacheEntry {
  std::wstring path;
  // The file's size and times as the open file reported them before the
  // read (when it could).
  FileInfo info;
  // True when those are known and the file had not changed for a whole
  // time step when it was read: while its size and times stay the same, so
  // do its bytes. An entry that is not trusted is read again every time,
  // and its parse reused only for the same bytes.
  bool trusted = false;
  std::string bytes;
  std::shared_ptr<const ProfileSnapshot> snapshot;
};

std::mutex g_cache_mutex;
std::vector<CacheEntry>& Cache() {
  static std::vector<CacheEntry> cache;
  return cache;
}

// The entry of `path`, or null. The cache mutex must be held.
CacheEntry* FindEntry(const std::wstring& path) {
  std::vector<CacheEntry>& cache = Cache();
  const auto it = std::find_if(cache.begin(), cache.end(),
                               [&path](const CacheEntry& e) { return e.path == path; });
  return it == cache.end() ? nullptr : &*it;
}

// Drops the entry of `path`, if any. The cache mutex must be held.
void EraseEntry(const std::wstring& path) {
  std::vector<CacheEntry>& cache = Cache();
  cache.erase(std::remove_if(cache.begin(), cache.end(),
                             [&path](const CacheEntry& e) { return e.path == path; }),
              cache.end());
}

void ForgetFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  EraseEntry(path);
}

bool SameInfo(const FileInfo& a, const FileInfo& b) {
  return a.size == b.size && a.write_time_ns == b.write_time_ns &&
         a.change_time_ns == b.change_time_ns && a.is_directory == b.is_directory;
}

// True when a file of `info` read at `now` can be trusted while its size and
// times stay the same. A time ahead of `now` (another clock) never is.
bool OldEnough(const FileInfo& info, int64_t now) {
  const int64_t last = std::max(info.write_time_ns, info.change_time_ns);
  return now - last >= kTimeStepNs;
}

const std::shared_ptr<const ProfileSnapshot>& EmptySnapshot() {
  static const std::shared_ptr<const ProfileSnapshot> empty =
      std::make_shared<const ProfileSnapshot>();
  return empty;
}

// A file opened for editing: its lines as decoded, and how to write it back.
struct Document {
  ProfileEncoding encoding = ProfileEncoding::kUtf8;
  std::wstring line_end = L"\r\n";
  std::vector<std::wstring> lines;
};

// Reads `path` for editing; a missing file is an empty new document.
bool LoadDocument(const std::wstring& path, Document* doc) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    if (GetLastError() != kErrorFileNotFound) return false;
    return true;
  }
  doc->encoding = DetectEncoding(bytes);
  const std::wstring text = Decode(bytes, doc->encoding);
  const size_t first_end = text.find_first_of(L"\r\n");
  if (first_end != std::wstring::npos) {
    if (text[first_end] == L'\n') {
      doc->line_end = L"\n";
    } else if (first_end + 1 < text.size() && text[first_end + 1] == L'\n') {
      doc->line_end = L"\r\n";
    } else {
      doc->line_end = L"\r";
    }
  }
  ForEachLine(text, [doc](std::wstring_view line, size_t) { doc->lines.emplace_back(line); });
  return true;
}

bool SaveDocument(const std::wstring& path, const Document& doc) {
  std::wstring text;
  for (const std::wstring& line : doc.lines) {
    text += line;
    text += doc.line_end;
  }
  const bool saved = WriteFileAtomically(path, Encode(text, doc.encoding));
  // The next load reads the file as written (or, after a failed write, as
  // it was: read again all the same).
  ForgetFile(path);
  return saved;
}

bool IsHeader(std::wstring_view line, std::wstring_view* name) {
  const std::wstring_view t = Trim(line);
  if (t.empty() || t[0] != L'[') return false;
  *name = HeaderName(t);
  return true;
}

// The index of the first header line of `section`, or lines.size().
size_t FindHeader(const Document& doc, std::wstring_view section, size_t from = 0) {
  for (size_t i = from; i < doc.lines.size(); ++i) {
    std::wstring_view name;
    if (IsHeader(doc.lines[i], &name) && EqualFolded(name, section)) return i;
  }
  return doc.lines.size();
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const Document& doc, size_t header) {
  std::wstring_view name;
  size_t i = header + 1;
  while (i < doc.lines.size() && !IsHeader(doc.lines[i], &name)) ++i;
  return i;
}

// True when the line is an entry of `key` (not a comment).
bool IsEntryOf(std::wstring_view line, std::wstring_view key) {
  const std::wstring_view t = Trim(line);
  if (t.empty() || t[0] == L';') return false;
  std::wstring_view k;
  return EntryKey(t, &k) && EqualFolded(k, key);
}

bool HasLineBreak(std::wstring_view s) {
  return std::any_of(s.begin(), s.end(), IsLineEnd);
}

bool Refuse() {
  SetLastError(kErrorInvalidParameter);
  return false;
}

bool ValidSection(std::wstring_view section) {
  const std::wstring_view t = Trim(section);
  return !t.empty() && t.find(L']') == std::wstring_view::npos && !HasLineBreak(section);
}

bool ValidKey(std::wstring_view key) {
  const std::wstring_view t = Trim(key);
  return !t.empty() && t[0] != L';' && t[0] != L'[' && key.find(L'=') == std::wstring_view::npos &&
         !HasLineBreak(key);
}

}  // namespace

size_t ProfileSnapshot::FoldedHash::operator()(std::wstring_view name) const {
  uint64_t h = 14695981039346656037ull;  // FNV-1a over the folded characters
  for (wchar_t c : name) {
    h ^= static_cast<uint64_t>(FoldChar(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool ProfileSnapshot::FoldedEqual::operator()(std::wstring_view a, std::wstring_view b) const {
  return EqualFolded(a, b);
}

ProfileSnapshot::ProfileSnapshot() = default;

ProfileSnapshot::ProfileSnapshot(std::string_view bytes) : encoding_(DetectEncoding(bytes)) {
  text_ = Decode(bytes, encoding_);
  Section* current = nullptr;
  ForEachLine(text_, [&](std::wstring_view line, size_t offset) {
    const std::wstring_view t = Trim(line);
    if (t.empty()) return;
    const size_t begin = offset + static_cast<size_t>(t.data() - line.data());
    if (t[0] == L'[') {
      const std::wstring_view name = HeaderName(t);
      sections_.push_back(Section{
          Range{static_cast<size_t>(name.data() - text_.data()), name.size()}, entries_.size(), 0});
      first_.emplace(name, sections_.size() - 1);
      current = &sections_.back();
      return;
    }
    if (current == nullptr || t[0] == L';') return;
    entries_.push_back(Range{begin, t.size()});
    ++current->count;
  });
}

const ProfileSnapshot::Section* ProfileSnapshot::Find(std::wstring_view section) const {
  // Stored names are trimmed, so a name asked for is too.
  const auto it = first_.find(Trim(section));
  return it == first_.end() ? nullptr : &sections_[it->second];
}

uint32_t ProfileSnapshot::ReadSection(std::wstring_view section, wchar_t* buffer,
                                      uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = L'\0';
  if (size < 2) return 0;
  buffer[1] = L'\0';
  const Section* s = Find(section);
  if (s == nullptr) return 0;
  // Room for characters: everything but the final NUL.
  const size_t room = size - 1;
  size_t pos = 0;
  for (size_t i = s->first; i < s->first + s->count; ++i) {
    const Range& r = entries_[i];
    if (pos + r.length + 1 > room) {
      // Does not fit: as much as fits in size - 2, then two NULs.
      const size_t limit = size - 2;
      const size_t keep = pos < limit ? std::min(r.length, limit - pos) : 0;
      std::copy_n(text_.data() + r.begin, keep, buffer + pos);
      if (pos + keep < limit) std::fill(buffer + pos + keep, buffer + limit, L'\0');
      buffer[size - 2] = L'\0';
      buffer[size - 1] = L'\0';
      return size - 2;
    }
    std::copy_n(text_.data() + r.begin, r.length, buffer + pos);
    pos += r.length;
    buffer[pos++] = L'\0';
  }
  buffer[pos] = L'\0';
  return static_cast<uint32_t>(pos);
}

std::vector<std::wstring> ProfileSnapshot::SectionLines(std::wstring_view section) const {
  std::vector<std::wstring> lines;
  if (const Section* s = Find(section)) {
    lines.reserve(s->count);
    for (size_t i = s->first; i < s->first + s->count; ++i) lines.emplace_back(View(entries_[i]));
  }
  return lines;
}

std::vector<std::wstring> ProfileSnapshot::SectionNames() const {
  std::vector<std::wstring> names;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const std::wstring_view name = View(sections_[i].name);
    if (first_.at(name) == i) names.emplace_back(name);
  }
  return names;
}

std::wstring ProfileSnapshot::ReadString(std::wstring_view section, std::wstring_view key,
                                         std::wstring_view default_value,
                                         size_t capacity) const {
  std::wstring_view result = default_value;
  if (const Section* s = Find(section)) {
    const std::wstring_view wanted = Trim(key);
    for (size_t i = s->first; i < s->first + s->count; ++i) {
      const std::wstring_view line = View(entries_[i]);
      std::wstring_view k;
      if (!EntryKey(line, &k) || !EqualFolded(k, wanted)) continue;
      std::wstring_view value = Trim(line.substr(line.find(L'=') + 1));
      if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      result = value;
      break;
    }
  }
  if (capacity > 0 && result.size() > capacity - 1) result = result.substr(0, capacity - 1);
  return std::wstring(result);
}

std::shared_ptr<const ProfileSnapshot> LoadProfile(const std::wstring& path) {
  FileSystem& fs = Files();
  // A trusted parse costs one stat: reused while the file's size and times
  // are the ones it was read with.
  std::shared_ptr<const ProfileSnapshot> cached;
  FileInfo cached_info;
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (const CacheEntry* entry = FindEntry(path); entry != nullptr && entry->trusted) {
      cached = entry->snapshot;
      cached_info = entry->info;
    }
  }
  if (cached != nullptr) {
    FileInfo info;
    if (fs.GetInfo(path, &info) && SameInfo(info, cached_info)) return cached;
  }
  // The clock is read before the file, so that the file is read at least as
  // long after its last change as `now` says.
  const int64_t now = fs.FileTimeNow();
  std::string bytes;
  FileInfo info;
  bool info_known = false;
  if (!ReadWholeFile(path, &bytes, &info, &info_known)) {
    ForgetFile(path);  // sets no error: the read's stays
    return EmptySnapshot();
  }
  const bool trusted = info_known && OldEnough(info, now);
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (CacheEntry* entry = FindEntry(path); entry != nullptr && entry->bytes == bytes) {
      // Read again, and the same: keep the parse, note how the file looks.
      entry->info = info;
      entry->trusted = trusted;
      return entry->snapshot;
    }
  }
  auto snapshot = std::make_shared<const ProfileSnapshot>(bytes);
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  EraseEntry(path);
  std::vector<CacheEntry>& cache = Cache();
  if (cache.size() >= kCachedFiles) cache.erase(cache.begin());
  cache.push_back(CacheEntry{path, info, trusted, std::move(bytes), snapshot});
  return snapshot;
}

void ClearProfileCache() {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  Cache().clear();
}

uint32_t ProfileReadSection(const std::wstring& path, std::wstring_view section, wchar_t* buffer,
                            uint32_t size) {
  return LoadProfile(path)->ReadSection(section, buffer, size);
}

std::vector<std::wstring> ProfileSectionLines(const std::wstring& path,
                                              std::wstring_view section) {
  return LoadProfile(path)->SectionLines(section);
}

std::vector<std::wstring> ProfileSectionNames(const std::wstring& path) {
  return LoadProfile(path)->SectionNames();
}

std::wstring ProfileReadString(const std::wstring& path, std::wstring_view section,
                               std::wstring_view key, std::wstring_view default_value,
                               size_t capacity) {
  return LoadProfile(path)->ReadString(section, key, default_value, capacity);
}

bool ProfileWriteString(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                        std::wstring_view value) {
  if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return Refuse();
  section = Trim(section);
  key = Trim(key);
  Document doc;
  if (!LoadDocument(path, &doc)) return false;
  std::wstring line(key);
  line += L'=';
  line += value;
  const size_t header = FindHeader(doc, section);
  if (header == doc.lines.size()) {
    doc.lines.push_back(L"[" + std::wstring(section) + L"]");
    doc.lines.push_back(std::move(line));
    return SaveDocument(path, doc);
  }
  const size_t end = SectionEnd(doc, header);
  for (size_t i = header + 1; i < end; ++i) {
    if (IsEntryOf(doc.lines[i], key)) {
      if (doc.lines[i] == line) return true;
      doc.lines[i] = std::move(line);
      return SaveDocument(path, doc);
    }
  }
  // After the section's last non-empty line, so that blank lines that
  // separate it from the next section stay where they are.
  size_t at = end;
  while (at > header + 1 && Trim(doc.lines[at - 1]).empty()) --at;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return SaveDocument(path, doc);
}

bool ProfileDeleteKey(const std::wstring& path, std::wstring_view section, std::wstring_view key) {
  if (!ValidSection(section) || !ValidKey(key)) return Refuse();
  section = Trim(section);
  key = Trim(key);
  Document doc;
  if (!LoadDocument(path, &doc)) return false;
  const size_t header = FindHeader(doc, section);
  if (header == doc.lines.size()) return true;
  const size_t end = SectionEnd(doc, header);
  const auto first = doc.lines.begin() + static_cast<std::ptrdiff_t>(header + 1);
  const auto last = doc.lines.begin() + static_cast<std::ptrdiff_t>(end);
  const auto kept = std::remove_if(first, last, [key](const std::wstring& l) {
    return IsEntryOf(l, key);
  });
  if (kept == last) return true;
  doc.lines.erase(kept, last);
  return SaveDocument(path, doc);
}

bool ProfileDeleteSection(const std::wstring& path, std::wstring_view section) {
  if (!ValidSection(section)) return Refuse();
  section = Trim(section);
  Document doc;
  if (!LoadDocument(path, &doc)) return false;
  bool changed = false;
  for (size_t header = FindHeader(doc, section); header < doc.lines.size();
       header = FindHeader(doc, section, header)) {
    const size_t end = SectionEnd(doc, header);
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  return changed ? SaveDocument(path, doc) : true;
}

}  // namespace kq::platform
