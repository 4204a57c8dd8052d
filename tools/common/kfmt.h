// Program image format shared by the assembler, disassembler and binder:
// instruction-stream integers, opcodes, frame-header codes, line-table codes,
// built-in slot names and operand kinds.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfmt {

using bytes = std::vector<uint8_t>;

constexpr uint8_t kMagic[4] = {0xd4, 0x42, 0x55, 0x58};
constexpr uint32_t kVersion = 2200;
constexpr size_t kHeaderSize = 40;
constexpr size_t kBifEntries = 512;
constexpr size_t kPoolStart = 2088;  // header + bif_impl_table
constexpr size_t kRoutineHeaderSize = 18;
constexpr size_t kContentStart = 14;  // first content byte, relative to the routine base
constexpr char kTrailerMagic[] = "OS2Magic";  // followed by one zero byte
constexpr size_t kTrailerSize = 14;

// Little-endian fields of the header and tables.
inline uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void put16(bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
inline void put32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((v >> (8 * i)) & 0xFF);
}
inline void set32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}
inline void set16(bytes& b, size_t at, uint32_t v) { b[at] = v & 0xFF; b[at + 1] = (v >> 8) & 0xFF; }
inline void put_be32(bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; i--) b.push_back((v >> (8 * i)) & 0xFF);
}
inline uint32_t rd_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// s_varint: 1 byte -64..63, 2 bytes -8192..8191, 3 bytes -2097152..2097151.
int svarint_width(int64_t v);  // 0 when out of range
bool put_svarint(bytes& b, int64_t v, int width);  // false when v does not fit width
// Decodes at p (len bytes available); returns width, 0 when truncated.
int get_svarint(const uint8_t* p, size_t len, int32_t& v);

// u_varint: 1 byte 0..127, 2 bytes 0..16383, 3 bytes 0..4194303.
int uvarint_width(int64_t v);
bool put_uvarint(bytes& b, int64_t v, int width = 0);  // width 0: shortest
int get_uvarint(const uint8_t* p, size_t len, uint32_t& v);
// Width of a varint judged by its first byte alone (as skip_operands does).
inline int varint_width_of(uint8_t first) { return first < 0x80 ? 1 : first < 0xC0 ? 2 : 3; }

// Operand kinds: the descriptor table an operand indexes.
enum class Kind : uint8_t { Num = 0, Str = 1, NumArr = 2, StrArr = 3 };
const char* kind_name(Kind k);  // "num", "str", "numarr", "strarr"

// Opcodes.
enum Op : uint8_t {
  JUMP_TRUE = 128, JUMP_FALSE = 130, JUMP = 132, ON_GOTO = 134, FOR = 136, NEXT = 138,
  GOSUB = 140, RETURN = 142, CALL = 144, END_ROUTINE = 146, BUILTIN = 148, STOP = 150,
  NOP = 152, CAUSE = 154, BUILTIN_HIGH = 156, GOSUB_HANDLER = 158, HANDLER_RETURN = 160,
  MOVE_NUM = 192, NUM_ELEM1 = 194, NUM_ELEMN = 196, EQ_NUM = 198, GT_NUM = 200, GE_NUM = 202,
  ADD = 204, SUB = 206, MUL = 208, DIV = 210, MOVE_STR = 224, STR_ELEM1 = 226,
  STR_ELEMN = 228, EQ_STR = 230, GT_STR = 232, GE_STR = 234, CONCAT = 236, SUBSTR = 238,
  SUBSTR_SET = 240, BREAK = 254,
};

// Operand layout of an opcode, one letter per item:
//   n num, s str, a num-array, b str-array, d jump displacement,
//   N num-element destination, S str-element destination,
//   * subscripts (one num per array dimension), g ON_GOTO body,
//   c CALL (u_varint index + callee arguments), k built-in slot byte + operands.
struct OpInfo {
  uint8_t code;
  const char* name;
  const char* layout;
};
const OpInfo* op_by_code(uint8_t code);
const OpInfo* op_by_name(const std::string& upper_name);
const std::vector<OpInfo>& all_ops();

// Frame header codes.
enum FrameCode : uint8_t {
  FC_NOTHING = 0, FC_STR_MAX = 2, FC_NUM_ARRAY = 4, FC_STR_ARRAY = 6, FC_VAL_NUM = 8,
  FC_VAL_STR = 10, FC_VAL_NUMARR = 12, FC_VAL_STRARR = 14, FC_REF_NUM = 16, FC_REF_STR = 18,
  FC_REF_NUMARR = 20, FC_REF_STRARR = 22, FC_RES_NUM = 24, FC_RES_STR = 26, FC_CHANNEL = 28,
  FC_TEMPS = 30, FC_END_UNIT = 32, FC_END_INTERNAL = 34, FC_SHARED = 36, FC_EXTERNAL = 38,
};

// Line-table codes.
enum LineCode : uint8_t {
  LT_PROTECT = 0xA0, LT_HANDLER = 0xA1, LT_NOP = 0xA2, LT_END = 0xA3, LT_HPART = 0xA4,
  LT_HSTOP = 0xA5, LT_HPART_END = 0xA6, LT_HANDLER_ALT = 0xA7, LT_NAME = 0xA8, LT_SUBNAME = 0xA9,
};
void put_line_step(bytes& b, uint32_t step);   // 0x00..0x7F or 0x80|hi, y, z
void put_line_item(bytes& b, uint32_t length); // 0xC0|D or 0xE0|hi, y, z

// A marker in a routine's code from which the line table is built.
struct LineMark {
  enum Type { Line, Stmt, Code, Name } type;
  uint32_t offset;   // code offset from the routine base
  int64_t line = 0;  // Line: the statement's line number
  bytes code;        // Code/Name: the table bytes written at this point
};
// Builds a line table (ending in 0xA3) from markers in code order. Statements
// tile [0, code_end): code before the first marker and code after a Code or
// Name marker up to the next statement form statements of the current line.
// Code and Name markers that come before the first statement are written at
// the start of the table.
// On failure returns false with err and the index of the offending marker.
bool build_line_table(const std::vector<LineMark>& marks, uint32_t code_end, bytes& out,
                      std::string& err, size_t& err_index);

// Built-in slots: names (where the machine's documentation gives a unique one)
// and operand kinds ('n', 's', 'a', 'b'; nullptr when not recorded here).
struct BifInfo {
  int slot;
  const char* name;
  const char* operands;
};
const BifInfo* bif_by_slot(int slot);
const BifInfo* bif_by_name(const std::string& upper_name);

// Reads a whole file; nullopt when it cannot be read.
std::optional<bytes> read_file(const std::string& path);
bool write_file(const std::string& path, const bytes& data);

// Finds an attached image (14-byte trailer) in file contents.
bool find_attached_image(const bytes& file, size_t& offset, size_t& length);
// True when data starts with the image magic.
bool is_bare_image(const bytes& data);

}  // namespace kfmt
