// A firmware library without "FirmwareUpdate", built as libkqcccapi.so in a
// folder of its own, for the test of a library that lacks its entry.
#if defined(_WIN32)
#define KQ_TEST_EXPORT __declspec(dllexport)
#else
#define KQ_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KQ_TEST_EXPORT int FirmwareVersion() { return 1; }
