// Program image loader: trailer, header check, validation, relocation, routine descriptors.
#include "loader/loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/toolkit.h"
#include "vm/heap.h"
#include "vm/machine.h"
#include "vm/run.h"

namespace {

// Reads exactly n bytes at offset at by looping over short preads; an error or end of file (r ==
// 0) gives false, with buf possibly partly filled.
bool read_at(int fd, void* buf, size_t n, off_t at) {
  uint8_t* p = (uint8_t*)buf;
  while (n > 0) {
    ssize_t r = pread(fd, p, n, at);
    if (r <= 0) return false;
    p += r; n -= (size_t)r; at += r;
  }
  return true;
}

// Reads the trailer of the open file fd of size bytes.
trailer_result read_trailer(int fd, uint64_t size, uint64_t* start, uint32_t* length) {
  uint8_t tail[TRAILER_SIZE];
  // A file shorter than the trailer, or one whose last TRAILER_SIZE bytes cannot be read, counts
  // as having no trailer; otherwise trailer_read judges those bytes against the whole file size.
  if (size < TRAILER_SIZE || !read_at(fd, tail, TRAILER_SIZE, (off_t)(size - TRAILER_SIZE))) return TRAILER_NONE;
  return trailer_read(tail, size, start, length);
}

}  // namespace

// Any result other than TRAILER_NONE counts, so a trailer whose length runs past the file still
// marks a bound program; read_image_file reports that case when it reads the image.
bool file_has_trailer(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  uint64_t start;
  uint32_t n;
  bool ok = fstat(fd, &st) == 0 && read_trailer(fd, (uint64_t)st.st_size, &start, &n) != TRAILER_NONE;
  close(fd);
  return ok;
}

bool read_image_file(const std::string& path, maddr* block, uint32_t* len, std::string* error) {
  *block = 0;
  *len = 0;
  // The outputs are reset first, so every false return leaves block 0 and len 0, and error empty
  // unless a message is set below.
  error->clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    tk::debug_printf("file error: %d %d", errno, errno);
    *error = "This application contains no bcode.";
    return false;
  }
  struct stat st;
  // An empty file gets the same message as one that cannot be opened.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    *error = "This application contains no bcode.";
    return false;
  }
  uint64_t size = (uint64_t)st.st_size;
  uint64_t start = 0, n = 0;
  uint32_t attached = 0;
  uint8_t head[4] = {0, 0, 0, 0};
  trailer_result t = read_trailer(fd, size, &start, &attached);
  // A trailer is tried before the magic, so a file that ends with a trailer is always read through
  // it.
  if (t == TRAILER_TOO_LONG) {
    close(fd);
    *error = "corrupt image: image length exceeds the file";
    return false;
  }
  if (t == TRAILER_OK) {
    n = attached;
  } else if (size >= 4 && read_at(fd, head, 4, 0) && rd32(head) == IMAGE_MAGIC) {
    start = 0;
    n = size;  // a bare image file
  } else {
    // Neither form: false with error left empty, which callers take as a file that carries no
    // image.
    close(fd);
    return false;
  }
  // Only the bare form can exceed 32 bits, because the trailer length is a uint32_t; the test
  // comes before the narrowing for mem_alloc, so a 5 GiB bare file gets this message instead of a
  // truncated length.
  if (n > 0xF0000000ull) {
    close(fd);
    *error = "Couldn't allocate program pointer.";
    return false;
  }
  maddr b = mem_alloc((uint32_t)n);
  if (!b) {
    close(fd);
    *error = "Couldn't allocate program pointer.";
    return false;
  }
  // A zero-length attached image skips the read and still succeeds, with a block from
  // mem_alloc(0).
  if (n && !read_at(fd, m2h(b), (size_t)n, (off_t)start)) {
    close(fd);
    mem_free(b);
    *error = "corrupt image: short read";
    return false;
  }
  close(fd);
  *block = b;
  *len = (uint32_t)n;
  return true;
}

namespace {

// The first fault validation finds, carried out of the checks.
struct image_fault {
  std::string text;
};

// Fills what with up to two 64-bit values, adds the "corrupt image: " prefix and throws, so
// validation stops at the first fault; snprintf truncates overlong details.
[[noreturn]] void corrupt(const char* what, uint64_t a = 0, uint64_t b = 0) {
  char buf[200];
  char detail[160];
  snprintf(detail, sizeof detail, what, (unsigned long long)a, (unsigned long long)b);
  snprintf(buf, sizeof buf, "corrupt image: %s", detail);
  throw image_fault{buf};
}

// Validates the image of N bytes at img; every check uses 64-bit arithmetic.
void validate(const uint8_t* img, const uint64_t N) {
  // Magic and version are checked first, so a file of another kind or version gets "version error"
  // instead of a corrupt-image message.
  if (N < 8 || rd32(img + 4 * H_MAGIC) != IMAGE_MAGIC || rd32(img + 4 * H_VERSION) != IMAGE_VERSION)
    throw image_fault{"version error"};
  if (N < IMAGE_BCODE_OFFSET) corrupt("image of %llu bytes is shorter than its header", N);
  uint64_t H[H_WORDS];
  for (uint32_t i = 0; i < H_WORDS; i++) H[i] = rd32(img + 4 * i);
  // The pool starts at IMAGE_BCODE_OFFSET, and the constants, string table and routine table
  // follow back to back; ra is where the routine table ends. Header words are at most 32 bits, so
  // these 64-bit sums cannot wrap.
  uint64_t pool = IMAGE_BCODE_OFFSET, k = pool + H[H_POOL_SIZE], t = k + H[H_CONST_SIZE];
  uint64_t rt = t + H[H_STRING_TABLE_SIZE], ra = rt + H[H_ROUTINE_TABLE_SIZE];
  if (ra > N) corrupt("tables end at %llu beyond the image length %llu", ra, N);
  if (H[H_STRING_TABLE_SIZE] % 4 || H[H_ROUTINE_TABLE_SIZE] % 4) corrupt("table sizes are not multiples of 4");
  if (H[H_LATE_STRINGS] > H[H_STRING_TABLE_SIZE])
    corrupt("late string constants (%llu bytes) exceed the string table", H[H_LATE_STRINGS]);
  // N - k cannot underflow here, since k <= ra <= N.
  if (H[H_CONST2_OFFSET] > N - k) corrupt("second constant base lies outside the image");
  uint64_t R = H[H_ROUTINE_TABLE_SIZE] / 4;
  for (uint64_t i = 0; i < R; i++) {
    uint64_t hdr = rd32(img + rt + 4 * i);
    // Each routine header must fit inside the image; its 16-bit table offsets, read every two
    // bytes from RH_NUM to RH_CHANNELS, count from base and must land inside it too.
    if (hdr + ROUTINE_HEADER_SIZE > N) corrupt("routine %llu header at %llu lies outside the image", i, hdr);
    uint64_t base = hdr + ROUTINE_BASE_OFFSET;
    for (uint32_t f = RH_NUM; f <= RH_CHANNELS; f += 2) {
      uint64_t off = rd16(img + hdr + f);
      // A zero channel offset means no channel table; prepare_image gives such routines the shared
      // empty table.
      if (f == RH_CHANNELS && off == 0) continue;
      if (base + off >= N) corrupt("routine %llu table offset %llu lies outside the image", i, off);
    }
  }
  const uint64_t pool_size = H[H_POOL_SIZE];
  for (uint64_t e = 0; e < H[H_STRING_TABLE_SIZE] / 4; e++) {
    uint64_t v = rd32(img + t + 4 * e);
    // The subtraction wraps when v is below the bias; the test rejects that case before at is
    // used. A body needs 8 bytes (count, length) before its text.
    uint64_t at = v - STRING_ENTRY_BIAS;   // pool offset of the body {refs, length, text}
    if (v < STRING_ENTRY_BIAS || at + 8 > pool_size)
      corrupt("string table entry %llu designates %llu outside the pool", e, v);
    uint64_t len = rd32(img + pool + at + 4);
    if (at + 8 + len > pool_size) corrupt("string table entry %llu has a body running past the pool", e);
    // A constant body lives inside the image: a count below 1 would let a release
    // hand image memory to the heap. (Large counts are safe: counts saturate.)
    int32_t refs = (int32_t)rd32(img + pool + at);
    if (refs < 1) corrupt("string table entry %llu has the reference count %llu", e, (uint64_t)(uint32_t)refs);
  }
  // The main entry packs a routine number and an offset in that routine; the routine must exist
  // and the target byte must lie inside the image.
  uint32_t main_entry = (uint32_t)H[H_MAIN_ENTRY];
  uint64_t main_r = entry_routine(main_entry), main_off = entry_offset(main_entry);
  if (main_r >= R) corrupt("main entry names routine %llu of %llu", main_r, R);
  if (rd32(img + rt + 4 * main_r) + ROUTINE_BASE_OFFSET + main_off >= N) corrupt("main entry lies outside the image");
  for (uint64_t s = 0; s < BIF_SLOTS; s++) {
    uint32_t e = rd32(img + BIF_TABLE_OFFSET + 4 * s);
    // Built-in slots whose offset is zero are empty; the others are checked like the main entry.
    if (entry_offset(e) == 0) continue;
    uint64_t r = entry_routine(e);
    if (r >= R) corrupt("built-in slot %llu names routine %llu", s, r);
    if (rd32(img + rt + 4 * r) + ROUTINE_BASE_OFFSET + entry_offset(e) >= N)
      corrupt("built-in slot %llu entry lies outside the image", s);
  }
}

}  // namespace

// Turns the fault validate throws into false plus its text; the image is only read.
bool image_check(const uint8_t* img, uint64_t len, std::string* why) {
  try {
    validate(img, len);
  } catch (image_fault& f) {
    *why = f.text;
    return false;
  }
  return true;
}

void prepare_image() {
  std::string why;
  // Validation must pass before any write, because the loop below rewrites the string table in
  // place using offsets that only the check has bounded.
  if (!image_check(m2h(M.image), M.image_len, &why)) fatal_report(why.c_str());
  const maddr img = M.image;
  uint32_t H[H_WORDS];
  for (uint32_t i = 0; i < H_WORDS; i++) H[i] = mrd32(img + 4 * i);
  M.bcode = img + IMAGE_BCODE_OFFSET;
  M.k_base = img + IMAGE_BCODE_OFFSET + H[H_POOL_SIZE];
  M.k2_base = M.k_base + H[H_CONST2_OFFSET];
  maddr T = M.k_base + H[H_CONST_SIZE];
  const uint32_t TS = H[H_STRING_TABLE_SIZE];
  // The late strings are the last H_LATE_STRINGS bytes of the string table; late_base is where
  // they begin.
  M.late_base = T + TS - H[H_LATE_STRINGS];
  // Each entry's biased pool offset becomes the arena address of its body, img +
  // IMAGE_BCODE_OFFSET + (v - STRING_ENTRY_BIAS); after this loop the table holds addresses, not
  // offsets.
  for (uint32_t e = 0; e < TS / 4; e++) {
    uint32_t v = mrd32(T + 4 * e);
    mwr32(T + 4 * e, img + IMAGE_BCODE_OFFSET + v - STRING_ENTRY_BIAS);
  }
  M.routine_count = H[H_ROUTINE_TABLE_SIZE] / 4;
  // 32 bytes per descriptor, and at least one descriptor even for an image without routines;
  // routine_hosts follows the same rule.
  M.rdesc = heap_alloc(32 * (M.routine_count ? M.routine_count : 1));
  // The empty channel table is made once and kept across image restarts.
  if (!M.empty_chan_table) M.empty_chan_table = heap_zalloc(1, 8);
  delete[] routine_hosts;
  routine_hosts = new routine_host[M.routine_count ? M.routine_count : 1];
  for (uint32_t i = 0; i < M.routine_count; i++) {
    // The routine table starts right after the string table (T + TS); each word is the image
    // offset of a routine header.
    maddr hdr = img + mrd32(T + TS + 4 * i);
    maddr base = hdr + ROUTINE_BASE_OFFSET;
    routine_desc* r = RD(i);
    r->base = base;
    r->num = base + mrd16(hdr + RH_NUM);
    r->str = base + mrd16(hdr + RH_STR);
    r->narr = base + mrd16(hdr + RH_NUM_ARRAY);
    r->sarr = base + mrd16(hdr + RH_STR_ARRAY);
    r->calls = base + mrd16(hdr + RH_CALLS);
    r->lines = base + mrd16(hdr + RH_LINES);
    uint16_t ch = mrd16(hdr + RH_CHANNELS);
    r->chans = ch ? base + ch : M.empty_chan_table;
    // Host-pointer twins of the descriptor's base and first four tables; the last field starts
    // null.
    routine_hosts[i] = {base, m2h(r->num), m2h(r->str), m2h(r->narr), m2h(r->sarr), nullptr};
  }
}
