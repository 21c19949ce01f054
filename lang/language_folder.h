// Where a program finds the language files it is installed with.
#pragma once

#include <string>

namespace kq::lang {

// The language folder used when none is given: $KQ_LANG_DIR when set; else
// the installed folder share/kqstgsav/lang beside the program's folder
// (PREFIX/bin/kqstgsav reads PREFIX/share/kqstgsav/lang) when it exists;
// else "lang" in the program's folder (the Windows packages' layout) when it
// exists; else the first "data/lang" found in the program's folder or one
// of the four folders above it (a build folder inside the source tree finds
// the tree's data/lang); else "data/lang" in the program's folder.
std::wstring DefaultLanguageFolder();

}  // namespace kq::lang
