// Cursor shapes of windows and the SYS_INFO requests.
#include "objects/sysinfo.h"

#include <cstdlib>
#include <strings.h>

#include "vm/text.h"
#include "winsys/window.h"
#include "toolkit/toolkit.h"
#include "vm/error.h"
#include "winsys/event_queue.h"

namespace {

constexpr int32_t ERR_NO_SUCH_REQUEST = -11222;
constexpr int32_t ERR_TOO_FEW_VALUES = -11273;

// Both tables are indexed by shape number: index 4 is the wait shape. Only all-upper or all-lower
// spellings match, so "Wait" changes nothing.
const char* const SHAPE_NAMES[] = {"ARROW", "IBEAM", "CROSS", "PLUS", "WAIT"};
const char* const SHAPE_LOWER[] = {"arrow", "ibeam", "cross", "plus", "wait"};

}  // namespace

// ---------------------------------------------------------------- cursors

void window_cursor_set(int32_t n, const std::string& name) {
  window_record* r = window_at(n);
  if (!r || r->shown_state == 0) return;   // before the window is shown: taken and ignored
  for (int16_t s = 0; s <= CURSOR_SHAPE_WAIT; ++s) {
    if (name != SHAPE_NAMES[s] && name != SHAPE_LOWER[s]) continue;
    r->cursor = s;
    if (r->has_toolkit_window()) {
      // The wait shape narrows the window's event mask; choosing any other shape gives the window
      // all events again.
      tk::win_set_event_mask(r->toolkit_window, s == CURSOR_SHAPE_WAIT ? WAIT_CURSOR_EVENT_MASK : tk::EM_ALL);
      tk::cursor_set(r->toolkit_window, s);
    }
    // The first matching name ends the search; a name found in neither table leaves the cursor as
    // it was.
    return;
  }
}

bool window_cursor_get(int32_t n, std::string* name) {
  window_record* r = window_at(n);
  if (!r || r->cursor < 0) return false;
  *name = r->cursor <= CURSOR_SHAPE_WAIT ? SHAPE_NAMES[r->cursor] : r->cursor == CURSOR_SHAPE_USER ? "USER" : "";
  return true;
}

// ---------------------------------------------------------------- SYS_INFO

namespace {

// The system catalogue: request names by number (1 ... 41; 36 is not used).
const char* const REQUESTS[] = {
    nullptr, "display size", "machine", "native wid", "pipe in", "pipe out", "blocking",
    "pipe id", "box keep id", "no menus", "static text height", "button height",
    "edit text height", "check box height", "horz sbar height", "radiobutton height",
    "vert sbar width", "env", "default background color", "version", "key codes",
    "menu height", "application name", "fonts available", "language", "apple event",
    "grab cursor", "title bar height", "border width", "border height", "double border width",
    "double border height", "resize border width", "resize border height", "reintegrated",
    "event handling", nullptr, "delimiter", "system directories", "bits per pixel", "memrtns",
    "immediate",
};
// The count includes the unused slot 0, so it is one more than the highest request number, 41.
constexpr int32_t REQUEST_COUNT = (int32_t)(sizeof REQUESTS / sizeof REQUESTS[0]);

// Toolkit attribute answering each plain size request.
struct attr_request { int32_t request, attr; };
// This table is searched before the switch, so a request listed here never reaches the switch.
constexpr attr_request ATTR_REQUESTS[] = {
    {10, tk::ATTR_CTL_STATIC_TEXT_HEIGHT}, {11, tk::ATTR_CTL_BUTTON_HEIGHT},
    {12, tk::ATTR_CTL_EDIT_HEIGHT}, {13, tk::ATTR_CTL_CHECKBOX_HEIGHT},
    {14, tk::ATTR_CTL_HSCROLL_HEIGHT}, {15, tk::ATTR_CTL_RADIO_HEIGHT},
    {16, tk::ATTR_CTL_VSCROLL_WIDTH}, {21, tk::ATTR_MENU_HEIGHT}, {27, tk::ATTR_TITLE_HEIGHT},
    {28, tk::ATTR_FRAME_PLAIN_WIDTH}, {29, tk::ATTR_FRAME_PLAIN_HEIGHT},
    {30, tk::ATTR_FRAME_DOUBLE_WIDTH}, {31, tk::ATTR_FRAME_DOUBLE_HEIGHT},
    {32, tk::ATTR_FRAME_RESIZE_WIDTH}, {33, tk::ATTR_FRAME_RESIZE_HEIGHT},
    {39, tk::ATTR_BITS_PER_PIXEL},
};

int32_t no_menus_value = 0;   // recorded by "no menus"; nothing reads it

void give(sys_info_call& c, double v) { c.given.push_back(sys_value{false, v, {}}); }
void give(sys_info_call& c, const std::string& s) { c.given.push_back(sys_value{true, 0, s}); }

// Each call consumes the next input number and also appends it to the given values. Running out of
// input raises before anything is appended.
double take_number(sys_info_call& c) {
  if (c.numbers_read >= c.numbers.size()) raise_error(ERR_TOO_FEW_VALUES);
  double v = c.numbers[c.numbers_read++];
  give(c, v);   // read values stay in place and count among those given
  return v;
}

std::string take_string(sys_info_call& c) {
  if (c.strings_read >= c.strings.size()) raise_error(ERR_TOO_FEW_VALUES);
  std::string s = c.strings[c.strings_read++];
  give(c, s);
  return s;
}

// "env": f != 0 puts "name=value" into the environment (0 or -1); f = 0 gives the
// variable's value.
void env_request(sys_info_call& c) {
  // Reads the flag number first, then the string, so both come first among the values given.
  double f = take_number(c);
  std::string t = take_string(c);
  if (f == 0) {
    const char* v = getenv(t.c_str());
    // An unset variable and an empty one both give "".
    give(c, std::string(v ? v : ""));
    return;
  }
  // The string is split at its first '=': "A=b=c" sets A to "b=c". A string with no '=' or
  // starting with '=' gives -1 without calling setenv. An existing variable is overwritten.
  size_t eq = t.find('=');
  bool ok = eq != std::string::npos && eq > 0 &&
            setenv(t.substr(0, eq).c_str(), t.substr(eq + 1).c_str(), 1) == 0;
  give(c, ok ? 0.0 : -1.0);
}

}  // namespace

// The comparison ignores case, and the null slots 0 and 36 are skipped. An unknown name gives 0,
// which is no request number.
int32_t sys_info_request(const std::string& name) {
  for (int32_t i = 1; i < REQUEST_COUNT; ++i)
    if (REQUESTS[i] && strcasecmp(REQUESTS[i], name.c_str()) == 0) return i;
  return 0;
}

void sys_info_answer(int32_t n, int32_t request, sys_info_call& c) {
  window_record* r = window_at(n);
  // w is NULL_WIN when window n has no toolkit window; most size queries use NULL_WIN regardless.
  tk::win w = r && r->has_toolkit_window() ? r->toolkit_window : tk::NULL_WIN;
  for (auto& a : ATTR_REQUESTS) {
    if (a.request != request) continue;
    // Bits per pixel is the only table entry asked of the window itself.
    give(c, (double)tk::win_get_attr(a.attr == tk::ATTR_BITS_PER_PIXEL ? w : tk::NULL_WIN, a.attr));
    return;
  }
  switch (request) {
    // The screen as four numbers: 0, width minus 1, height minus 1, 0. A 1920 by 1080 screen gives
    // 0, 1919, 1079, 0.
    case 1:
      give(c, 0);
      give(c, (double)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_WIDTH) - 1);
      give(c, (double)tk::win_get_attr(tk::NULL_WIN, tk::ATTR_SCREEN_HEIGHT) - 1);
      give(c, 0);
      break;
    case 2: give(c, std::string("WIN32")); break;
    case 3: {
      // The toolkit's error reports are off during the two native-id queries and restored to their
      // former setting afterward.
      bool old = tk::app_error_reports(false);
      give(c, (double)tk::win_get_attr(w, tk::ATTR_NATIVE_WINDOW));
      give(c, (double)tk::win_get_attr(w, tk::ATTR_NATIVE_GRAPHIC_CONTEXT));
      tk::app_error_reports(old);
      break;
    }
    case 4: case 5: case 6: case 7: case 8: give(c, -1); break;
    // Only the input number is given back, as echoed by take_number.
    case 9: no_menus_value = (int32_t)take_number(c); break;
    case 17: env_request(c); break;
    case 18: {
      // The byte at bits 16 to 23 comes first; a value of 0x336699 gives 51, 102, 153.
      uint32_t bg = (uint32_t)tk::win_get_attr(w, tk::ATTR_BACK_COLOR);
      give(c, (bg >> 16) & 0xFF);
      give(c, (bg >> 8) & 0xFF);
      give(c, bg & 0xFF);
      break;
    }
    case 19:
      give(c, std::string("@(#)Korvin 5.0 Release Dated 01-01-96"));
      give(c, std::string("Korvin machine on Qt"));
      give(c, std::string("XVT version 4.5"));
      break;
    case 20: {
      double f = take_number(c);
      // Setting reads a second number, so the two inputs are all that is given; a query gives the
      // flag, then 1 or 0.
      if (f != 0) key_hook_set(take_number(c) != 0);
      else give(c, EV.key_hook_on ? 1 : 0);
      break;
    }
    case 22: give(c, tk::app_get_config().app_name); break;
    case 23: {
      std::vector<std::string> fam = tk::font_get_families(w);
      // At most 128 families are kept; their count comes first, then the names in order.
      if (fam.size() > 128) fam.resize(128);
      give(c, (double)fam.size());
      for (auto& f : fam) give(c, f);
      break;
    }
    case 24: give(c, std::string("US English")); break;
    case 34: case 41: give(c, 0); break;
    case 35: give(c, EV.events_enabled ? 1 : 0); break;
    case 37: {
      double f = take_number(c);
      // Only the low byte is kept: 300 sets the delimiter to 44.
      if (f != 0) list_delimiter = (uint8_t)((int32_t)take_number(c) & 0xFF);
      else give(c, list_delimiter);
      break;
    }
    case 38:
      // No system and Windows directories here: the empty strings of a failed call.
      give(c, std::string());
      give(c, std::string());
      break;
    case 40:
      // Entry addresses do not fit 32-bit words on this platform: 24 zero bytes. Native
      // libraries link against the machine's exported heap and error routines instead.
      give(c, std::string(24, '\0'));
      break;
    default:
      // This default handles 0, 25, 26, 36 and every number above 41.
      raise_soft(ERR_NO_SUCH_REQUEST);
  }
}
