// A firmware library without "FirmwareUpdate", built as libkqcccapi.so in a
// folder of its own, for the test of a library that lacks its entry.
extern "C" __attribute__((visibility("default"))) int FirmwareVersion() { return 1; }
