// A firmware library whose "FirmwareUpdate" throws instead of returning,
// built as libkqcccapi.so in a folder of its own, for the test that nothing
// thrown below the firmware entry point leaves the module.
#include <cstdint>
#include <stdexcept>

extern "C" __attribute__((visibility("default"))) int32_t FirmwareUpdate(intptr_t, void*) {
  throw std::runtime_error("firmware library failed");
}
