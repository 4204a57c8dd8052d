// The font attributes that windows and text edits share: "font name" (46), "font size"
// (47) and "font style" (48), kept in a font_record.
#pragma once
#include <cstdint>

#include "winsys/object.h"
#include "winsys/window.h"

enum : int32_t { FA_NAME = 46, FA_SIZE = 47, FA_STYLE = 48 };

inline bool font_attr(int32_t a) { return a >= FA_NAME && a <= FA_STYLE; }
// SET of attribute a (one of the three): takes its value into f. A size below 1 raises
// -11228 (sizes above 1000 are 1000), a style without a known word -11227.
void font_attr_set(obj_call& c, font_record& f, int32_t a);
// GET: the family, the size, or the style's words and its bits.
void font_attr_get(obj_call& c, const font_record& f, int32_t a);
