// Program image loader: trailer, header check, validation, relocation, routine descriptors.
#include "loader/loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "loader/start.h"
#include "toolkit/toolkit.h"
#include "vm/heap.h"
#include "vm/machine.h"

routine_host* routine_hosts = nullptr;

const char TRAILER_MAGIC[9] = {'O', 'S', '2', 'M', 'a', 'g', 'i', 'c', 0};

namespace {

bool read_at(int fd, void* buf, size_t n, off_t at) {
  uint8_t* p = (uint8_t*)buf;
  while (n > 0) {
    ssize_t r = pread(fd, p, n, at);
    if (r <= 0) return false;
    p += r; n -= (size_t)r; at += r;
  }
  return true;
}

}  // namespace

bool file_has_trailer(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  char tail[9];
  bool ok = fstat(fd, &st) == 0 && st.st_size >= (off_t)TRAILER_SIZE &&
            read_at(fd, tail, 9, st.st_size - 9) && memcmp(tail, TRAILER_MAGIC, 9) == 0;
  close(fd);
  return ok;
}

bool read_image_file(const std::string& path, maddr* block, uint32_t* len, std::string* error) {
  *block = 0;
  *len = 0;
  error->clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    tk::debug_printf("file error: %d %d", errno, errno);
    *error = "This application contains no bcode.";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    *error = "This application contains no bcode.";
    return false;
  }
  uint64_t size = (uint64_t)st.st_size;
  uint64_t start = 0, n = 0;
  char tail[9];
  uint8_t head[4] = {0, 0, 0, 0};
  if (size >= TRAILER_SIZE && read_at(fd, tail, 9, (off_t)(size - 9)) &&
      memcmp(tail, TRAILER_MAGIC, 9) == 0) {
    uint8_t nb[4];
    read_at(fd, nb, 4, (off_t)(size - TRAILER_SIZE));
    n = rd32(nb);
    if (n > size - TRAILER_SIZE) {
      close(fd);
      *error = "corrupt image: image length exceeds the file";
      return false;
    }
    start = size - TRAILER_SIZE - n;
  } else if (size >= 4 && read_at(fd, head, 4, 0) && rd32(head) == IMAGE_MAGIC) {
    start = 0;
    n = size;  // a bare image file
  } else {
    close(fd);
    return false;
  }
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

[[noreturn]] void corrupt(const char* what, uint64_t a = 0, uint64_t b = 0) {
  char buf[200];
  char detail[160];
  snprintf(detail, sizeof detail, what, (unsigned long long)a, (unsigned long long)b);
  snprintf(buf, sizeof buf, "corrupt image: %s", detail);
  fatal_report(buf);
}

// Validates the image in M.image / M.image_len; every check uses 64-bit arithmetic.
void validate_image() {
  const uint64_t N = M.image_len;
  const uint8_t* img = m2h(M.image);
  if (N < 8 || rd32(img) != IMAGE_MAGIC || rd32(img + 4) != IMAGE_VERSION) fatal_report("version error");
  if (N < IMAGE_BCODE_OFFSET) corrupt("image of %llu bytes is shorter than its header", N);
  uint64_t H[10];
  for (int i = 0; i < 10; i++) H[i] = rd32(img + 4 * i);
  uint64_t pool = IMAGE_BCODE_OFFSET, k = pool + H[2], t = k + H[3], rt = t + H[4], ra = rt + H[5];
  if (ra > N) corrupt("tables end at %llu beyond the image length %llu", ra, N);
  if (H[4] % 4 || H[5] % 4) corrupt("table sizes are not multiples of 4");
  if (H[9] > H[4]) corrupt("late string constants (%llu bytes) exceed the string table", H[9]);
  if (H[8] > N - k) corrupt("second constant base lies outside the image");
  uint64_t R = H[5] / 4;
  for (uint64_t i = 0; i < R; i++) {
    uint64_t hdr = rd32(img + rt + 4 * i);
    if (hdr + 18 > N) corrupt("routine %llu header at %llu lies outside the image", i, hdr);
    uint64_t base = hdr + 4;
    for (int f = 0; f < 7; f++) {
      uint64_t off = rd16(img + hdr + 4 + 2 * f);
      if (f == 6 && off == 0) continue;
      if (base + off >= N) corrupt("routine %llu table offset %llu lies outside the image", i, off);
    }
  }
  for (uint64_t e = 0; e < H[4] / 4; e++) {
    uint64_t v = rd32(img + t + 4 * e);
    if (v < 4 || v - 4 + 8 > H[2]) corrupt("string table entry %llu designates %llu outside the pool", e, v);
    uint64_t len = rd32(img + pool + v - 4 + 4);
    if (v - 4 + 8 + len > H[2]) corrupt("string table entry %llu has a body running past the pool", e);
    // A constant body lives inside the image: a count below 1 would let a release
    // hand image memory to the heap. (Large counts are safe: counts saturate.)
    int32_t refs = (int32_t)rd32(img + pool + v - 4);
    if (refs < 1) corrupt("string table entry %llu has the reference count %llu", e, (uint64_t)(uint32_t)refs);
  }
  uint64_t main_r = H[7] >> 16, main_off = H[7] & 0xFFFF;
  if (main_r >= R) corrupt("main entry names routine %llu of %llu", main_r, R);
  if (rd32(img + rt + 4 * main_r) + 4 + main_off >= N) corrupt("main entry lies outside the image");
  for (uint64_t s = 0; s < 512; s++) {
    uint32_t e = rd32(img + IMAGE_HEADER_SIZE + 4 * s);
    if ((e & 0xFFFF) == 0) continue;
    uint64_t r = e >> 16;
    if (r >= R) corrupt("built-in slot %llu names routine %llu", s, r);
    if (rd32(img + rt + 4 * r) + 4 + (e & 0xFFFF) >= N) corrupt("built-in slot %llu entry lies outside the image", s);
  }
}

}  // namespace

void prepare_image() {
  validate_image();
  const maddr img = M.image;
  uint32_t H[10];
  for (int i = 0; i < 10; i++) H[i] = mrd32(img + 4 * i);
  M.bcode = img + IMAGE_BCODE_OFFSET;
  M.k_base = img + IMAGE_BCODE_OFFSET + H[2];
  M.k2_base = M.k_base + H[8];
  maddr T = M.k_base + H[3];
  M.late_base = T + H[4] - H[9];
  for (uint32_t e = 0; e < H[4] / 4; e++) {
    uint32_t v = mrd32(T + 4 * e);
    mwr32(T + 4 * e, img + IMAGE_BCODE_OFFSET + v - 4);
  }
  M.routine_count = H[5] / 4;
  M.rdesc = heap_alloc(32 * (M.routine_count ? M.routine_count : 1));
  if (!M.empty_chan_table) M.empty_chan_table = heap_zalloc(1, 8);
  delete[] routine_hosts;
  routine_hosts = new routine_host[M.routine_count ? M.routine_count : 1];
  for (uint32_t i = 0; i < M.routine_count; i++) {
    maddr hdr = img + mrd32(T + H[4] + 4 * i);
    maddr base = hdr + 4;
    routine_desc* r = RD(i);
    r->base = base;
    r->num = base + mrd16(hdr + 4);
    r->str = base + mrd16(hdr + 6);
    r->narr = base + mrd16(hdr + 8);
    r->sarr = base + mrd16(hdr + 10);
    r->calls = base + mrd16(hdr + 12);
    r->lines = base + mrd16(hdr + 14);
    uint16_t ch = mrd16(hdr + 16);
    r->chans = ch ? base + ch : M.empty_chan_table;
    routine_hosts[i] = {base, m2h(r->num), m2h(r->str), m2h(r->narr), m2h(r->sarr), nullptr};
  }
}
