// Image strings: checking, encoding captured pixels and decoding them for drawing.
#include "graphics/image_string.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "winsys/colors.h"

namespace {

// Only these depths are decoded by dib_to_image; dib_check also refuses any compression, so RLE
// bitmaps never reach the decoder.
bool supported_depth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// The colour of table entry i (0xFFRRGGBB), black outside the table.
inline uint32_t table_color(const dib_view& v, uint32_t i) {
  // A pixel index past the table gives opaque black instead of reading beyond it, e.g. an 8-bit
  // pixel of 200 in a bitmap whose table has 16 entries.
  if (i >= (uint32_t)v.entries) return 0xFF000000u;
  const uint8_t* e = v.table + 4 * i;
  // Entries are stored blue, green, red, so e[2] is the red byte.
  return 0xFF000000u | e[2] << 16 | e[1] << 8 | e[0];
}

// Nearest entry of a colour table, remembered per colour in a small direct-mapped cache
// (captures have few distinct colours; the search runs once for each).
struct nearest_index {
  // Colours as 0xRRGGBB; the table is held by reference and must outlive the lookup.
  const std::vector<uint32_t>& table;
  uint32_t key[4096];
  uint8_t val[4096];
  // Filling with 0xFF bytes makes every key 0xFFFFFFFF, which no masked colour can equal, so every
  // slot starts empty.
  explicit nearest_index(const std::vector<uint32_t>& t) : table(t) { memset(key, 0xFF, sizeof key); }
  uint8_t operator()(uint32_t c) {
    c &= 0xFFFFFF;
    // Folds the high bits onto the low 12: 0x123456 ^ 0x123 = 0x123575, slot 0x575. Two colours
    // sharing a slot evict each other; the answer stays right and is only searched again.
    uint32_t slot = (c ^ c >> 12) & 4095;
    if (key[slot] == c) return val[slot];
    int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    long best = LONG_MAX;
    uint8_t out = 0;
    // Squared RGB distance; strict less-than keeps the lowest index among ties, an exact match
    // stops the search, and an empty table yields index 0.
    for (size_t i = 0; i < table.size(); ++i) {
      uint32_t t = table[i];
      long dr = (long)((t >> 16) & 255) - r, dg = (long)((t >> 8) & 255) - g, db = (long)(t & 255) - b;
      long d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        out = (uint8_t)i;
        if (d == 0) break;
      }
    }
    key[slot] = c;
    val[slot] = out;
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------- headers

void image_header_write(uint8_t* rec, int32_t w, int32_t h, uint32_t table_bytes, uint32_t pixel_bytes) {
  // The zeroed first two words mark the bitmap form that image_string_check and
  // image_string_is_old tell apart from the older form.
  memset(rec, 0, IMG_HEADER);
  put32(rec + 8, (uint32_t)w);
  put32(rec + 12, (uint32_t)h);
  put32(rec + 16, table_bytes);
  put32(rec + 20, pixel_bytes);
}

// The compression field at 16 stays 0, which dib_check requires.
void info_header_write(uint8_t* info, int32_t w, int32_t h, int32_t bits, uint32_t used) {
  memset(info, 0, IMG_INFO);
  put32(info, IMG_INFO);
  put32(info + 4, (uint32_t)w);
  put32(info + 8, (uint32_t)h);
  put16(info + 12, 1);
  put16(info + 14, (uint16_t)bits);
  put32(info + 32, used);
}

// ---------------------------------------------------------------- checking

bool dib_check(const uint8_t* info, size_t avail, int64_t table_bytes, int64_t pixel_bytes,
               dib_view* v) {
  // At most 1024 table bytes, i.e. 256 entries of 4 bytes.
  if (avail < (size_t)IMG_INFO || table_bytes < 0 || pixel_bytes < 0 || table_bytes % 4 != 0 ||
      table_bytes > 1024)
    return false;
  if (le32(info) != (uint32_t)IMG_INFO) return false;
  int32_t w = (int32_t)le32(info + 4), h = (int32_t)le32(info + 8);
  int32_t bits = le16(info + 14), compression = (int32_t)le32(info + 16);
  if (!supported_depth(bits) || compression != 0) return false;
  // A negative height means top-down rows; either sign is limited to IMG_MAX_SIDE.
  if (w <= 0 || w > IMG_MAX_SIDE || h == 0 || h < -IMG_MAX_SIDE || h > IMG_MAX_SIDE) return false;
  int32_t rows = h < 0 ? -h : h;
  int64_t stride = dib_stride(w, bits);
  // Extra pixel bytes past the rows are allowed. Example: width 10 at 4 bits gives stride (40 +
  // 31) / 32 * 4 = 8, so 2 rows need 16 bytes.
  if (pixel_bytes < stride * rows) return false;
  // Summed in 64 bits so huge table or pixel counts cannot wrap past avail.
  if ((int64_t)IMG_INFO + table_bytes + pixel_bytes > (int64_t)avail) return false;
  v->info = info;
  v->table = info + IMG_INFO;
  v->pixels = v->table + table_bytes;
  v->width = w;
  v->height = rows;
  v->bits = bits;
  v->entries = (int32_t)(table_bytes / 4);
  v->stride = stride;
  v->top_down = h < 0;
  return true;
}

bool dib_check_bare(const uint8_t* dib, size_t len, dib_view* v) {
  if (len < (size_t)IMG_INFO) return false;
  uint32_t used = le32(dib + 32);
  int32_t bits = le16(dib + 14);
  // Colours used 0 means the depth's full table (8 bits: 4 << 8 = 1024 bytes; 24 bits: none). The
  // pixels are whatever follows; a length too short for the table makes pixel_bytes negative,
  // which dib_check refuses.
  int64_t table = used ? 4LL * used : bits <= 8 ? 4LL << bits : 0;
  return dib_check(dib, len, table, (int64_t)len - IMG_INFO - table, v);
}

bool image_string_is_old(const uint8_t* s, size_t len) {
  return len >= 8 && (le32(s) != 0 || le32(s + 4) != 0);
}

bool image_string_check(const uint8_t* s, size_t len, dib_view* v) {
  if (len < (size_t)IMG_PREFIX || le32(s) != 0 || le32(s + 4) != 0) return false;
  // The 32-bit size fields widen to int64, so even values near 2^32 are caught by dib_check's
  // length test.
  if (!dib_check(s + IMG_HEADER, len - IMG_HEADER, le32(s + 16), le32(s + 20), v)) return false;
  // The header's size must be the bitmap's.
  return (int32_t)le32(s + 8) == v->width && (int32_t)le32(s + 12) == v->height;
}

// ---------------------------------------------------------------- decoding

tk::image dib_to_image(const dib_view& v) {
  tk::image im = tk::image_create(v.width, v.height);
  if (!im) return nullptr;
  for (int32_t y = 0; y < v.height; ++y) {
    // Bottom-up bitmaps store the top image row last.
    const uint8_t* src = v.pixels + v.stride * (v.top_down ? y : v.height - 1 - y);
    uint32_t* d = tk::image_row(im, y);
    switch (v.bits) {
      case 24:
        for (int32_t x = 0; x < v.width; ++x, src += 3)
          d[x] = 0xFF000000u | src[2] << 16 | src[1] << 8 | src[0];
        break;
      case 8:
        for (int32_t x = 0; x < v.width; ++x) d[x] = table_color(v, src[x]);
        break;
      case 4:
        // Even x is the high nibble, odd x the low one.
        for (int32_t x = 0; x < v.width; ++x) d[x] = table_color(v, (src[x >> 1] >> (x & 1 ? 0 : 4)) & 15);
        break;
      default:
        // The leftmost pixel is the byte's highest bit.
        for (int32_t x = 0; x < v.width; ++x) d[x] = table_color(v, (src[x >> 3] >> (7 - (x & 7))) & 1);
        break;
    }
  }
  return im;
}

tk::image old_string_to_image(const uint8_t* s, size_t len) {
  if (len < 12) return nullptr;
  int32_t w = (int32_t)le32(s), h = (int32_t)le32(s + 4);
  int64_t count = le32(s + 8);
  if (w <= 0 || h <= 0 || w > IMG_MAX_SIDE || h > IMG_MAX_SIDE) return nullptr;
  // The count must cover w * h words and lie within len; 64-bit arithmetic keeps the products from
  // overflowing. Example: 2 x 3 needs count 24 and len at least 36.
  if (count < (int64_t)w * h * 4 || 12 + count > (int64_t)len) return nullptr;
  tk::image im = tk::image_create(w, h);
  if (!im) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = s + 12 + (int64_t)y * w * 4;
    uint32_t* d = tk::image_row(im, y);
    // The word's top byte is ignored and every pixel is made opaque.
    for (int32_t x = 0; x < w; ++x) d[x] = 0xFF000000u | (le32(src + 4 * x) & 0xFFFFFF);
  }
  return im;
}

// ---------------------------------------------------------------- encoding

void capture_format(int32_t display_class, int32_t* bits, int32_t* entries) {
  switch (display_class) {
    case 0: *bits = 1; *entries = 2; break;
    case 1: case 3: *bits = 4; *entries = 16; break;
    case 5: *bits = 24; *entries = 0; break;
    default: *bits = 8; *entries = 256; break;
  }
}

int64_t image_string_size(int32_t width, int32_t height, int32_t bits, int32_t entries) {
  // Example: 100 x 50 at 8 bits with 256 entries: 64 + 1024 + 100 * 50 = 6088 bytes.
  int64_t n = IMG_PREFIX + 4LL * entries + dib_stride(width, bits) * height;
  return n > INT32_MAX ? -1 : n;
}

void image_string_encode(uint8_t* out, tk::image im, int32_t bits, int32_t entries) {
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  int64_t stride = dib_stride(w, bits);
  // The info height is positive, so rows are written bottom-up, taking image row h - 1 - y first.
  uint32_t table_bytes = 4 * (uint32_t)entries, pixel_bytes = (uint32_t)(stride * h);
  image_header_write(out, w, h, table_bytes, pixel_bytes);
  info_header_write(out + IMG_HEADER, w, h, bits, (uint32_t)entries);
  // The colour table: the machine's colour numbers 0 .. entries - 1.
  std::vector<uint32_t> table((size_t)entries);
  uint8_t* t = out + IMG_PREFIX;
  for (int32_t i = 0; i < entries; ++i) {
    // Colour numbers past max_color or past color_table's end become black.
    uint32_t c = (i <= max_color && (size_t)i < color_table.size()) ? color_table[i] & 0xFFFFFF : 0;
    table[i] = c;
    t[4 * i] = c & 255;
    t[4 * i + 1] = (c >> 8) & 255;
    t[4 * i + 2] = (c >> 16) & 255;
    t[4 * i + 3] = 0;
  }
  uint8_t* pixels = t + table_bytes;
  // Must be zeroed first: 4- and 1-bit pixels are ORed into their bytes, and row padding stays 0.
  memset(pixels, 0, pixel_bytes);
  if (bits == 24) {
    for (int y = 0; y < h; ++y) {
      const uint32_t* s = tk::image_row(im, h - 1 - y);
      uint8_t* d = pixels + stride * y;
      for (int x = 0; x < w; ++x, d += 3) {
        uint32_t c = s[x];
        d[0] = c & 255;
        d[1] = (c >> 8) & 255;
        d[2] = (c >> 16) & 255;
      }
    }
    return;
  }
  // On the heap because the cache holds 4096 keys and 4096 values, about 20 KB.
  auto index = std::make_unique<nearest_index>(table);
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = tk::image_row(im, h - 1 - y);
    uint8_t* d = pixels + stride * y;
    for (int x = 0; x < w; ++x) {
      // At 4 bits even x goes to the high nibble, at 1 bit only the index's low bit is kept,
      // leftmost pixel in the highest bit.
      uint8_t i = (*index)(s[x]);
      if (bits == 8) d[x] = i;
      else if (bits == 4) d[x >> 1] |= x & 1 ? i : i << 4;
      else d[x >> 3] |= (i & 1) << (7 - (x & 7));
    }
  }
}
