/*
 * Turns inventory text, CSV or JSON, into a checked list of printers, and printer names into file
 * names. ReadInventory loads a file in full, passes the text to ParseInventory and then joins
 * relative `file` values to the inventory's folder. ParseInventory chooses ParseCsv or ParseJson
 * by the first character that is not white space; both fill the same list of entries, which
 * CheckEntries then goes through. The helpers report trouble as an optional Failure, unset on
 * success, and the first one ends the work: ParseInventory makes the one-line error of it and
 * drops the entries read so far.
 */
#include "cli/kqstgsav/inventory.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "host/port_name.h"
#include "cli/kqstgsav/backup_facts.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

// Inventories are small; a larger file is refused rather than read whole.
constexpr uint64_t kMaxInventoryBytes = 16u << 20;
// The copying loop of SafeFileName stops at this length. It counts characters of the result, not
// bytes of the name: a three-byte UTF-8 sequence uses up one.
constexpr size_t kMaxSafeName = 100;

// Where and why the parsing stopped. `if (auto f = ...) return f;` hands the first fault straight
// up to ParseInventory, which puts the source name and the line in front.
struct Failure {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

// A text for a one-line message: control characters escaped, long
// texts are cut.
std::string Shown(std::string_view text) {
  // The cut comes before the escaping, so that it cannot split an escape sequence; the result may
  // therefore be longer than 60 characters.
  std::string s = Escaped(text.substr(0, 60));
  if (text.size() > 60) s += "...";
  return s;
}

// Inventory::error is one line, but the texts of the JSON parser and of ParsePortName come from
// elsewhere and may hold line breaks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A carriage return is dropped at the end only, which lets a file with CRLF line ends read like
// one with LF.
std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && (IsSpace(s[e - 1]) || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 sequences stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// With the mark left in place the first CSV header would not equal "name", and a JSON text would
// not begin with "[".
std::string_view WithoutBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// The line (from 1) that byte `offset` of `text` lies on.
int LineAt(std::string_view text, size_t offset) {
  // An offset past the end counts as the end. For "a\nb" and offset 2 there is one line break
  // before it, so the line is 2.
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// backup --flags items separated by commas, semicolons or white space.
std::optional<Failure> SplitFlags(const std::string& text, int line,
                                  std::vector<std::string>* flags) {
  std::string item;
  // Ends the item collected so far. An empty one is no fault, so the comma and space in "a=1, b=2"
  // do not make an item of their own. "=1", "0x2fa0" and "0x2fa0=" are refused; whether the offset
  // means anything is not looked at here.
  auto take = [&]() -> std::optional<Failure> {
    if (item.empty()) return std::nullopt;
    const size_t eq = item.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == item.size()) {
      return Failure{line, fmt::format("flags item '{}' is not OFFSET=V", Shown(item))};
    }
    flags->push_back(item);
    item.clear();
    return std::nullopt;
  };
  for (char c : text) {
    if (c == ',' || c == ';' || IsSpace(c) || c == '\n' || c == '\r') {
      if (auto f = take()) return f;
    } else {
      item += c;
    }
  }
  // The last item has no separator after it, so it is still waiting here.
  return take();
}

// kOther: a column fleet does not use (discover's model, firmware and
// serial, a note of the user's); its values are not read.
enum class Column { kName, kPort, kFile, kFlags, kOther };

// Case does not matter, so a CSV header may say "Name" or "PORT". ParseJson narrows this to
// lower-case keys before it calls.
Column ColumnNamed(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "name") return Column::kName;
  if (n == "port") return Column::kPort;
  if (n == "file") return Column::kFile;
  if (n == "flags") return Column::kFlags;
  return Column::kOther;
}

constexpr const char* kColumnList = "name, port, file, flags";

// One CSV record: its fields and the line it began on.
struct Record {
  std::vector<std::string> fields;
  int line = 0;
};

// Splits CSV text into records; blank lines and "#" lines are skipped.
std::optional<Failure> SplitCsv(std::string_view text, std::vector<Record>* records) {
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    // The start of a record: skip blank and comment lines.
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    // Looked at only where a record begins: a blank line or a "#" line inside a quoted field
    // belongs to that field.
    const std::string whole = Trim(text.substr(i, end - i));
    if (whole.empty() || whole.front() == '#') {
      // On a last line without '\n' this goes one past the size, which ends the outer loop.
      i = end + 1;
      ++line;
      continue;
    }
    Record record;
    record.line = line;
    for (;;) {
      // One field.
      while (i < text.size() && IsSpace(text[i])) ++i;
      std::string field;
      if (i < text.size() && text[i] == '"') {
        const int opened = line;
        ++i;
        bool closed = false;
        while (i < text.size()) {
          const char c = text[i++];
          if (c == '"') {
            // In "5"" roll" the second of the two quotes must be stepped over as well, or it would
            // close the field; the value is 5" roll.
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            closed = true;
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        // The search ran to the end of the text, so `line` is the last line by now; the line of
        // the opening quote is the useful one.
        if (!closed) return Failure{opened, "a quoted field is not closed"};
        while (i < text.size() && (IsSpace(text[i]) || text[i] == '\r')) ++i;
        if (i < text.size() && text[i] != ',' && text[i] != '\n') {
          return Failure{line, "text after the closing quote of a field"};
        }
      } else {
        // A quote further on in an unquoted field is an ordinary character. After a trailing comma
        // this gives an empty field, so "a,b," has three.
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != '\n') ++i;
        field = Trim(text.substr(start, i - start));
      }
      record.fields.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;  // end of the line or of the text
    }
    records->push_back(std::move(record));
    if (i < text.size()) {  // at the '\n'
      ++i;
      ++line;
    }
  }
  return std::nullopt;
}

// The header row fixes by position what each later field means: `columns[i]` tells where field i
// goes. Under name,port,note the third field is kOther and is not stored.
std::optional<Failure> ParseCsv(std::string_view text, std::vector<InventoryEntry>* entries) {
  std::vector<Record> records;
  if (auto f = SplitCsv(text, &records)) return f;
  if (records.empty()) return Failure{0, "the inventory is empty: it needs a header row"};

  const Record& header = records.front();
  std::vector<Column> columns;
  std::map<Column, int> seen;
  for (const std::string& name : header.fields) {
    const Column c = ColumnNamed(name);
    // A repeated column that is not read does no harm; with a repeated known one the last value
    // would silently win.
    if (c != Column::kOther && seen.count(c) != 0) {
      return Failure{header.line, fmt::format("column '{}' appears twice", Shown(name))};
    }
    seen[c] = 1;
    columns.push_back(c);
  }
  for (const auto& [column, label] :
       {std::pair{Column::kName, "name"}, std::pair{Column::kPort, "port"}}) {
    if (seen.count(column) == 0) {
      return Failure{header.line,
                     fmt::format("the header row has no '{}' column (the columns are {})", label,
                                 kColumnList)};
    }
  }

  for (size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    // A longer record would index past the end of `columns`. A shorter one is accepted: its
    // missing fields stay empty, and CheckEntries refuses it when name or port is among them.
    if (record.fields.size() > columns.size()) {
      return Failure{record.line, fmt::format("{} fields, but the header row names {} columns",
                                              record.fields.size(), columns.size())};
    }
    InventoryEntry e;
    e.line = record.line;
    for (size_t i = 0; i < record.fields.size(); ++i) {
      const std::string& v = record.fields[i];
      switch (columns[i]) {
        case Column::kName: e.name = v; break;
        case Column::kPort: e.port = v; break;
        case Column::kFile: e.file = v; break;
        case Column::kFlags:
          if (auto f = SplitFlags(v, record.line, &e.flags)) return f;
          break;
        case Column::kOther: break;
      }
    }
    entries->push_back(std::move(e));
  }
  return std::nullopt;
}

// The line on which each element of the top-level JSON list begins.
std::vector<int> JsonElementLines(std::string_view text) {
  std::vector<int> lines;
  int line = 1;
  int depth = 0;
  bool expecting = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    // Tested before the character is handled, because a "[" or "{" that begins the element raises
    // `depth`. Leaving out "]" keeps an empty list without lines.
    if (depth == 1 && expecting && c != ',' && c != ']') {
      lines.push_back(line);
      expecting = false;
    }
    if (c == '"') {
      // Strings are passed over whole, so brackets and commas in them do not count. The character
      // after a backslash is skipped, so \" does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '\n') ++line;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
      if (depth == 1) expecting = true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expecting = true;
    }
  }
  return lines;
}

const char* JsonTypeName(const nlohmann::json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  return "null";
}

std::optional<Failure> ParseJson(std::string_view text, std::vector<InventoryEntry>* entries) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 3, column 5: why"
    const size_t colon = what.find(": ");
    // The first ": " follows the column number, so what remains is the reason alone; the line is
    // given by Failure.
    if (what.rfind("[json.exception", 0) == 0 && colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    // The parser counts bytes from 1, with 0 for an unknown place, while LineAt counts from 0.
    const size_t at = e.byte == 0 ? 0 : e.byte - 1;
    return Failure{LineAt(text, at), "not valid JSON: " + OneLine(what)};
  }
  if (!doc.is_array()) {
    return Failure{1, fmt::format("a JSON inventory is a list of objects, not {}",
                                  JsonTypeName(doc))};
  }
  const std::vector<int> lines = JsonElementLines(text);
  for (size_t n = 0; n < doc.size(); ++n) {
    const nlohmann::json& item = doc[n];
    InventoryEntry e;
    e.line = n < lines.size() ? lines[n] : 1;
    if (!item.is_object()) {
      return Failure{e.line, fmt::format("printer {} is {}, not an object", n + 1,
                                         JsonTypeName(item))};
    }
    for (const auto& [key, value] : item.items()) {
      // Keys are lower case; any other key is not fleet's and is not read.
      const Column c = key == Lower(key) ? ColumnNamed(key) : Column::kOther;
      if (c == Column::kOther) continue;
      // Each text of the list may itself hold several items: ["a=1,b=2"] gives two, as "a=1,b=2"
      // does.
      if (c == Column::kFlags && value.is_array()) {
        for (const nlohmann::json& flag : value) {
          if (!flag.is_string()) {
            return Failure{e.line, "'flags' must be a text or a list of texts"};
          }
          if (auto f = SplitFlags(flag.get<std::string>(), e.line, &e.flags)) return f;
        }
        continue;
      }
      if (value.is_null()) continue;  // as if not given
      if (!value.is_string()) {
        return Failure{e.line, fmt::format("'{}' must be a text, not {}", key,
                                           JsonTypeName(value))};
      }
      const std::string v = value.get<std::string>();
      switch (c) {
        case Column::kName: e.name = v; break;
        case Column::kPort: e.port = v; break;
        case Column::kFile: e.file = v; break;
        case Column::kFlags:
          if (auto f = SplitFlags(v, e.line, &e.flags)) return f;
          break;
        case Column::kOther: break;
      }
    }
    entries->push_back(std::move(e));
  }
  return std::nullopt;
}

// The checks common to both forms: names and ports given, ports well
// formed, no name twice (also not as the same file name).
std::optional<Failure> CheckEntries(const std::vector<InventoryEntry>& entries) {
  if (entries.empty()) return Failure{0, "the inventory lists no printers"};
  std::map<std::string, const InventoryEntry*> by_name;
  std::map<std::string, const InventoryEntry*> by_file;
  for (const InventoryEntry& e : entries) {
    if (e.name.empty()) return Failure{e.line, "empty name"};
    if (e.port.empty()) return Failure{e.line, "empty port"};
    std::string why;
    // Only the verdict is used; the entry keeps the port as it was written.
    if (!host::ParsePortName(platform::Utf8ToWide(e.port), &why)) {
      return Failure{e.line, fmt::format("port '{}': {}", Shown(e.port), OneLine(why))};
    }
    const auto [named, fresh_name] = by_name.emplace(e.name, &e);
    if (!fresh_name) {
      return Failure{e.line, fmt::format("the name '{}' is already used on line {}",
                                         Shown(e.name), named->second->line)};
    }
    const std::string file = SafeFileName(e.name);
    // "shop 1" and "shop_1" both become shop_1, and "Shop" and "shop" are one file where the file
    // system ignores case. Two such printers would share one NAME.BAK.
    const auto [filed, fresh_file] = by_file.emplace(Lower(file), &e);
    if (!fresh_file) {
      return Failure{e.line, fmt::format("the name '{}' gives the same file name ({}.BAK) as "
                                         "'{}' on line {}",
                                         Shown(e.name), file, Shown(filed->second->name),
                                         filed->second->line)};
    }
  }
  return std::nullopt;
}

}  // namespace

Inventory ParseInventory(std::string_view text, const std::string& source) {
  Inventory inventory;
  text = WithoutBom(text);
  const size_t first = text.find_first_not_of(" \t\r\n");
  // An object at the top also goes to ParseJson, which refuses it with a message about lists
  // instead of one about CSV columns. Blank text goes to ParseCsv, which reports the missing
  // header row.
  const bool json = first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
  std::optional<Failure> failure;
  try {
    failure = json ? ParseJson(text, &inventory.entries) : ParseCsv(text, &inventory.entries);
    if (!failure) failure = CheckEntries(inventory.entries);
  } catch (const std::exception& e) {  // a JSON value of an unexpected kind
    failure = Failure{0, OneLine(e.what())};
  }
  if (failure) {
    inventory.status = InventoryStatus::kInvalid;
    // The parsers may have stored entries before the fault; an invalid inventory is returned with
    // none.
    inventory.entries.clear();
    inventory.error = failure->line > 0
                          ? fmt::format("{} line {}: {}", source, failure->line, failure->message)
                          : fmt::format("{}: {}", source, failure->message);
  }
  return inventory;
}

Inventory ReadInventory(const std::string& path) {
  Inventory inventory;
  auto unreadable = [&](const std::string& why) {
    inventory.status = InventoryStatus::kUnreadable;
    inventory.error = fmt::format("cannot read the inventory '{}': {}", path, why);
    return inventory;
  };
  const std::wstring wide = platform::Utf8ToWide(path);
  platform::FileSystem& fs = platform::Files();
  if (fs.IsDirectory(wide)) return unreadable("Is a directory");
  std::unique_ptr<platform::File> file = fs.Open(wide, platform::OpenMode::kRead);
  if (!file) return unreadable(platform::LastErrorText());
  uint64_t size = 0;
  if (!file->Size(&size)) return unreadable(platform::LastErrorText());
  if (size > kMaxInventoryBytes) {
    inventory.status = InventoryStatus::kInvalid;
    inventory.error = fmt::format("{}: the inventory has {} bytes, more than the {} allowed",
                                  path, size, kMaxInventoryBytes);
    return inventory;
  }
  // The limit above also makes both casts lossless: 16 << 20 is 16777216 bytes, which fits in 32
  // bits.
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  // One read may bring less than was asked for, so the loop goes on from `done`. The resize after
  // it cuts off the zero bytes left over when the file became shorter.
  while (done < text.size()) {
    uint32_t got = 0;
    if (!file->Read(text.data() + done, static_cast<uint32_t>(text.size() - done), &got)) {
      return unreadable(platform::LastErrorText());
    }
    if (got == 0) break;  // the file became shorter
    done += got;
  }
  text.resize(done);
  inventory = ParseInventory(text, path);
  // A relative `file` is the inventory's own: it names the same file
  // whichever folder fleet runs in.
  std::wstring folder = platform::FolderPart(wide);
  // For "/shops.csv" an empty folder would lose the root, so the first character, "/", stands in.
  if (folder.empty() && platform::IsAbsolutePath(wide)) folder = wide.substr(0, 1);
  for (InventoryEntry& e : inventory.entries) {
    // Empty means not given, and has to stay that way.
    if (e.file.empty()) continue;
    e.file = platform::WideToUtf8(platform::ResolvePath(folder, platform::Utf8ToWide(e.file)));
  }
  return inventory;
}

std::string SafeFileName(const std::string& name) {
  std::string safe;
  for (size_t i = 0; i < name.size() && safe.size() < kMaxSafeName; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // "Café 1" becomes "Caf__1": the first byte of é gives one "_", its second is skipped here,
    // and the space gives the other.
    if ((c & 0xC0) == 0x80) continue;  // one "_" for a whole UTF-8 sequence
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    safe += keep ? static_cast<char>(c) : '_';
  }
  if (safe.empty()) return "_";
  if (safe.front() == '.') safe.front() = '_';
  if (safe.back() == '.') safe.back() = '_';
  // Windows reserves these device names, with any extension.
  const std::string stem = Lower(safe.substr(0, safe.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
  // COM1 to COM9 and LPT1 to LPT9; "com0" fails the digit test and "com10" the length test.
  if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) safe = "_" + safe;
  return safe;
}

}  // namespace kq::cli
