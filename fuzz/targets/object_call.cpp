// The object call: method, id, attribute names, string values and numeric values as
// OBJECT hands them to the kinds, with the catalogues' name look-up. One input is a
// short session of calls, four lines each:
//   METHOD ID        (ID "=" names the object the last CREATE made)
//   attribute names  (split at "|" as OBJECT splits them)
//   string values    (split at "|")
//   numbers          (separated by blanks)
// Between inputs every object and window goes, and the window system starts afresh, so
// that an input finds the same default window whatever ran before it (a finding
// replays alone). What made that slow was the size of the windows' pixels: on the
// offscreen platform's default screen every window, the default one included, maps
// and clears megabytes. The toolkit therefore runs with a small screen (256 x 128):
// the default window's 176 x 8 client area still takes drawing, controls and menus,
// and a window an input makes may be as large as it asks.
// The printing methods are left out: they open the print dialogs and devices.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/targets/support.h"
#include "graphics/startup.h"
#include "vm/array_util.h"
#include "vm/machine.h"
#include "winsys/event_queue.h"
#include "winsys/object.h"
#include "winsys/window.h"

namespace {

constexpr size_t MAX_CALLS = 12, MAX_NUMBERS = 64;

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t at = 0;
  for (size_t d; (d = s.find('|', at)) != std::string::npos; at = d + 1) out.push_back(s.substr(at, d - at));
  out.push_back(s.substr(at));
  return out;
}

// A one-dimensional numeric array held in a word of the arena, as OBJECT passes it.
maddr number_array(const std::vector<double>& v) {
  std::vector<int32_t> h = {1, ARRAY_NUM, 0, 0, (int32_t)v.size(), 1, (int32_t)v.size()};
  maddr blk = array_new((const array_block*)h.data(), 0);
  for (size_t i = 0; i < v.size(); ++i) store_double((num_cell*)(array_elems(AB(blk)) + 8 * i), v[i]);
  maddr holder = heap_alloc(4);
  mwr32(holder, blk);
  return holder;
}

void release_array(maddr holder) {
  if (maddr blk = mrd32(holder)) array_release(blk);
  heap_free(holder);
}

bool printing(int32_t m) {
  return m == OM_PRINT || m == OM_PAGE_SETUP || m == OM_NEXT_PAGE || m == OM_NEXT_BAND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_toolkit(256, 128);
  std::istringstream in(std::string((const char*)data, size));
  winsys_start(0);
  EV.events_enabled = 1;
  maddr id_holder = heap_alloc(8);
  num_cell* id_cell = (num_cell*)m2h(id_holder);
  num_set_int(id_cell, 0);
  int32_t last_id = 0;
  std::string head, attrs, strs, numbers;
  for (size_t n = 0; n < MAX_CALLS && std::getline(in, head); ++n) {
    std::getline(in, attrs);
    std::getline(in, strs);
    std::getline(in, numbers);
    std::istringstream h(head);
    int32_t method = 0;
    std::string id_text;
    if (!(h >> method >> id_text) || printing(method)) continue;
    std::vector<double> nums;
    std::istringstream ns(numbers);
    for (double d; nums.size() < MAX_NUMBERS && ns >> d;) nums.push_back(d);
    obj_call c;
    c.method = method;
    c.id = id_text == "=" ? last_id : atoi(id_text.c_str());
    c.id_cell = id_cell;
    for (char& ch : attrs) ch = (char)tolower((unsigned char)ch);
    bool whole = attrs == "text" || attrs == "line" || method == OM_ADD_PAR || method == OM_APPEND_PAR;
    c.attrs = whole ? std::vector<std::string>{attrs} : split(attrs);
    c.strs_in = whole ? std::vector<std::string>{strs} : split(strs);
    maddr holder = number_array(nums);
    c.values = holder;
    try {
      object_dispatch(c);
      if (method == OM_CREATE) last_id = num_to_int_arg(id_cell);
    } catch (const fuzz::raised&) {
    }
    release_array(holder);
    fuzz::pump(1);
  }
  heap_free(id_holder);
  winsys_shutdown();   // closes every window, then frees every object
  window_table_reset();
  clear_event_queue();
  EV.events_enabled = 0;
  return 0;
}
