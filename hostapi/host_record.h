// The plug-in host's structures as the module sees them: host plug-in record,
// port record, printer port object and plug-in data store.
//
// The layout keeps the host's field order and byte offsets. Texts are UTF-16
// (char16_t) on every system so the layout is the same everywhere; pointers are
// 4 bytes on 32-bit builds, where every offset is checked below, and 8 bytes on
// 64-bit builds, where the fields after a pointer move accordingly.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling conventions of the host's calls, which matter on 32-bit Windows
// only (elsewhere there is one convention):
// - KQ_HOST_METHOD: the slots of the port object's table (PrinterPortOps)
//   and of a data stream's table (DataStreamOps). These tables are the
//   virtual function tables of the host's C++ objects, so a slot is a
//   member function as the platform's C++ compiler makes it: __thiscall,
//   the object in ECX, the other arguments on the stack, popped by the
//   callee. Written here as a function taking the object first.
// - KQ_HOST_API: the port library's entries stored in the port object
//   (SelectPort ... QueryFunctionSupport) and the progress function of a
//   firmware update: plain functions of a Windows library, so the Windows
//   API convention, __stdcall.
// The image engine's entries and the firmware library's "FirmwareUpdate"
// are plain C (__cdecl), the compiler's default: they carry no macro.
#if defined(_WIN32) && !defined(_WIN64)
#define KQ_HOST_METHOD __thiscall
#define KQ_HOST_API __stdcall
#else
#define KQ_HOST_METHOD
#define KQ_HOST_API
#endif

namespace kq::hostapi {

struct PrinterPort;
struct DataStream;

inline constexpr int kTextChars = 260;  // capacity of a host text field

// Port record: the host's description of the selected printer port.
struct PortRecord {
  uint8_t reserved0[0x418];
  int32_t nAutoRestoreSupport;     // +0x418
  char16_t szPortName[kTextChars];  // +0x41c, e.g. u"tcp:192.0.2.7"
  uint8_t reserved1[0x82c - 0x41c - 2 * kTextChars];
};

// Progress function of a firmware update: value 0..1000 and the caller's context.
using ProgressFn = void(KQ_HOST_API*)(int32_t value, void* context);

// Table of operations of a printer port object. Slots 0 and 4 are not used by
// the module; each implementation (TCP, device file, simulator, scripted test
// port) fills the table with its own functions.
struct PrinterPortOps {
  void* slot0;
  // Receives up to `capacity` bytes; `*received` gets the count. 0 = ok.
  int32_t(KQ_HOST_METHOD* Receive)(PrinterPort* self, uint8_t* buffer, int32_t capacity,
                                int32_t* received, int32_t timeout_ms);
  // Sends `length` bytes; `*sent` gets the count actually sent. 0 = ok.
  int32_t(KQ_HOST_METHOD* Send)(PrinterPort* self, const uint8_t* buffer, int32_t length,
                             int32_t* sent, int32_t timeout_ms);
  void(KQ_HOST_METHOD* PrepareExchange)(PrinterPort* self);
  void* slot4;
  void(KQ_HOST_METHOD* PrepareSend)(PrinterPort* self);
  int32_t(KQ_HOST_METHOD* Open)(PrinterPort* self, int32_t mode);  // 0 = ok
  int32_t(KQ_HOST_METHOD* Close)(PrinterPort* self);               // 0 = ok
  // 0 = ok; `*status` 0 or 18 means ready.
  int32_t(KQ_HOST_METHOD* GetStatus)(PrinterPort* self, int32_t* status);
};

// Time-outs the module passes to Receive and Send.
inline constexpr int32_t kTimeoutShort = 3000;
inline constexpr int32_t kTimeoutLong = 30000;
inline constexpr int32_t kTimeoutNone = -1;

// Printer port object. The library entries are called only while nReady is
// non-zero. They are plain functions of the port library and take exactly the
// arguments the host interface names, nothing that names the object: an
// implementation finds its object by other means (hostapi/port_entries.h).
struct PrinterPort {
  const PrinterPortOps* ops;  // +0x00
  int32_t nReady;             // +0x04, the ready flag
  void* reserved0[3];
  int32_t(KQ_HOST_API* SelectPort)(PortRecord* port);  // +0x14
  int32_t(KQ_HOST_API* CheckPort)(PortRecord* port);   // +0x18
  void* reserved1[6];
  int32_t(KQ_HOST_API* CheckStatus)();  // +0x34
  void* reserved2[3];
  void(KQ_HOST_API* PrepareRestore)();                  // +0x44
  int32_t(KQ_HOST_API* ProbePort)(PortRecord* port);  // +0x48
  void* reserved3[2];
  int32_t(KQ_HOST_API* UpdateFirmware)(const char16_t* path,
                                       ProgressFn progress, void* context);  // +0x54
  int32_t(KQ_HOST_API* DescribeFirmwareFile)(const char16_t* path,
                                             char16_t* text, int32_t capacity,
                                             int32_t* info);  // +0x58
  void* reserved4[2];
  int32_t(KQ_HOST_API* ReadModelName)(char16_t* name /*[260]*/);  // +0x64
  void* reserved5[9];
  int32_t(KQ_HOST_API* FinishSettings)();  // +0x8c
  void* reserved6[9];
  int32_t(KQ_HOST_API* QueryFunctionSupport)(int32_t kind, uint8_t code1,
                                             uint8_t code2, int32_t* supported);  // +0xb4
};

// Seek origins of a data stream.
inline constexpr int32_t kSeekBegin = 0;

// Table of a data stream; the module calls slots 10, 13 and 14 only.
struct DataStreamOps {
  void* slots0to9[10];
  uint64_t(KQ_HOST_METHOD* Seek)(DataStream* self, int64_t offset, int32_t origin);  // slot 10
  void* slots11to12[2];
  uint32_t(KQ_HOST_METHOD* Read)(DataStream* self, void* buffer, uint32_t count);        // slot 13
  void(KQ_HOST_METHOD* Write)(DataStream* self, const void* buffer, uint32_t count);     // slot 14
};

struct DataStream {
  const DataStreamOps* ops;
};

// One item of the plug-in data store.
struct DataItem {
  int32_t nKey;          // +0x00
  int32_t reserved[2];   // +0x04
  int32_t nSize;         // +0x0c
  DataStream* pStream;   // +0x10, may be null
};

// The plug-in data store: an array of item pointers (entries may be null).
struct DataStore {
  const void* vtbl;      // +0x00
  DataItem** ppItems;    // +0x04
  int32_t nCount;        // +0x08
};

// Host plug-in record.
struct HostRecord {
  int32_t nLanguageId;                                       // 0x000
  char16_t szLanguageCode[kTextChars];                       // 0x004
  int32_t nInterfaceKind;                                    // 0x20c, 4 = network
  PortRecord port;                                           // 0x210
  char16_t szModelName[kTextChars];                          // 0xa3c
  uint8_t reserved0[0xe68 - 0xa3c - 2 * kTextChars];
  char16_t szInterfaceDescription[kTextChars];               // 0xe68
  uint8_t reserved1[0x1890 - 0xe68 - 2 * kTextChars];
  int32_t nAutoRestoreMode;                                  // 0x1890
  int32_t nSaveMode;                                         // 0x1894, 4 = alternative save
  uint8_t reserved2[0x2308 - 0x1898];
  PrinterPort* pPort;                                        // 0x2308
  DataStore* pDataStore;                                     // 0x230c
  uint8_t reserved3[0x2720 - 0x2310];
  char16_t szSettingsFolder[kTextChars];                     // 0x2720
  char16_t szLanguageFolder[kTextChars];                     // 0x2928
  uint8_t reserved4[0x2f40 - 0x2928 - 2 * kTextChars];
  // The host's lock as a native critical section: a CRITICAL_SECTION* on
  // Windows, the Native() of a platform::CriticalSection elsewhere.
  void* pLock;                                               // 0x2f40
  uint8_t reserved5[0x2f74 - 0x2f44];
  // Host flags read unchanged by the setting collection; their meaning lies
  // with the host.
  int32_t nFlag2f74;  // 0x2f74, allows the query of interface text 49
  int32_t nOptionalFunctions;  // 0x2f78, allows the optional queries at all
  int32_t nFlag2f7c;  // 0x2f7c, allows value 62 01
  uint8_t reserved6[0x2f98 - 0x2f80];
  int32_t nFlag2f98;  // 0x2f98, allows customised values 46, 47, 49
  uint8_t reserved7[0x2fa0 - 0x2f9c];
  int32_t nFlag2fa0;  // 0x2fa0, allows interface values 52..58
  int32_t nFlag2fa4;  // 0x2fa4, allows customised values 14, 15, 16
  uint8_t reserved8[0x3000 - 0x2fa8];
};

#if defined(_WIN32) && !defined(_WIN64) || (defined(__i386__))
static_assert(offsetof(PortRecord, nAutoRestoreSupport) == 0x418);
static_assert(offsetof(PortRecord, szPortName) == 0x41c);
static_assert(sizeof(PortRecord) == 0x82c);
static_assert(offsetof(HostRecord, szLanguageCode) == 0x004);
static_assert(offsetof(HostRecord, nInterfaceKind) == 0x20c);
static_assert(offsetof(HostRecord, port) == 0x210);
static_assert(offsetof(HostRecord, szModelName) == 0xa3c);
static_assert(offsetof(HostRecord, szInterfaceDescription) == 0xe68);
static_assert(offsetof(HostRecord, nAutoRestoreMode) == 0x1890);
static_assert(offsetof(HostRecord, nSaveMode) == 0x1894);
static_assert(offsetof(HostRecord, pPort) == 0x2308);
static_assert(offsetof(HostRecord, pDataStore) == 0x230c);
static_assert(offsetof(HostRecord, szSettingsFolder) == 0x2720);
static_assert(offsetof(HostRecord, szLanguageFolder) == 0x2928);
static_assert(offsetof(HostRecord, pLock) == 0x2f40);
static_assert(offsetof(HostRecord, nFlag2f74) == 0x2f74);
static_assert(offsetof(HostRecord, nOptionalFunctions) == 0x2f78);
static_assert(offsetof(HostRecord, nFlag2f7c) == 0x2f7c);
static_assert(offsetof(HostRecord, nFlag2f98) == 0x2f98);
static_assert(offsetof(HostRecord, nFlag2fa0) == 0x2fa0);
static_assert(offsetof(HostRecord, nFlag2fa4) == 0x2fa4);
static_assert(offsetof(PrinterPort, nReady) == 0x04);
static_assert(offsetof(PrinterPort, SelectPort) == 0x14);
static_assert(offsetof(PrinterPort, CheckPort) == 0x18);
static_assert(offsetof(PrinterPort, CheckStatus) == 0x34);
static_assert(offsetof(PrinterPort, PrepareRestore) == 0x44);
static_assert(offsetof(PrinterPort, ProbePort) == 0x48);
static_assert(offsetof(PrinterPort, UpdateFirmware) == 0x54);
static_assert(offsetof(PrinterPort, DescribeFirmwareFile) == 0x58);
static_assert(offsetof(PrinterPort, ReadModelName) == 0x64);
static_assert(offsetof(PrinterPort, FinishSettings) == 0x8c);
static_assert(offsetof(PrinterPort, QueryFunctionSupport) == 0xb4);
static_assert(offsetof(PrinterPortOps, Receive) == 1 * 4);
static_assert(offsetof(PrinterPortOps, Send) == 2 * 4);
static_assert(offsetof(PrinterPortOps, PrepareExchange) == 3 * 4);
static_assert(offsetof(PrinterPortOps, PrepareSend) == 5 * 4);
static_assert(offsetof(PrinterPortOps, Open) == 6 * 4);
static_assert(offsetof(PrinterPortOps, Close) == 7 * 4);
static_assert(offsetof(PrinterPortOps, GetStatus) == 8 * 4);
static_assert(offsetof(DataStreamOps, Seek) == 10 * 4);
static_assert(offsetof(DataStreamOps, Read) == 13 * 4);
static_assert(offsetof(DataStreamOps, Write) == 14 * 4);
static_assert(offsetof(DataItem, nSize) == 0x0c);
static_assert(offsetof(DataItem, pStream) == 0x10);
static_assert(offsetof(DataStore, ppItems) == 0x04);
static_assert(offsetof(DataStore, nCount) == 0x08);
#endif

}  // namespace kq::hostapi
