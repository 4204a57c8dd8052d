// The translated form of routines: byte code decoded once into records that the
// dispatch loop runs directly.
//
// A translation is keyed by (routine, byte address): the same bytes mean different
// operands under different routines' descriptor tables. Translations are made lazily,
// a block at a time: from an address the translator decodes instructions in order
// until an unconditional transfer, an instruction whose length or successor is only
// known at run time (built-in calls, multi-subscript elements, calls whose callee
// header it cannot plan), or an address that already has a translation (then a link
// record continues there). Jump targets are resolved on first use.
//
// The byte code is never changed and stays the reference: every record keeps the
// address of its instruction, so errors, traces, resume addresses and GOSUB return
// addresses are the byte addresses they always were. A POKE into the image drops every
// translation (tc_drop); the loop notices by the epoch and re-finds its place.
#pragma once
#include <cstdint>
#include "vm/mem.h"

// Where an operand lives. SIMPLE: (fp & mask) + off, mask all ones for a frame
// operand (mode 1) and 0 for a fixed address (constants, late strings, main-program
// variables). FPREF: the word at fp + off (mode 3). RAW: decoded at run time through
// the general decoder from byte address off (table: 0 numeric, 1 string, 2 numeric
// array, 3 string array, in mask): modes that follow outer_fp or shared areas, and
// anything the translator does not trust.
enum : uint32_t { TO_SIMPLE = 0, TO_FPREF = 1, TO_RAW = 2 };
struct topnd { uint32_t mask, off, kind; };

struct call_plan;

// One translated instruction.
struct tinsn {
  const void* h;         // handler in the dispatch loop
  uint8_t* ip;           // address of the opcode byte (for a link: of the target)
  uint8_t* next_ip;      // address after the instruction (for one whose length is only known
                         // at run time: after the part the translator decoded)
  tinsn* target;         // translated jump target / cached successor (0 until known)
  uint8_t* target_ip;    // byte address of target
  topnd o[4];            // operands in instruction order
  int32_t aux;           // displacement, slot number, element destination, ...
  uint32_t aux2;         // ON_GOTO base / callee routine
  uint32_t aux3;         // ON_GOTO count / width
  call_plan* plan;       // planned routine entry (CALL)
};

// Handler kinds: the dispatch loop's label table is indexed by these.
enum tkind : uint32_t {
  TK_ILLEGAL, TK_LINK, TK_JUMP_TRUE, TK_JUMP_FALSE, TK_JUMP, TK_ON_GOTO, TK_FOR, TK_NEXT,
  TK_GOSUB, TK_RETURN, TK_CALL, TK_CALL_PLANNED, TK_END_ROUTINE, TK_BUILTIN, TK_STOP, TK_NOP,
  TK_CAUSE, TK_GOSUB_HANDLER, TK_HANDLER_RETURN, TK_MOVE_NUM, TK_NUM_ELEM1, TK_NUM_ELEMN,
  TK_EQ_NUM, TK_GT_NUM, TK_GE_NUM, TK_ADD, TK_SUB, TK_MUL, TK_DIV, TK_MOVE_STR, TK_STR_ELEM1,
  TK_STR_ELEMN, TK_EQ_STR, TK_GT_STR, TK_GE_STR, TK_CONCAT, TK_SUBSTR, TK_SUBSTR_SET,
  // a numeric comparison fused with the conditional jump that follows it
  TK_EQ_JT, TK_EQ_JF, TK_GT_JT, TK_GT_JF, TK_GE_JT, TK_GE_JF,
  TK_COUNT
};

// A routine entry whose frame header binds only plain locals and parameters (no
// arrays, channels, shared areas or external procedures): the header decoded once,
// with the caller's argument operands of one call site.
struct call_bind { uint32_t code; topnd arg; int32_t m; };
struct call_plan {
  uint32_t callee;
  uint32_t F, N, S;          // frame size (2-byte units), numeric locals, string locals
  bool unit;                 // end code 32: a new program unit
  uint32_t nbinds;
  uint32_t owned, refs;      // slot counts stored in the frame
  uint8_t* body_ip;          // first instruction of the callee
  tinsn* body;               // its translation (0 until first use)
  call_bind binds[1];        // nbinds entries
};

// Handler addresses, indexed by tkind (set by the dispatch loop before translating).
extern const void* const* tc_handlers;
// Bumped whenever translations are dropped; records of an older epoch are gone.
extern uint32_t tc_epoch;

// The translation of the instruction at ip under routine r (translating when needed).
tinsn* tc_find(uint32_t r, uint8_t* ip);
// Drops every translation (new image, or a write into the image).
void tc_drop();
// A byte of the machine's memory at address a was written by the program: drops the
// translations when it lies inside the image.
void tc_note_write(maddr a);
