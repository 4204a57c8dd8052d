#include "devices/dev_common.h"

#include <poll.h>

#include <cstring>

#include "builtins/array_util.h"
#include "builtins/strings.h"
#include "builtins/waits.h"
#include "vm/error.h"
#include "vm/interp.h"
#include "vm/machine.h"

namespace dev {

std::string text_of(const string_body* b) {
  return b->len > 0 ? std::string((const char*)b->text, (size_t)b->len) : std::string();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

char list_separator() { return (char)list_delimiter; }

// ---------------------------------------------------------------- numeric arrays

namespace {

array_block* block_of(maddr holder) {
  maddr b = mrd32(holder);
  return b ? AB(b) : nullptr;
}

num_cell* element(maddr holder, int32_t i) {
  array_block* a = AB(mrd32(holder));
  return (num_cell*)(array_elems(a) + 8 * (size_t)i);
}

}  // namespace

int32_t array_count(maddr holder) {
  array_block* a = block_of(holder);
  return a ? a->count : 0;
}

int32_t array_int(maddr holder, int32_t i) { return num_to_int_arg(element(holder, i)); }

void array_set_int(maddr holder, int32_t i, int32_t v) { num_set_int(element(holder, i), v); }

void array_resize(maddr holder, int32_t k) {
  if (k < 0) k = 0;
  if (!block_of(holder)) {
    // No block yet: a one-dimensional array with lower bound 1.
    uint8_t buf[28] = {};
    array_block* t = (array_block*)buf;
    t->dims = 1;
    t->kind = ARRAY_NUM;
    t->high_water = k;
    t->count = k;
    t->bounds[0] = 1;
    t->bounds[1] = k;
    mwr32(holder, array_new(t, 0));
    return;
  }
  array_set_count(holder, k);
  array_block* a = block_of(holder);
  a->bounds[1] = k;
  for (int32_t d = 1; d < a->dims; d++) a->bounds[2 * d + 1] = 1;
}

// ---------------------------------------------------------------- errors

void raise_with_text(int32_t code, const std::string& text) {
  if (text.empty()) raise_error(code);
  string_body* b = body_new((int32_t)text.size());
  memcpy(b->text, text.data(), text.size());
  // The raise takes its own reference for the handling frame's record.
  b->refs = 0;
  raise_error_msg(code, b);
}

// ---------------------------------------------------------------- waits

namespace {
constexpr int WAIT_SLICE_MS = 20;
}

int wait_fd(int fd, short events) {
  interpreter_hold hold;
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, WAIT_SLICE_MS);
    if (r > 0 && p.revents) return p.revents;
    vm_poll();
  }
}

}  // namespace dev
