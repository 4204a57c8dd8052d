// The colour table and its set-up from the display type.
#include "graphics/colors.h"

// Highest valid index into color_table; init_colors sets it from the display type and color_value
// rejects any index above it.
int32_t max_color = 15;
std::vector<tk::color> color_table;
int32_t color_mode = 1;

// Packs the three channels as 0xRRGGBB; for example rgb(170, 0, 0) gives 0xAA0000.
static constexpr tk::color rgb(int r, int g, int b) { return (tk::color)(r << 16 | g << 8 | b); }

static const tk::color negative_seed[16] = {
    rgb(255, 255, 255), rgb(0, 0, 0),     rgb(255, 255, 255), rgb(170, 0, 0),
    rgb(0, 170, 0),     rgb(0, 0, 170),   rgb(0, 170, 170),   rgb(170, 0, 170),
    rgb(255, 255, 0),   rgb(170, 170, 0), rgb(0, 0, 0),       rgb(0, 0, 0),
    rgb(0, 0, 0),       rgb(0, 0, 0),     rgb(0, 0, 0),       rgb(0, 0, 0)};

static const tk::color default_seed[16] = {
    rgb(0, 0, 0),      rgb(0, 0, 170),   rgb(0, 170, 0),   rgb(0, 170, 170),
    rgb(170, 0, 0),    rgb(170, 0, 170), rgb(170, 170, 0), rgb(170, 170, 170),
    rgb(85, 85, 85),   rgb(0, 0, 255),   rgb(0, 255, 0),   rgb(0, 255, 255),
    rgb(255, 0, 0),    rgb(255, 0, 255), rgb(255, 255, 0), rgb(255, 255, 255)};

tk::color negative_colors[16];
tk::color default_colors[16];

static const tk::color mono_colors[16] = {rgb(255, 255, 255)};   // the rest black

void init_colors() {
  // Display type 0 gives two colours and 1 or 3 give 16. Type 2 or 4 gives 256. Type 5 uses the
  // default palette's size minus one, or 256 when the palette has at most one entry.
  switch (tk::win_get_attr(tk::NULL_WIN, tk::ATTR_DISPLAY_TYPE)) {
    case 0: max_color = 1; break;
    case 1: case 3: max_color = 15; break;
    case 2: case 4: max_color = 255; break;
    case 5: {
      int n = tk::palette_get_size(tk::palette_default()) - 1;
      max_color = n > 0 ? n : 256;
      break;
    }
    default: max_color = 255; break;
  }
  // Snap the seeds to what the display shows; the tag in bits 24-31 is 16 + index.
  for (uint32_t i = 0; i < 16; ++i) {
    // Keeps only the 24 colour bits of the nearest shown colour before tagging, so the tag cannot
    // mix with them; for example i = 3 puts 19 in the top byte.
    default_colors[i] = (tk::palette_nearest_color(default_seed[i]) & 0xFFFFFF) | (16 + i) << 24;
    negative_colors[i] = (tk::palette_nearest_color(negative_seed[i]) & 0xFFFFFF) | (16 + i) << 24;
  }
  // At least 16 entries, so the 16 seeds always fit; max_color 255 gives 256 entries, while
  // max_color 1 gives 16.
  color_table.assign(max_color > 15 ? (size_t)max_color + 1 : 16, 0);
  const tk::color* seed = max_color > 1 ? default_colors : mono_colors;
  for (int i = 0; i < 16; ++i) color_table[i] = seed[i];
  // The last two valid indices become black and white. With max_color 1 this overwrites entries 1
  // and 0 after the seed copy.
  color_table[max_color] = rgb(0, 0, 0);
  color_table[max_color - 1] = rgb(255, 255, 255);
}

tk::color color_value(int32_t n) {
  if (n >= 0) return n <= max_color && (size_t)n < color_table.size() ? color_table[n] : 0;
  // Negative numbers -1 to -15 pick negative_colors[-n], so -3 gives entry 3; anything below -15
  // gives 0.
  return n >= -15 ? negative_colors[-n] : 0;
}
