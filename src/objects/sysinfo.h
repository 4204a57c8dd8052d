// Two services riding on the window object: the mouse cursor shape of a window (the
// window attribute "cursor") and SYS_INFO (window method 9), the program's questions
// about the display, the toolkit's standard sizes, the environment, the version and
// the fonts, and the few machine-wide settings it changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Cursor shapes (the window record's cursor field); 11 is reported but cannot be set.
enum : int16_t { CURSOR_SHAPE_WAIT = 4, CURSOR_SHAPE_USER = 11 };
// Event mask of a window showing the wait cursor: focus, size, update, character,
// control, timer and quit events only.
constexpr int32_t WAIT_CURSOR_EVENT_MASK = 230428;

// SET "cursor" of window n: "arrow", "ibeam", "cross", "plus", "wait" in lower or upper
// case set the shape (and the event mask); any other text, or a window never shown,
// changes nothing.
void window_cursor_set(int32_t n, const std::string& name);
// GET "cursor" of window n: the shape's name ("" for an unknown shape); false when the
// window's field is negative (nothing is given).
bool window_cursor_get(int32_t n, std::string* name);

// One SYS_INFO request in the making: the values at the current positions of the
// program's values and values$ (what a request with input reads: they stay in place and
// count among the values given), and what the request gives, in order (the values it
// read come first, in place).
struct sys_value {
  bool is_string = false;
  double number = 0;
  std::string text;
};
struct sys_info_call {
  std::vector<double> numbers;       // input numbers from the current position on
  std::vector<std::string> strings;  // input strings from the current position on
  size_t numbers_read = 0, strings_read = 0;
  std::vector<sys_value> given;
};

// The request number of a SYS_INFO request name (the system catalogue, any case), or 0.
int32_t sys_info_request(const std::string& name);
// Answers request `request` for window n. Raises -11273 when input values are missing
// and -11222 (soft: the caller goes on with the next request) for the requests that
// have no answer.
void sys_info_answer(int32_t n, int32_t request, sys_info_call& c);
