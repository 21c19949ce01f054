// A firmware library whose "FirmwareUpdate" throws instead of returning,
// built as libkqcccapi.so in a folder of its own, for the test that nothing
// thrown below the firmware entry point leaves the module.
#include <cstdint>
#include <stdexcept>

#if defined(_WIN32)
#define KQ_TEST_EXPORT __declspec(dllexport)
#else
#define KQ_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KQ_TEST_EXPORT int32_t FirmwareUpdate(intptr_t, void*) {
  throw std::runtime_error("firmware library failed");
}
