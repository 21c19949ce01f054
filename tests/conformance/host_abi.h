/* The host's side of the plug-in interface, declared from its offset tables
 * alone: host plug-in record, port record, printer port object with its table
 * slots and library entries, plug-in data store, data item and stream.
 *
 * Calling conventions: the port object's and the stream's table slots are
 * member functions of the host's C++ objects, __thiscall (object in ECX,
 * callee pops); the library entries, the module's exported entries and the
 * firmware progress function are __stdcall; the firmware library's
 * "FirmwareUpdate" is plain C. */
#ifndef KQ_CONFORMANCE_HOST_ABI_H
#define KQ_CONFORMANCE_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#define THISCALL __attribute__((thiscall))
#define STDCALL __attribute__((stdcall))

typedef uint16_t wchar16;
enum { kTextChars = 260 };

/* Port record (the host's description of the selected port). */
typedef struct PortRecord {
  uint8_t reserved0[0x418];
  int32_t nAutoRestoreSupport; /* +0x418 */
  wchar16 szPortName[kTextChars]; /* +0x41c */
  uint8_t reserved1[0x82c - 0x41c - 2 * kTextChars];
} PortRecord;
_Static_assert(offsetof(PortRecord, nAutoRestoreSupport) == 0x418, "nAutoRestoreSupport");
_Static_assert(offsetof(PortRecord, szPortName) == 0x41c, "szPortName");

struct PortObject;
struct DataStream;

/* Progress function of a firmware update: (value 0..1000, context). */
typedef void(STDCALL* ProgressFn)(int32_t value, void* context);

/* Port object table slots 1, 2, 3, 5, 6, 7, 8. */
typedef int32_t(THISCALL* ReceiveFn)(struct PortObject* self, uint8_t* buffer, int32_t capacity,
                                     int32_t* received, int32_t timeout_ms);
typedef int32_t(THISCALL* SendFn)(struct PortObject* self, const uint8_t* buffer, int32_t length,
                                  int32_t* sent, int32_t timeout_ms);
typedef void(THISCALL* PrepareExchangeFn)(struct PortObject* self);
typedef void(THISCALL* PrepareSendFn)(struct PortObject* self);
typedef int32_t(THISCALL* OpenFn)(struct PortObject* self, int32_t mode);
typedef int32_t(THISCALL* CloseFn)(struct PortObject* self);
typedef int32_t(THISCALL* GetStatusFn)(struct PortObject* self, int32_t* status);

enum { kPortSlots = 32 };
typedef struct PortTable {
  void* slot[kPortSlots]; /* slot n at byte 4 n */
} PortTable;
enum {
  kSlotReceive = 1,
  kSlotSend = 2,
  kSlotPrepareExchange = 3,
  kSlotPrepareSend = 5,
  kSlotOpen = 6,
  kSlotClose = 7,
  kSlotGetStatus = 8,
};

/* Library entries, by offset in the port object. */
typedef int32_t(STDCALL* SelectPortFn)(PortRecord* record);
typedef int32_t(STDCALL* CheckPortFn)(PortRecord* record);
typedef int32_t(STDCALL* CheckStatusFn)(void);
typedef void(STDCALL* PrepareRestoreFn)(void);
typedef int32_t(STDCALL* ProbePortFn)(PortRecord* record);
typedef int32_t(STDCALL* UpdateFirmwareFn)(const wchar16* path, ProgressFn progress, void* context);
typedef int32_t(STDCALL* DescribeFirmwareFileFn)(const wchar16* path, wchar16* text,
                                                 int32_t capacity, int32_t* info);
typedef int32_t(STDCALL* ReadModelNameFn)(wchar16* name);
typedef int32_t(STDCALL* FinishSettingsFn)(void);
typedef int32_t(STDCALL* QueryFunctionSupportFn)(int32_t kind, uint8_t code1, uint8_t code2,
                                                 int32_t* supported);

/* The object as the module sees it: the table, the ready flag at +4 and a
 * word per 4 bytes after it, of which ten are library entries. Words up to
 * kPortWords are filled; the other words lead to traps. */
enum { kPortWords = 64 };
typedef struct PortObject {
  const PortTable* table; /* +0x00 */
  int32_t nReady;         /* +0x04 */
  void* word[kPortWords - 2];
} PortObject;
_Static_assert(offsetof(PortObject, nReady) == 0x04, "nReady");
#define PORT_WORD(offset) (((offset) - 8) / 4)
enum {
  kOffSelectPort = 0x14,
  kOffCheckPort = 0x18,
  kOffCheckStatus = 0x34,
  kOffPrepareRestore = 0x44,
  kOffProbePort = 0x48,
  kOffUpdateFirmware = 0x54,
  kOffDescribeFirmwareFile = 0x58,
  kOffReadModelName = 0x64,
  kOffFinishSettings = 0x8c,
  kOffQueryFunctionSupport = 0xb4,
};
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffSelectPort) == 0x14, "SelectPort");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffCheckPort) == 0x18, "CheckPort");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffCheckStatus) == 0x34, "CheckStatus");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffPrepareRestore) == 0x44,
               "PrepareRestore");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffProbePort) == 0x48, "ProbePort");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffUpdateFirmware) == 0x54,
               "UpdateFirmware");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffDescribeFirmwareFile) == 0x58,
               "DescribeFirmwareFile");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffReadModelName) == 0x64,
               "ReadModelName");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffFinishSettings) == 0x8c,
               "FinishSettings");
_Static_assert(offsetof(PortObject, word) + 4 * PORT_WORD(kOffQueryFunctionSupport) == 0xb4,
               "QueryFunctionSupport");

/* Data stream: slots 10 Seek(int64 offset, origin), 13 Read(buffer, count),
 * 14 Write(buffer, count). */
typedef uint64_t(THISCALL* SeekFn)(struct DataStream* self, int64_t offset, int32_t origin);
typedef uint32_t(THISCALL* ReadFn)(struct DataStream* self, void* buffer, uint32_t count);
typedef void(THISCALL* WriteFn)(struct DataStream* self, const void* buffer, uint32_t count);
enum { kStreamSlots = 20, kSlotSeek = 10, kSlotRead = 13, kSlotWrite = 14 };
typedef struct StreamTable {
  void* slot[kStreamSlots];
} StreamTable;
typedef struct DataStream {
  const StreamTable* table;
} DataStream;

/* Data item: key at +0, size at +0xc, stream at +0x10. */
typedef struct DataItem {
  int32_t nKey;        /* +0x00 */
  int32_t reserved[2]; /* +0x04 */
  int32_t nSize;       /* +0x0c */
  DataStream* pStream; /* +0x10 */
} DataItem;
_Static_assert(offsetof(DataItem, nSize) == 0x0c, "item size");
_Static_assert(offsetof(DataItem, pStream) == 0x10, "item stream");

/* Data store: an array object, item pointers at +4, count at +8. */
typedef struct DataStore {
  const void* table;  /* +0x00 */
  DataItem** ppItems; /* +0x04 */
  int32_t nCount;     /* +0x08 */
} DataStore;
_Static_assert(offsetof(DataStore, ppItems) == 0x04, "store items");
_Static_assert(offsetof(DataStore, nCount) == 0x08, "store count");

/* Host plug-in record. */
typedef struct HostRecord {
  int32_t nLanguageId;                  /* 0x000 */
  wchar16 szLanguageCode[kTextChars];   /* 0x004 */
  int32_t nInterfaceKind;               /* 0x20c */
  PortRecord port;                      /* 0x210 */
  wchar16 szModelName[kTextChars];      /* 0xa3c */
  uint8_t reserved0[0xe68 - 0xa3c - 2 * kTextChars];
  wchar16 szInterfaceDescription[kTextChars]; /* 0xe68 */
  uint8_t reserved1[0x1890 - 0xe68 - 2 * kTextChars];
  int32_t nAutoRestoreMode;             /* 0x1890 */
  int32_t nSaveMode;                    /* 0x1894 */
  uint8_t reserved2[0x2308 - 0x1898];
  PortObject* pPort;                    /* 0x2308 */
  DataStore* pDataStore;                /* 0x230c */
  uint8_t reserved3[0x2720 - 0x2310];
  wchar16 szSettingsFolder[kTextChars]; /* 0x2720 */
  wchar16 szLanguageFolder[kTextChars]; /* 0x2928 */
  uint8_t reserved4[0x2f40 - 0x2928 - 2 * kTextChars];
  void* pLock;                          /* 0x2f40, a CRITICAL_SECTION */
  uint8_t reserved5[0x2f74 - 0x2f44];
  /* Host flags that gate rows of the setting collection. */
  int32_t nFlag2f74;                    /* 0x2f74 */
  int32_t nFlag2f78;                    /* 0x2f78 */
  int32_t nFlag2f7c;                    /* 0x2f7c */
  uint8_t reserved6[0x2f98 - 0x2f80];
  int32_t nFlag2f98;                    /* 0x2f98 */
  uint8_t reserved7[0x2fa0 - 0x2f9c];
  int32_t nFlag2fa0;                    /* 0x2fa0 */
  int32_t nFlag2fa4;                    /* 0x2fa4 */
  uint8_t reserved8[0x3000 - 0x2fa8];
} HostRecord;
_Static_assert(offsetof(HostRecord, szLanguageCode) == 0x004, "szLanguageCode");
_Static_assert(offsetof(HostRecord, nInterfaceKind) == 0x20c, "nInterfaceKind");
_Static_assert(offsetof(HostRecord, port) == 0x210, "port");
_Static_assert(offsetof(HostRecord, port.nAutoRestoreSupport) == 0x210 + 0x418, "port +0x418");
_Static_assert(offsetof(HostRecord, port.szPortName) == 0x210 + 0x41c, "port +0x41c");
_Static_assert(offsetof(HostRecord, szModelName) == 0xa3c, "szModelName");
_Static_assert(offsetof(HostRecord, szInterfaceDescription) == 0xe68, "szInterfaceDescription");
_Static_assert(offsetof(HostRecord, nAutoRestoreMode) == 0x1890, "nAutoRestoreMode");
_Static_assert(offsetof(HostRecord, nSaveMode) == 0x1894, "nSaveMode");
_Static_assert(offsetof(HostRecord, pPort) == 0x2308, "pPort");
_Static_assert(offsetof(HostRecord, pDataStore) == 0x230c, "pDataStore");
_Static_assert(offsetof(HostRecord, szSettingsFolder) == 0x2720, "szSettingsFolder");
_Static_assert(offsetof(HostRecord, szLanguageFolder) == 0x2928, "szLanguageFolder");
_Static_assert(offsetof(HostRecord, pLock) == 0x2f40, "pLock");
_Static_assert(offsetof(HostRecord, nFlag2f74) == 0x2f74, "flag 2f74");
_Static_assert(offsetof(HostRecord, nFlag2f78) == 0x2f78, "flag 2f78");
_Static_assert(offsetof(HostRecord, nFlag2f7c) == 0x2f7c, "flag 2f7c");
_Static_assert(offsetof(HostRecord, nFlag2f98) == 0x2f98, "flag 2f98");
_Static_assert(offsetof(HostRecord, nFlag2fa0) == 0x2fa0, "flag 2fa0");
_Static_assert(offsetof(HostRecord, nFlag2fa4) == 0x2fa4, "flag 2fa4");

/* Host window messages. */
enum {
  kMsgProgressOpen = 1124,
  kMsgWaitWorker = 1125,
  kMsgProgress = 1127,
  kMsgHostState = 1225,
  kMsgRestored = 1226,
  kMsgClosing = 1227,
};

/* The start record that 1125 carries. */
typedef struct WorkerStart {
  void** pThreadHandle;
  void** pEvent;
  int32_t nOperation; /* 2 backup, 1 restore */
  int32_t nOne;
} WorkerStart;

/* Backup file header fields the host looks at. */
enum { kBakHeaderSize = 256, kBakChecksum = 0x88 };

#endif
