/* A native library for the external-routine tests: bump(x) adds 1 to the number it
   receives by reference; greet() writes a line. The constructor reports each load. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern uint8_t* korvin_memory_base(void);

__attribute__((constructor)) static void on_load(void) {
  fputs("testext loaded\n", stderr);
}

void bump(void* slots) {
  uint32_t cell;
  memcpy(&cell, slots, 4); /* machine address of the caller's number cell */
  uint8_t* p = korvin_memory_base() + cell;
  int32_t v;
  uint32_t hi;
  memcpy(&v, p, 4);
  memcpy(&hi, p + 4, 4);
  if (hi == 0xFFFFFFFFu) { v += 1; memcpy(p, &v, 4); }
}

/* divide_by_zero(): an integer division by zero in native code, written in assembly so
   that no compiler check stands in front of the processor's trap. */
void divide_by_zero(void* slots) {
  (void)slots;
#if defined(__x86_64__) || defined(__i386__)
  int zero = 0, q;
  __asm__ volatile("cltd\n\tidivl %1" : "=a"(q) : "r"(zero), "a"(1) : "edx");
  (void)q;
#endif
}
