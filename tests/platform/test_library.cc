// A tiny shared library for the library-loading tests, built three times
// (see CMakeLists.txt): KQTESTLIB, found only through KQ_LIBRARY_PATH, and
// two copies of KQTWINLIB, one beside the test program and one on that path,
// which KqTestCopy tells apart. Entry 2 is reached by ordinal: on Windows
// test_library.def exports it by that number and without a name; elsewhere
// it is the symbol `ordinal_2`.
#include <cstdint>

#ifndef KQ_TEST_LIBRARY_COPY
#define KQ_TEST_LIBRARY_COPY 0
#endif

#ifdef _WIN32
#define KQ_TEST_EXPORT  // the .def file names the exports
#else
#define KQ_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

KQ_TEST_EXPORT int32_t ordinal_2(int32_t x) { return x * 2; }

KQ_TEST_EXPORT int32_t KqTestAnswer() { return 42; }

KQ_TEST_EXPORT int32_t KqTestCopy() { return KQ_TEST_LIBRARY_COPY; }
}
