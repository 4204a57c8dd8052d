// The image string: how pictures travel through a program. One block of bytes, all
// integers little-endian:
//   0  zero            4  zero (an in-memory record keeps its palette here)
//   8  width           12 height           16 colour-table bytes   20 pixel bytes
//   24 a 40-byte device-independent bitmap info header
//   64 the colour table (blue, green, red, 0 per entry), then the pixel rows, each
//      padded to a multiple of 4 bytes; bottom-up unless the info height is negative.
// An older capture form is still drawn: {width, height, byte count, pixels} with the
// pixels as 32-bit words 0x00RRGGBB, rows not padded.
//
// Every reader here checks the layout against the length it is given, so a string
// that is too short, has a wrong header or sizes that do not fit is refused, never
// read beyond its end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "toolkit/toolkit.h"

constexpr int IMG_HEADER = 24;                    // the six words before the bitmap
constexpr int IMG_INFO = 40;                      // the info header
constexpr int IMG_PREFIX = IMG_HEADER + IMG_INFO; // colour table starts here
constexpr int32_t IMG_MAX_SIDE = 32767;           // widest and tallest picture drawn

// Little-endian fields of image strings and bitmap files.
inline uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void put32(uint8_t* p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
inline void put16(uint8_t* p, uint16_t v) { p[0] = v; p[1] = v >> 8; }

// Writes the 24-byte header (two zero words, size, table and pixel byte counts) and a
// 40-byte info header (one plane, no compression, the given colours used).
void image_header_write(uint8_t* rec, int32_t w, int32_t h, uint32_t table_bytes, uint32_t pixel_bytes);
void info_header_write(uint8_t* info, int32_t w, int32_t h, int32_t bits, uint32_t used);

// A checked device-independent bitmap.
struct dib_view {
  const uint8_t* info = nullptr;    // the info header
  const uint8_t* table = nullptr;   // entries * 4 bytes
  const uint8_t* pixels = nullptr;  // height rows of stride bytes
  int32_t width = 0, height = 0;    // height > 0
  int32_t bits = 0;                 // 1, 4, 8 or 24
  int32_t entries = 0;              // colour-table entries
  int64_t stride = 0;
  bool top_down = false;
};

// Row bytes of a bitmap row, padded to 4.
inline int64_t dib_stride(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Checks an info header (its size field 40) with its table_bytes of colour table and pixel_bytes of pixels
// following it directly (avail bytes in all). False when anything does not fit.
bool dib_check(const uint8_t* info, size_t avail, int64_t table_bytes, int64_t pixel_bytes,
               dib_view* v);
// Checks a bitmap on its own, len bytes: the info header, a colour table of
// colours-used entries (the depth's full table when that is 0), then the pixels (all
// the bytes after the table).
bool dib_check_bare(const uint8_t* dib, size_t len, dib_view* v);
// Checks an image string in the bitmap form (first two words zero).
bool image_string_check(const uint8_t* s, size_t len, dib_view* v);
// True when the first two words are not both zero: the older capture form.
bool image_string_is_old(const uint8_t* s, size_t len);

// The pixels of a checked bitmap, or of an older-form string (null when that does not
// fit its length), as a toolkit image. Null when the toolkit cannot make one.
tk::image dib_to_image(const dib_view& v);
tk::image old_string_to_image(const uint8_t* s, size_t len);

// Capture format of a display class (toolkit attribute 105): bits per pixel and
// colour-table entries (0 2 colours, 1/3 16, 5 true colour, others 256).
void capture_format(int32_t display_class, int32_t* bits, int32_t* entries);
// Length of the image string for a width x height picture in that format; -1 when it
// would not fit a string.
int64_t image_string_size(int32_t width, int32_t height, int32_t bits, int32_t entries);
// Writes the image string of the picture into out (image_string_size bytes): header,
// info header, the colour table of the machine's colour numbers 0 .. entries - 1, and
// the pixels bottom-up, each mapped to the nearest table colour below 24 bits.
void image_string_encode(uint8_t* out, tk::image im, int32_t bits, int32_t entries);
