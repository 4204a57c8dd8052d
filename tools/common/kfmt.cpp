#include "kfmt.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kfmt {

int svarint_width(int64_t v) {
  if (v >= -64 && v <= 63) return 1;
  if (v >= -8192 && v <= 8191) return 2;
  if (v >= -2097152 && v <= 2097151) return 3;
  return 0;
}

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

static const std::vector<OpInfo> kOps = {
    {JUMP_TRUE, "JUMP_TRUE", "d"},   {JUMP_FALSE, "JUMP_FALSE", "d"},
    {JUMP, "JUMP", "d"},             {ON_GOTO, "ON_GOTO", "ng"},
    {FOR, "FOR", "nnnnd"},           {NEXT, "NEXT", "d"},
    {GOSUB, "GOSUB", "d"},           {RETURN, "RETURN", ""},
    {CALL, "CALL", "c"},             {END_ROUTINE, "END_ROUTINE", ""},
    {BUILTIN, "BUILTIN", "k"},       {STOP, "STOP", "n"},
    {NOP, "NOP", ""},                {CAUSE, "CAUSE", "ns"},
    {BUILTIN_HIGH, "BUILTIN_HIGH", "k"}, {GOSUB_HANDLER, "GOSUB_HANDLER", "d"},
    {HANDLER_RETURN, "HANDLER_RETURN", ""},
    {MOVE_NUM, "MOVE_NUM", "nn"},    {NUM_ELEM1, "NUM_ELEM1", "anN"},
    {NUM_ELEMN, "NUM_ELEMN", "a*N"}, {EQ_NUM, "EQ_NUM", "nn"},
    {GT_NUM, "GT_NUM", "nn"},        {GE_NUM, "GE_NUM", "nn"},
    {ADD, "ADD", "nnn"},             {SUB, "SUB", "nnn"},
    {MUL, "MUL", "nnn"},             {DIV, "DIV", "nnn"},
    {MOVE_STR, "MOVE_STR", "ss"},    {STR_ELEM1, "STR_ELEM1", "bnS"},
    {STR_ELEMN, "STR_ELEMN", "b*S"}, {EQ_STR, "EQ_STR", "ss"},
    {GT_STR, "GT_STR", "ss"},        {GE_STR, "GE_STR", "ss"},
    {CONCAT, "CONCAT", "sss"},       {SUBSTR, "SUBSTR", "snns"},
    {SUBSTR_SET, "SUBSTR_SET", "ssnn"}, {BREAK, "BREAK", ""},
};

const std::vector<OpInfo>& all_ops() { return kOps; }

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

void put_line_step(bytes& b, uint32_t step) {
  if (step < 0x80) {
    b.push_back((uint8_t)step);
  } else {
    b.push_back((uint8_t)(0x80 | (step >> 16)));
    b.push_back((uint8_t)((step >> 8) & 0xFF));
    b.push_back((uint8_t)(step & 0xFF));
  }
}

void put_line_item(bytes& b, uint32_t d) {
  if (d < 0x20) {
    b.push_back((uint8_t)(0xC0 | d));
  } else {
    b.push_back((uint8_t)(0xE0 | (d >> 16)));
    b.push_back((uint8_t)((d >> 8) & 0xFF));
    b.push_back((uint8_t)(d & 0xFF));
  }
}

bool build_line_table(const std::vector<LineMark>& marks, uint32_t code_end, bytes& out,
                      std::string& err, size_t& err_index) {
  out.clear();
  if (marks.empty()) {
    out.push_back(LT_END);
    return true;
  }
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
    if (step > 0x1FFFFF) { err = "line step too large"; return false; }
    if (step != S) { put_line_step(out, (uint32_t)step); S = step; }
    uint32_t d = x - O;
    if (d > 0x1FFFFF) { err = "statement too long for the line table"; return false; }
    put_line_item(out, d);
    L = n;
    O = x;
    return true;
  };
  auto flush = [&](uint32_t x) -> bool {
    if (x < O) { err = "line-table marker out of order"; return false; }
    if (open) { open = false; return item(x, open_line); }
    if (x > O) return item(x, L);
    return true;
  };
  for (cur = 0; cur < marks.size(); cur++) {
    const LineMark& m = marks[cur];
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
        L = 0;
        S = 0;
        break;
    }
  }
  if (!flush(code_end)) { err_index = marks.size() - 1; return false; }
  out.push_back(LT_END);
  return true;
}

// Operand letters: n numeric, s string, a numeric array, b string array.
// Results are numeric or string operands like any other.
static const BifInfo kBifs[] = {
    {3, "INT", "nn"}, {5, "ROUND", "nn"}, {8, "NUM$", "ns"}, {9, "NUM", "sn"},
    {10, "LEN", "sn"}, {13, "STR$", "ns"}, {14, "VAL", "sn"}, {15, "POS", "ssnn"},
    {19, "UCASE$", "ss"}, {20, "LCASE$", "ss"}, {22, "PACKB", "snnn"}, {23, "UNPACKB", "snnn"},
    {24, "INT_STR_IGNORE", "ns"}, {26, "BINEXP", "nn"}, {27, "BINSCALE", "nnn"},
    {32, "DIVIDE", "nnnn"}, {35, "ERR_TRACE_NEXT", "ns"}, {37, "ERR_MESSAGE", "s"},
    {38, "ERR_LAST_CODE", "n"}, {42, "SOUND_NOTES", "s"}, {58, "KEEP_BOX", "nnnns"},
    {59, "SHOW_BOX", "nnnnnnsn"}, {61, "TIME", "n"},
    {62, "DATE$", "s"}, {64, "RND", "n"}, {65, "SQR", "nn"}, {67, "EXP", "nn"},
    {68, "LOG", "nn"}, {69, "LOG2", "nn"}, {70, "LOG10", "nn"}, {71, "SIN", "nn"},
    {72, "COS", "nn"}, {73, "TAN", "nn"}, {74, "ATN", "nn"}, {80, nullptr, "as"},
    {81, nullptr, "bs"}, {84, nullptr, "ann"}, {85, nullptr, "bnn"}, {86, nullptr, "ann"},
    {87, nullptr, "bnn"}, {90, nullptr, "sn"}, {92, nullptr, ""}, {94, nullptr, nullptr},
    {95, "STRTAB_SET", "ssn"}, {96, "STRTAB_GET", "ssn"}, {97, nullptr, "snsnn"},
    {98, nullptr, ""}, {100, nullptr, "nnn"}, {101, nullptr, "nn"}, {102, nullptr, "n"},
    {104, nullptr, ""}, {106, "COMMAND_LINE", "s"}, {107, "OS_OPEN", "nsnnnnnn"},
    {108, "OS_CLOSE", "n"}, {109, "OS_WRITE_AT", "nnsnn"}, {110, "OS_READ_AT", "nnsnn"},
    {111, "OS_SET_MODE", "nnn"}, {112, "OS_DELETE", "sn"}, {114, "STOP", "n"},
    {120, "WAIT_KEY", "nn"}, {121, "KEY_READY", "nn"}, {122, "OS_DIRECTORY", "ns"},
    {136, "OS_RENAME", "ssn"}, {240, "RANDOMIZE", ""}, {245, "PEEK", "nn"},
    {246, "POKE", "nn"}, {248, "PAUSE", "n"}, {249, "FREE_MEMORY", "n"},
    {250, "NCPOSR", "ssnn"}, {251, "NCPOS", "ssnn"}, {252, "CPOSR", "ssnn"},
    {253, "CPOS", "ssnn"}, {254, "POSR", "ssnn"}, {304, "ASIN", "nn"}, {305, "ACOS", "nn"},
    {306, "SINH", "nn"}, {307, "COSH", "nn"}, {308, "TANH", "nn"}, {310, "ERR_LINE", "n"},
    {311, "ERR_TYPE", "n"}, {319, "MINUS_ONE", "n"}, {335, "SET_INPUT_TIMEOUT", "n"},
    {336, "CLEAR_INPUT_TIMEOUT", ""}, {341, nullptr, "an"}, {342, nullptr, "bn"},
    {343, nullptr, "sn"}, {344, nullptr, "bn"}, {345, "ERR_RERAISE", ""}, {346, "RETRY", ""},
    {347, "CONTINUE", ""}, {348, nullptr, "ann"}, {349, nullptr, "bnn"},
    {350, nullptr, "ann"}, {351, nullptr, "bnn"}, {354, "ERR_SIGNAL", "n"},
    {356, "CHAIN", "ssn"}, {372, "CHAIN_IMAGE", "ss"}, {373, "NOOP", ""},
    {374, "IDENTITY", "nn"}, {377, nullptr, "ss"}, {380, nullptr, "sn"},
    {381, nullptr, "ssnn"}, {385, nullptr, "snn"}, {391, nullptr, "snn"}, {392, nullptr, ""},
    {397, nullptr, ""}, {405, nullptr, ""}, {423, nullptr, ""}, {429, nullptr, ""},
    {437, "CONTROL_STRING", "ssn"}, {442, "POLL_EVENT", "nsnnn"},
    {450, "PRINT_LINES", "b"}, {452, nullptr, "n"},
    {454, nullptr, "nn"}, {458, "JOIN_SPLIT", "sbn"}, {480, nullptr, ""},
    {482, "OS_LOCK", "nnnnn"}, {483, "MATMUL", "aaannnnnn"}, {484, "LUSOLVE", "anaa"},
    {485, "MATCOPY", "aannn"}, {491, "STR3_IGNORE", "sss"}, {494, nullptr, "ssnn"},
    {497, "READ_IMAGE", "sss"}, {498, "WRITE_IMAGE", "sss"},
    {507, "SYSTEM", "nsss"}, {509, "CLIPBOARD", "sss"},
};

const BifInfo* bif_by_slot(int slot) {
  for (auto& b : kBifs)
    if (b.slot == slot) return &b;
  return nullptr;
}

const BifInfo* bif_by_name(const std::string& n) {
  for (auto& b : kBifs)
    if (b.name && n == b.name) return &b;
  return nullptr;
}

std::optional<bytes> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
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

bool find_attached_image(const bytes& file, size_t& offset, size_t& length) {
  if (file.size() < kTrailerSize) return false;
  const uint8_t* end = file.data() + file.size();
  if (memcmp(end - 9, kTrailerMagic, 9) != 0) return false;  // includes the zero byte
  uint32_t n = rd32(end - 14);
  if ((uint64_t)n + kTrailerSize > file.size()) return false;
  length = n;
  offset = file.size() - kTrailerSize - n;
  return true;
}

bool is_bare_image(const bytes& data) {
  return data.size() >= 4 && memcmp(data.data(), kMagic, 4) == 0;
}

}  // namespace kfmt
