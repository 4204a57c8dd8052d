// The clipboard built-in: text and pictures between a string variable and the
// clipboard. Pictures travel in the picture-string form (a 24-byte header, then a
// device-independent bitmap); on the clipboard they are BMP bytes, so a picture put
// and got back keeps its bitmap bytes exactly.
#include <string>

#include "graphics/image_files.h"
#include "graphics/image_string.h"
#include "toolkit/toolkit.h"
#include "vm/text.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"

namespace {

enum : int32_t {
  ERR_CLIP_OPTION = -11210,     // "Invalid option for SUB Clipboard."
  ERR_CLIP_TYPE = -11211,       // "Invalid type for SUB Clipboard."
  ERR_CLIP_READ = -11212,       // "Error opening clipboard for reading."
  ERR_CLIP_CLOSE = -11213,      // "Error closing clipboard."
  ERR_CLIP_WRITE = -11214,      // "Error opening clipboard for writing."
  ERR_CLIP_PUT_TEXT = -11215,   // "Error putting text onto clipboard."
};



void get_text(string_slot* data) {
  std::string t;
  if (!tk::clip_available()) raise_error(ERR_CLIP_READ);
  tk::clip_get_text(&t);
  size_t z = t.find('\0');
  if (z != std::string::npos) std::fill(t.begin() + (long)z, t.end(), '\0');
  slot_set_bytes(data, t.data(), (int32_t)t.size());
}

void put_text(const string_body* data) {
  if (data->len == 0) return;
  if (!tk::clip_available()) raise_error(ERR_CLIP_WRITE);
  if (!tk::clip_put_text((const char*)data->text, data->len)) raise_error(ERR_CLIP_PUT_TEXT);
}

// A held bitmap as a picture string: the header recomputed from the bitmap (the colour
// table's size implied by the depth when its count field is 0), then the S bytes.
bool picture_from_dib(const uint8_t* dib, size_t S, string_slot* data) {
  dib_view v;
  if (S > (size_t)INT32_MAX - IMG_HEADER || !dib_check_bare(dib, S, &v)) return false;
  int64_t table = 4LL * v.entries;
  string_body* b = slot_fresh(data, (int32_t)(IMG_HEADER + S));
  b->len = (int32_t)(IMG_HEADER + S);
  image_header_write(b->text, v.width, v.height, (uint32_t)table, (uint32_t)(S - IMG_INFO - table));
  memcpy(b->text + IMG_HEADER, dib, S);
  return true;
}

// Get picture: a held BMP keeps its bytes; a picture another program put is taken as
// a 24-bit bitmap. Anything else (no picture, bytes that are not a bitmap) leaves data
// unchanged.
void get_picture(string_slot* data) {
  if (!tk::clip_available()) raise_error(ERR_CLIP_READ);
  std::string bmp;
  if (tk::clip_get_bmp(&bmp) && bmp.size() > (size_t)BMP_FILE_HEADER && bmp[0] == 'B' && bmp[1] == 'M' &&
      picture_from_dib((const uint8_t*)bmp.data() + BMP_FILE_HEADER, bmp.size() - BMP_FILE_HEADER, data))
    return;
  tk::image im = tk::clip_get_image();
  if (!im) return;
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  int64_t n = w <= IMG_MAX_SIDE && h <= IMG_MAX_SIDE ? image_string_size(w, h, 24, 0) : -1;
  if (n > 0) {
    string_body* b = slot_fresh(data, (int32_t)n);
    b->len = (int32_t)n;
    image_string_encode(b->text, im, 24, 0);
  }
  tk::image_destroy(im);
}

// Put picture: everything after the 24-byte header goes to the clipboard as a bitmap;
// the header's words are not looked at. When the bytes after it are not a bitmap
// (info header, colour table of its colours-used entries, pixels) 7104 is raised and
// the clipboard stays as it was.
void put_picture(const string_body* data) {
  if (!tk::clip_available()) raise_error(ERR_CLIP_READ);
  dib_view v;
  if ((size_t)data->len < (size_t)IMG_HEADER ||
      !dib_check_bare(data->text + IMG_HEADER, (size_t)data->len - IMG_HEADER, &v))
    raise_error(ERR_WRONG_FILE_TYPE);
  size_t S = (size_t)data->len - IMG_HEADER;
  std::string bmp(BMP_FILE_HEADER + S, '\0');
  auto* p = (uint8_t*)bmp.data();
  bmp_file_header(p, (uint32_t)bmp.size(), (uint32_t)(BMP_FILE_HEADER + IMG_INFO + 4 * v.entries));
  memcpy(p + BMP_FILE_HEADER, data->text + IMG_HEADER, S);
  tk::clip_put_bmp(bmp);
}

}  // namespace

BIF(509, CLIPBOARD) {
  std::string op = text_of(fetch_str());
  std::string type = text_of(fetch_str());
  string_slot* data = fetch_slot();
  if (op.empty()) raise_error(ERR_CLIP_OPTION);
  bool picture;
  if (type.empty() || type == "text" || type == "TEXT") picture = false;
  else if (type == "pict" || type == "PICT") picture = true;
  else raise_error(ERR_CLIP_TYPE);
  if (op == "get" || op == "GET") picture ? get_picture(data) : get_text(data);
  else if (op == "put" || op == "PUT") picture ? put_picture(slot_body(data)) : put_text(slot_body(data));
  else raise_error(ERR_CLIP_OPTION);
}
