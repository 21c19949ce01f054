/* What the conformance host's files share: failure recording, the checked
 * call into the module, and the host's printer port object. */
#ifndef KQ_CONFORMANCE_H
#define KQ_CONFORMANCE_H

#include <stdint.h>

#include "tests/conformance/host_abi.h"

/* Records a failure of the current case (printed at once). */
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern const char* g_case;

/* Calls `fn` (stdcall) with `nargs` 32-bit arguments through an assembly
 * wrapper that compares ESP before and after the call and checks that EBX,
 * ESI, EDI and EBP survive it; a difference is a failure naming `what`. */
int32_t CallModule(const char* what, const void* fn, int nargs, const uint32_t* args);
/* The wrapper itself: out[0] the ESP difference, out[1] the changed
 * callee-saved registers. */
int32_t CallChecked(const void* fn, int nargs, const uint32_t* args, int32_t* out);

/* The host's printer port object, talking to a simulated printer on a
 * loopback TCP port. */
typedef struct PortCounters {
  int entries;   /* library entry calls */
  int sends;     /* Send slot calls with at least one byte */
  int opens;
  int closes;
  int traps;     /* calls of a slot or entry the interface does not name */
  int select_port;
  int check_status;
  int read_model_name;
  int update_firmware;
  int firmware_progress;  /* calls of the module's progress function */
} PortCounters;

void PortInit(void);
PortObject* Port(void);
/* The printer the port talks to; 0 selects a port where nothing listens. */
void PortSetPrinter(int tcp_port);
/* The port record SelectPort, CheckPort and ProbePort must be given. */
void PortExpectRecord(PortRecord* record);
PortCounters PortTakeCounters(void);
void PortDisconnect(void);

/* Traps for undeclared slots of the data store and stream tables. */
void FillTraps(void** words, int count, const char* kind, int first_declared_index);
void* TrapFunction(const char* kind, int index);

#endif
