// Colour numbers: the machine-wide colour table (numbers 0 .. max_color) and the fixed
// table of negative numbers (-1 .. -15), set up when the window system starts.
#pragma once
#include <cstdint>
#include <vector>

#include "toolkit/toolkit.h"

extern int32_t max_color;                 // highest non-negative colour number
extern std::vector<tk::color> color_table;
extern tk::color negative_colors[16];     // by |n|
extern tk::color default_colors[16];      // seeds of entries 0 .. 15
extern int32_t color_mode;

// Sets up the tables from the display type. Called once the default window exists.
void init_colors();
// The toolkit colour of colour number n. Numbers outside -15 .. max_color give black.
tk::color color_value(int32_t n);
// The table entry of colour number n (color_table for n >= 0, negative_colors for
// n < 0), or null outside -15 .. max_color.
tk::color* color_entry(int32_t n);
