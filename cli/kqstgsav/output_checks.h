// The checks a backup makes before it talks to the printer: that its output
// file can be written and that its logo file is a logo file. Nothing is read
// from a printer for a backup that could not be kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kq::cli {

struct CheckFailure {
  int exit_code = 0;   // kExitUsage, kExitFileError or kExitNotUsable
  int32_t result = 0;  // the engine's code for the same failure (-2 cannot create, ...)
  std::string cause;   // "usage", "file" or "bad_file"
  std::string message; // one line naming the path and the reason
};

// The output path: not empty, a name the system takes for a plain file (on
// Windows no device name, ":" or dot or space at the end), not a folder, in a folder that exists and in
// which a file can be created (a probe file is made and removed; an existing
// file is never touched). `what` names the file in the message ("cannot
// write the backup file '...': ...").
std::optional<CheckFailure> CheckOutputPath(const std::string& path_utf8,
                                            const std::string& what = "the backup file");

// The logo file: readable, not a folder, not empty, and not a picture (a
// PNG, JPEG, GIF or BMP file, told by its first bytes), for which the message
// says how to make a logo file from it.
std::optional<CheckFailure> CheckLogoFile(const std::string& path_utf8);

// "PNG", "JPEG", "GIF" or "BMP" for bytes that begin such a picture; empty
// otherwise.
std::string PictureKind(std::string_view first_bytes);

}  // namespace kq::cli
