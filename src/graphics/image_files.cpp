// Picture files: the BMP reader and writer, the JPEG reader and the choice between them.
#include "graphics/image_files.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "graphics/image_string.h"
#include "toolkit/toolkit.h"
#include "vm/error.h"

namespace {

// An open file closed when it goes out of scope.
struct file_guard {
  FILE* f = nullptr;
  ~file_guard() {
    if (f) fclose(f);
  }
};

FILE* open_for_reading(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) raise_error(ERR_NO_SUCH_FILE);
  return f;
}

// ---------------------------------------------------------------- BMP reader
// Files come with an info header of 12 bytes (the oldest form: 16-bit sizes, colour
// table entries of 3 bytes), of 16 to 64 bytes (the 40-byte form and its longer
// variants, whose fields past 40 describe masks and colour spaces of depths this
// machine does not read) or of 108 and 124 bytes; the pixels start at the file
// header's pixel offset, which may leave a gap (or an embedded colour profile) after
// the colour table. The record is always the image string's form: the 40-byte info
// header, the colour table in entries of 4 bytes, the uncompressed pixel rows, then 4
// zero bytes. A file already in that form (40-byte header, pixels right after the
// table) keeps its bytes: the record is the file from offset 14 on.

// Decoded pixels an RLE file may ask for beyond its first 16 MiB: 4096 per byte of
// compressed data. A few bytes claiming a picture of a gigabyte are refused instead
// of allocated.
constexpr int64_t RLE_FREE_BYTES = 16LL << 20;
constexpr int64_t RLE_BYTES_PER_BYTE = 4096;

[[noreturn]] void not_a_picture() { raise_error(ERR_WRONG_FILE_TYPE); }

// Decodes RLE8 (bits 8) or RLE4 (bits 4) data into bottom-up rows of stride bytes,
// all zero beforehand: pixels that escapes skip keep index 0. Pixels of a run or a
// literal beyond the row's width are dropped (encoders write the row's padding too).
// A run above the last row, a delta that leaves the picture, or a literal or delta
// cut by the end of the data is not a picture; data that ends without its
// end-of-picture escape leaves the rest at index 0.
void rle_decode(const uint8_t* p, const uint8_t* e, int bits, int32_t width, int32_t rows,
                int64_t stride, uint8_t* out) {
  int64_t x = 0, y = 0;
  auto put = [&](int64_t at, uint8_t v) {
    uint8_t* row = out + stride * y;
    if (bits == 8) row[at] = v;
    else row[at >> 1] |= (at & 1) ? (v & 15) : (uint8_t)(v << 4);
  };
  while (e - p >= 2) {
    uint8_t n = p[0], v = p[1];
    p += 2;
    if (n > 0) {   // a run of n pixels: the byte, or its two nibbles in turn
      if (y >= rows) not_a_picture();
      for (int i = 0; i < n && x + i < width; ++i) put(x + i, bits == 8 ? v : (i & 1) ? (v & 15) : (v >> 4));
      x += n;
    } else if (v == 0) {   // end of line
      x = 0;
      ++y;
    } else if (v == 1) {   // end of picture
      return;
    } else if (v == 2) {   // delta: right and up
      if (e - p < 2) not_a_picture();
      x += p[0];
      y += p[1];
      p += 2;
      if (x > width || y > rows) not_a_picture();
    } else {   // v literal pixels, padded to a multiple of 2 bytes
      int64_t bytes = bits == 8 ? v : (v + 1) / 2;
      if (y >= rows || e - p < bytes) not_a_picture();
      for (int i = 0; i < v && x + i < width; ++i)
        put(x + i, bits == 8 ? p[i] : (i & 1) ? (p[i >> 1] & 15) : (p[i >> 1] >> 4));
      x += v;
      p += std::min<int64_t>(bytes + (bytes & 1), e - p);
    }
  }
}

// What the headers of a BMP file say, checked against the file's length.
struct bmp_layout {
  bool core = false, rle = false;
  int32_t bits = 0;
  uint32_t used = 0;
  int64_t width = 0, height = 0, rows = 0, stride = 0;
  int64_t entry = 4, entries = 0, depth_entries = 0;   // colour-table entries: bytes each, taken, full table
  int64_t table_at = 0, pixels_at = 0, end = 0;        // file offsets
  int64_t pixel_bytes = 0, size = 0;                   // of the record
  uint8_t h40[IMG_INFO] = {};                          // the 40-byte fields the header has, the others 0
};

// The headers and the colour table lie within the first BMP_HEAD bytes.
constexpr size_t BMP_HEAD = 14 + 124 + 256 * 4;

// Parses the headers among the first `have` bytes (at least min(len, BMP_HEAD)) of a
// file of len bytes.
bmp_layout bmp_parse(const uint8_t* f, size_t have, size_t len) {
  bmp_layout L;
  if (len < 18 || have < 18 || f[0] != 'B' || f[1] != 'M') not_a_picture();
  const uint32_t hs = le32(f + 14);
  L.core = hs == 12;
  if (!L.core && !(hs >= 16 && hs <= 64 && hs % 4 == 0) && hs != 108 && hs != 124) not_a_picture();
  // The file's end: its size field when that covers the headers and lies within the
  // file; otherwise the real length (some writers leave the field 0 or put the size
  // of the file header there).
  L.end = le32(f + 2);
  if (L.end < 14 + (int64_t)hs || L.end > (int64_t)len) L.end = (int64_t)len;
  if (14 + (int64_t)hs > L.end || 14 + (size_t)hs > have) not_a_picture();
  const uint8_t* info = f + 14;
  int32_t compression = 0;
  if (L.core) {
    L.width = le16(info + 4);
    L.height = le16(info + 6);
    L.bits = le16(info + 10);
  } else {
    memcpy(L.h40, info, std::min<uint32_t>(hs, IMG_INFO));
    L.width = (int32_t)le32(L.h40 + 4);
    L.height = (int32_t)le32(L.h40 + 8);
    L.bits = le16(L.h40 + 14);
    compression = (int32_t)le32(L.h40 + 16);
    L.used = le32(L.h40 + 32);
  }
  const int32_t bits = L.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) not_a_picture();
  L.rle = compression != 0;
  if (L.rle && !((compression == 1 && bits == 8) || (compression == 2 && bits == 4))) not_a_picture();
  L.rows = L.height < 0 ? -L.height : L.height;
  // Compressed pictures are bottom-up only.
  if (L.width <= 0 || L.width > IMG_MAX_SIDE || L.rows == 0 || L.rows > IMG_MAX_SIDE || (L.rle && L.height < 0))
    not_a_picture();
  // The colour table: colours used (at most what the depth can index), else the
  // depth's full table; no more than fits before the pixel offset when it lies after
  // the headers. A pixel offset inside the headers is taken to mean pixels right after
  // the table.
  L.entry = L.core ? 3 : 4;
  L.depth_entries = bits <= 8 ? 1 << bits : 256;
  L.entries = bits <= 8 ? (L.used ? std::min<int64_t>(L.used, L.depth_entries) : L.depth_entries)
                        : std::min<int64_t>(L.used, 256);
  L.table_at = 14 + (int64_t)hs;
  L.pixels_at = le32(f + 10);
  if (L.pixels_at >= L.table_at) {
    if (L.pixels_at > L.end) not_a_picture();
    L.entries = std::min(L.entries, (L.pixels_at - L.table_at) / L.entry);
  } else {
    L.pixels_at = L.table_at + L.entries * L.entry;
    if (L.pixels_at > L.end) not_a_picture();
  }
  // A table of no entries cannot be told from the depth's full one (colours used 0).
  if (bits <= 8 && L.entries == 0) not_a_picture();
  L.stride = dib_stride(L.width, bits);
  const int64_t data = L.end - L.pixels_at;
  if (L.rle) {
    L.pixel_bytes = L.stride * L.rows;
    if (L.pixel_bytes > RLE_FREE_BYTES + RLE_BYTES_PER_BYTE * data) not_a_picture();
  } else {
    L.pixel_bytes = data;   // the rows and whatever follows them in the file
    if (L.pixel_bytes < L.stride * L.rows) not_a_picture();
  }
  L.size = IMG_PREFIX + 4 * L.entries + L.pixel_bytes + 4;
  if (L.size > INT32_MAX) not_a_picture();
  return L;
}

// Decodes the compressed pixels of the file's bytes from the pixel offset (data, n
// bytes) into the rows of the record.
std::vector<uint8_t> bmp_decode(const bmp_layout& L, const uint8_t* data, size_t n) {
  std::vector<uint8_t> rows((size_t)L.pixel_bytes, 0);
  rle_decode(data, data + n, L.bits, (int32_t)L.width, (int32_t)L.rows, L.stride, rows.data());
  return rows;
}

// Writes the record's header, normalised info header and colour table (f: the file's
// first bytes, as parsed); returns where the pixels go. The 4 bytes after the pixels
// are zero.
uint8_t* bmp_record_head(const bmp_layout& L, const uint8_t* f, uint8_t* rec) {
  image_header_write(rec, (int32_t)L.width, (int32_t)L.rows, (uint32_t)(4 * L.entries), (uint32_t)L.pixel_bytes);
  // Colours used stays 0 when the table is the depth's full one and the file said 0.
  uint8_t* ih = rec + IMG_HEADER;
  memcpy(ih, L.h40, IMG_INFO);
  put32(ih, IMG_INFO);
  put32(ih + 4, (uint32_t)L.width);
  put32(ih + 8, (uint32_t)L.height);
  put16(ih + 12, 1);
  put16(ih + 14, (uint16_t)L.bits);
  put32(ih + 16, 0);
  if (L.rle) put32(ih + 20, 0);
  put32(ih + 32, L.used == 0 && L.entries == L.depth_entries && L.bits <= 8 ? 0 : (uint32_t)L.entries);
  uint8_t* table = ih + IMG_INFO;
  const uint8_t* src = f + L.table_at;
  for (int64_t i = 0; i < L.entries; ++i, src += L.entry) {
    table[4 * i] = src[0];
    table[4 * i + 1] = src[1];
    table[4 * i + 2] = src[2];
    table[4 * i + 3] = L.core ? 0 : src[3];
  }
  uint8_t* pixels = table + 4 * L.entries;
  memset(pixels + L.pixel_bytes, 0, 4);
  return pixels;
}

}  // namespace

size_t read_bmp_bytes(const uint8_t* f, size_t len, image_dest dest) {
  const bmp_layout L = bmp_parse(f, len, len);
  // Compressed pixels are decoded before the record is asked for: a damaged run
  // refuses the file with nothing allocated.
  std::vector<uint8_t> decoded;
  if (L.rle) decoded = bmp_decode(L, f + L.pixels_at, (size_t)(L.end - L.pixels_at));
  uint8_t* pixels = bmp_record_head(L, f, dest.alloc(dest.ctx, (size_t)L.size));
  memcpy(pixels, L.rle ? decoded.data() : f + L.pixels_at, (size_t)L.pixel_bytes);
  return (size_t)L.size;
}

namespace {

// The file path of read_bmp_bytes: the headers are read first; uncompressed pixels go
// from the file straight into the record, compressed ones are read and decoded first.
size_t read_bmp(const std::string& path, image_dest dest) {
  file_guard g;
  g.f = open_for_reading(path);
  struct stat st;
  if (fstat(fileno(g.f), &st) != 0 || st.st_size < 18 || st.st_size > INT32_MAX) not_a_picture();
  const size_t len = (size_t)st.st_size;
  uint8_t head[BMP_HEAD];
  const size_t have = fread(head, 1, std::min(len, sizeof head), g.f);
  if (have != std::min(len, sizeof head)) not_a_picture();
  const bmp_layout L = bmp_parse(head, have, len);
  const size_t n = (size_t)(L.end - L.pixels_at);
  std::vector<uint8_t> decoded;
  if (L.rle) {
    std::vector<uint8_t> packed(n);
    if (fseeko(g.f, L.pixels_at, SEEK_SET) != 0 || fread(packed.data(), 1, n, g.f) != n) not_a_picture();
    decoded = bmp_decode(L, packed.data(), n);
  } else if (fseeko(g.f, L.pixels_at, SEEK_SET) != 0) {
    not_a_picture();
  }
  uint8_t* pixels = bmp_record_head(L, head, dest.alloc(dest.ctx, (size_t)L.size));
  if (L.rle) memcpy(pixels, decoded.data(), decoded.size());
  else if (fread(pixels, 1, n, g.f) != n) not_a_picture();   // the file shrank meanwhile
  return (size_t)L.size;
}

// ---------------------------------------------------------------- JPEG reader
// libjpeg reports errors through the error manager; its exit routine jumps back here
// so that a corrupt file raises 7104 and the run goes on. Its messages are not
// printed (standard error belongs to the program). A file that ends early, which
// libjpeg only warns about, is refused at the first such warning rather than decoded
// on (libjpeg would go on with made-up data to the last row) and shown half grey.
//
// The work a file can cause is bounded by its size: the picture it declares may hold
// at most 256 pixels per byte of the file if sequential, 512 if progressive (such a
// file spends at least 2 bits, or 1 bit, on each 8 x 8 block of the first component),
// at most JPEG_MAX_PIXELS in all, and a progressive file at most JPEG_MAX_SCANS scans
// (each scan passes over the whole picture).

struct jpeg_fail {
  jpeg_error_mgr pub;
  jmp_buf back;
};

void jpeg_exit(j_common_ptr ci) { longjmp(reinterpret_cast<jpeg_fail*>(ci->err)->back, 1); }
void jpeg_quiet(j_common_ptr) {}
void jpeg_note(j_common_ptr ci, int level) {
  auto* e = reinterpret_cast<jpeg_fail*>(ci->err);
  if (level >= 0) return;
  e->pub.num_warnings++;
  if (e->pub.msg_code == JWRN_JPEG_EOF) longjmp(e->back, 1);
}

// Whole-image buffers libjpeg may use (two-pass quantisation keeps the image); a
// header claiming more is refused instead of allocated.
constexpr long JPEG_MEMORY_LIMIT = 1024L * 1024 * 1024;
constexpr int64_t JPEG_MAX_PIXELS = int64_t{1} << 28;   // 16384 x 16384
constexpr int64_t JPEG_SMALL_PICTURE = 65536;          // pixels any file may have
constexpr int JPEG_MAX_SCANS = 100;

int64_t jpeg_pixels_per_byte(const jpeg_decompress_struct& ci) { return ci.progressive_mode ? 512 : 256; }

void jpeg_progress(j_common_ptr c) {
  auto* ci = reinterpret_cast<j_decompress_ptr>(c);
  if (ci->input_scan_number > JPEG_MAX_SCANS) longjmp(reinterpret_cast<jpeg_fail*>(c->err)->back, 1);
}

struct jpeg_job {
  jpeg_decompress_struct ci;
  jpeg_fail err;
  jpeg_progress_mgr progress;
  bool created = false;
  file_guard file;
  ~jpeg_job() {
    if (created) jpeg_destroy_decompress(&ci);
  }
};

size_t read_jpeg(const std::string& path, image_dest dest) {
  jpeg_job job;
  job.file.f = open_for_reading(path);
  struct stat st;
  int64_t file_size = fstat(fileno(job.file.f), &st) == 0 ? (int64_t)st.st_size : 0;
  jpeg_decompress_struct& ci = job.ci;
  ci.err = jpeg_std_error(&job.err.pub);
  job.err.pub.error_exit = jpeg_exit;
  job.err.pub.output_message = jpeg_quiet;
  job.err.pub.emit_message = jpeg_note;
  job.progress.progress_monitor = jpeg_progress;
  // Nothing with a destructor is made between here and the last libjpeg call.
  if (setjmp(job.err.back)) raise_error(ERR_WRONG_FILE_TYPE);
  jpeg_create_decompress(&ci);
  job.created = true;
  ci.progress = &job.progress;
  ci.mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
  jpeg_stdio_src(&ci, job.file.f);
  jpeg_read_header(&ci, TRUE);
  int32_t klass = (int32_t)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_DISPLAY_TYPE);
  if (ci.num_components == 1) klass = 2;
  const bool true_color = klass == 5;
  if (true_color) {
    ci.out_color_space = JCS_EXT_BGR;   // the bitmap's byte order, no swap afterwards
  } else {
    ci.quantize_colors = TRUE;
    ci.desired_number_of_colors = klass == 0 ? 2 : (klass == 1 || klass == 3) ? 16 : 256;
    ci.two_pass_quantize = TRUE;
    ci.dither_mode = JDITHER_FS;
    // libjpeg quantises colour to no fewer than 8 colours; two colours are made
    // from the grey image in one pass (still dithered).
    if (ci.desired_number_of_colors < 8) {
      ci.out_color_space = JCS_GRAYSCALE;
      ci.two_pass_quantize = FALSE;
    }
  }
  jpeg_calc_output_dimensions(&ci);
  int64_t w = ci.output_width, h = ci.output_height, c = ci.output_components;
  if (w <= 0 || h <= 0 || w > IMG_MAX_SIDE || h > IMG_MAX_SIDE || (true_color && c != 3))
    raise_error(ERR_WRONG_FILE_TYPE);
  // A header that claims more pixels than the file can hold belongs to a cut or forged
  // file and is refused before anything is allocated or decoded.
  int64_t declared = (int64_t)ci.image_width * ci.image_height;
  if (declared > JPEG_MAX_PIXELS || declared > jpeg_pixels_per_byte(ci) * file_size + JPEG_SMALL_PICTURE)
    raise_error(ERR_WRONG_FILE_TYPE);
  int64_t stride = (w * c + 3) / 4 * 4;
  int64_t colors = true_color ? 0 : ci.desired_number_of_colors;
  if (IMG_PREFIX + 8 + 4 * colors + stride * h > INT32_MAX) raise_error(ERR_WRONG_FILE_TYPE);
  jpeg_start_decompress(&ci);
  if (!true_color && ci.actual_number_of_colors > 0) colors = ci.actual_number_of_colors;
  size_t size = (size_t)(IMG_PREFIX + 8 + 4 * colors + stride * h);
  uint8_t* rec = dest.alloc(dest.ctx, size);
  image_header_write(rec, (int32_t)w, (int32_t)h, (uint32_t)(4 * colors), (uint32_t)(stride * h));
  info_header_write(rec + IMG_HEADER, (int32_t)w, (int32_t)-h, true_color ? 24 : 8, (uint32_t)colors);
  uint8_t* table = rec + IMG_PREFIX;
  for (int64_t j = 0; j < colors; ++j) {
    uint8_t* e = table + 4 * j;
    bool grey = ci.out_color_components == 1;
    e[0] = ci.colormap[grey ? 0 : 2][j];
    e[1] = ci.colormap[grey ? 0 : 1][j];
    e[2] = ci.colormap[0][j];
    e[3] = 0;
  }
  uint8_t* pixels = table + 4 * colors;
  while (ci.output_scanline < ci.output_height) {
    uint8_t* row = pixels + stride * ci.output_scanline;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&ci, rows, 1);
    memset(row + w * c, 0, (size_t)(stride - w * c));
    tk::app_poll_events();
  }
  memset(pixels + stride * h, 0, 8);
  jpeg_finish_decompress(&ci);
  return size;
}

}  // namespace

// ---------------------------------------------------------------- the choice of reader

size_t read_image_file(const std::string& format, const std::string& path, image_dest dest,
                       std::string* kind) {
  std::string k = format;
  if (k.empty()) {
    file_guard g;
    g.f = open_for_reading(path);
    uint8_t head[16] = {};
    size_t got = fread(head, 1, sizeof head, g.f);
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') k = "MS BMP";
    else if ((got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) ||
             (got >= 10 && memcmp(head + 6, "JFIF", 4) == 0))
      k = "JPEG";   // a start-of-image marker (JFIF, Exif and bare files alike), or JFIF
    else raise_error(ERR_WRONG_FILE_TYPE);
  }
  size_t n;
  if (k == "JPEG") n = read_jpeg(path, dest);
  else if (k == "MS BMP") n = read_bmp(path, dest);
  else raise_error(ERR_WRONG_FILE_TYPE);
  if (kind) *kind = k;
  return n;
}

// ---------------------------------------------------------------- BMP writer

void bmp_file_header(uint8_t* head, uint32_t file_size, uint32_t pixel_offset) {
  memset(head, 0, BMP_FILE_HEADER);
  head[0] = 'B';
  head[1] = 'M';
  put32(head + 2, file_size);
  put32(head + 10, pixel_offset);
}

void write_bmp_file(const std::string& path, const uint8_t* s, size_t len) {
  dib_view v;
  if (!image_string_check(s, len, &v)) raise_error(ERR_WRONG_FILE_TYPE);
  uint32_t table_bytes = le32(s + 16), pixel_bytes = le32(s + 20);
  uint8_t head[BMP_FILE_HEADER];
  bmp_file_header(head, table_bytes + pixel_bytes + BMP_FILE_HEADER + IMG_INFO,
                  table_bytes + BMP_FILE_HEADER + IMG_INFO);
  size_t body = (size_t)IMG_INFO + table_bytes + pixel_bytes;
  FILE* f = fopen(path.c_str(), "wbe");
  if (!f) raise_error(ERR_DISK_TROUBLE);
  // A failed write removes what it left of an ordinary file; devices stay.
  struct stat st;
  bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  bool ok = fwrite(head, 1, sizeof head, f) == sizeof head &&
            fwrite(s + IMG_HEADER, 1, body, f) == body;
  ok = (fclose(f) == 0) && ok;
  if (!ok) {
    if (regular) unlink(path.c_str());
    raise_error(ERR_DISK_TROUBLE);
  }
}
