/*
 * Implements the image tools' shared helpers: instruction-stream varints, opcode and slot lookup,
 * line-table encoding, and file input and output. Both varint kinds take their width from the
 * first byte: below 0x80 is one byte, below 0xC0 two, and otherwise three. Encoders append to the
 * caller's vector and refuse values that do not fit. Decoders return the width read, or 0 when the
 * input is truncated.
 */
#include "kfmt.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kfmt {

// The three ranges hold 7, 14 and 22 value bits; any value beyond them gives 0.
int svarint_width(int64_t v) {
  if (v >= -64 && v <= 63) return 1;
  if (v >= -8192 && v <= 8191) return 2;
  if (v >= -2097152 && v <= 2097151) return 3;
  return 0;
}

// A width above the minimum pads the value. Example, -100 at width 2: hi is -1, biased to 31,
// giving 0x9F then 0x9C; get_svarint reads (31-32)*256+156 = -100.
bool put_svarint(bytes& b, int64_t v, int width) {
  if (width < 1 || width > 3 || svarint_width(v) == 0 || svarint_width(v) > width) return false;
  switch (width) {
    case 1: b.push_back((uint8_t)(v + 64)); break;
    case 2: {
      int64_t hi = v >> 8;  // arithmetic: -32..31
      b.push_back((uint8_t)(0x80 | ((hi + 32) & 0x3F)));
      b.push_back((uint8_t)(v & 0xFF));
      break;
    }
    case 3: {
      int64_t hi = v >> 16;
      b.push_back((uint8_t)(0xC0 | ((hi + 32) & 0x3F)));
      b.push_back((uint8_t)((v >> 8) & 0xFF));
      b.push_back((uint8_t)(v & 0xFF));
      break;
    }
  }
  return true;
}

// The width comes from the first byte alone; the 6-bit high field is unbiased and the low bytes
// are added unsigned.
int get_svarint(const uint8_t* p, size_t len, int32_t& v) {
  if (len < 1) return 0;
  uint8_t b = p[0];
  if (b < 0x80) { v = (int32_t)b - 64; return 1; }
  if (b < 0xC0) {
    if (len < 2) return 0;
    v = ((int32_t)(b & 0x3F) - 32) * 256 + p[1];
    return 2;
  }
  if (len < 3) return 0;
  v = ((int32_t)(b & 0x3F) - 32) * 65536 + p[1] * 256 + p[2];
  return 3;
}

int uvarint_width(int64_t v) {
  if (v < 0) return 0;
  if (v < 128) return 1;
  if (v < 16384) return 2;
  if (v < 4194304) return 3;
  return 0;
}

// Width 0 picks the shortest form, while a wider width pads, so 5 at width 2 is 0x80, 0x05. The
// range check keeps the high part within the 6 bits under the tag.
bool put_uvarint(bytes& b, int64_t v, int width) {
  int need = uvarint_width(v);
  if (need == 0) return false;
  if (width == 0) width = need;
  if (width < need || width > 3) return false;
  switch (width) {
    case 1: b.push_back((uint8_t)v); break;
    case 2: b.push_back((uint8_t)(0x80 | (v >> 8))); b.push_back((uint8_t)(v & 0xFF)); break;
    case 3:
      b.push_back((uint8_t)(0xC0 | (v >> 16)));
      b.push_back((uint8_t)((v >> 8) & 0xFF));
      b.push_back((uint8_t)(v & 0xFF));
      break;
  }
  return true;
}

int get_uvarint(const uint8_t* p, size_t len, uint32_t& v) {
  if (len < 1) return 0;
  uint8_t b = p[0];
  if (b < 0x80) { v = b; return 1; }
  if (b < 0xC0) {
    if (len < 2) return 0;
    v = (uint32_t)(b & 0x3F) * 256 + p[1];
    return 2;
  }
  if (len < 3) return 0;
  v = (uint32_t)(b & 0x3F) * 65536 + p[1] * 256 + p[2];
  return 3;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Num: return "num";
    case Kind::Str: return "str";
    case Kind::NumArr: return "numarr";
    case Kind::StrArr: return "strarr";
  }
  return "?";
}

// Each OP line of opcodes.def becomes an entry named by its stringized first argument, the same
// identifier as its Op enumerator.
static const std::vector<OpInfo> kOps = {
#define OP(NAME, name, code, layout) {NAME, #NAME, layout},
#include "format/opcodes.def"
#undef OP
};

const std::vector<OpInfo>& all_ops() { return kOps; }

// Linear scan that returns nullptr for an unknown code.
const OpInfo* op_by_code(uint8_t code) {
  for (auto& o : kOps)
    if (o.code == code) return &o;
  return nullptr;
}

const OpInfo* op_by_name(const std::string& n) {
  for (auto& o : kOps)
    if (n == o.name) return &o;
  return nullptr;
}

// A step up to LT_SHORT_STEP_MAX takes one byte; a larger one takes three, with its high bits
// under the LT_STEP_LONG tag.
void put_line_step(bytes& b, uint32_t step) {
  if (step <= LT_SHORT_STEP_MAX) {
    b.push_back((uint8_t)step);
  } else {
    b.push_back((uint8_t)(LT_STEP_LONG | (step >> 16)));
    b.push_back((uint8_t)((step >> 8) & 0xFF));
    b.push_back((uint8_t)(step & 0xFF));
  }
}

void put_line_item(bytes& b, uint32_t d) {
  if (d <= LT_SHORT_ITEM_MAX) {
    b.push_back((uint8_t)(LT_ITEM | d));
  } else {
    b.push_back((uint8_t)(LT_ITEM_LONG | (d >> 16)));
    b.push_back((uint8_t)((d >> 8) & 0xFF));
    b.push_back((uint8_t)(d & 0xFF));
  }
}

bool build_line_table(const std::vector<LineMark>& marks, uint32_t code_end, bytes& out,
                      std::string& err, size_t& err_index) {
  out.clear();
  // With no markers the table is only the end code, whatever code_end is.
  if (marks.empty()) {
    out.push_back(LT_END);
    return true;
  }
  // L is the current line and O is where the previous statement ended. S is the step last written,
  // and a step code is written only when it changes.
  int64_t L = 0, S = 0;
  uint32_t O = 0;
  bool open = false, started = false;
  int64_t open_line = 0;
  size_t cur = 0;
  auto item = [&](uint32_t x, int64_t n) -> bool {
    started = true;
    if (n < L) {
      err = "line " + std::to_string(n) + " is lower than the previous line " + std::to_string(L);
      return false;
    }
    int64_t step = n - L;
    if (step > LT_LONG_MAX) { err = "line step too large"; return false; }
    if (step != S) { put_line_step(out, (uint32_t)step); S = step; }
    uint32_t d = x - O;
    if (d > LT_LONG_MAX) { err = "statement too long for the line table"; return false; }
    put_line_item(out, d);
    L = n;
    O = x;
    return true;
  };
  // An open Line or Stmt marker becomes an item on its line; otherwise code between O and x
  // becomes a statement on line L.
  auto flush = [&](uint32_t x) -> bool {
    if (x < O) { err = "line-table marker out of order"; return false; }
    if (open) { open = false; return item(x, open_line); }
    if (x > O) return item(x, L);
    return true;
  };
  for (cur = 0; cur < marks.size(); cur++) {
    const LineMark& m = marks[cur];
    // Code and Name markers before any statement skip the flush, so their bytes lead the table.
    bool leading = !started && !open && (m.type == LineMark::Code || m.type == LineMark::Name);
    if (!leading && !flush(m.offset)) { err_index = cur; return false; }
    switch (m.type) {
      case LineMark::Line:
        if (m.line < L) {
          err = "line " + std::to_string(m.line) + " is lower than the previous line " + std::to_string(L);
          err_index = cur;
          return false;
        }
        open = true;
        open_line = m.line;
        break;
      case LineMark::Stmt: open = true; open_line = L; break;
      case LineMark::Code: out.insert(out.end(), m.code.begin(), m.code.end()); break;
      case LineMark::Name:
        out.insert(out.end(), m.code.begin(), m.code.end());
        // Line numbering restarts at zero, and the next step is always written.
        L = 0;
        S = 0;
        break;
    }
  }
  // A failure while closing the last statement is charged to the final marker.
  if (!flush(code_end)) { err_index = marks.size() - 1; return false; }
  out.push_back(LT_END);
  return true;
}

const BifInfo* bif_by_slot(int slot) { return slot_info_of(slot); }

const BifInfo* bif_by_name(const std::string& n) {
  for (auto& b : SLOT_INFO)
    if (b.name && n == b.name) return &b;
  return nullptr;
}

std::optional<bytes> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // The extra parentheses stop this from parsing as a function declaration.
  bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return b;
}

bool write_file(const std::string& path, const bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write((const char*)data.data(), (std::streamsize)data.size());
  return (bool)f;
}

// offset and length are set only when trailer_read accepts the last TRAILER_SIZE bytes.
bool find_attached_image(const bytes& file, size_t& offset, size_t& length) {
  if (file.size() < TRAILER_SIZE) return false;
  uint64_t start;
  uint32_t n;
  if (trailer_read(file.data() + file.size() - TRAILER_SIZE, file.size(), &start, &n) != TRAILER_OK)
    return false;
  length = n;
  offset = (size_t)start;
  return true;
}

bool is_bare_image(const bytes& data) {
  return data.size() >= 4 && memcmp(data.data(), IMAGE_MAGIC_BYTES, 4) == 0;
}

}  // namespace kfmt
