/* The firmware library kqcccapi.dll as the restore entry loads it: its
 * "FirmwareUpdate" (plain C) hands what it was given to the conformance
 * host's export ConformanceFirmwareUpdate. Built without the export when
 * WITHOUT_FIRMWARE_UPDATE is defined. */
#include <windows.h>

#include <stdint.h>
#include <string.h>

#ifndef WITHOUT_FIRMWARE_UPDATE
typedef int32_t (*HostFn)(int32_t argument, const int32_t* record);

__declspec(dllexport) int32_t FirmwareUpdate(int32_t argument, const int32_t* record) {
  FARPROC f = GetProcAddress(GetModuleHandleW(NULL), "ConformanceFirmwareUpdate");
  if (f == NULL) return -100;
  HostFn host;
  memcpy(&host, &f, sizeof host);
  return host(argument, record);
}
#else
__declspec(dllexport) int32_t SomethingElse(void) { return 0; }
#endif
