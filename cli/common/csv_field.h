// One field of a CSV line as the programs write inventories (name,port,file):
// the reader of `kqstgsav fleet` takes it back as it was.
#pragma once

#include <string>

namespace kq::cli {

// `text` as it is, or in double quotes (a quote doubled) when it holds a
// comma, a quote, a line break or a "#" (which would start a comment), or
// begins or ends with a space (which a reader would trim).
std::string CsvField(const std::string& text);

}  // namespace kq::cli
