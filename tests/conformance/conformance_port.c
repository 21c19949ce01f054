/* The host's printer port object: table slots (thiscall, each checks that
 * ECX holds this object), library entries (stdcall, each checks its
 * arguments) and a trap behind every slot and offset the interface does not
 * name. It talks to a simulated printer over a loopback TCP connection, in
 * the printer's byte protocol. */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "tests/conformance/conformance.h"

/* ---- traps ------------------------------------------------------------ */

enum { kTrapKinds = 4, kTrapsPerKind = 64 };
/* Each kind's text is entered by KindIndex on first use, so a row of g_traps has no fixed meaning:
   the order in which kinds are first asked for decides it. */
static const char* g_trap_kind_names[kTrapKinds];
static int g_trap_count;

/* Trap functions are named by two octal digits (00..77); this gives their
 * index 0..63. */
static int OctalName(int n) { return (n / 10) * 8 + n % 10; }

/* The count is kept apart from g_counters, and PortTakeCounters merges the two. Fail gets the
   kind's text and the index, which is what tells the reader which slot or offset was called. */
static void Trap(int kind, int index) {
  ++g_trap_count;
  Fail("trap: the module called %s %d, which the interface does not name",
       g_trap_kind_names[kind] != NULL ? g_trap_kind_names[kind] : "?", index);
}

/* One distinct function per kind and index is needed because a trap receives no hint of which slot
   it was called through; its own name is the only record. The returned 0x80000000 is the most
   negative int32, so a caller that tests for a negative result sees a failure. */
#define TRAP1(k, n) \
  static int32_t trap_##k##_##n(void) { Trap(k, OctalName(n)); return (int32_t)0x80000000; }
/* The octal digits are pasted as tokens: row 1 with digit 2 gives trap_k_12, and OctalName(12) is
   1 * 8 + 2 = 10. In row 0 the token 07 is itself an octal literal, still 7. */
#define TRAP8(k, b) TRAP1(k, b##0) TRAP1(k, b##1) TRAP1(k, b##2) TRAP1(k, b##3) \
  TRAP1(k, b##4) TRAP1(k, b##5) TRAP1(k, b##6) TRAP1(k, b##7)
#define TRAPS(k) TRAP8(k, 0) TRAP8(k, 1) TRAP8(k, 2) TRAP8(k, 3) TRAP8(k, 4) TRAP8(k, 5) \
  TRAP8(k, 6) TRAP8(k, 7)
TRAPS(0) TRAPS(1) TRAPS(2) TRAPS(3)

typedef int32_t (*TrapFn)(void);
#define TREF1(k, n) trap_##k##_##n,
#define TREF8(k, b) TREF1(k, b##0) TREF1(k, b##1) TREF1(k, b##2) TREF1(k, b##3) \
  TREF1(k, b##4) TREF1(k, b##5) TREF1(k, b##6) TREF1(k, b##7)
#define TREFS(k) {TREF8(k, 0) TREF8(k, 1) TREF8(k, 2) TREF8(k, 3) TREF8(k, 4) TREF8(k, 5) \
  TREF8(k, 6) TREF8(k, 7)}
/* Must expand in the same order as TRAPS, so that g_traps[k][i] is the function that reports index
   i. */
static const TrapFn g_traps[kTrapKinds][kTrapsPerKind] = {TREFS(0), TREFS(1), TREFS(2),
                                                          TREFS(3)};

/* Finds the row for a kind, claiming the first free row for a new text. The pointer itself is
   stored, so the text must live as long as the traps do; string literals do. */
static int KindIndex(const char* kind) {
  for (int k = 0; k < kTrapKinds; ++k) {
    if (g_trap_kind_names[k] == NULL) g_trap_kind_names[k] = kind;
    if (strcmp(g_trap_kind_names[k], kind) == 0) return k;
  }
  return 0;
}

void* TrapFunction(const char* kind, int index) {
  void* p;
  /* The table holds 64 functions a kind, so indices 0 to 63 are reported as given. */
  const TrapFn f = g_traps[KindIndex(kind)][index % kTrapsPerKind];
  /* Copying the bytes turns a function pointer into void* without a cast that ISO C leaves
     undefined; both have the same size on this platform. */
  memcpy(&p, &f, sizeof p);
  return p;
}


/* Only null words are filled, so the real entries have to be stored first and the array zeroed
   before that. first_index is the number reported for words[0]. */
void FillTraps(void** words, int count, const char* kind, int first_index) {
  for (int i = 0; i < count; ++i) {
    if (words[i] == NULL) words[i] = TrapFunction(kind, first_index + i);
  }
}

/* ---- connection --------------------------------------------------------- */

static PortObject g_port;
static PortTable g_table;
static PortRecord* g_expected_record;
static PortCounters g_counters;
static int g_printer;           /* TCP port of the printer; 0 = none listens */
static int g_dead_port;         /* a loopback port where nothing listens */
static SOCKET g_sock = INVALID_SOCKET;

/* Can be called with no connection open. Resetting g_sock matters as much as closing it, because
   the other functions take INVALID_SOCKET to mean "not connected". */
static void Disconnect(void) {
  if (g_sock != INVALID_SOCKET) closesocket(g_sock);
  g_sock = INVALID_SOCKET;
}
void PortDisconnect(void) { Disconnect(); }

/* Makes a loopback connection within 2 seconds or returns INVALID_SOCKET. The socket is
   non-blocking only while connecting, so that select can bound the wait; the caller owns the
   result and g_sock is not touched. */
static SOCKET ConnectTo(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((u_short)port);
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  connect(s, (struct sockaddr*)&a, sizeof a);
  fd_set w, e;
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(s, &w);
  FD_SET(s, &e);
  struct timeval tv = {2, 0};
  int err = 0;
  int len = sizeof err;
  /* Winsock reports a refused connection in the exception set, not the write set, so both are
     watched. The first argument of select is ignored on Windows. */
  if (select(0, NULL, &w, &e, &tv) <= 0 || FD_ISSET(s, &e) ||
      getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&err, &len) != 0 || err != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  /* Back to blocking mode, since SendAll treats a send that would block as a failure. */
  nonblocking = 0;
  ioctlsocket(s, FIONBIO, &nonblocking);
  /* Requests are only a few bytes long; without this they could be held back to be merged with
     later data. */
  BOOL nodelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&nodelay, sizeof nodelay);
  return s;
}

/* Closes the old connection before making the new one, as the printer serves one client at a time.
   With no printer set it tries the dead port, so the module meets a genuine refusal. */
static int Connect(void) {
  Disconnect();
  g_sock = ConnectTo(g_printer != 0 ? g_printer : g_dead_port);
  return g_sock != INVALID_SOCKET;
}

/* Also true when the peer has closed the connection; the recv that follows then returns 0. The
   wait is split for timeval: 3000 ms gives 3 s and 0 us, 5 ms gives 0 s and 5000 us. */
static int Readable(SOCKET s, int ms) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return select(0, &r, NULL, NULL, &tv) > 0;
}

/* Throws away what has already arrived without waiting for more. It accepts INVALID_SOCKET, and it
   leaves a connection closed by the peer in g_sock, for the next exchange to discover. */
static void Drain(SOCKET s) {
  char buffer[512];
  while (s != INVALID_SOCKET && Readable(s, 0) && recv(s, buffer, sizeof buffer, 0) > 0) {
  }
}

/* Returns the number of bytes sent, which is below n if the connection fails midway, so callers
   compare it with the length they asked for. */
static int SendAll(SOCKET s, const uint8_t* data, int n) {
  int done = 0;
  while (done < n) {
    const int k = send(s, (const char*)data + done, n - done, 0);
    if (k <= 0) return done;
    done += k;
  }
  return done;
}

/* Reads a reply: one byte, or up to and including the first 00. */
static int ReadReply(SOCKET s, uint8_t* reply, int capacity, int one_byte) {
  int n = 0;
  while (n < capacity) {
    /* The 3 seconds apply to each byte, not to the whole reply. Reading one byte at a time leaves
       anything after the terminator in the socket. */
    if (!Readable(s, 3000)) return -1;
    if (recv(s, (char*)reply + n, 1, 0) != 1) return -1;
    ++n;
    if (one_byte || reply[n - 1] == 0x00) return n;
  }
  /* The buffer filled up before a 00 came, which counts as a failure and not as a shortened reply. */
  return -1;
}

/* A query on the open connection; a lost connection is made again once, as
 * the printer's restart closes it. */
static int Query(const uint8_t* request, int length, uint8_t* reply, int capacity, int one_byte) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    /* A failed connect uses up one of the two attempts. */
    if (g_sock == INVALID_SOCKET && !Connect()) continue;
    /* Leftovers of an earlier exchange would otherwise be taken for the reply to this request. */
    Drain(g_sock);
    if (SendAll(g_sock, request, length) == length) {
      const int n = ReadReply(g_sock, reply, capacity, one_byte);
      if (n > 0) return n;
    }
    Disconnect();
  }
  return -1;
}

/* Gives the byte as 0 to 255, or -1 when no answer came, so the result has to stay an int until it
   has been tested. */
static int StatusByte(void) {
  static const uint8_t kStatus[] = {0x10, 0x04, 0x01};
  uint8_t b = 0;
  return Query(kStatus, sizeof kStatus, &b, 1, 1) == 1 ? b : -1;
}

/* ---- checks --------------------------------------------------------------- */

static void CheckSelf(PortObject* self, const char* slot) {
  if (self != &g_port) Fail("port slot %s: ECX is %p, not the port object %p", slot,
                            (void*)self, (void*)&g_port);
}

/* Counts the library call as well as checking it, so entries that take a record must not increment
   g_counters.entries themselves, while the others must. Only the address is compared; the record
   is never read. */
static int CheckRecord(PortRecord* record, const char* entry) {
  ++g_counters.entries;
  if (record != g_expected_record) {
    Fail("%s: argument %p is not the port record %p it was given%s", entry, (void*)record,
         (void*)g_expected_record, (void*)record == (void*)&g_port ? " (it is the port object)" : "");
    return 0;
  }
  return 1;
}

/* A pointer the module hands for the host to write must not be one of the
 * host's own objects. */
static int CheckBuffer(const void* p, const char* entry) {
  const uint8_t* b = (const uint8_t*)p;
  const uint8_t* o = (const uint8_t*)&g_port;
  if (p == NULL || (b >= o && b < o + sizeof g_port)) {
    Fail("%s: buffer argument %p is %s", entry, p, p == NULL ? "null" : "the port object");
    return 0;
  }
  return 1;
}

/* ---- table slots ------------------------------------------------------------ */

static int32_t THISCALL SlotReceive(PortObject* self, uint8_t* buffer, int32_t capacity,
                                    int32_t* received, int32_t timeout_ms) {
  CheckSelf(self, "Receive");
  if (received == NULL || buffer == NULL || capacity < 0) {
    Fail("Receive: bad arguments");
    return -1;
  }
  *received = 0;
  if (g_sock == INVALID_SOCKET) return -1;
  /* A negative timeout means 5 seconds here. */
  int first = timeout_ms < 0 ? 5000 : timeout_ms;
  int n = 0;
  while (n < capacity) {
    /* The caller's timeout covers only the first byte. After that the pause decides where the
       reply ends: 5 ms if the last byte was 00, a likely terminator, and 100 ms otherwise. The n
       == 0 test comes first so that buffer[-1] is not read. */
    const int wait = n == 0 ? first : (buffer[n - 1] == 0x00 ? 5 : 100);
    if (!Readable(g_sock, wait)) break;
    const int k = recv(g_sock, (char*)buffer + n, capacity - n, 0);
    if (k <= 0) {
      Disconnect();
      break;
    }
    n += k;
  }
  *received = n;
  /* Bytes received before a timeout or a lost connection still count as success; -1 means nothing
     arrived at all. */
  return n > 0 ? 0 : -1;
}

static int32_t THISCALL SlotSend(PortObject* self, const uint8_t* buffer, int32_t length,
                                 int32_t* sent, int32_t timeout_ms) {
  (void)timeout_ms;
  CheckSelf(self, "Send");
  if (sent == NULL || buffer == NULL || length < 0) {
    Fail("Send: bad arguments");
    return -1;
  }
  /* Counted before the connection is looked at, so an attempt without a connection shows up too,
     while an empty send does not. */
  if (length > 0) ++g_counters.sends;
  *sent = 0;
  /* Unlike Query, the send and receive slots do not reconnect; the module has to open the port
     itself. */
  if (g_sock == INVALID_SOCKET) return -1;
  *sent = SendAll(g_sock, buffer, length);
  return *sent == length ? 0 : -1;
}

static void THISCALL SlotPrepareExchange(PortObject* self) {
  CheckSelf(self, "PrepareExchange");
  Drain(g_sock);
}

static void THISCALL SlotPrepareSend(PortObject* self) {
  CheckSelf(self, "PrepareSend");
  Drain(g_sock);
}

static int32_t THISCALL SlotOpen(PortObject* self, int32_t mode) {
  (void)mode;
  CheckSelf(self, "Open");
  ++g_counters.opens;
  return Connect() ? 0 : -1;
}

static int32_t THISCALL SlotClose(PortObject* self) {
  CheckSelf(self, "Close");
  ++g_counters.closes;
  Disconnect();
  return 0;
}

static int32_t THISCALL SlotGetStatus(PortObject* self, int32_t* status) {
  CheckSelf(self, "GetStatus");
  if (status == NULL) {
    Fail("GetStatus: null status");
    return -1;
  }
  /* Goes through Query, so it opens a connection if there is none and leaves it open. */
  const int b = StatusByte();
  if (b < 0) return -1;
  *status = b;
  return 0;
}

/* ---- library entries ------------------------------------------------------ */

static int32_t STDCALL EntrySelectPort(PortRecord* record) {
  ++g_counters.select_port;
  return CheckRecord(record, "SelectPort") ? 0 : -1;
}

static int32_t STDCALL EntryCheckPort(PortRecord* record) {
  if (!CheckRecord(record, "CheckPort")) return -1;
  /* An open connection answers the question, and a second one would compete with it for the
     printer's single client place. */
  if (g_sock != INVALID_SOCKET) return 0;
  const SOCKET s = ConnectTo(g_printer != 0 ? g_printer : g_dead_port);
  if (s == INVALID_SOCKET) return -1;
  closesocket(s);
  return 0;
}

static int32_t STDCALL EntryCheckStatus(void) {
  ++g_counters.entries;
  ++g_counters.check_status;
  /* No answer (-1) and any byte other than 0x12 give the same failure. */
  return StatusByte() == 0x12 ? 0 : -1;
}

static void STDCALL EntryPrepareRestore(void) {
  ++g_counters.entries;
  Drain(g_sock);
}

static int32_t STDCALL EntryProbePort(PortRecord* record) {
  if (!CheckRecord(record, "ProbePort")) return -1;
  /* The printer takes one client at a time: ours goes first. */
  Disconnect();
  /* Uses a socket of its own, without Query's retry. g_sock stays closed afterwards, so the module
     must open the port again before it uses the send or receive slot. */
  const SOCKET s = ConnectTo(g_printer != 0 ? g_printer : g_dead_port);
  if (s == INVALID_SOCKET) return -1;
  static const uint8_t kStatus[] = {0x10, 0x04, 0x01};
  uint8_t b = 0;
  const int ok = SendAll(s, kStatus, 3) == 3 && ReadReply(s, &b, 1, 1) == 1 && b == 0x12;
  closesocket(s);
  return ok ? 0 : -1;
}

/* A firmware file here is any existing file whose name ends in ".MOT". */
static int IsFirmwareFile(const wchar16* path) {
  size_t n = 0;
  while (path[n] != 0 && n < 32767) ++n;
  if (n < 4) return 0;
  static const char kExt[] = ".mot";
  for (size_t i = 0; i < 4; ++i) {
    wchar16 c = path[n - 4 + i];
    /* Folds ASCII capitals only, independent of the locale. For "a.MOT", n is 5 and the characters
       at 1 to 4 are compared. */
    if (c >= 'A' && c <= 'Z') c = (wchar16)(c + ('a' - 'A'));
    if (c != (wchar16)kExt[i]) return 0;
  }
  return GetFileAttributesW((const wchar_t*)path) != INVALID_FILE_ATTRIBUTES;
}

/* Sends nothing: reports 0, 500 and 1000 through the module's progress
 * function (stack checked), as a port library taking a firmware file does. */
static int32_t STDCALL EntryUpdateFirmware(const wchar16* path, ProgressFn progress,
                                           void* context) {
  ++g_counters.entries;
  ++g_counters.update_firmware;
  if (!CheckBuffer(path, "UpdateFirmware")) return -1;
  if (!IsFirmwareFile(path)) {
    Fail("UpdateFirmware: \"%ls\" is not the firmware file", (const wchar_t*)path);
    return -1;
  }
  if (progress == NULL) {
    Fail("UpdateFirmware: no progress function");
    return -1;
  }
  const void* fn;
  memcpy(&fn, &progress, sizeof fn);
  /* Three calls for each accepted update, so firmware_progress grows by 3. */
  for (uint32_t value = 0; value <= 1000; value += 500) {
    const uint32_t args[2] = {value, (uint32_t)(uintptr_t)context};
    CallModule("the firmware progress function", fn, 2, args);
    ++g_counters.firmware_progress;
  }
  return 0;
}

static int32_t STDCALL EntryDescribeFirmwareFile(const wchar16* path, wchar16* text,
                                                 int32_t capacity, int32_t* info) {
  ++g_counters.entries;
  if (!CheckBuffer(path, "DescribeFirmwareFile") || !CheckBuffer(text, "DescribeFirmwareFile") ||
      !CheckBuffer(info, "DescribeFirmwareFile")) {
    return -1;
  }
  if (capacity != kTextChars) Fail("DescribeFirmwareFile: capacity %d, not 260", (int)capacity);
  /* No Fail here, unlike UpdateFirmware: asking about some other file is allowed and just gets -1. */
  if (!IsFirmwareFile(path)) return -1;
  static const char kText[] = "KQ-v42 firmware version 9.99";
  /* sizeof counts the terminator, so the text arrives terminated. */
  for (size_t i = 0; i < sizeof kText; ++i) text[i] = (wchar16)kText[i];
  *info = 1;
  return 0;
}

static int32_t STDCALL EntryReadModelName(wchar16* name) {
  ++g_counters.entries;
  ++g_counters.read_model_name;
  if (!CheckBuffer(name, "ReadModelName")) return -1;
  static const uint8_t kModel[] = {0x1D, 0x49, 0x43};
  uint8_t reply[64];
  const int n = Query(kModel, sizeof kModel, reply, sizeof reply, 0);
  /* The shortest valid reply is 5F 00, which gives an empty name. */
  if (n < 2 || reply[0] != 0x5F) return -1;
  int i = 0;
  /* Leaves out the leading 5F and the closing 00: for 5F 41 42 00, n is 4 and two characters are
     copied, "AB". */
  for (; i < n - 2 && i < kTextChars - 1; ++i) name[i] = reply[1 + i];
  name[i] = 0;
  return 0;
}

static int32_t STDCALL EntryFinishSettings(void) {
  ++g_counters.entries;
  return 0;
}

static int32_t STDCALL EntryQueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                                                 int32_t* supported) {
  ++g_counters.entries;
  if (kind != 1) Fail("QueryFunctionSupport: kind %d, not 1", (int)kind);
  if (!CheckBuffer(supported, "QueryFunctionSupport")) return -1;
  const uint8_t request[] = {0x1D, 0x28, 0x45, 0x02, 0x00, code1, code2};
  uint8_t reply[512];
  const int n = Query(request, sizeof request, reply, sizeof reply, 0);
  if (n < 1) return -1;
  /* Bytes that precede the data in a reply, by function code. n also counts the closing 00, so
     with a header of 3 a reply of 4 bytes means unsupported and one of 5 bytes means supported. */
  const int header = code1 == 0x0E ? (code2 == 0x41 ? 4 : 3) : code1 == 0x10 ? 3 : 2;
  *supported = n - 1 > header;
  return 0;
}

/* ---- the object ----------------------------------------------------------- */

static void SetWord(void** at, const void* f, size_t size) { memcpy(at, f, size); }
/* The local copy gives the function pointer an address to copy from, and __typeof__ keeps its
   exact type whatever the signature. */
#define SET(at, f) do { __typeof__(f) fn_ = (f); SetWord((at), &fn_, sizeof fn_); } while (0)

/* Has to run before anything else here: it starts Winsock, picks the dead port and builds the
   object that Port returns. */
void PortInit(void) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  /* A loopback port that refuses connections: bound, then closed. */
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a;
  int len = sizeof a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* sin_port is still 0, so the system picks a free port, which getsockname then reads back. */
  bind(s, (struct sockaddr*)&a, sizeof a);
  getsockname(s, (struct sockaddr*)&a, &len);
  g_dead_port = ntohs(a.sin_port);
  closesocket(s);

  /* Null marks a slot as unnamed, so the order is zero, store the real functions, then fill the
     rest with traps. */
  memset(&g_table, 0, sizeof g_table);
  SET(&g_table.slot[kSlotReceive], &SlotReceive);
  SET(&g_table.slot[kSlotSend], &SlotSend);
  SET(&g_table.slot[kSlotPrepareExchange], &SlotPrepareExchange);
  SET(&g_table.slot[kSlotPrepareSend], &SlotPrepareSend);
  SET(&g_table.slot[kSlotOpen], &SlotOpen);
  SET(&g_table.slot[kSlotClose], &SlotClose);
  SET(&g_table.slot[kSlotGetStatus], &SlotGetStatus);
  FillTraps(g_table.slot, kPortSlots, "port object table slot", 0);

  memset(&g_port, 0, sizeof g_port);
  g_port.table = &g_table;
  g_port.nReady = 1;
  /* PORT_WORD skips the table pointer and ready flag: offset 0x14 becomes (0x14 - 8) / 4 = word 3. */
  SET(&g_port.word[PORT_WORD(kOffSelectPort)], &EntrySelectPort);
  SET(&g_port.word[PORT_WORD(kOffCheckPort)], &EntryCheckPort);
  SET(&g_port.word[PORT_WORD(kOffCheckStatus)], &EntryCheckStatus);
  SET(&g_port.word[PORT_WORD(kOffPrepareRestore)], &EntryPrepareRestore);
  SET(&g_port.word[PORT_WORD(kOffProbePort)], &EntryProbePort);
  SET(&g_port.word[PORT_WORD(kOffUpdateFirmware)], &EntryUpdateFirmware);
  SET(&g_port.word[PORT_WORD(kOffDescribeFirmwareFile)], &EntryDescribeFirmwareFile);
  SET(&g_port.word[PORT_WORD(kOffReadModelName)], &EntryReadModelName);
  SET(&g_port.word[PORT_WORD(kOffFinishSettings)], &EntryFinishSettings);
  SET(&g_port.word[PORT_WORD(kOffQueryFunctionSupport)], &EntryQueryFunctionSupport);
  /* Words from +0x08: the trap reports the byte offset / 4. */
  FillTraps(g_port.word, kPortWords - 2, "port object word (offset/4)", 2);
}

PortObject* Port(void) { return &g_port; }
/* Drops the current connection but makes no new one; the next open or query goes to the new port.
   0 makes connections fail. */
void PortSetPrinter(int tcp_port) {
  Disconnect();
  g_printer = tcp_port;
}
void PortExpectRecord(PortRecord* record) { g_expected_record = record; }

/* Reading resets the counts, so each call reports what happened since the previous one. */
PortCounters PortTakeCounters(void) {
  PortCounters c = g_counters;
  c.traps = g_trap_count;
  memset(&g_counters, 0, sizeof g_counters);
  g_trap_count = 0;
  return c;
}
