// Drawing entry points shared by the drawing built-ins and the other graphics
// built-ins (images, dialogs): each draws on a window and its backing pixmap
// (on_surfaces, winsys/window.h) and replays the window's display list afterwards.
#pragma once
#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"
#include "winsys/window.h"

// Fills area (right and bottom exclusive) with colour number color: pen, brush and
// text colour become that colour with a solid brush for the fill and are restored
// afterwards; -99 fills with the current brush colour.
void window_fill_rect(window_record& r, const tk::rect& area, int32_t color);
// Text with its baseline at (x, y) in the window's font and text colour.
void window_draw_text(window_record& r, int x, int y, const std::string& text);
// A line that includes both end points (the end-point rule) with the window's pen.
void window_draw_line(window_record& r, int x1, int y1, int x2, int y2);
// The end point handed to the toolkit (which leaves out a line's last pixel) for a
// line from (x1, y1) to (x2, y2) drawn with a pen of pen_width pixels.
tk::point line_end_point(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int pen_width);
// The pixel rectangle of the character cells rows r1..r2, columns c1..c2 (1-based).
tk::rect cell_block(const window_record& r, int32_t r1, int32_t c1, int32_t r2, int32_t c2);
