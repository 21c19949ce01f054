// A separate restore application, as a shop's restore tool uses the module:
// it loads the module library, looks up STGSAV_RSTDLL_BakRestore by name and
// restores one printer from a backup file without any user interface.
//
//   kqrestoreapp MODULE-LIBRARY PORT BACKUP-FILE
//
// PORT is a port name of the reference host's port object (tcp:HOST:PORT,
// file:PATH, sim:STATE.json). Prints "result N checksum 0xXXXXXXXX" and exits
// 0 when the restore succeeded, 1 when it failed, 2 on bad arguments or a
// module without the entry. It publishes nothing of its own to the module
// (its clock, files and windows stay the module's own), as a real
// application.
#include <cstdio>
#include <string>

#include "backup/restore_entry.h"
#include "host/port_object.h"
#include "platform/library.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kqrestoreapp MODULE-LIBRARY PORT BACKUP-FILE\n");
    return 2;
  }
  using kq::platform::Utf8ToWide;
  std::unique_ptr<kq::platform::Library> module =
      kq::platform::Library::Load(Utf8ToWide(argv[1]));
  if (module == nullptr) {
    std::fprintf(stderr, "kqrestoreapp: cannot load %s\n", argv[1]);
    return 2;
  }
  auto* restore = module->Function<kq::backup::BakRestoreFn>("STGSAV_RSTDLL_BakRestore");
  if (restore == nullptr) {
    std::fprintf(stderr, "kqrestoreapp: %s has no STGSAV_RSTDLL_BakRestore\n", argv[1]);
    return 2;
  }

  kq::host::PortObject port;
  const std::wstring port_name = Utf8ToWide(argv[2]);
  if (port.SelectPortName(port_name) != 0) {
    std::fprintf(stderr, "kqrestoreapp: bad port %s: %s\n", argv[2], port.LastErrorText().c_str());
    return 2;
  }
  kq::hostapi::PortRecord record{};
  kq::platform::CopyToField(record.szPortName, kq::hostapi::kTextChars, port_name);

  // The entry takes its texts in the ANSI code page.
  const std::string path = kq::platform::WideToAnsi(Utf8ToWide(argv[3]));
  int32_t checksum = 0;
  const int32_t rc = restore("kqrestoreapp", path.c_str(), &checksum, port.port(), &record);
  std::printf("result %d checksum 0x%08X\n", static_cast<int>(rc), static_cast<unsigned>(checksum));
  return rc == 0 ? 0 : 1;
}
