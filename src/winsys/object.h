// The object table and the attribute catalogues: what every interface-object kind
// shares. A program reaches its windows, controls, graphic objects, text-edit objects,
// menus and groups through one call (method, id, attribute names, string values,
// numeric values); this header holds the id tables, the object record, the catalogues,
// the per-call argument lists with their take/give rules, the coordinate conversions
// and the table through which each kind registers the handler of its methods.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/value.h"
#include "winsys/window.h"

// ---------------------------------------------------------------- error numbers

enum : int32_t {
  OE_BAD_ID = -11220,            // "Unknown or invalid object ID."
  OE_FREED_ID = -11221,          // "Cannot reference a freed object ID."
  OE_ATTR_NOT_USED = -11223,     // "Attribute not used for specified object."
  OE_GROUP_METHOD = -11224,
  OE_BAD_ATTR = -11225,          // "Unknown or invalid attribute in SET/GET."
  OE_FONT_STYLE = -11227,
  OE_FONT_SIZE = -11228,
  OE_ID_RANGE = -11236,          // "Object ID out of range."
  OE_WINDOW_METHOD = -11237,     // "Unknown window method."
  OE_OBJECT_METHOD = -11238,     // "Unknown object method."
  OE_SHOW_WINDOW = -11239,       // "Unable to SHOW window."
  OE_CREATE_TYPE = -11240,       // "Unknown or invalid object type specification in CREATE."
  OE_CONTROL_TYPE = -11257,      // "Unknown or invalid control object type."
  OE_WINDOW_TYPE = -11259,       // "Unknown or invalid window object type."
  OE_SELECT_UNSHOWN = -11264,    // "Can't SELECT an unSHOWn window."
  OE_BRUSH_PATTERN = -11265,
  OE_PEN_PATTERN = -11266,
  OE_RECT_EQUAL = -11271,        // "RECTANGLE minimum = maximum."
  OE_TOO_FEW_VALUES = -11273,    // "Not enough values for attribute list in SET/GET."
  OE_TOO_MANY_WINDOWS = -13004,  // "Too many windows open."
};

// ---------------------------------------------------------------- methods and kinds

enum obj_method : int32_t {
  OM_CREATE = 0, OM_COPY = 1, OM_SET = 2, OM_GET = 3, OM_SHOW = 4, OM_HIDE = 5, OM_FREE = 6,
  OM_SELECT = 7, OM_UPDATE = 8, OM_SYS_INFO = 9, OM_PRINT = 10, OM_PAGE_SETUP = 11,
  OM_REALIZE_PALETTE = 12, OM_SCROLL = 13, OM_ALLOW_QUIT = 14, OM_DENY_QUIT = 15,
  OM_NEXT_PAGE = 17, OM_NEXT_BAND = 18,
  OM_SUSPEND = 20, OM_RESUME = 21, OM_ADD_PAR = 22, OM_DEL_PAR = 23, OM_APPEND_PAR = 24,
  OM_VSCROLL_TEXT = 25, OM_HSCROLL_TEXT = 26,
  OM_END_HANDLER = 99,
};

// Object kinds: the CREATE type (values(1)) and the kind field of an object_entry.
enum obj_kind : int32_t {
  KIND_FREE = -1, KIND_GRAPHIC = 0, KIND_WINDOW = 1, KIND_CONTROL = 2, KIND_MENU = 3,
  KIND_GROUP = 4, KIND_PRINTER_PAGE = 5, KIND_COUNT = 6,
};

// Id ranges.
constexpr int32_t OBJECT_ID_BASE = 100, MENU_ID_BASE = 10000, GROUP_ID_BASE = 15000;
constexpr int32_t OBJECT_ID_LAST = 9999, MENU_ID_LAST = 14999, GROUP_ID_LAST = 19999;

// ---------------------------------------------------------------- the object record

// object_entry.flags bits.
enum : int32_t { OF_VISIBLE = 1, OF_SENSITIVE = 2, OF_WORLD_UNITS = 4, OF_REALIZED = 8 };
// object_entry.relative bits.
enum : int16_t { REL_LEFT = 1, REL_RIGHT = 2, REL_BOTTOM = 4, REL_TOP = 8 };

// One graphic object, control, menu item or group. The kind's own record hangs from
// `record`; the kind that made it releases it (kind_ops::release).
struct object_entry {
  int32_t id = 0;
  std::string name;
  int32_t kind = KIND_FREE;
  void* record = nullptr;
  window_record* window = nullptr;   // the window the object lives in
  int32_t group = 0;
  int32_t flags = OF_SENSITIVE;
  screen_rect rect;                  // pixels of its window
  int16_t relative = 0;

  bool in_use() const { return kind != KIND_FREE; }
};

// An id table: entries for ids base + 1 ... last, grown in steps of 10 as ids are
// given out. Room for the whole range is reserved at once, so entries never move: a
// reference to one stays valid while program code (run from an event pump) creates
// objects. A new id is the lowest free one, else the highest given out plus one.
struct id_table {
  int32_t base, last;
  int32_t highest;                   // highest id ever given out (base at start)
  std::vector<object_entry> slots;   // index id - base - 1

  id_table(int32_t b, int32_t l) : base(b), last(l), highest(b) { slots.reserve((size_t)(l - b)); }
  // The entry of id when it was given out (free or not), else null.
  object_entry* at(int32_t id);
  // Gives out an id and returns its entry, marked with kind and the current window.
  // Raises OE_ID_RANGE when the range is exhausted.
  object_entry& alloc(int32_t kind);
  // The entry of id in use: raises OE_BAD_ID when never given out, OE_FREED_ID when free.
  object_entry& checked(int32_t id);
  // Marks the entry free (its kind's record released first) so that its id is reused.
  void release(int32_t id);
  void reset();
};

extern id_table& object_table;   // graphic objects and controls, ids 101 ... 9999
extern id_table& menu_table;     // menu items, 10001 ... 14999
extern id_table& group_table;    // groups, 15001 ... 19999

// The window number of a record of window_table.
inline int32_t window_number(const window_record* r) { return (int32_t)(r - window_table); }

// ---------------------------------------------------------------- catalogues

enum catalogue_id : int32_t {
  CAT_SYSTEM, CAT_WINDOW, CAT_GRAPHIC, CAT_CONTROL, CAT_MENU, CAT_GROUP, CAT_COUNT,
};
// The catalogue text name|number|name|number|... (joined at start-up for the window,
// graphic and control catalogues).
const std::string& catalogue_text(catalogue_id c);
// Joins the pieced catalogues (window-system start) and releases them (end).
void catalogues_join();
void catalogues_release();

// OBJECT's string lists are separated by list_delimiter (vm/text.h).

// ---------------------------------------------------------------- one call

// The arguments of one OBJECT / OBJECT_ARRAYS call and its per-call counters.
struct obj_call {
  int32_t method = 0;
  int32_t id = 0;                       // the id read as an integer (not for CREATE)
  num_cell* id_cell = nullptr;          // CREATE stores the new id here
  std::vector<std::string> attrs;       // attribute names
  std::vector<std::string> strs_in;     // values$ entries taken by SET
  std::vector<std::string> strs_out;    // entries given by GET
  bool strs_given = false;
  maddr values = 0;                     // word holding the numeric array's block
  int32_t string_count = 0, number_count = 0;
  size_t attr_pos = 0;                  // next attribute to look up

  // --- attributes ---
  bool more_attrs() const { return attr_pos < attrs.size(); }
  // Looks the next attribute up in catalogue c; raises OE_BAD_ATTR.
  int32_t next_attr(catalogue_id c);
  // Starts SET (k numbers already used by CREATE) or GET.
  void begin_set(int32_t k = 0);
  void begin_get();

  // --- taking (SET) ---
  // Raises OE_TOO_FEW_VALUES unless n more numbers and m more strings are there.
  void need(int32_t n, int32_t m = 0);
  int32_t value_count() const;          // elements of the numeric array
  // Element i (0-based storage order) of the numeric array.
  num_cell* value_at(int32_t i) const;
  int32_t take_int();                   // next number as an integer (integer-argument rule)
  double take_double();                 // next number as it is
  std::string take_str();
  // values(i) (1-based) without counting: methods that read fixed positions.
  int32_t int_at(int32_t i) const;
  double double_at(int32_t i) const;

  // --- giving (GET) ---
  void give_int(int32_t v);
  void give_double(double v);           // stored as a number (integer when whole)
  void give_str(const std::string& s);
  // Makes the numeric array hold exactly n elements (one dimension 1 ... n); values of
  // the first min(n, old) elements stay.
  void resize_values(int32_t n);
};

// ---------------------------------------------------------------- kinds

// One kind's methods: handler switches on c.method (CREATE included). release frees
// the kind's record of an entry (FREE, end of run); may be null.
struct kind_ops {
  void (*handler)(obj_call& c) = nullptr;
  void (*release)(object_entry& e) = nullptr;
};
// Registers the handler of a kind (KIND_GRAPHIC ... KIND_PRINTER_PAGE). Kinds register
// from their own files with a static kind_registrar.
void object_kind_register(int32_t kind, kind_ops ops);
struct kind_registrar { kind_registrar(int32_t kind, kind_ops ops) { object_kind_register(kind, ops); } };
const kind_ops& object_kind(int32_t kind);
// Runs one call: CREATE by its type, every other method by the id's range, with the
// kind's method error for a method the kind has not got. A kind without a handler
// raises OE_CREATE_TYPE (windows' printer pages: OE_WINDOW_TYPE).
void object_dispatch(obj_call& c);

// Frees one graphic object or control as by its FREE method (the window's FREE frees
// its focus order this way). Nothing when the id is free or its kind has no handler.
void object_free(int32_t id);
// Releases every graphic object and control that lives in window r (the window is
// going: its toolkit window takes their toolkit parts with it).
void objects_release_of_window(const window_record& r);
// Frees every object of every table (end of run, tests).
void objects_reset();

// ---------------------------------------------------------------- geometry

// Normalises a rectangle: with check, equal left/right or top/bottom raises
// OE_RECT_EQUAL; then the edges are put in order.
void normalize_rect(screen_rect& r, bool check);

// A coordinate as a window's records keep it (16 bits): values beyond the range are
// clamped to its ends, never wrapped.
inline int16_t coord16(int64_t v) { return tk::coord_clamp(v); }

// World-to-pixel conversions of a window (its "user rectangle" and "screen" viewport).
// Raise 3001 for a world box of zero width or height.
int32_t world_point_x(const window_record& w, double x);
int32_t world_point_y(const window_record& w, double y);
int32_t world_length_x(const window_record& w, double v);
int32_t world_length_y(const window_record& w, double v);
// A rectangle given as left, right, bottom, top; edges whose relative bit is set are
// converted as lengths.
screen_rect world_rect(const window_record& w, double left, double right, double bottom,
                       double top, int16_t relative);
// Fractions 0-1 of the client area.
int32_t fraction_x(const window_record& w, double v);
int32_t fraction_y(const window_record& w, double v);
