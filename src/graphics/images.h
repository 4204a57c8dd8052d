// Pictures in windows: capturing a rectangle of a drawable into an image string and
// drawing image strings with one of sixteen raster operations, unscaled or scaled.
// The built-ins KEEP_BOX, SHOW_BOX, READ_IMAGE and WRITE_IMAGE live here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "toolkit/toolkit.h"
#include "vm/value.h"

// Captures x1 .. x2, y1 .. y2 (inclusive) of src into the string variable, in the
// format of the display class. A rectangle with no pixels, or wider or taller than
// IMG_MAX_SIDE, gives the empty string.
void capture_bits(tk::win src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, string_slot* out);

// Decodes an image string for drawing: null for the empty string; raises 7104 when the
// string is neither a bitmap nor an older capture that fits its length. The caller
// destroys the image.
tk::image image_from_text(const uint8_t* s, size_t len);

// Draws a decoded picture with its bottom-left pixel at (x, y) with raster operation
// mode (0 .. 15; any other number copies), within the drawable's clip.
void draw_bits(tk::win dst, int32_t x, int32_t y, tk::image im, int32_t mode);
// Draws the picture's width x height block whose bottom-left pixel is (sx, sy) onto the
// dw x dh block whose bottom-left pixel is (dx, dy), scaled.
void stretch_bits(tk::win dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t dw,
                  int32_t dh, tk::image im, int32_t mode);
