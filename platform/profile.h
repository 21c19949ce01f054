// Private profile (INI) files: our own reader and writer, the same on every
// system, for the settings file and the language files.
//
// A file is a sequence of lines. A line whose first character (after white
// space) is "[" starts a section; its name is the text up to the next "]" (or
// the end of the line), with white space around it removed. The lines that
// follow, up to the next header, belong to that section; lines before the
// first header belong to none. In a section, a line is an entry unless it is
// empty or begins with ";" (a comment); entries are returned as stored, with
// the white space around the whole line removed. A "key=value" entry has the
// key before its first "=" and the value after it, both with white space
// around them removed, and a value enclosed in a pair of matching quotes (" or
// ') loses them.
//
// Section and key names compare without regard to case; when a name occurs
// more than once, the first occurrence wins (the first section of that name,
// the first entry of that key in it). The names a caller passes lose the
// white space around them on every path (reads, writes, deletes), as stored
// names do, so " S " and "S" name the same section.
//
// Encodings: UTF-16LE with a byte-order mark, or UTF-8 with or without one.
// Lines end with CR LF, LF or CR. A NUL character ends a line as a line break
// does. Malformed UTF-8 reads as U+FFFD.
//
// Writes keep the file's encoding and line-end style (a new file is UTF-8
// without a mark, with CR LF) and replace the file atomically, so a failed
// write leaves the file as it was. A written file always ends with a line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kq::platform {

enum class ProfileEncoding {
  kUtf8,      // no byte-order mark (also a new or empty file)
  kUtf8Bom,   // EF BB BF
  kUtf16Le,   // FF FE
};

// The parsed contents of one profile file, immutable. Cheap to share: the
// functions below hand out snapshots from a cache.
class ProfileSnapshot {
 public:
  // An empty file: no sections.
  ProfileSnapshot();
  // Parses the bytes of a file.
  explicit ProfileSnapshot(std::string_view bytes);
  // Its index points into its own text: neither copied nor moved.
  ProfileSnapshot(const ProfileSnapshot&) = delete;
  ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;

  ProfileEncoding encoding() const { return encoding_; }

  // The entries of `section` into `buffer`, each ended by a NUL, with one
  // more NUL after the last, in file order. Returns the number of characters
  // copied, not counting that final NUL; 0 when the section is absent or has
  // no entries (or `size` is below 2). When the entries do not fit, copies as
  // many characters as fit in size - 2, ends the buffer with two NULs and
  // returns size - 2.
  uint32_t ReadSection(std::wstring_view section, wchar_t* buffer, uint32_t size) const;
  // The entries of `section`, in file order; empty when it is absent.
  std::vector<std::wstring> SectionLines(std::wstring_view section) const;
  // Calls f(entry) for every entry of `section` in file order, the entries
  // as ReadSection copies them but as views into this snapshot (valid while
  // it lives). Returns their number: 0 when the section is absent or empty.
  template <typename F>
  size_t ForEachEntry(std::wstring_view section, F&& f) const {
    const Section* s = Find(section);
    if (s == nullptr) return 0;
    for (size_t i = s->first; i < s->first + s->count; ++i) f(View(entries_[i]));
    return s->count;
  }
  // The names of the sections, as spelled at their first occurrence, in file
  // order, each once.
  std::vector<std::wstring> SectionNames() const;
  // The value of `key` in `section`, or `default_value` when either is
  // absent. With a `capacity` above 0 (a buffer of that many characters,
  // terminator included) the result is cut to capacity - 1 characters.
  std::wstring ReadString(std::wstring_view section, std::wstring_view key,
                          std::wstring_view default_value, size_t capacity = 0) const;

 private:
  struct Range {
    size_t begin = 0;
    size_t length = 0;
  };
  struct Section {
    Range name;
    // Its entries: entries_[first] to entries_[first + count - 1].
    size_t first = 0;
    size_t count = 0;
  };

  // Hashing and comparing names without regard to case.
  struct FoldedHash {
    size_t operator()(std::wstring_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::wstring_view a, std::wstring_view b) const;
  };

  const Section* Find(std::wstring_view section) const;
  std::wstring_view View(Range r) const { return std::wstring_view(text_).substr(r.begin, r.length); }

  ProfileEncoding encoding_ = ProfileEncoding::kUtf8;
  std::wstring text_;              // the whole file, decoded
  std::vector<Section> sections_;  // in file order, duplicates included
  // The entries of all sections, in file order: those of one section follow
  // each other.
  std::vector<Range> entries_;
  // Name (a view into text_) -> index of its first section.
  std::unordered_map<std::wstring_view, size_t, FoldedHash, FoldedEqual> first_;
};

// The snapshot of the file at `path`. Never null: a file that cannot be read
// gives an empty snapshot (the last error tells why).
//
// Parsed snapshots are cached per path, with the size and times the open
// file reported when it was read. A call with a cached snapshot asks the file
// system for them once more (one GetInfo) and reuses the snapshot while they
// stay the same, without reading the file. Times come in steps of up to two
// seconds, so a file that had changed less than two seconds before it was
// read is read again on every call until it is older; so is every file when
// the file system cannot tell times. A file read again whose bytes are the
// same keeps its snapshot. The writes below drop the file's snapshot.
std::shared_ptr<const ProfileSnapshot> LoadProfile(const std::wstring& path);

// Shorthands for LoadProfile(path) and the snapshot's function.
uint32_t ProfileReadSection(const std::wstring& path, std::wstring_view section, wchar_t* buffer,
                            uint32_t size);
std::vector<std::wstring> ProfileSectionLines(const std::wstring& path, std::wstring_view section);
std::vector<std::wstring> ProfileSectionNames(const std::wstring& path);
std::wstring ProfileReadString(const std::wstring& path, std::wstring_view section,
                               std::wstring_view key, std::wstring_view default_value,
                               size_t capacity = 0);

// Sets `key` in `section` to `value`: replaces the first entry of that key
// in the first section of that name (written as key=value, the key without
// the white space around it), or adds the entry after the section's last
// line, or adds the section at the end of the file; creates the file when it
// does not exist. False with the last error set when the file cannot be read
// or written, and (87) when the section is empty or holds "]", the key is
// empty or holds "=", or any of the three holds a line break or NUL.
bool ProfileWriteString(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                        std::wstring_view value);
// Removes every entry of `key` from the first section of that name. True
// also when there was none (the file is then not written).
bool ProfileDeleteKey(const std::wstring& path, std::wstring_view section, std::wstring_view key);
// Removes every section of that name, header and lines. True also when there
// was none (the file is then not written).
bool ProfileDeleteSection(const std::wstring& path, std::wstring_view section);

// Empties the snapshot cache (tests, and programs that want the memory back).
void ClearProfileCache();

}  // namespace kq::platform
