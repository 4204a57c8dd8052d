// The object built-ins: OBJECT (slot 487) with its delimited string lists and
// OBJECT_ARRAYS (slot 508) with string arrays. Both prepare an obj_call, hand it to
// the kind dispatch and return the strings a GET gave.
#include <cctype>
#include <cstring>

#include "vm/array_util.h"
#include "vm/text.h"
#include "vm/bif.h"
#include "vm/machine.h"
#include "vm/value.h"
#include "winsys/object.h"

namespace {

// ---------------------------------------------------------------- delimited lists

// n delimiters give n + 1 entries; an empty text gives no entries.
std::vector<std::string> split(const std::string& text, char delim) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t at = 0;
  for (size_t d; (d = text.find(delim, at)) != std::string::npos; at = d + 1)
    out.push_back(text.substr(at, d - at));
  out.push_back(text.substr(at));
  return out;
}

std::string join(const std::vector<std::string>& parts, char delim) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += delim;
    out += parts[i];
  }
  return out;
}

// The method, the id operand and the numeric array; attributes and strings are the
// caller's.
void fetch_head(obj_call& c) {
  c.method = fetch_int();
  c.id_cell = fetch_num();
  c.id = c.method == OM_CREATE ? 0 : num_to_int_arg(c.id_cell);
}

// ---------------------------------------------------------------- string arrays

std::vector<std::string> str_array(maddr holder) {
  std::vector<std::string> out;
  maddr blk = mrd32(holder);
  if (!blk) return out;
  array_block* a = AB(blk);
  uint8_t* e = array_elems(a);
  for (int32_t i = 0; i < a->count; ++i) out.push_back(text_of(SB(rd32(e + 8 * (size_t)i))));
  return out;
}

void set_str_array(maddr holder, const std::vector<std::string>& v) {
  if (!mrd32(holder)) return;
  array_set_count(holder, (int64_t)v.size());
  array_block* a = AB(mrd32(holder));
  for (int32_t d = 1; d < a->dims; ++d) a->bounds[2 * d + 1] = 1;
  a->bounds[1] = (int32_t)v.size();
  uint8_t* e = array_elems(a);
  for (size_t i = 0; i < v.size(); ++i)
    slot_set_bytes((string_slot*)(e + 8 * i), v[i].data(), (int32_t)v[i].size());
}

}  // namespace

// OBJECT method, id, attributes, values$, values.
BIF(487, OBJECT) {
  obj_call c;
  fetch_head(c);
  std::string names = text_of(fetch_str());
  string_slot* vs = fetch_slot();
  c.values = fetch_num_array();
  for (char& ch : names) ch = (char)tolower((unsigned char)ch);
  std::string strs = text_of(slot_body(vs));
  if (names == "line" || names == "text" || c.method == OM_ADD_PAR || c.method == OM_APPEND_PAR) {
    // A text may hold the delimiter: neither list is split.
    c.attrs = {names};
    c.strs_in = {strs};
  } else {
    c.attrs = split(names, (char)list_delimiter);
    c.strs_in = split(strs, (char)list_delimiter);
  }
  object_dispatch(c);
  if (c.strs_given) {
    std::string out = join(c.strs_out, (char)list_delimiter);
    slot_set_bytes(vs, out.data(), (int32_t)out.size());
  }
}

// OBJECT_ARRAYS method, id, attributes(), values$(), values: names as given.
BIF(508, OBJECT_ARRAYS) {
  obj_call c;
  fetch_head(c);
  c.attrs = str_array(fetch_str_array());
  maddr vs = fetch_str_array();
  c.values = fetch_num_array();
  c.strs_in = str_array(vs);
  object_dispatch(c);
  if (c.strs_given) set_str_array(vs, c.strs_out);
}
