// The object table, the attribute catalogues, the per-call argument lists, the kind
// dispatch and the coordinate conversions shared by every interface-object kind.
#include "winsys/object.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "vm/array_util.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/value.h"

// ---------------------------------------------------------------- id tables

// The tables live as long as the process: a run that ends with a fatal report leaves
// through exit() with objects still in them, whose records the kinds release only at
// a normal end; they must not become unreachable when static storage is torn down.
id_table& object_table = *new id_table(OBJECT_ID_BASE, OBJECT_ID_LAST);
id_table& menu_table = *new id_table(MENU_ID_BASE, MENU_ID_LAST);
id_table& group_table = *new id_table(GROUP_ID_BASE, GROUP_ID_LAST);

// Ids map to slots as id - base - 1, so with base 100 id 101 is slot 0; base itself, negative ids
// and anything above highest give null even when slots has room for them.
object_entry* id_table::at(int32_t id) {
  if (id <= base || id > highest) return nullptr;
  return &slots[(size_t)(id - base - 1)];
}

// The scan covers only ids already given out, so the range check fails only when every id up to
// last is in use; slots grows to the next multiple of ten, so id 101 makes 10 slots and id 111
// makes 20.
object_entry& id_table::alloc(int32_t kind) {
  int32_t id = highest + 1;
  for (int32_t i = base + 1; i <= highest; ++i)
    if (!slots[(size_t)(i - base - 1)].in_use()) { id = i; break; }
  if (id > last) raise_error(OE_ID_RANGE);
  if (id > highest) {
    highest = id;
    size_t need = (size_t)(id - base);
    if (need > slots.size()) slots.resize((need + 9) / 10 * 10);
  }
  object_entry& e = slots[(size_t)(id - base - 1)];
  // Resetting the whole entry means a reused id starts with default flags, no name, group 0 and no
  // record.
  e = object_entry{};
  e.id = id;
  e.kind = kind;
  e.window = &window_table[current_window];
  return e;
}

object_entry& id_table::checked(int32_t id) {
  object_entry* e = at(id);
  if (!e) raise_error(OE_BAD_ID);
  if (!e->in_use()) raise_error(OE_FREED_ID);
  return *e;
}

// The entry keeps its id after being cleared, so at() still finds it and checked() reports
// OE_FREED_ID rather than OE_BAD_ID; a free or unknown id does nothing.
void id_table::release(int32_t id) {
  object_entry* e = at(id);
  if (!e || !e->in_use()) return;
  const kind_ops& k = object_kind(e->kind);
  if (k.release && e->record) k.release(*e);
  *e = object_entry{};
  e->id = id;
}

// Each id goes through release first so every kind frees its records; after clear and highest back
// at base, the next alloc gives out base + 1 again.
void id_table::reset() {
  for (int32_t id = base + 1; id <= highest; ++id) release(id);
  slots.clear();
  highest = base;
}

// ---------------------------------------------------------------- catalogues

namespace {

// The catalogues as stored; the window, graphic and control catalogues in pieces.
const char* const kSystemCat =
    "display size|1|machine|2|native wid|3|pipe in|4|pipe out|5|blocking|6|pipe id|7|"
    "box keep id|8|no menus|9|static text height|10|button height|11|edit text height|12|"
    "check box height|13|horz sbar height|14|radiobutton height|15|vert sbar width|16|"
    "env|17|default background color|18|version|19|key codes|20|menu height|21|"
    "application name|22|fonts available|23|language|24|apple event|25|grab cursor|26|"
    "title bar height|27|border width|28|border height|29|double border width|30|"
    "double border height|31|resize border width|32|resize border height|33|"
    "reintegrated|34|event handling|35|delimiter|37|system directories|38|"
    "bits per pixel|39|memrtns|40|immediate|41|";
const char* const kWindowCat[] = {
    "id|1|name|2|rectangle|3|close box|4|title|5|resize box|6|single vertical|7|"
    "page vertical|8|position vertical|9|start range vertical|10|end range vertical|11|"
    "width|13|pen color|14|pen style|15|pen pattern|16|brush color|17|brush pattern|18|",
    "background color|19|drawmode|20|single horizontal|40|proportion vertical|38|"
    "proportion horizontal|39|page horizontal|41|position horizontal|42|"
    "start range horizontal|43|end range horizontal|44|immune|25|type|26|"
    "user rectangle|27|visible|28|vscroll|29|hscroll|30|iconizable|31|solid mix|32|"
    "screen|33|",
    "cursor|34|focus order|35|font name|46|font size|47|font style|48|"
    "foreground color|49|no hide|50|mouse move|51|font metrics|54|textedit|59|"
    "help topic|60|help key|61|help file|62|help begin click|63|help end click|64|"
    "help associate|65|parent|66|plot text opaque|67|"};
const char* const kGraphicCat[] = {
    "type|1|name|2|sensitive|3|visible|4|rectangle|5|units|6|relative|7|left relative|8|"
    "right relative|9|bottom relative|10|top relative|11|graphic type|12|width|13|"
    "pen color|14|pen style|15|pen pattern|16|",
    "brush color|17|brush pattern|18|background color|19|drawmode|20|start x|21|"
    "start y|22|stop x|23|stop y|24|start arrow|25|end arrow|26|oval width|27|"
    "oval height|28|points|29|filename|30|image|31|image width|32|image height|33|"
    "force palette|34|filetype|35|"};
// The doubled bar after sensitive's number makes an empty field, which parse skips, so visible
// still pairs with 4.
const char* const kControlCat[] = {
    "type|1|name|2|sensitive|3||visible|4|rectangle|5|units|6|relative|7|left relative|8|"
    "right relative|9|bottom relative|10|top relative|11|control type|12|cid|13|state|14|"
    "default|15|text|16|up icon|17|down icon|18|text justify|19|format|20|"
    "single increment|21|page increment|22|position|23|",
    "start range|24|end range|25|title|26|selection|27|origin|28|insertion|29|border|30|"
    "active|31|auto|32|vscroll|33|hscroll|34|margin|35|selection mode|36|list|37|"
    "num lines|38|num pars|39|trap char|40|char limit|41|wrap|42|",
    "fore color|43|back color|44|border color|45|font name|46|font size|47|"
    "font style|48|readonly|49|num chars|50|line|51|lines in par|52|max width|53|"
    "font metrics|54|exit char|55|proportion|56|key events|57|mouse events|58|"
    "textedit|59|help topic|60|help key|61|help file|62|help begin click|63|"
    "help end click|64|help associate|65|button group|66|overtype|67|"};
const char* const kMenuCat = "text|1|mkey|2|enabled|3|checked|4|checkable|5|separator|6|";
const char* const kGroupCat = "group|1|on|2|";

struct catalogue {
  std::string text;
  std::vector<std::pair<std::string, int32_t>> names;   // parsed from text
};
// Indexed by catalogue_id; the pieced three are empty until catalogues_join and again after
// catalogues_release.
catalogue cats[CAT_COUNT];

// Parses name|number|...: an empty field is no name and is skipped.
void parse(catalogue& c) {
  // Only text up to the last bar becomes fields; a name with no number after it is dropped, and a
  // number field atoi cannot read gives 0.
  c.names.clear();
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t bar; (bar = c.text.find('|', at)) != std::string::npos; at = bar + 1)
    fields.push_back(c.text.substr(at, bar - at));
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    c.names.emplace_back(fields[i], (int32_t)atoi(fields[i + 1].c_str()));
    ++i;
  }
}

// Replaces the catalogue's text and names.
void set_catalogue(catalogue_id id, std::initializer_list<const char*> pieces) {
  catalogue& c = cats[id];
  c.text.clear();
  for (const char* p : pieces) c.text += p;
  parse(c);
}

// The system catalogue's names serve as the marker that the three fixed catalogues were parsed, so
// they are built once and catalogues_release never clears them.
void fixed_catalogues() {
  if (!cats[CAT_SYSTEM].names.empty()) return;
  set_catalogue(CAT_SYSTEM, {kSystemCat});
  set_catalogue(CAT_MENU, {kMenuCat});
  set_catalogue(CAT_GROUP, {kGroupCat});
}

}  // namespace

void catalogues_join() {
  fixed_catalogues();
  set_catalogue(CAT_WINDOW, {kWindowCat[0], kWindowCat[1], kWindowCat[2]});
  set_catalogue(CAT_GRAPHIC, {kGraphicCat[0], kGraphicCat[1]});
  set_catalogue(CAT_CONTROL, {kControlCat[0], kControlCat[1], kControlCat[2]});
}

void catalogues_release() {
  for (catalogue_id id : {CAT_WINDOW, CAT_GRAPHIC, CAT_CONTROL}) cats[id] = catalogue{};
}

// The window, graphic and control catalogues have no text here before catalogues_join or after
// catalogues_release, since only the fixed ones are built on demand.
const std::string& catalogue_text(catalogue_id c) {
  fixed_catalogues();
  return cats[c].text;
}

// ---------------------------------------------------------------- one call

int32_t obj_call::next_attr(catalogue_id c) {
  fixed_catalogues();
  // A pieced catalogue emptied by catalogues_release is rebuilt on first lookup.
  if (cats[c].names.empty() && (c == CAT_WINDOW || c == CAT_GRAPHIC || c == CAT_CONTROL))
    catalogues_join();
  // attrs is indexed without a bound, so callers check more_attrs first; attr_pos advances even
  // when the name turns out unknown.
  const std::string& name = attrs[attr_pos++];
  // Exact, case-sensitive match; the first pair with the name wins.
  for (const auto& [n, number] : cats[c].names)
    if (n == name) return number;
  raise_error(OE_BAD_ATTR);
}

// With k = 1 the first take reads values(2), past CREATE's type in values(1).
void obj_call::begin_set(int32_t k) {
  string_count = 0;
  number_count = k;
}

void obj_call::begin_get() {
  string_count = number_count = 0;
  strs_out.clear();
  strs_given = false;
}

int32_t obj_call::value_count() const {
  // values holds the address of a word; a zero address or a zero word means no numeric array,
  // giving 0.
  maddr blk = values ? mrd32(values) : 0;
  return blk ? AB(blk)->count : 0;
}

num_cell* obj_call::value_at(int32_t i) const {
  // Elements are 8 bytes apart in storage order; there is no bound check, so takes call need
  // first.
  return (num_cell*)(array_elems(AB(mrd32(values))) + 8 * (size_t)i);
}

void obj_call::need(int32_t n, int32_t m) {
  // Sums are made in 64 bits so a large n cannot overflow; with 4 elements and number_count 2,
  // need(4) raises because 4 < 6.
  if ((int64_t)value_count() < (int64_t)number_count + n ||
      (int64_t)strs_in.size() < (int64_t)string_count + m)
    raise_error(OE_TOO_FEW_VALUES);
}

int32_t obj_call::take_int() {
  need(1);
  // number_count moves only after need succeeds, so a failed take leaves the counters as they
  // were.
  return num_to_int_arg(value_at(number_count++));
}

double obj_call::take_double() {
  need(1);
  return num_value(value_at(number_count++));
}

std::string obj_call::take_str() {
  need(0, 1);
  return strs_in[(size_t)string_count++];
}

// 1-based and outside the counters; object_dispatch checks value_count before reading values(1)
// this way.
int32_t obj_call::int_at(int32_t i) const { return num_to_int_arg(value_at(i - 1)); }
double obj_call::double_at(int32_t i) const { return num_value(value_at(i - 1)); }

void obj_call::resize_values(int32_t n) {
  if (!values || !mrd32(values)) return;
  array_set_count(values, n);
  array_block* a = AB(mrd32(values));
  // Every dimension after the first gets upper bound 1 and the first gets n, so the array reads as
  // one dimension 1 ... n.
  for (int32_t d = 1; d < a->dims; ++d) a->bounds[2 * d + 1] = 1;
  a->bounds[1] = n;
}

void obj_call::give_int(int32_t v) {
  // Without an array the value is still counted, so the tally of a GET stays right.
  if (!values || !mrd32(values)) { ++number_count; return; }
  resize_values(number_count + 1);
  num_set_int(value_at(number_count++), v);
}

void obj_call::give_double(double v) {
  if (!values || !mrd32(values)) { ++number_count; return; }
  resize_values(number_count + 1);
  num_cell* c = value_at(number_count++);
  // 3.0 is stored as integer 3 and 2.5 as a double; -2147483648.0, infinities and NaN fail the
  // test and stay doubles.
  if (v == std::floor(v) && std::fabs(v) <= 2147483647.0) num_set_int(c, (int32_t)v);
  else store_double(c, v);
}

void obj_call::give_str(const std::string& s) {
  strs_out.push_back(s);
  strs_given = true;
  ++string_count;
}

// ---------------------------------------------------------------- kinds

namespace {
// Entries stay null until object_kind_register fills them.
kind_ops kinds[KIND_COUNT];

// Methods 1-7 and 20-26 apply to objects; the rest, such as SYS_INFO or PRINT, are refused for
// object ids.
bool object_method(int32_t m) { return (m >= OM_COPY && m <= OM_SELECT) || (m >= OM_SUSPEND && m <= OM_HSCROLL_TEXT); }

// The handler of kind, or the kind's "not built" error.
void run_kind(int32_t kind, obj_call& c) {
  const kind_ops& k = object_kind(kind);
  if (k.handler) return k.handler(c);
  raise_error(kind == KIND_PRINTER_PAGE ? OE_WINDOW_TYPE : OE_CREATE_TYPE);
}
}  // namespace

void object_kind_register(int32_t kind, kind_ops ops) {
  // Kinds outside the range are ignored; registering a kind again replaces its ops.
  if (kind >= 0 && kind < KIND_COUNT) kinds[kind] = ops;
}

const kind_ops& object_kind(int32_t kind) {
  static const kind_ops none;
  // Any kind outside the range, KIND_FREE included, gets empty ops, so callers can test handler
  // without a range check.
  return kind >= 0 && kind < KIND_COUNT ? kinds[kind] : none;
}

void object_dispatch(obj_call& c) {
  if (c.method == OM_CREATE) {
    if (c.value_count() < 1) raise_error(OE_TOO_FEW_VALUES);
    int32_t type = c.int_at(1);
    if (type < 0 || type >= KIND_COUNT) raise_error(OE_CREATE_TYPE);
    return run_kind(type, c);
  }
  // INT32_MIN cannot be negated in 32 bits, so it maps to INT32_MAX and then fails the range test
  // below.
  int32_t a = c.id < 0 ? (c.id == INT32_MIN ? INT32_MAX : -c.id) : c.id;
  // Absolute values under 100 are window numbers; 100 itself goes on to object_table.checked and
  // raises OE_BAD_ID, since at() never finds the base.
  if (a < 100) return run_kind(KIND_WINDOW, c);
  if (a > GROUP_ID_LAST) raise_error(OE_ID_RANGE);
  if (a >= GROUP_ID_BASE) {
    // Without a group handler the id is checked first, so a bad or freed id reports that instead
    // of OE_CREATE_TYPE.
    if (!object_kind(KIND_GROUP).handler) group_table.checked(c.id);
    return run_kind(KIND_GROUP, c);
  }
  // Only methods COPY to FREE go to menus; SELECT on id 10005, or any method on 10000, reaches
  // object_table.checked, whose ids stop at 9999, and raises OE_BAD_ID.
  if (a > MENU_ID_BASE && c.method >= OM_COPY && c.method <= OM_FREE) {
    if (!object_kind(KIND_MENU).handler) menu_table.checked(a);
    return run_kind(KIND_MENU, c);
  }
  if (!object_method(c.method)) raise_error(OE_OBJECT_METHOD);
  object_entry& e = object_table.checked(c.id);
  run_kind(e.kind, c);
}

void object_free(int32_t id) {
  // Only object_table ids are looked up here.
  object_entry* e = object_table.at(id);
  if (!e || !e->in_use()) return;
  const kind_ops& k = object_kind(e->kind);
  if (!k.handler) {
    object_table.release(id);
    return;
  }
  // The call carries only method and id: no values array, so give_* calls in the handler only
  // count.
  obj_call c;
  c.method = OM_FREE;
  c.id = id;
  k.handler(c);
}

void objects_release_of_window(const window_record& r) {
  // release never resizes slots, so the loop may free entries while walking them; matching is by
  // record address, and menus and groups are untouched.
  for (object_entry& e : object_table.slots)
    if (e.in_use() && e.window == &r) object_table.release(e.id);
}

void objects_reset() {
  object_table.reset();
  menu_table.reset();
  group_table.reset();
}

// ---------------------------------------------------------------- geometry

void normalize_rect(screen_rect& r, bool check) {
  // The check comes before the swaps; without it equal edges pass through, and left 50, right 10
  // become 10, 50.
  if (check && (r.left == r.right || r.top == r.bottom)) raise_error(OE_RECT_EQUAL);
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
}

namespace {
// Nearest integer as the machine converts numbers to integers.
int32_t nearest(double v) {
  // Going through a num_cell makes the rounding match num_to_int_arg's integer-argument rule.
  num_cell c;
  store_double(&c, v);
  return num_to_int_arg(&c);
}
int32_t clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }
double extent(double a, double b) {
  double d = b - a;
  // The difference keeps its sign, so a reversed world box mirrors that axis.
  if (d == 0) raise_error(ERR_DIV_ZERO);
  return d;
}
}  // namespace

int32_t world_point_x(const window_record& w, double x) {
  double wx = extent(w.user_left, w.user_right);
  int32_t px = w.screen.right - w.screen.left;
  // user_left maps to screen.left and user_right to screen.right - 1: with world 0-10 and screen
  // 0-101, px is 101 and x = 5 gives 5/10 × 100 = 50.
  return clamp32((int64_t)w.screen.left + nearest((x - w.user_left) / wx * (px - 1)));
}

int32_t world_point_y(const window_record& w, double y) {
  double wy = extent(w.user_bottom, w.user_top);
  int32_t py = w.screen.bottom - w.screen.top;
  // y grows upward: user_bottom maps to screen.bottom - 1 and user_top to screen.top; with screen
  // 0-100 and world 0-1, y = 0 gives 99 and y = 1 gives 0.
  return clamp32((int64_t)w.screen.bottom - nearest((y - w.user_bottom) / wy * (py - 1)) - 1);
}

int32_t world_length_x(const window_record& w, double v) {
  // Lengths scale by the full pixel width with no offset: world 0-100 on 200 pixels turns 25 into
  // 50.
  return nearest(v / extent(w.user_left, w.user_right) * (w.screen.right - w.screen.left));
}

int32_t world_length_y(const window_record& w, double v) {
  return nearest(v / extent(w.user_bottom, w.user_top) * (w.screen.bottom - w.screen.top));
}

screen_rect world_rect(const window_record& w, double left, double right, double bottom,
                       double top, int16_t relative) {
  screen_rect r;
  // Each edge is converted on its own and clamped to 16 bits; an edge with its relative bit set
  // becomes a pixel length, not a position.
  r.left = coord16(relative & REL_LEFT ? world_length_x(w, left) : world_point_x(w, left));
  r.right = coord16(relative & REL_RIGHT ? world_length_x(w, right) : world_point_x(w, right));
  r.bottom = coord16(relative & REL_BOTTOM ? world_length_y(w, bottom) : world_point_y(w, bottom));
  r.top = coord16(relative & REL_TOP ? world_length_y(w, top) : world_point_y(w, top));
  return r;
}

// 0 maps to pixel 0 and 1 to client_width - 1: on a client area 641 wide, 0.5 gives 320.
int32_t fraction_x(const window_record& w, double v) { return nearest(v * (w.client_width - 1)); }
int32_t fraction_y(const window_record& w, double v) { return nearest(v * (w.client_height - 1)); }
