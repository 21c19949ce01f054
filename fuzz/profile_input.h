// How the fuzz targets of text files turn the fuzzer's bytes into a file, so
// that both encodings a profile file may have are explored: the first byte
// chooses, the rest is the file.
//
//   first byte even: the rest as it is (UTF-8 with or without a BOM, or a
//                    UTF-16LE file when it starts with FF FE, or anything)
//   first byte odd:  the rest read as UTF-8 and written as UTF-16LE with a
//                    BOM, so that seeds and dictionary words written as text
//                    also reach the UTF-16 decoder
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kq::fuzz {

std::string ProfileFileBytes(const uint8_t* data, size_t size);

}  // namespace kq::fuzz
