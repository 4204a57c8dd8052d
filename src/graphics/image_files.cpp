// Picture files: the BMP reader and writer, the JPEG reader and the choice between them.
#include "graphics/image_files.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
// The record is the file from its info header on, behind the 24-byte header, with 4
// zero bytes at the end: n + 28 bytes for a file of n + 14. The pixels are taken to
// follow the colour table directly.

size_t read_bmp(const std::string& path, image_dest dest) {
  file_guard g;
  g.f = open_for_reading(path);
  struct stat st;
  uint8_t head[14 + IMG_INFO];
  if (fstat(fileno(g.f), &st) != 0 || fread(head, 1, sizeof head, g.f) != sizeof head ||
      head[0] != 'B' || head[1] != 'M')
    raise_error(ERR_WRONG_FILE_TYPE);
  int64_t file_size = le32(head + 2);
  if (file_size < (int64_t)sizeof head || file_size > (int64_t)st.st_size)
    raise_error(ERR_WRONG_FILE_TYPE);   // the file is shorter than it says
  int64_t n = file_size - 14;
  const uint8_t* info = head + 14;
  int32_t bits = le16(info + 14);
  uint32_t used = le32(info + 32);
  int64_t table_bytes = used ? 4LL * used : bits == 8 ? 1024 : bits == 4 ? 64 : bits == 1 ? 8 : 0;
  int64_t pixel_bytes = n - table_bytes - IMG_INFO;
  dib_view v;
  if (!dib_check(info, (size_t)n, table_bytes, pixel_bytes, &v)) raise_error(ERR_WRONG_FILE_TYPE);
  if (n + 28 > INT32_MAX) raise_error(ERR_WRONG_FILE_TYPE);
  uint8_t* rec = dest.alloc(dest.ctx, (size_t)(n + 28));
  image_header_write(rec, v.width, v.height, (uint32_t)table_bytes, (uint32_t)pixel_bytes);
  memcpy(rec + IMG_HEADER, info, IMG_INFO);
  size_t rest = (size_t)(n - IMG_INFO);
  if (fread(rec + IMG_PREFIX, 1, rest, g.f) != rest) raise_error(ERR_WRONG_FILE_TYPE);
  memset(rec + IMG_HEADER + n, 0, 4);
  return (size_t)(n + 28);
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
    else if (got >= 10 && memcmp(head + 6, "JFIF", 4) == 0) k = "JPEG";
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
