/* A plug-in host written from the host interface's tables alone, in C: it
 * loads KQUSTGSAV_RST.dll as a host does and drives the restore entries and
 * the plug-in entries against simulated printers (kqsim serve on loopback).
 *
 * conformance_host --module-dir DIR --kqsim EXE --kqstgsav EXE --lang DIR
 *                  --firmware DLL --firmware-without-entry DLL --work DIR
 *                  [--case NAME]
 * Exit 0 when every case passes; each failure is printed as it happens. */
#include <winsock2.h>
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "tests/conformance/conformance.h"

/* ---- failures -------------------------------------------------------------- */

const char* g_case = "setup";
/* Reset before each case and decides its PASS or FAIL line; the total also takes in failures
   during setup and decides the exit code. */
static int g_case_failures;
static int g_total_failures;
/* Guards the output line and both counters, because the thread that answers dialogs can fail a
   case too. */
static CRITICAL_SECTION g_fail_lock;

void Fail(const char* format, ...) {
  /* Held over the whole line, so messages from two threads do not mix. The lock has to be
     initialised before the first call, which is why main does that first. */
  EnterCriticalSection(&g_fail_lock);
  va_list ap;
  va_start(ap, format);
  printf("FAIL [%s] ", g_case);
  vprintf(format, ap);
  printf("\n");
  fflush(stdout);
  va_end(ap);
  ++g_case_failures;
  ++g_total_failures;
  LeaveCriticalSection(&g_fail_lock);
}

/* Records and goes on, it does not leave the case. The message arguments are evaluated only when
   the condition is false, and the do-while lets the macro stand as one statement after an if. */
#define EXPECT(cond, ...) do { if (!(cond)) Fail(__VA_ARGS__); } while (0)

/* Takes no lock, since the thread that crashed, or another one, may be holding g_fail_lock. Exit
   code 3 tells a crash from failed cases. */
static LONG WINAPI OnCrash(EXCEPTION_POINTERS* e) {
  printf("FAIL [%s] crashed: exception 0x%08lx at %p\n", g_case,
         (unsigned long)e->ExceptionRecord->ExceptionCode, e->ExceptionRecord->ExceptionAddress);
  fflush(stdout);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

/* The pointer argument carries the time in milliseconds. Ending the whole process is the one way
   out when the UI thread hangs in a module call; exit code 4 marks it. */
static DWORD WINAPI Watchdog(void* arg) {
  Sleep((DWORD)(uintptr_t)arg);
  printf("FAIL [%s] did not end within %lu ms\n", g_case, (unsigned long)(uintptr_t)arg);
  fflush(stdout);
  ExitProcess(4);
  return 0;
}

/* ---- options and files ------------------------------------------------------- */

static wchar_t g_module_dir[MAX_PATH], g_kqsim[MAX_PATH], g_kqstgsav[MAX_PATH];
static wchar_t g_lang[MAX_PATH], g_firmware[MAX_PATH], g_firmware_without[MAX_PATH];
/* g_mod is a folder below g_work with copies of the libraries. The cases load the module from
   there, so CaseMotRestore can put a firmware library beside it and delete it again without
   touching the --module-dir folder. */
static wchar_t g_work[MAX_PATH], g_mod[MAX_PATH];
static const char* g_only_case;

/* The out buffer must hold MAX_PATH characters. */
static void Join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
  swprintf(out, MAX_PATH, L"%ls\\%ls", folder, name);
}

static int CopyInto(const wchar_t* from, const wchar_t* folder, const wchar_t* name) {
  wchar_t to[MAX_PATH];
  Join(to, folder, name);
  return CopyFileW(from, to, FALSE);
}

/* Returns a buffer the caller frees, or null with the size left alone. Write sharing lets it read
   a file that another process has open for writing. The extra byte keeps the allocation above zero
   for an empty file. */
static unsigned char* ReadAll(const wchar_t* path, DWORD* size) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return NULL;
  const DWORD n = GetFileSize(h, NULL);
  unsigned char* data = malloc(n + 1);
  DWORD got = 0;
  if (data == NULL || !ReadFile(h, data, n, &got, NULL) || got != n) {
    free(data);
    CloseHandle(h);
    return NULL;
  }
  CloseHandle(h);
  *size = n;
  return data;
}

static int WriteAll(const wchar_t* path, const unsigned char* data, DWORD size) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD put = 0;
  const BOOL ok = WriteFile(h, data, size, &put, NULL) && put == size;
  CloseHandle(h);
  return ok;
}

/* Least significant byte first: 78 56 34 12 gives 0x12345678. The cast on the last byte keeps a
   set top bit from being shifted into the sign of an int. */
static uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* CRC-32, most significant bit first, polynomial 04C11DB7, initial and final
 * xor FFFFFFFF. */
static uint32_t Crc32(const unsigned char* data, DWORD n) {
  uint32_t r = 0xFFFFFFFFu;
  for (DWORD i = 0; i < n; ++i) {
    /* Each byte enters at the top of the register and is shifted out over eight rounds. With no
       data the register stays FFFFFFFF and the result is 0. */
    r ^= (uint32_t)data[i] << 24;
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return ~r;
}

/* The stored checksum of a backup file, after checking that it is the
 * checksum of the data area. */
static int StoredChecksum(const wchar_t* path, uint32_t* checksum) {
  DWORD n = 0;
  unsigned char* data = ReadAll(path, &n);
  /* A file with a header and no data is refused, so the length passed to Crc32 below is at least
     1. free accepts the null of a failed read. */
  if (data == NULL || n <= kBakHeaderSize) {
    free(data);
    return 0;
  }
  *checksum = U32(data + kBakChecksum);
  /* The nine bytes compared are the eight characters of the text and its terminating zero. The
     checksum is handed out even when one of the two checks fails, so callers must look at the
     result. */
  const int ok = Crc32(data + kBakHeaderSize, n - kBakHeaderSize) == *checksum &&
                 memcmp(data + 4, "KQ-v42\r\n", 9) == 0;
  free(data);
  return ok;
}

/* ---- programs -------------------------------------------------------------- */

/* Runs a program to its end; its exit code, or -1. */
static int Run(const wchar_t* exe, const wchar_t* arguments) {
  /* CreateProcessW may write into its command line, so the line is built in an array and not
     passed as a literal. */
  wchar_t line[4 * MAX_PATH];
  swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" %ls", exe, arguments);
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return -1;
  /* A program still running after 60 s yields STILL_ACTIVE (259) as its code, which callers see as
     a failure because they compare with 0. */
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = (DWORD)-1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)code;
}

/* A null process means there is nothing to stop, which holds for the zeroed globals before
   StartPrinter. */
typedef struct Printer {
  wchar_t state[MAX_PATH];
  int port;
  HANDLE process;
} Printer;

/* kqsim init STATE [--seed N], then kqsim serve on a free loopback port. */
static int StartPrinter(Printer* p, const wchar_t* name, int seed) {
  Join(p->state, g_work, name);
  wchar_t arguments[2 * MAX_PATH];
  if (seed != 0) {
    swprintf(arguments, 2 * MAX_PATH, L"init \"%ls\" --seed %d", p->state, seed);
  } else {
    swprintf(arguments, 2 * MAX_PATH, L"init \"%ls\"", p->state);
  }
  if (Run(g_kqsim, arguments) != 0) return 0;

  /* The handles are made inheritable so that the simulator can write to the pipe; the read end is
     then taken out again, so the child gets only the end it needs. */
  SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return 0;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t line[4 * MAX_PATH];
  swprintf(line, 4 * MAX_PATH,
           L"\"%ls\" serve --listen 127.0.0.1:0 --restart-ms 200 --state \"%ls\"", g_kqsim,
           p->state);
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const BOOL started = CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
  /* The parent's copy of the write end must go: while it is open, ReadFile below would not see the
     end of the pipe if the simulator quit without printing its line. */
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return 0;
  }
  CloseHandle(pi.hThread);
  p->process = pi.hProcess;
  /* "listening on 127.0.0.1:PORT" */
  char text[128];
  DWORD n = 0, got = 0;
  /* Reads single bytes up to the newline and leaves room for the terminating zero. The wait for
     this line also makes sure that the port is known before a case uses it. */
  while (n + 1 < sizeof text && ReadFile(read_end, text + n, 1, &got, NULL) && got == 1) {
    if (text[n++] == '\n') break;
  }
  text[n] = 0;
  CloseHandle(read_end);
  const char* colon = strrchr(text, ':');
  p->port = colon != NULL ? atoi(colon + 1) : 0;
  return p->port > 0;
}

static void StopPrinter(Printer* p) {
  /* Can be called for a printer that never started, or twice, because the handle is cleared at the
     end. */
  if (p->process != NULL) {
    TerminateProcess(p->process, 0);
    WaitForSingleObject(p->process, 5000);
    CloseHandle(p->process);
  }
  p->process = NULL;
}

/* kqsim diff: the two printers hold the same settings. */
static int SameSettings(const Printer* a, const Printer* b) {
  /* Compares the two state files, not the running printers. A diff that cannot be run counts as
     different. */
  wchar_t arguments[2 * MAX_PATH + 16];
  swprintf(arguments, sizeof arguments / sizeof arguments[0], L"diff \"%ls\" \"%ls\"", a->state,
           b->state);
  return Run(g_kqsim, arguments) == 0;
}

/* ---- the host's objects -------------------------------------------------------- */

static HostRecord g_record;
/* Handed to the module as pLock. The window procedures below check that the calling side holds it
   during a run, and the cases that it is free afterwards. */
static CRITICAL_SECTION g_host_lock;

/* Data store with item 0x10012 (128 bytes, field at byte 32 set). */
typedef struct MemoryStream {
  /* The module is given the address of this member alone; the slot functions reach the data and
     counters through g_stream. */
  DataStream base;
  unsigned char data[128];
  uint32_t position;
  int seeks, reads, writes;
} MemoryStream;
static MemoryStream g_stream;
static StreamTable g_stream_table;
static DataItem g_item;
static DataItem* g_items[1];
static DataStore g_store;
static void* g_store_table[8];

/* A thiscall function gets its object in ECX, so a slot called with the wrong object shows up as a
   wrong self. */
static void CheckStream(DataStream* self, const char* slot) {
  if (self != &g_stream.base) Fail("stream slot %s: ECX is %p, not the stream %p", slot,
                                   (void*)self, (void*)&g_stream.base);
}

static uint64_t THISCALL StreamSeek(DataStream* self, int64_t offset, int32_t origin) {
  CheckStream(self, "Seek");
  ++g_stream.seeks;
  /* An offset equal to the size is accepted, and a read from there gives 0 bytes. A refused seek
     leaves the position as it was. */
  if (origin != 0 || offset < 0 || offset > (int64_t)sizeof g_stream.data) {
    Fail("stream Seek(%lld, %d): not a seek inside the item from its start", (long long)offset,
         (int)origin);
    return 0;
  }
  g_stream.position = (uint32_t)offset;
  return (uint64_t)offset;
}

static uint32_t THISCALL StreamRead(DataStream* self, void* buffer, uint32_t count) {
  CheckStream(self, "Read");
  ++g_stream.reads;
  /* StreamSeek keeps the position within the 128 bytes, so this cannot wrap. At position 120 a
     request for 32 bytes gives 8. */
  uint32_t n = sizeof g_stream.data - g_stream.position;
  if (count < n) n = count;
  memcpy(buffer, g_stream.data + g_stream.position, n);
  g_stream.position += n;
  return n;
}

/* Counts the call and drops the bytes, so the item keeps what SetupHost put into it. */
static void THISCALL StreamWrite(DataStream* self, const void* buffer, uint32_t count) {
  (void)buffer;
  (void)count;
  CheckStream(self, "Write");
  ++g_stream.writes;
}

/* Copies the bytes of a function pointer into an untyped slot, since standard C defines no
   conversion from a function pointer to void*. */
#define SET_FN(at, f) do { __typeof__(f) fn_ = (f); memcpy((at), &fn_, sizeof fn_); } while (0)

/* Cuts a text that is too long at kTextChars - 1 characters, so the field is terminated in every
   case. */
static void SetText(wchar16* field, const wchar_t* text) {
  int i = 0;
  for (; text[i] != 0 && i < kTextChars - 1; ++i) field[i] = (wchar16)text[i];
  field[i] = 0;
}

/* Needs Port() to be ready and g_work and g_lang to be filled in, so main calls it after PortInit
   and the options. The record and the store are globals because the module is handed their
   addresses. */
static void SetupHost(void) {
  memset(&g_record, 0, sizeof g_record);
  g_record.nLanguageId = 0x0409;
  SetText(g_record.szLanguageCode, L"0409");
  g_record.nInterfaceKind = 1;
  /* Not a "tcp" port name: the restore then skips its 5-second pause. */
  SetText(g_record.port.szPortName, L"KQCONF1");
  SetText(g_record.szModelName, L"KQ-v42");
  SetText(g_record.szInterfaceDescription, L"conformance host");
  wchar_t settings[MAX_PATH];
  Join(settings, g_work, L"settings");
  CreateDirectoryW(settings, NULL);
  SetText(g_record.szSettingsFolder, settings);
  SetText(g_record.szLanguageFolder, g_lang);
  g_record.pPort = Port();
  g_record.pLock = &g_host_lock;
  /* Every row of the setting collection, as the backup fixture has them. */
  g_record.nFlag2f74 = g_record.nFlag2f78 = g_record.nFlag2f7c = 1;
  g_record.nFlag2f98 = g_record.nFlag2fa0 = g_record.nFlag2fa4 = 1;

  memset(&g_stream, 0, sizeof g_stream);
  g_stream.data[32] = 1;
  /* Zeroed and given its three handlers before the traps go in. A call of a trapped slot is
     counted and fails the case. */
  memset(&g_stream_table, 0, sizeof g_stream_table);
  SET_FN(&g_stream_table.slot[kSlotSeek], &StreamSeek);
  SET_FN(&g_stream_table.slot[kSlotRead], &StreamRead);
  SET_FN(&g_stream_table.slot[kSlotWrite], &StreamWrite);
  FillTraps(g_stream_table.slot, kStreamSlots, "stream table slot", 0);
  g_stream.base.table = &g_stream_table;
  g_item.nKey = 0x10012;
  g_item.nSize = sizeof g_stream.data;
  g_item.pStream = &g_stream.base;
  g_items[0] = &g_item;
  memset(g_store_table, 0, sizeof g_store_table);
  FillTraps(g_store_table, 8, "data store table slot", 0);
  g_store.table = g_store_table;
  g_store.ppItems = g_items;
  g_store.nCount = 1;
  g_record.pDataStore = &g_store;

  PortExpectRecord(&g_record.port);
}

/* ---- the module --------------------------------------------------------------- */

static HMODULE g_module;

static const void* Export(const char* name) {
  /* Null for a missing export, which CallModule reports by name. The pointer is copied bytewise
     for the same reason as in SET_FN. */
  FARPROC f = GetProcAddress(g_module, name);
  const void* p;
  memcpy(&p, &f, sizeof p);
  return p;
}

static int OpenModule(void) {
  wchar_t path[MAX_PATH];
  Join(path, g_mod, L"KQUSTGSAV_RST.dll");
  /* The flag makes Windows look for the module's own libraries in the module's folder instead of
     the program's. Each case loads the module anew. */
  g_module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (g_module == NULL) Fail("cannot load %ls (error %lu)", path, (unsigned long)GetLastError());
  return g_module != NULL;
}

static void CloseModule(void) {
  if (g_module != NULL && !FreeLibrary(g_module)) Fail("FreeLibrary failed");
  g_module = NULL;
}

static int32_t BakRestore(const char* path, int32_t* checksum, PortObject* port,
                          PortRecord* record) {
  /* Pointers travel as 32-bit values, so this host has to be built as a 32-bit program. The path
     is an ANSI string, unlike the paths in the record. */
  const uint32_t args[5] = {(uint32_t)(uintptr_t) "KQ-v42", (uint32_t)(uintptr_t)path,
                            (uint32_t)(uintptr_t)checksum, (uint32_t)(uintptr_t)port,
                            (uint32_t)(uintptr_t)record};
  return CallModule("STGSAV_RSTDLL_BakRestore", Export("STGSAV_RSTDLL_BakRestore"), 5, args);
}

/* ---- host windows -------------------------------------------------------------- */

static HWND g_host_window, g_parent_window, g_progress_window;
static DWORD g_ui_thread;

/* Filled by the window procedures on the UI thread. A case clears it before a run, so the counts
   belong to that run. */
typedef struct HostLog {
  int state_queries, progress_opens, waits, progress_reports, restored, closing, close_requests;
  int last_operation;
  int bad_progress;
  int lock_not_held;
} HostLog;
static HostLog g_log;

static int LockHeldHere(void) {
  /* Reads owner and depth from the critical section itself. TryEnterCriticalSection could not tell
     held from free on this thread, since it succeeds in both cases. */
  return g_host_lock.OwningThread == (HANDLE)(uintptr_t)GetCurrentThreadId() &&
         g_host_lock.RecursionCount >= 1;
}
/* Means something only when the run is over, as it looks without taking the lock. */
static int LockFree(void) { return g_host_lock.OwningThread == 0 && g_host_lock.RecursionCount == 0; }

static LRESULT CALLBACK ProgressProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kMsgProgress) {
    ++g_log.progress_reports;
    /* The cast to int makes a negative value sent as WPARAM negative again, so -1 is reported as
       out of range and not as a huge number. */
    if ((int)wp < 0 || (int)wp > 100 || lp != 0) {
      ++g_log.bad_progress;
      Fail("1127: value %d, lParam %ld", (int)wp, (long)lp);
    }
    if (!LockHeldHere()) ++g_log.lock_not_held;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

/* 1125: the host keeps its progress window up, dispatching messages, until
 * the worker thread has ended; the event tells of progress. */
static void WaitForWorker(const WorkerStart* start) {
  /* The record holds pointers to the handles, so the pointers are tested before what they point
     to. A bad record fails the case and returns without waiting. */
  if (start == NULL || start->pThreadHandle == NULL || start->pEvent == NULL ||
      *start->pThreadHandle == NULL || *start->pEvent == NULL || start->nOne != 1 ||
      (start->nOperation != 1 && start->nOperation != 2)) {
    Fail("1125: the start record is not {thread*, event*, 1 or 2, 1}");
    return;
  }
  g_log.last_operation = start->nOperation;
  /* The thread comes first because the wait reports the lowest signalled index: if the thread has
     ended and the event is set too, the loop stops. */
  HANDLE handles[2] = {*start->pThreadHandle, *start->pEvent};
  for (;;) {
    /* The 30 s start anew with each wake-up, so they catch a worker gone silent; the Watchdog
       bounds the run as a whole. */
    const DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, 30000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      /* A manual-reset event would stay signalled and turn this loop into a busy one. */
      ResetEvent(handles[1]);
    } else if (r == WAIT_OBJECT_0 + 2) {
      MSG msg;
      /* Empties the queue, because the wait wakes only for input that has arrived since the queue
         was last looked at. Messages sent by the worker to a window of this thread are also
         delivered in here. */
      while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    } else {
      Fail("1125: the worker did not end within 30 s (wait result %lu)", (unsigned long)r);
      break;
    }
  }
}

static LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case kMsgHostState:
      ++g_log.state_queries;
      /* wParam is the address of an int32_t the host fills in, so a null must be refused before
         the store below. */
      if (wp == 0 || lp != 0) {
        Fail("1225: wParam %p, lParam %ld", (void*)wp, (long)lp);
        return 0;
      }
      *(int32_t*)wp = 0;
      return 0;
    case kMsgProgressOpen:
      ++g_log.progress_opens;
      EXPECT(wp == 0 && lp == 0, "1124: parameters not 0");
      EXPECT(LockHeldHere(), "1124: the host lock is not held by the caller");
      /* The handle goes back to the caller as the message's result. The window belongs to this
         thread, so its 1127 messages are handled while WaitForWorker runs. */
      g_progress_window = CreateWindowExW(0, L"KQConformanceProgress", L"Progress",
                                          WS_POPUP | WS_VISIBLE, 100, 100, 200, 60, w, NULL,
                                          GetModuleHandleW(NULL), NULL);
      return (LRESULT)g_progress_window;
    case kMsgWaitWorker:
      ++g_log.waits;
      EXPECT(LockHeldHere(), "1125: the host lock is not held by the caller");
      WaitForWorker((const WorkerStart*)wp);
      /* Checked again after the wait: the lock must have stayed with this thread while the
         messages were dispatched. */
      EXPECT(LockHeldHere(), "1125: the host lock was let go during the run");
      /* Windows lets only the thread that created a window destroy it, and this one did. */
      DestroyWindow(g_progress_window);
      g_progress_window = NULL;
      return 0;
    case kMsgRestored:
      ++g_log.restored;
      return 0;
    case kMsgClosing:
      ++g_log.closing;
      return 0;
    case WM_CLOSE:
      /* Counted and swallowed; DefWindowProcW would destroy the window, which the later cases
         still need. */
      ++g_log.close_requests;
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

static void CreateHostWindows(void) {
  WNDCLASSW c;
  memset(&c, 0, sizeof c);
  c.hInstance = GetModuleHandleW(NULL);
  c.hCursor = LoadCursor(NULL, IDC_ARROW);
  c.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  c.lpfnWndProc = HostProc;
  c.lpszClassName = L"KQConformanceHost";
  /* RegisterClassW copies the structure, so one variable serves for all three classes with the
     procedure and name changed. */
  RegisterClassW(&c);
  c.lpfnWndProc = ProgressProc;
  c.lpszClassName = L"KQConformanceProgress";
  RegisterClassW(&c);
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = L"KQConformanceFrame";
  RegisterClassW(&c);
  g_host_window = CreateWindowExW(0, L"KQConformanceHost", L"Conformance host",
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 900,
                                  700, NULL, NULL, c.hInstance, NULL);
  RECT r;
  GetClientRect(g_host_window, &r);
  g_parent_window = CreateWindowExW(0, L"KQConformanceFrame", L"",
                                    WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, r.right,
                                    r.bottom, g_host_window, NULL, c.hInstance, NULL);
  /* AnswerBoxes looks for dialogs on this thread, so main starts it only after this function. */
  g_ui_thread = GetCurrentThreadId();
}

/* ---- boxes and dialogs ----------------------------------------------------------- */

/* A thread answers the module's message boxes (Yes, or OK) and its file
 * dialogs (the file name in g_dialog_path), and notes the boxes' texts. */
static CRITICAL_SECTION g_box_lock;
static wchar_t g_boxes[8][512];
static int g_box_count;
/* Set by a case before it presses the button and read only while the file dialog is up, so it
   needs no lock. */
static wchar_t g_dialog_path[MAX_PATH];
/* Used by the answering thread alone. A dialog can still be up at the next look 20 ms after its
   answer was posted, and the list keeps it from being answered twice. */
static HWND g_handled[64];
static int g_handled_count;
static volatile LONG g_stop_answering;

static int Handled(HWND w) {
  for (int i = 0; i < g_handled_count; ++i) {
    if (g_handled[i] == w && IsWindow(w)) return 1;
  }
  return 0;
}

/* Called for each top-level window of the UI thread; TRUE keeps the enumeration going. Hidden
   windows and classes other than the standard dialog class #32770 are passed over. */
static BOOL CALLBACK AnswerWindow(HWND w, LPARAM unused) {
  (void)unused;
  wchar_t cls[64], title[128];
  if (!IsWindowVisible(w) || Handled(w)) return TRUE;
  GetClassNameW(w, cls, 64);
  if (wcscmp(cls, L"#32770") != 0) return TRUE;
  GetWindowTextW(w, title, 128);
  if (g_handled_count < 64) g_handled[g_handled_count++] = w;
  printf("    dialog: \"%ls\"\n", title);
  /* The title tells the module's message boxes from its file dialogs. */
  if (wcscmp(title, L"KQ-v42 Utility") == 0) {
    EnterCriticalSection(&g_box_lock);
    if (g_box_count < 8) {
      /* 0xFFFF is the control id of the text in a standard message box. */
      GetDlgItemTextW(w, 0xFFFF, g_boxes[g_box_count], 512);
      ++g_box_count;
    }
    LeaveCriticalSection(&g_box_lock);
    const int id = GetDlgItem(w, IDYES) != NULL ? IDYES : IDOK;
    /* Posted and not sent, so this thread does not wait for what the UI thread does next and can
       answer the box that follows. */
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(w, id));
    return TRUE;
  }
  /* A file dialog: its file name box is edt1 (0x480) or the combo cmb13 (0x47c). */
  HWND name = GetDlgItem(w, 0x480);
  if (name == NULL) name = GetDlgItem(w, 0x47c);
  if (name == NULL) {
    /* Anything else would hold the run up: noted and closed. */
    Fail("unexpected dialog \"%ls\"", title);
    /* Both answers are posted because it is not known which button an unexpected dialog has. */
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
  }
  SetWindowTextW(name, g_dialog_path);
  PostMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(w, IDOK));
  return TRUE;
}

static DWORD WINAPI AnswerBoxes(void* unused) {
  (void)unused;
  while (!g_stop_answering) {
    /* The UI thread is inside the module's modal dialog at this point and cannot answer it itself,
       hence the polling from a second thread. */
    EnumThreadWindows(g_ui_thread, AnswerWindow, 0);
    Sleep(20);
  }
  return 0;
}

/* Call it before each step whose boxes are checked, or BoxSeen may find the message of the step
   before. */
static void ClearBoxes(void) {
  EnterCriticalSection(&g_box_lock);
  g_box_count = 0;
  LeaveCriticalSection(&g_box_lock);
}

static int BoxSeen(const wchar_t* text) {
  int seen = 0;
  EnterCriticalSection(&g_box_lock);
  /* The whole text has to match, not a part of it. */
  for (int i = 0; i < g_box_count; ++i) seen |= wcscmp(g_boxes[i], text) == 0;
  LeaveCriticalSection(&g_box_lock);
  return seen;
}

static void PrintBoxes(void) {
  EnterCriticalSection(&g_box_lock);
  for (int i = 0; i < g_box_count; ++i) printf("    box: %ls\n", g_boxes[i]);
  LeaveCriticalSection(&g_box_lock);
}

/* ---- cases ---------------------------------------------------------------------- */

static Printer g_a, g_b, g_c;
static wchar_t g_sound[MAX_PATH];
/* The same path in the ANSI code page, because the restore entry takes a char string. */
static char g_sound_ansi[MAX_PATH];

static void ToAnsi(const wchar_t* w, char* out) {
  /* The length -1 includes the terminating zero; the out buffer must have MAX_PATH bytes. */
  WideCharToMultiByte(CP_ACP, 0, w, -1, out, MAX_PATH, NULL, NULL);
}

static void CaseBakSound(void) {
  uint32_t stored = 0;
  EXPECT(StoredChecksum(g_sound, &stored), "the fixture file is not a sound backup");
  PortSetPrinter(g_b.port);
  /* Taken and dropped, so the counts read after the call are of this call alone. The other cases
     do the same. */
  PortTakeCounters();
  /* A mark that shows whether the entry wrote the checksum at all. */
  int32_t checksum = 0x5A5A5A5A;
  const int32_t rc = BakRestore(g_sound_ansi, &checksum, Port(), &g_record.port);
  const PortCounters c = PortTakeCounters();
  EXPECT(rc == 0, "BakRestore of a sound file gave %d, not 0", (int)rc);
  EXPECT((uint32_t)checksum == stored, "checksum out %08lx, the file stores %08lx",
         (unsigned long)(uint32_t)checksum, (unsigned long)stored);
  EXPECT(c.select_port >= 1 && c.read_model_name >= 1,
         "SelectPort called %d times, ReadModelName %d times", c.select_port, c.read_model_name);
  EXPECT(SameSettings(&g_a, &g_b), "the printer does not hold the file's settings");
}

static void CaseBakChangedByte(void) {
  DWORD n = 0;
  unsigned char* data = ReadAll(g_sound, &n);
  wchar_t changed[MAX_PATH];
  char changed_ansi[MAX_PATH];
  Join(changed, g_work, L"changed.BAK");
  if (data == NULL || n <= kBakHeaderSize + 10) {
    Fail("no fixture file");
    free(data);
    return;
  }
  /* Only the data area changes and the header keeps its checksum, so the two no longer agree. The
     length test above makes sure this byte exists. */
  data[kBakHeaderSize + 10] ^= 0x01;
  WriteAll(changed, data, n);
  free(data);
  ToAnsi(changed, changed_ansi);

  PortSetPrinter(g_c.port);
  DWORD before_size = 0, after_size = 0;
  /* The state file is read before and after the call and compared byte for byte, as a second
     witness beside the count of sends. */
  unsigned char* before = ReadAll(g_c.state, &before_size);
  PortTakeCounters();
  int32_t checksum = 0x5A5A5A5A;
  const int32_t rc = BakRestore(changed_ansi, &checksum, Port(), &g_record.port);
  const PortCounters c = PortTakeCounters();
  unsigned char* after = ReadAll(g_c.state, &after_size);
  EXPECT(rc == -9, "BakRestore of a file with one changed data byte gave %d, not -9", (int)rc);
  EXPECT(checksum == 0x5A5A5A5A, "the checksum out was written for a refused file");
  EXPECT(c.sends == 0, "%d sends reached the printer for a refused file", c.sends);
  EXPECT(before != NULL && after != NULL && before_size == after_size &&
             memcmp(before, after, before_size) == 0,
         "the printer's state changed");
  free(before);
  free(after);
}

static void CaseBakMissingFile(void) {
  wchar_t missing[MAX_PATH];
  char missing_ansi[MAX_PATH];
  Join(missing, g_work, L"no such file.BAK");
  ToAnsi(missing, missing_ansi);
  PortSetPrinter(g_c.port);
  PortTakeCounters();
  int32_t checksum = 0x5A5A5A5A;
  const int32_t rc = BakRestore(missing_ansi, &checksum, Port(), &g_record.port);
  const PortCounters c = PortTakeCounters();
  EXPECT(rc == -9, "BakRestore of a missing file gave %d, not -9", (int)rc);
  EXPECT(c.sends == 0, "%d sends reached the printer", c.sends);
}

static void CaseBakNoPrinter(void) {
  PortSetPrinter(0);
  PortTakeCounters();
  int32_t checksum = 0;
  /* The file is the sound one, so the -13 comes from the port; a bad or missing file gives -9. */
  const int32_t rc = BakRestore(g_sound_ansi, &checksum, Port(), &g_record.port);
  const PortCounters c = PortTakeCounters();
  EXPECT(rc == -13, "BakRestore with no printer on the port gave %d, not -13", (int)rc);
  EXPECT(c.sends == 0, "%d sends without a printer", c.sends);
}

static void CaseBakNotReady(void) {
  PortSetPrinter(g_c.port);
  Port()->nReady = 0;
  PortTakeCounters();
  int32_t checksum = 0;
  const int32_t rc = BakRestore(g_sound_ansi, &checksum, Port(), &g_record.port);
  const PortCounters c = PortTakeCounters();
  /* Put back before the checks, because the port object is shared with the cases that follow. */
  Port()->nReady = 1;
  EXPECT(rc != 0, "BakRestore with the ready flag 0 gave 0");
  EXPECT(c.entries == 0, "%d library entries were called with the ready flag 0", c.entries);
}

/* What the test's firmware library was handed; it calls this export of the
 * program from its "FirmwareUpdate". */
static int g_fw_calls, g_fw_answer;
static int32_t g_fw_argument, g_fw_record[2];
__declspec(dllexport) int32_t ConformanceFirmwareUpdate(int32_t argument, const int32_t* record) {
  /* The case picks the answer through g_fw_answer, 0 for success or 7 for a failure, and reads
     back what was handed over. */
  ++g_fw_calls;
  g_fw_argument = argument;
  if (record != NULL) {
    g_fw_record[0] = record[0];
    g_fw_record[1] = record[1];
  }
  return g_fw_answer;
}

static void CaseMotRestore(void) {
  static const struct {
    const char* name;
    const wchar_t* library; /* null: none beside the module */
    int answer;
    int32_t expected;
  } kCases[] = {
      {"no firmware library", NULL, 0, -1},
      {"no FirmwareUpdate export", g_firmware_without, 0, -2},
      {"FirmwareUpdate fails", g_firmware, 7, -3},
      {"FirmwareUpdate succeeds", g_firmware, 0, 0},
  };
  wchar_t target[MAX_PATH];
  Join(target, g_mod, L"kqcccapi.dll");
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    /* Removes the library of the round before, so the first case really finds none. */
    DeleteFileW(target);
    if (kCases[i].library != NULL && !CopyFileW(kCases[i].library, target, FALSE)) {
      Fail("%s: cannot copy the firmware library", kCases[i].name);
      continue;
    }
    g_fw_calls = 0;
    g_fw_answer = kCases[i].answer;
    g_fw_argument = 0;
    g_fw_record[0] = g_fw_record[1] = 0;
    /* Four distinct marks, so a mixed-up order is seen. The second has to arrive as the argument
       and the first in the record's second field; the other two are there for the stack check. */
    const uint32_t args[4] = {0x00C0FFEE, 0x12345678, 0x33, 0x44};
    const int32_t rc =
        CallModule("STGSAV_RSTDLL_MotRestore", Export("STGSAV_RSTDLL_MotRestore"), 4, args);
    EXPECT(rc == kCases[i].expected, "%s: MotRestore gave %d, not %d", kCases[i].name, (int)rc,
           (int)kCases[i].expected);
    /* Comparing pointers is enough, since the table holds the address of g_firmware itself. */
    if (kCases[i].answer == 0 && kCases[i].library == g_firmware) {
      EXPECT(g_fw_calls == 1, "%s: FirmwareUpdate called %d times", kCases[i].name, g_fw_calls);
      EXPECT(g_fw_argument == 0x12345678, "%s: first argument %08lx, not the second argument",
             kCases[i].name, (unsigned long)g_fw_argument);
      EXPECT(g_fw_record[0] == 4 && g_fw_record[1] == 0x00C0FFEE,
             "%s: record {%ld, %08lx}, not {4, first argument}", kCases[i].name,
             (long)g_fw_record[0], (unsigned long)g_fw_record[1]);
    }
  }
  /* Leaves no firmware library behind for the cases that come after. */
  DeleteFileW(target);
}

/* The checks of this host find the faults they are for: a callee that
 * leaves its arguments to the caller, or removes more than it was given,
 * shows in the stack check. */
static int32_t __attribute__((cdecl, noinline)) PlainOne(int32_t a) { return a + 1; }
static int32_t STDCALL __attribute__((noinline)) StdOne(int32_t a) { return a + 2; }

static void CaseSelfCheck(void) {
  /* The difference is ESP after the call minus ESP before the pushes. Two arguments push 8 bytes
     and StdOne removes 4, which leaves -4; PlainOne removes none of its 4, which gives -4 as well. */
  static const struct {
    const char* name;
    int nargs;
    int plain;
    int32_t esp_difference;
  } kCases[] = {
      {"stdcall, its own arguments", 1, 0, 0},
      {"stdcall given one argument more", 2, 0, -4},
      {"plain C leaves its argument", 1, 1, -4},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const uint32_t args[2] = {40, 0};
    /* Starts at 99 so that a wrapper that stored nothing would fail. */
    int32_t out[2] = {99, 99};
    const void* fn;
    if (kCases[i].plain) {
      __typeof__(&PlainOne) f = &PlainOne;
      memcpy(&fn, &f, sizeof fn);
    } else {
      __typeof__(&StdOne) f = &StdOne;
      memcpy(&fn, &f, sizeof fn);
    }
    /* Goes round CallModule, which would record the intended differences as failures. */
    const int32_t rc = CallChecked(fn, kCases[i].nargs, args, out);
    EXPECT(rc == (kCases[i].plain ? 41 : 42) && out[0] == kCases[i].esp_difference && out[1] == 0,
           "%s: result %d, ESP difference %d, registers %d", kCases[i].name, (int)rc, (int)out[0],
           (int)out[1]);
  }
}

static int32_t ChangeMenuState(int32_t kind) {
  const uint32_t args[1] = {(uint32_t)kind};
  return CallModule("FORMVIEWDLL_ChangeMenuState", Export("FORMVIEWDLL_ChangeMenuState"), 1, args);
}

/* Presses a button of the view as a host would, and returns once the
 * command (with its boxes, dialogs and run) has ended. */
static void Press(HWND view, int id) {
  HWND b = GetDlgItem(view, id);
  if (b == NULL) {
    Fail("the view has no control %d", id);
    return;
  }
  /* Sent and not posted, so modal dialogs run inside this call and are closed by the answering
     thread. A case must set g_dialog_path beforehand if a file dialog will open. */
  SendMessageW(b, BM_CLICK, 0, 0);
}

static int32_t InitializePlugin(void) {
  const uint32_t init_args[3] = {(uint32_t)(uintptr_t)g_host_window,
                                 (uint32_t)(uintptr_t)g_parent_window,
                                 (uint32_t)(uintptr_t)&g_record};
  const int32_t init = CallModule("FORMVIEWDLL_Initialize", Export("FORMVIEWDLL_Initialize"), 3,
                                  init_args);
  EXPECT(init == 0, "FORMVIEWDLL_Initialize gave %d, not 0", (int)init);
  return init;
}

static void FinalizePlugin(void) {
  /* The view is left first, then the plug-in is finalised, and only then must the window with id 9
     be gone. */
  const int32_t left = ChangeMenuState(1);
  EXPECT(left == 0, "FORMVIEWDLL_ChangeMenuState(1) gave %d, not 0", (int)left);
  const int32_t fin = CallModule("FORMVIEWDLL_Finalize", Export("FORMVIEWDLL_Finalize"), 0, NULL);
  EXPECT(fin == 0, "FORMVIEWDLL_Finalize gave %d, not 0", (int)fin);
  EXPECT(GetDlgItem(g_parent_window, 9) == NULL, "the view's window outlived FORMVIEWDLL_Finalize");
}

/* A firmware file chosen with Browse and restored through the view: the
 * port library's update reports through the module's progress function
 * (value, context), the printer answers the probe, the host hears 1226. */
static void CaseFirmware(void) {
  PortSetPrinter(g_c.port);
  PortTakeCounters();
  memset(&g_log, 0, sizeof g_log);
  wchar_t firmware[MAX_PATH];
  Join(firmware, g_work, L"update.MOT");
  static const unsigned char kBytes[] = "firmware";
  WriteAll(firmware, kBytes, sizeof kBytes);
  if (InitializePlugin() != 0) return;
  EXPECT(ChangeMenuState(2) == 1, "FORMVIEWDLL_ChangeMenuState(2) did not show the view");
  HWND view = GetDlgItem(g_parent_window, 9);
  if (view == NULL) {
    Fail("no view with id 9 in the parent window");
    return;
  }
  wcscpy(g_dialog_path, firmware);
  ClearBoxes();
  Press(view, 11006);
  EXPECT(IsWindowEnabled(GetDlgItem(view, 11009)), "Restore is not enabled for the firmware file");
  Press(view, 11009);
  const PortCounters c = PortTakeCounters();
  EXPECT(BoxSeen(L"Restore completed successfully."), "firmware: no success message");
  EXPECT(c.update_firmware == 1 && c.firmware_progress == 3,
         "firmware: UpdateFirmware called %d times, the progress function %d times",
         c.update_firmware, c.firmware_progress);
  /* Operation 1 is the restore; the backup in CasePlugin is reported as 2. */
  EXPECT(g_log.waits == 1 && g_log.last_operation == 1 && g_log.restored == 1,
         "firmware: 1125 x%d (operation %d), 1226 x%d", g_log.waits, g_log.last_operation,
         g_log.restored);
  /* The three calls of the progress function set the least number of reports; more are allowed. */
  EXPECT(g_log.progress_reports >= 3 && g_log.bad_progress == 0 && g_log.lock_not_held == 0,
         "firmware: %d progress reports (%d out of range, %d without the lock)",
         g_log.progress_reports, g_log.bad_progress, g_log.lock_not_held);
  EXPECT(LockFree(), "firmware: the host lock is still held after the run");
  PrintBoxes();
  FinalizePlugin();
}

static void CasePlugin(void) {
  PortSetPrinter(g_a.port);
  PortTakeCounters();
  memset(&g_log, 0, sizeof g_log);
  g_stream.seeks = g_stream.reads = 0;

  const uint32_t init_args[3] = {(uint32_t)(uintptr_t)g_host_window,
                                 (uint32_t)(uintptr_t)g_parent_window,
                                 (uint32_t)(uintptr_t)&g_record};
  const int32_t init = CallModule("FORMVIEWDLL_Initialize", Export("FORMVIEWDLL_Initialize"), 3,
                                  init_args);
  EXPECT(init == 0, "FORMVIEWDLL_Initialize gave %d, not 0", (int)init);
  if (init != 0) return;
  /* The other plug-in entries, each with its arguments (stack checked). */
  {
    /* The last field starts at -1 so that the expected 0 shows it was written. 65545 is 0x10009,
       the number passed to the next entry but one, and 65536 is 0x10000. */
    int32_t info[3] = {0, 0, -1};
    uint32_t a[2] = {(uint32_t)(uintptr_t)info, 0};
    int32_t rc = CallModule("FORMVIEWDLL_GetPluginInfo", Export("FORMVIEWDLL_GetPluginInfo"), 1, a);
    EXPECT(rc == 0 && info[0] == 65545 && info[1] == 65536 && info[2] == 0,
           "FORMVIEWDLL_GetPluginInfo: %d {%ld, %ld, %ld}", (int)rc, (long)info[0],
           (long)info[1], (long)info[2]);
    a[0] = 0;
    rc = CallModule("FORMVIEWDLL_GetPluginInfo", Export("FORMVIEWDLL_GetPluginInfo"), 1, a);
    EXPECT(rc == -6, "FORMVIEWDLL_GetPluginInfo(null) gave %d, not -6", (int)rc);
    int32_t out = 77;
    a[0] = 0x10009;
    a[1] = (uint32_t)(uintptr_t)&out;
    rc = CallModule("FORMVIEWDLL_GetDependPluginData", Export("FORMVIEWDLL_GetDependPluginData"),
                    2, a);
    EXPECT(rc == 1 && out == 0, "FORMVIEWDLL_GetDependPluginData: %d, out %ld", (int)rc,
           (long)out);
    a[0] = 5;
    rc = CallModule("FORMVIEWDLL_SetDefaltDataToPluginDataMgr",
                    Export("FORMVIEWDLL_SetDefaltDataToPluginDataMgr"), 1, a);
    EXPECT(rc == 1, "FORMVIEWDLL_SetDefaltDataToPluginDataMgr gave %d, not 1", (int)rc);
    a[0] = (uint32_t)(uintptr_t)&g_record;
    rc = CallModule("FORMVIEWDLL_InitializeEngine", Export("FORMVIEWDLL_InitializeEngine"), 1, a);
    EXPECT(rc == 0, "FORMVIEWDLL_InitializeEngine gave %d, not 0", (int)rc);
    rc = CallModule("FORMVIEWDLL_ReadPrinterSettings", Export("FORMVIEWDLL_ReadPrinterSettings"),
                    0, NULL);
    EXPECT(rc == 1, "FORMVIEWDLL_ReadPrinterSettings gave %d, not 1", (int)rc);
    /* The view already exists here, before ChangeMenuState(2) shows it. */
    rc = CallModule("FORMVIEWDLL_GetActiveView", Export("FORMVIEWDLL_GetActiveView"), 0, NULL);
    EXPECT(rc != 0, "FORMVIEWDLL_GetActiveView gave null");
  }
  const int32_t shown = ChangeMenuState(2);
  EXPECT(shown == 1, "FORMVIEWDLL_ChangeMenuState(2) gave %d, not 1", (int)shown);
  HWND view = GetDlgItem(g_parent_window, 9);
  EXPECT(view != NULL && IsWindowVisible(view), "no visible view with id 9 in the parent window");
  if (view == NULL) return;

  /* Settings only: logo box clear, settings box ticked. */
  if (SendMessageW(GetDlgItem(view, 11002), BM_GETCHECK, 0, 0) == BST_CHECKED) Press(view, 11002);
  /* Each box is pressed only if it is in the wrong state, since a press toggles it. A press also
     runs the view's own handling of the click, which BM_SETCHECK would not. */
  if (SendMessageW(GetDlgItem(view, 11004), BM_GETCHECK, 0, 0) != BST_CHECKED) Press(view, 11004);

  /* Backup through the screen. */
  wchar_t backup[MAX_PATH];
  Join(backup, g_work, L"screen.BAK");
  /* Removes what an earlier run left, so a sound file found below was written by this one. */
  DeleteFileW(backup);
  wcscpy(g_dialog_path, backup);
  ClearBoxes();
  Press(view, 5004);
  PortCounters c = PortTakeCounters();
  uint32_t stored = 0;
  EXPECT(BoxSeen(L"Backup completed successfully."), "backup: no success message");
  EXPECT(StoredChecksum(backup, &stored), "backup: no sound file written");
  EXPECT(g_log.state_queries == 1 && g_log.progress_opens == 1 && g_log.waits == 1 &&
             g_log.last_operation == 2,
         "backup: host messages 1225 x%d, 1124 x%d, 1125 x%d (operation %d)",
         g_log.state_queries, g_log.progress_opens, g_log.waits, g_log.last_operation);
  EXPECT(g_log.progress_reports > 0 && g_log.lock_not_held == 0,
         "backup: %d progress reports, %d without the lock held", g_log.progress_reports,
         g_log.lock_not_held);
  EXPECT(LockFree(), "backup: the host lock is still held after the run");
  EXPECT(g_stream.seeks >= 1 && g_stream.reads >= 1,
         "backup: data item 0x10012 not read through its stream (%d seeks, %d reads)",
         g_stream.seeks, g_stream.reads);
  EXPECT(c.select_port >= 1 && c.check_status >= 1,
         "backup: the reconnection called SelectPort %d times, CheckStatus %d times",
         c.select_port, c.check_status);
  PrintBoxes();

  /* Restore of that file through the screen onto another printer. */
  PortSetPrinter(g_c.port);
  memset(&g_log, 0, sizeof g_log);
  ClearBoxes();
  EXPECT(IsWindowEnabled(GetDlgItem(view, 11009)), "Restore is not enabled after the backup");
  Press(view, 11009);
  EXPECT(BoxSeen(L"Restore completed successfully."), "restore: no success message");
  EXPECT(g_log.waits == 1 && g_log.last_operation == 1 && g_log.restored == 1,
         "restore: 1125 x%d (operation %d), 1226 x%d", g_log.waits, g_log.last_operation,
         g_log.restored);
  EXPECT(LockFree(), "restore: the host lock is still held after the run");
  /* The file was made from printer A, so A's state is what C must now match. */
  EXPECT(SameSettings(&g_a, &g_c), "restore: the printer does not hold the file's settings");
  PrintBoxes();

  FinalizePlugin();
  /* Taken after FinalizePlugin so that calls made while closing count too. Taking them here leaves
     main's own trap check without them, hence the check on the next line. */
  c = PortTakeCounters();
  EXPECT(c.traps == 0, "%d trap calls", c.traps);
}

/* ---- main ---------------------------------------------------------------------- */

static int Option(int argc, wchar_t** argv, const wchar_t* name, wchar_t* out) {
  /* A name given as the last argument has no value and counts as absent. The first match wins, and
     a long value is cut to fit. */
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], name) == 0) {
      wcsncpy(out, argv[i + 1], MAX_PATH - 1);
      out[MAX_PATH - 1] = 0;
      return 1;
    }
  }
  return 0;
}

typedef struct Case {
  const char* name;
  void (*run)(void);
} Case;

/* Exit codes: 0 all passed, 1 a failure or printers that did not start, 2 wrong usage, and 3 and 4
   from OnCrash and Watchdog. */
int main(void) {
  InitializeCriticalSection(&g_fail_lock);
  InitializeCriticalSection(&g_box_lock);
  InitializeCriticalSection(&g_host_lock);
  SetUnhandledExceptionFilter(OnCrash);
  /* Keeps the system's own error boxes away, which would hold up an unattended run. */
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  /* Unbuffered, so what was printed is not lost when the process ends abruptly. */
  setvbuf(stdout, NULL, _IONBF, 0);

  int argc = 0;
  /* Takes the wide command line, so paths outside the ANSI code page arrive whole. */
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  static wchar_t only[MAX_PATH];
  if (!Option(argc, argv, L"--module-dir", g_module_dir) || !Option(argc, argv, L"--kqsim", g_kqsim) ||
      !Option(argc, argv, L"--kqstgsav", g_kqstgsav) || !Option(argc, argv, L"--lang", g_lang) ||
      !Option(argc, argv, L"--firmware", g_firmware) ||
      !Option(argc, argv, L"--firmware-without-entry", g_firmware_without) ||
      !Option(argc, argv, L"--work", g_work)) {
    fprintf(stderr, "usage: conformance_host --module-dir DIR --kqsim EXE --kqstgsav EXE --lang DIR "
                    "--firmware DLL --firmware-without-entry DLL --work DIR [--case NAME]\n");
    return 2;
  }
  static char only_case[MAX_PATH];
  if (Option(argc, argv, L"--case", only)) {
    ToAnsi(only, only_case);
    g_only_case = only_case;
  }
  /* The 90 s cover the start of the printers and all cases together, not each case. */
  CreateThread(NULL, 0, Watchdog, (void*)(uintptr_t)90000, 0, NULL);
  /* The module finds libraries beside itself first; nothing else may offer one. */
  SetEnvironmentVariableW(L"KQ_LIBRARY_PATH", NULL);

  /* Windows paths throughout: file dialogs refuse "/". */
  for (wchar_t* p = g_work; *p != 0; ++p) {
    if (*p == L'/') *p = L'\\';
  }
  CreateDirectoryW(g_work, NULL);
  Join(g_mod, g_work, L"module");
  CreateDirectoryW(g_mod, NULL);
  wchar_t from[MAX_PATH];
  Join(from, g_module_dir, L"KQUSTGSAV_RST.dll");
  if (!CopyInto(from, g_mod, L"KQUSTGSAV_RST.dll")) Fail("cannot copy %ls", from);
  Join(from, g_module_dir, L"IMGENGINE.dll");
  if (!CopyInto(from, g_mod, L"IMGENGINE.dll")) Fail("cannot copy %ls", from);

  /* The order matters: SetupHost stores Port() in the record, and CreateHostWindows sets the
     thread id that AnswerBoxes works on. */
  PortInit();
  SetupHost();
  CreateHostWindows();
  CreateThread(NULL, 0, AnswerBoxes, NULL, 0, NULL);

  /* Printer A with varied settings and its backup made by kqstgsav; B and C
   * with factory settings receive it. */
  if (!StartPrinter(&g_a, L"a.json", 7) || !StartPrinter(&g_b, L"b.json", 0) ||
      !StartPrinter(&g_c, L"c.json", 0)) {
    Fail("cannot start the simulated printers with %ls", g_kqsim);
    return 1;
  }
  Join(g_sound, g_work, L"sound.BAK");
  ToAnsi(g_sound, g_sound_ansi);
  wchar_t arguments[2 * MAX_PATH];
  swprintf(arguments, 2 * MAX_PATH, L"backup --port tcp:127.0.0.1:%d --no-logo -o \"%ls\"",
           g_a.port, g_sound);
  if (Run(g_kqstgsav, arguments) != 0) Fail("kqstgsav backup of printer A failed");

  /* The cases share the three printers, so what one leaves on a printer is there for the next. */
  static const Case kCases[] = {
      {"host-self-check", CaseSelfCheck},
      {"bak-sound-file", CaseBakSound},
      {"bak-changed-byte", CaseBakChangedByte},
      {"bak-missing-file", CaseBakMissingFile},
      {"bak-no-printer", CaseBakNoPrinter},
      {"bak-not-ready", CaseBakNotReady},
      {"mot-restore", CaseMotRestore},
      {"plugin-entries", CasePlugin},
      {"plugin-firmware", CaseFirmware},
  };
  int failed_cases = 0;
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    if (g_only_case != NULL && strcmp(g_only_case, kCases[i].name) != 0) continue;
    g_case = kCases[i].name;
    g_case_failures = 0;
    /* A module that does not load has already failed the case, which is then not run. */
    if (OpenModule()) {
      kCases[i].run();
      CloseModule();
    }
    PortDisconnect();
    /* Read after the unload, so trap calls made while the module closes are counted as well. */
    const PortCounters c = PortTakeCounters();
    if (c.traps != 0) Fail("%d trap calls", c.traps);
    printf("%s %s\n", g_case_failures == 0 ? "PASS" : "FAIL", g_case);
    failed_cases += g_case_failures != 0;
  }
  g_stop_answering = 1;
  StopPrinter(&g_a);
  StopPrinter(&g_b);
  StopPrinter(&g_c);
  printf("%d case(s) failed\n", failed_cases);
  /* Uses the total, so a failure during setup gives 1 even when no case failed. */
  return g_total_failures == 0 ? 0 : 1;
}
