// Machine heap: segment pool with size-class free lists, plus big blocks.
//
// Layout of a segment (102400 bytes from the page allocator):
//   +0 u32 segment size, +4 page-allocator handle, +8 first chunk.
// Chunk header (28 bytes, all machine addresses, 0 = none):
//   +0 flags (bit 0: free), +4 size of the data space, +8 newest segment at allocation,
//   +12 next by address, +16 previous by address, +20 next in free list,
//   +24 previous in free list (a chunk, or the list head).
// An in-use chunk's data space starts with the 12-byte block header {marker 1, usable
// size, unused}, so the user pointer is chunk + 40. A big block is a page-allocator
// block of n + 12 bytes: {marker 0, usable size n, handle}, user pointer at +12.
//
// The eight list heads are u32 words in one zero-filled block. Each head is addressed as
// a pseudo-chunk whose "next in free list" field is the head word (head word − 20), so
// unlinking never has to ask whether the previous element is a chunk or a head.
#include "vm/heap.h"

#include "vm/error.h"

namespace {

constexpr uint32_t C_FLAGS = 0, C_SIZE = 4, C_SEG = 8, C_NEXT = 12, C_PREV = 16, C_FNEXT = 20,
                   C_FPREV = 24;
constexpr uint32_t USER_OFFSET = HEAP_CHUNK_HEADER + 12;   // chunk -> user pointer
constexpr uint32_t SEG_FIRST_CHUNK = 8;
constexpr uint32_t SEG_FIRST_SIZE = HEAP_SEGMENT_SIZE - SEG_FIRST_CHUNK - HEAP_CHUNK_HEADER;
constexpr uint32_t SPLIT_SLACK = 76;     // a chunk is split only when it exceeds r by this
constexpr uint32_t MIN_CHUNK = 32;       // smallest data space of a chunk
constexpr int LISTS = 8;

maddr heads = 0;                          // block of LISTS head words; 0 = heap not started
maddr segments[HEAP_MAX_SEGMENTS];
uint32_t segment_count = 0;
uint32_t newest = 0;                      // index of the newest segment

inline uint32_t get(maddr c, uint32_t f) { return mrd32(c + f); }
inline void put(maddr c, uint32_t f, uint32_t v) { mwr32(c + f, v); }

inline maddr head_node(int j) { return heads + 4 * (uint32_t)j - C_FNEXT; }

inline uint32_t round_request(uint32_t n) { return n + n % 12; }

void list_push(int j, maddr c) {
  maddr h = head_node(j);
  maddr first = get(h, C_FNEXT);
  put(c, C_FNEXT, first);
  put(c, C_FPREV, h);
  if (first) put(first, C_FPREV, c);
  put(h, C_FNEXT, c);
}

void list_unlink(maddr c) {
  maddr prev = get(c, C_FPREV), next = get(c, C_FNEXT);
  put(prev, C_FNEXT, next);
  if (next) put(next, C_FPREV, prev);
  put(c, C_FNEXT, 0);
  put(c, C_FPREV, 0);
}

inline void file_free(maddr c) { list_push(heap_size_class(get(c, C_SIZE), 1), c); }

[[noreturn]] void out_of_memory() { raise_error(ERR_OUT_OF_MEMORY); }

maddr big_alloc(uint32_t n) {
  if (n > 0xFFFFFFFFu - 12) out_of_memory();
  maddr a = mem_alloc(n + 12);
  if (!a) out_of_memory();
  mwr32(a, 0);
  mwr32(a + 4, n);
  mwr32(a + 8, a);
  return a + 12;
}

// The first chunk of list j (or the first large enough one in list 7, which also holds
// chunks of 4097 .. 4118 bytes that the largest small requests do not fit into).
maddr list_find(int j, uint32_t need) {
  for (maddr c = get(head_node(j), C_FNEXT); c; c = get(c, C_FNEXT))
    if (get(c, C_SIZE) >= need) return c;
  return 0;
}

maddr search(uint32_t need) {
  for (int j = heap_size_class(need, 0); j < LISTS; j++) {
    maddr c = list_find(j, need);
    if (c) return c;
  }
  return 0;
}

// One pass over every free chunk: absorb the free chunks that follow it by address, then
// move it to the list its new size belongs in.
void merge_and_refile() {
  for (int j = 0; j < LISTS; j++) {
    maddr c = get(head_node(j), C_FNEXT);
    while (c) {
      for (maddr n = get(c, C_NEXT); n && (get(n, C_FLAGS) & 1); n = get(c, C_NEXT)) {
        list_unlink(n);
        put(c, C_SIZE, get(c, C_SIZE) + get(n, C_SIZE) + HEAP_CHUNK_HEADER);
        maddr after = get(n, C_NEXT);
        put(c, C_NEXT, after);
        if (after) put(after, C_PREV, c);
      }
      maddr next = get(c, C_FNEXT);
      int k = heap_size_class(get(c, C_SIZE), 1);
      if (k != j) {
        list_unlink(c);
        list_push(k, c);
      }
      c = next;
    }
  }
}

// Takes a fresh segment from the page allocator; its whole data space becomes one free
// chunk, filed in its list. Returns that chunk.
maddr new_segment() {
  if (segment_count >= HEAP_MAX_SEGMENTS) out_of_memory();
  maddr s = mem_alloc(HEAP_SEGMENT_SIZE);
  if (!s) out_of_memory();
  mwr32(s, HEAP_SEGMENT_SIZE);
  mwr32(s + 4, s);
  maddr c = s + SEG_FIRST_CHUNK;
  put(c, C_FLAGS, 1);
  put(c, C_SIZE, SEG_FIRST_SIZE);
  put(c, C_SEG, s);
  put(c, C_NEXT, 0);
  put(c, C_PREV, 0);
  newest = segment_count;
  segments[segment_count++] = s;
  file_free(c);
  return c;
}

// Splits the rest of in-use chunk c off as a new free chunk when c exceeds r by at least
// 76 bytes and the rest would be at least 32 bytes; c keeps max(r + 12, 32) bytes.
void split(maddr c, uint32_t r) {
  uint32_t size = get(c, C_SIZE);
  uint32_t d = r + 12 > MIN_CHUNK ? r + 12 : MIN_CHUNK;
  if (size < r + SPLIT_SLACK || size < d + HEAP_CHUNK_HEADER + MIN_CHUNK) return;
  maddr rest = c + HEAP_CHUNK_HEADER + d;
  maddr after = get(c, C_NEXT);
  put(rest, C_FLAGS, 1);
  put(rest, C_SIZE, size - d - HEAP_CHUNK_HEADER);
  put(rest, C_SEG, segments[newest]);
  put(rest, C_NEXT, after);
  put(rest, C_PREV, c);
  if (after) put(after, C_PREV, rest);
  put(c, C_NEXT, rest);
  put(c, C_SIZE, d);
  file_free(rest);
}

}  // namespace

int heap_size_class(uint32_t s, int a) {
  if (s > HEAP_SMALL_LIMIT) return 7;
  if (s < 32) return 0;
  int k = 1;
  for (uint32_t lim = 64; s >= lim && k < 7; lim <<= 1) k++;
  return k - a;
}

void heap_start() {
  if (heads) return;
  maddr h = mem_alloc(4 * LISTS);
  if (!h) out_of_memory();
  heads = h;
  segment_count = 0;
  newest = 0;
  try {
    new_segment();
  } catch (...) {
    mem_free(heads);
    heads = 0;
    throw;
  }
}

void heap_release_all() {
  for (uint32_t i = 0; i < segment_count; i++) mem_free(segments[i]);
  segment_count = 0;
  newest = 0;
  if (heads) mem_free(heads);
  heads = 0;
}

maddr heap_alloc(uint32_t n) {
  if (n > HEAP_SMALL_LIMIT || !heads) return big_alloc(n);
  uint32_t r = round_request(n);
  uint32_t need = r + 12;
  maddr c = search(need);
  if (!c) {
    merge_and_refile();
    c = search(need);
  }
  if (!c) c = new_segment();
  list_unlink(c);
  put(c, C_FLAGS, 0);
  put(c, C_SEG, segments[newest]);
  maddr p = c + USER_OFFSET;
  mwr32(p - 12, 1);
  mwr32(p - 8, r);
  split(c, r);
  return p;
}

void heap_free(maddr p) {
  if (!p) return;
  if (!(mrd32(p - 12) & 1)) {
    mem_free(mrd32(p - 4));
    return;
  }
  maddr c = heap_chunk_of(p);
  put(c, C_FLAGS, 1);
  file_free(c);
}

maddr heap_realloc(maddr p, uint32_t n) {
  if (!p) return heap_alloc(n);
  if (!(mrd32(p - 12) & 1)) {
    if (n > 0xFFFFFFFFu - 12) out_of_memory();
    maddr a = mem_resize(mrd32(p - 4), n + 12);
    if (!a) out_of_memory();
    mwr32(a + 4, n);
    mwr32(a + 8, a);
    return a + 12;
  }
  uint32_t old = heap_size(p);
  if (n > HEAP_SMALL_LIMIT) {
    maddr q = big_alloc(n);
    memcpy(m2h(q), m2h(p), old < n ? old : n);
    heap_free(p);
    return q;
  }
  maddr c = heap_chunk_of(p);
  uint32_t r = round_request(n);
  uint32_t want = r + 12;
  uint32_t size = get(c, C_SIZE);
  if (size >= want) {
    mwr32(p - 8, r);
    return p;
  }
  // Count the free run after the chunk until it covers the request.
  uint32_t total = size;
  maddr last = 0;
  for (maddr f = get(c, C_NEXT); f && (get(f, C_FLAGS) & 1); f = get(f, C_NEXT)) {
    total += get(f, C_SIZE) + HEAP_CHUNK_HEADER;
    if (total >= want) { last = f; break; }
  }
  if (!last) {
    maddr q = heap_alloc(n);
    memcpy(m2h(q), m2h(p), old);
    heap_free(p);
    return q;
  }
  maddr f = get(c, C_NEXT);
  for (;;) {
    list_unlink(f);
    maddr after = get(f, C_NEXT);
    put(c, C_NEXT, after);
    if (after) put(after, C_PREV, c);
    if (f == last) break;
    f = after;
  }
  put(c, C_SIZE, total);
  mwr32(p - 8, r);
  split(c, r);
  return p;
}

maddr heap_zalloc(uint32_t count, uint32_t size) {
  uint64_t total = (uint64_t)count * size;
  if (total > 0xFFFFFFFFu) out_of_memory();
  maddr p = heap_alloc((uint32_t)total);
  memset(m2h(p), 0, (size_t)total);
  return p;
}

maddr heap_copy(const void* bytes, uint32_t n) {
  maddr p = heap_alloc(n);
  if (n) memcpy(m2h(p), bytes, n);
  return p;
}

void heap_grow(maddr* holder, uint32_t old_size, uint32_t new_size) {
  if (new_size > old_size) *holder = heap_realloc(*holder, new_size);
}

uint32_t heap_segment_count() { return segment_count; }

int heap_free_list(int j, heap_chunk_info* out, int max) {
  if (!heads || j < 0 || j >= LISTS) return 0;
  int n = 0;
  for (maddr c = get(head_node(j), C_FNEXT); c; c = get(c, C_FNEXT), n++)
    if (out && n < max) out[n] = {c, get(c, C_FLAGS), get(c, C_SIZE)};
  return n;
}
