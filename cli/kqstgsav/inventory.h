// The printers a fleet command works on, read from an inventory file: CSV
// with a header row, or a JSON list of objects, with the columns (keys)
// `name` and `port` and the optional `file` and `flags`.
//
//   name,port,file,flags
//   front-desk,tcp:10.0.0.21,front.BAK,"0x2fa0=0,0x2f74=0"
//
//   [{"name": "front-desk", "port": "tcp:10.0.0.21", "flags": ["0x2fa0=0"]}]
//
// CSV fields may be quoted ("a, b"; a doubled quote stands for one); spaces
// around unquoted fields are dropped; blank lines and lines beginning with
// "#" are skipped. `flags` holds backup --flags items (OFFSET=V) separated by
// commas, semicolons or spaces (in JSON also a list of texts). Other columns
// (keys), such as the model, firmware and serial that discover writes, are
// not read. A relative `file` is relative to the inventory's own folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kq::cli {

struct InventoryEntry {
  std::string name;
  std::string port;
  std::string file;                // empty when not given
  std::vector<std::string> flags;  // OFFSET=V items
  int line = 0;                    // the line of the file where the entry begins (from 1)
};

enum class InventoryStatus {
  kOk,
  kUnreadable,  // the file is missing, a folder or cannot be read
  kInvalid,     // not a valid inventory (syntax, columns, values, duplicates, no printers)
};

struct Inventory {
  InventoryStatus status = InventoryStatus::kOk;
  std::vector<InventoryEntry> entries;  // in file order
  // One line naming the file and, for an invalid one, the line at fault:
  // "printers.csv line 4: empty port".
  std::string error;
};

// Reads and checks the inventory at `path` (UTF-8). JSON when its first
// character that is not white space is "[" or "{", CSV otherwise. Each
// relative `file` comes back joined to the folder of `path`.
Inventory ReadInventory(const std::string& path);
// The same for text already read; `source` names it in errors; `file`
// values come back as written.
Inventory ParseInventory(std::string_view text, const std::string& source);

// A printer's name as a file name without its extension, safe on every
// system: letters, digits, ".", "-" and "_" stay, every other character
// becomes "_"; no leading or trailing dot, no device name of Windows (CON,
// NUL, COM1, ...), at most 100 characters, never empty.
std::string SafeFileName(const std::string& name);

}  // namespace kq::cli
