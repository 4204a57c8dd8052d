// The image tools' view of the program image format (format/image_format.h):
// byte helpers, instruction-stream integers, opcode and slot lookup by name,
// line-table building, files and attached images.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/image_format.h"

namespace kfmt {

using bytes = std::vector<uint8_t>;

// Little-endian fields of the header and tables.
inline uint16_t rd16(const uint8_t* p) { return (uint16_t)le16_at(p); }
inline uint32_t rd32(const uint8_t* p) { return le32_at(p); }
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

// Opcodes, by their names in format/opcodes.def.
enum Op : uint8_t {
#define OP(NAME, name, code, layout) NAME = code,
#include "format/opcodes.def"
#undef OP
};

// An opcode's name and operand layout (letters as in format/opcodes.def).
struct OpInfo {
  uint8_t code;
  const char* name;
  const char* layout;
};
const OpInfo* op_by_code(uint8_t code);
const OpInfo* op_by_name(const std::string& upper_name);
const std::vector<OpInfo>& all_ops();

// Frame-header and line-table codes: FC_* and LT_* of format/image_format.h.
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

// Built-in slots: names and operand kinds (format/slots.def).
using BifInfo = slot_info;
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
