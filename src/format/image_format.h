// The program image format, defined once for the machine and the image tools:
// trailer, image header, built-in slot table, routine headers, operand descriptors
// and modes, opcodes (opcodes.def), frame-header codes, line-table codes and the
// built-in slot names (slots.def).
//
// All multi-byte fields of the trailer, the header and the tables are little-endian;
// numbers inside the instruction stream and the frame headers are big-endian.
#pragma once
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------- trailer

// An executable carries its image at its end, followed by the 14-byte trailer:
//   u32 image length N, one byte 0 (not interpreted), "OS2Magic" and a zero byte.
constexpr uint32_t TRAILER_SIZE = 14;
constexpr uint32_t TRAILER_LENGTH_AT = 0;     // offset of N inside the trailer
constexpr uint32_t TRAILER_MAGIC_AT = 5;      // offset of the magic inside the trailer
constexpr uint32_t TRAILER_MAGIC_SIZE = 9;
constexpr char TRAILER_MAGIC[TRAILER_MAGIC_SIZE + 1] = "OS2Magic";   // and its zero byte

inline uint32_t le16_at(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t le32_at(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

enum trailer_result {
  TRAILER_NONE,       // the file does not end with the trailer: it carries no image
  TRAILER_OK,         // *start and *length give the attached image
  TRAILER_TOO_LONG,   // the trailer claims more bytes than the file holds before it
};
// Reads the trailer: tail holds the last TRAILER_SIZE bytes of a file of file_size
// bytes (file_size >= TRAILER_SIZE).
inline trailer_result trailer_read(const uint8_t* tail, uint64_t file_size, uint64_t* start,
                                   uint32_t* length) {
  if (file_size < TRAILER_SIZE || memcmp(tail + TRAILER_MAGIC_AT, TRAILER_MAGIC, TRAILER_MAGIC_SIZE) != 0)
    return TRAILER_NONE;
  uint32_t n = le32_at(tail + TRAILER_LENGTH_AT);
  if (n > file_size - TRAILER_SIZE) return TRAILER_TOO_LONG;
  *length = n;
  *start = file_size - TRAILER_SIZE - n;
  return TRAILER_OK;
}

// ---------------------------------------------------------------- image header

constexpr uint8_t IMAGE_MAGIC_BYTES[4] = {0xd4, 0x42, 0x55, 0x58};
constexpr uint32_t IMAGE_MAGIC = 0x585542D4u;   // the magic bytes read as a u32
constexpr uint32_t IMAGE_VERSION = 2200;

// The header: ten u32 words, word n at offset 4n.
enum image_header_word : uint32_t {
  H_MAGIC = 0,
  H_VERSION = 1,
  H_POOL_SIZE = 2,          // length of the string pool
  H_CONST_SIZE = 3,         // end of the string pool to the string table
  H_STRING_TABLE_SIZE = 4,  // 4 bytes per constant string
  H_ROUTINE_TABLE_SIZE = 5, // 4 bytes per routine
  H_ROUTINE_AREA_SIZE = 6,  // not used by the loader
  H_MAIN_ENTRY = 7,         // low 16 bits entry offset, high 16 bits routine index
  H_CONST2_OFFSET = 8,      // primary constant base to the secondary one
  H_LATE_STRINGS = 9,       // last part of the string table (operand mode 5)
  H_WORDS = 10,
};
constexpr uint32_t IMAGE_HEADER_SIZE = 4 * H_WORDS;   // 40

// The built-in slot table follows the header: entry s is {u16 entry offset, u16
// routine index}; an entry offset of 0 means the image does not implement slot s.
constexpr uint32_t BIF_SLOTS = 512;
constexpr uint32_t BIF_TABLE_OFFSET = IMAGE_HEADER_SIZE;
constexpr uint32_t IMAGE_BCODE_OFFSET = BIF_TABLE_OFFSET + 4 * BIF_SLOTS;   // 2088: the string pool

// Code entries ({u16 entry offset, u16 routine index}: main entry, slot table, call tables).
inline uint32_t entry_offset(uint32_t e) { return e & 0xFFFF; }
inline uint32_t entry_routine(uint32_t e) { return e >> 16; }

// A string-table entry v designates the pool body at pool offset v - STRING_ENTRY_BIAS.
constexpr uint32_t STRING_ENTRY_BIAS = 4;

// ---------------------------------------------------------------- routine header

// u32 content length, then seven u16 table offsets relative to the routine base
// (header + 4); the channel share table's offset is 0 when the routine has none.
enum routine_header_field : uint32_t {
  RH_LENGTH = 0,
  RH_NUM = 4, RH_STR = 6, RH_NUM_ARRAY = 8, RH_STR_ARRAY = 10, RH_CALLS = 12, RH_LINES = 14,
  RH_CHANNELS = 16,
};
constexpr uint32_t ROUTINE_HEADER_SIZE = 18;
constexpr uint32_t ROUTINE_BASE_OFFSET = 4;     // routine base = header + 4
constexpr uint32_t ROUTINE_TABLE_FIELDS = 7;
// First content byte (code, frame headers), relative to the routine base.
constexpr uint32_t ROUTINE_CONTENT_OFFSET = ROUTINE_HEADER_SIZE - ROUTINE_BASE_OFFSET;   // 14

// ---------------------------------------------------------------- operands

// A descriptor {u16 mode offset, u16 displacement}; the mode offset is 8 x the mode
// number. Each mode names the storage the operand lives in.
constexpr uint32_t MODE_OFFSET_UNIT = 8;
enum operand_mode_offset : uint32_t {
  MO_OUTER = 0,        // mode 0: outer_fp - d (variables of the program unit)
  MO_LOCAL = 8,        // mode 1: fp - d (locals and temporaries)
  MO_OUTER_REF = 16,   // mode 2: the address stored at outer_fp - d
  MO_LOCAL_REF = 24,   // mode 3: the address stored at fp - d
  MO_CONST = 32,       // mode 4: primary constant base + d
  MO_LATE_STR = 40,    // mode 5: late-string base + d
  MO_CONST2 = 48,      // mode 6: secondary constant base + d
  MO_MAIN = 56,        // mode 7: stack_ceiling - d (the main program's frame)
  MO_ESCAPE = 64,      // mode 8: the operand is re-read as a u_varint v: entry v + 64
  MO_AREA9 = 72,       // mode 9: area_base[0] - d
  MO_AREA10 = 80,      // mode 10: area_base[1] - d
  MO_AREA11 = 88,      // mode 11: area_base[2] - d
};
constexpr uint32_t OPERAND_ESCAPE_BIAS = 64;   // escape operand v designates entry v + 64

// ---------------------------------------------------------------- opcodes

enum opcode : uint8_t {
#define OP(NAME, name, code, layout) OP_##NAME = code,
#include "format/opcodes.def"
#undef OP
};

// ---------------------------------------------------------------- frame headers

// A callee's frame header: the counts of numeric and string slots (u_varints), then
// items each introduced by one of these codes, ending with an END code (or SHARED,
// which is followed by the routine's own header, or EXTERNAL).
enum frame_code : uint8_t {
  FC_NOTHING = 0,
  FC_STR_MAX = 2,        // 3-byte maximum length of the next string slot
  FC_NUM_ARRAY = 4,      // i8 dimensions, {be32 lower bound, be32 extent} each, be32 max
  FC_STR_ARRAY = 6,
  FC_VAL_NUM = 8,        // arguments by value (one operand each)
  FC_VAL_STR = 10,
  FC_VAL_NUMARR = 12,
  FC_VAL_STRARR = 14,
  FC_REF_NUM = 16,       // arguments by reference
  FC_REF_STR = 18,
  FC_REF_NUMARR = 20,
  FC_REF_STRARR = 22,
  FC_RES_NUM = 24,       // result arguments (cleared on entry)
  FC_RES_STR = 26,
  FC_CHANNEL = 28,       // u_varint channel number, then the caller's channel operand
  FC_TEMPS = 30,         // u_varint count of reference temporaries
  FC_END_UNIT = 32,      // end: a program unit (becomes the outer frame)
  FC_END_INTERNAL = 34,  // end: an internal routine
  FC_SHARED = 36,        // end of a shared-area header: i8 area number 9..11
  FC_EXTERNAL = 38,      // an external routine bound from a library
};

// ---------------------------------------------------------------- line tables

// Byte-coded statement table of a routine:
//   0x00..0x7F           the line step S
//   0x80..0x9F, y, z     the line step ((b & 0x1F) << 16 | y << 8 | z)
//   0xA0..0xA9           codes, below
//   0xC0..0xDF           a statement of length D = b & 0x1F: line += S, offset += D
//   0xE0..0xFF, y, z     a statement of length ((b & 0x1F) << 16 | y << 8 | z)
constexpr uint8_t LT_STEP_LONG = 0x80;
constexpr uint8_t LT_CODES = 0xA0;
constexpr uint8_t LT_ITEM = 0xC0;
constexpr uint8_t LT_ITEM_LONG = 0xE0;
constexpr uint8_t LT_VALUE_MASK = 0x1F;
constexpr uint32_t LT_SHORT_STEP_MAX = 0x7F;
constexpr uint32_t LT_SHORT_ITEM_MAX = 0x1F;
constexpr uint32_t LT_LONG_MAX = 0x1FFFFF;

enum line_code : uint8_t {
  LT_PROTECT = 0xA0,      // a protected block begins
  LT_HANDLER = 0xA1,      // its handler begins
  LT_NOP = 0xA2,
  LT_END = 0xA3,          // end of the table
  LT_HPART = 0xA4,        // a handler part begins
  LT_HSTOP = 0xA5,
  LT_HPART_END = 0xA6,
  LT_HANDLER_ALT = 0xA7,  // as LT_HANDLER
  LT_NAME = 0xA8,         // a routine name follows; lines restart
  LT_SUBNAME = 0xA9,      // an inner name follows; lines restart
};

// ---------------------------------------------------------------- built-in slots

struct slot_info {
  int slot;
  const char* name;       // nullptr: no unique name
  const char* operands;   // nullptr: not recorded
};
inline constexpr slot_info SLOT_INFO[] = {
#define SLOT(slot, name, operands) {slot, name, operands},
#include "format/slots.def"
#undef SLOT
};
// The entry of a slot, or nullptr when the format records nothing for it.
inline const slot_info* slot_info_of(int slot) {
  for (const slot_info& s : SLOT_INFO)
    if (s.slot == slot) return &s;
  return nullptr;
}
