/* Calls into the module through a wrapper that checks the stack and the
 * registers a callee must keep. */
#include <stdio.h>

#include "tests/conformance/conformance.h"

/* int32_t CallChecked(const void* fn, int nargs, const uint32_t* args, int32_t out[2])
 * Pushes the arguments (last first), sets EBX and EDI to marks, calls fn,
 * then stores in out[0] the difference ESP(after) - ESP(before the pushes)
 * (0 when a stdcall callee removed exactly its arguments) and in out[1] a
 * bit per callee-saved register that changed (1 EBX, 2 EDI, 4 EBP); ESP is
 * put back before returning, so a wrong callee does not break this caller. */
__asm__(
    ".text\n"
    ".globl _CallChecked\n"
    "_CallChecked:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %ecx\n"   /* nargs */
    "  movl 16(%ebp), %edx\n"   /* args */
    "  movl %esp, %esi\n"       /* ESP before the pushes */
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%edx,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 8(%ebp), %eax\n"
    "  movl $0x5EB5EB5E, %ebx\n"
    "  movl $0x0D1D1D1D, %edi\n"
    "  call *%eax\n"
    "  movl %esp, %ecx\n"
    "  subl %esi, %ecx\n"       /* ESP difference */
    "  xorl %edx, %edx\n"
    "  cmpl $0x5EB5EB5E, %ebx\n"
    "  je 3f\n"
    "  orl $1, %edx\n"
    "3:\n"
    "  cmpl $0x0D1D1D1D, %edi\n"
    "  je 4f\n"
    "  orl $2, %edx\n"
    "4:\n"
    "  movl %esi, %esp\n"       /* back to the frame of this wrapper */
    "  leal 12(%esp), %ebx\n"
    "  cmpl %ebx, %ebp\n"
    "  je 5f\n"
    "  orl $4, %edx\n"
    "  movl %ebx, %ebp\n"
    "5:\n"
    "  movl 20(%ebp), %ebx\n"
    "  movl %ecx, (%ebx)\n"
    "  movl %edx, 4(%ebx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

int32_t CallModule(const char* what, const void* fn, int nargs, const uint32_t* args) {
  int32_t out[2] = {0, 0};
  if (fn == NULL) {
    Fail("%s: the module does not export it", what);
    return (int32_t)0x80000000;
  }
  const int32_t result = CallChecked(fn, nargs, args, out);
  if (out[0] != 0) {
    Fail("%s: ESP moved by %d bytes across the call (a stdcall entry of %d arguments)", what,
         (int)out[0], nargs);
  }
  if (out[1] != 0) Fail("%s: callee-saved registers changed (mask %d)", what, (int)out[1]);
  return result;
}
