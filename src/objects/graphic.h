// Graphic objects (object kind 0): ovals, lines, rectangles, arcs, pies, arrows,
// rounded rectangles, polygons, polylines and images that live in a window's display
// list and redraw themselves. The kind's methods are in graphic.cpp, the drawing in
// graphic_draw.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "winsys/object.h"
#include "winsys/window.h"

// Graphic types ("graphic type").
enum graphic_type : int32_t {
  GT_UNSET = -1, GT_OVAL = 0, GT_LINE = 1, GT_RECT = 2, GT_ARC = 3, GT_PIE = 4, GT_ARROW = 5,
  GT_ROUNDRECT = 6, GT_POLYGON = 7, GT_POLYLINE = 8, GT_IMAGE = 9,
};

// Arrowhead bits of an arrow line.
enum : int32_t { ARROW_START = 1, ARROW_END = 2 };

// The kind's own record of one graphic object (object_entry::record). Coordinates are
// pixels of the object's window; colours are colour numbers.
struct graphic_record {
  int32_t type = GT_UNSET;
  pen_record pen{1, -1, 0, 2};
  brush_record brush{-2, 2};
  int32_t back_color = -2;
  int32_t draw_mode = 0;
  int32_t start_x = 0, start_y = 0, stop_x = 0, stop_y = 0;   // arcs and pies
  int32_t arrows = 0;                                         // arrow lines
  int32_t oval_width = 0, oval_height = 0;                    // rounded rectangles
  std::vector<tk::point> points;                              // polygons and polylines
  std::string filename, filetype, image;                      // images: file, format, image string
  int32_t image_width = 0, image_height = 0;
  int32_t force_palette = 0;
};

inline graphic_record& graphic_of(object_entry& e) { return *static_cast<graphic_record*>(e.record); }
// Lines and arrows may have equal edges (vertical and horizontal lines).
inline bool graphic_is_line(int32_t type) { return type == GT_LINE || type == GT_ARROW; }

// Draws a visible object of a set type into its window (not its pixmap) with the
// object's own pen, brush, colours and mode; the window's draw tools are kept. While
// the window's picture is printed the rectangle is scaled by the print factors.
void graphic_draw(object_entry& e);
