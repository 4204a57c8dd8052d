// Text-edit objects on the offscreen platform: the stored state before SHOW, the
// toolkit editor after it, attributes, the paragraph methods, the trap characters and
// the events that keys, clicks and scrolling queue. The object entry is made here as
// the control kind makes it, and the attributes are handed to the text edit one by one
// as the control kind's SET and GET hand them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/events.h"
#include "graphics/startup.h"
#include "graphics/window_events.h"
#include "objects/textedit.h"
#include "support/machine_fixture.h"
#include "support/offscreen_app.h"
#include "toolkit/toolkit.h"
#include "vm/mem.h"
#include "winsys/event_queue.h"
#include "winsys/object.h"
#include "winsys/window.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new offscreen_app("textedit_test"));

// A one-dimensional numeric array held in a word of the arena, as OBJECT passes it.
maddr number_array(const std::vector<double>& v) {
  std::vector<int32_t> h = {1, ARRAY_NUM, 0, 0, (int32_t)v.size(), 1, (int32_t)v.size()};
  maddr blk = array_new((const array_block*)h.data(), 0);
  for (size_t i = 0; i < v.size(); ++i) store_double((num_cell*)(array_elems(AB(blk)) + 8 * i), v[i]);
  maddr holder = heap_alloc(4);
  mwr32(holder, blk);
  return holder;
}

std::vector<double> numbers_of(maddr holder) {
  std::vector<double> out;
  array_block* a = AB(mrd32(holder));
  for (int32_t i = 0; i < a->count; ++i) out.push_back(num_value((num_cell*)(array_elems(a) + 8 * (size_t)i)));
  return out;
}

// "|"-separated lists as OBJECT splits them (a single "text" or "line" stays whole).
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t at = 0;
  for (size_t d; (d = s.find('|', at)) != std::string::npos; at = d + 1) out.push_back(s.substr(at, d - at));
  out.push_back(s.substr(at));
  return out;
}

// What a GET gave.
struct got {
  std::vector<double> numbers;
  std::vector<std::string> strings;
};

class TextEdit : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    EV.events_enabled = 1;
    clear_event_queue();
    window_table_reset();
    winsys_start(0);
    object_table.reset();
    e = &object_table.alloc(KIND_CONTROL);
    e->rect = screen_rect{10, 10, 110, 210};   // top, left, bottom, right
    t = textedit_new();
  }
  void TearDown() override {
    textedit_release(*e, t);
    object_table.reset();
    winsys_shutdown();
    pump();
    EV.events_enabled = 0;
    MachineTest::TearDown();
  }

  obj_call make(int32_t method, const std::string& attrs, const std::string& strs, const std::vector<double>& nums) {
    obj_call c;
    c.method = method;
    c.id = e->id;
    bool whole = attrs == "text" || attrs == "line";
    c.attrs = whole ? std::vector<std::string>{attrs} : split(attrs);
    c.strs_in = whole ? std::vector<std::string>{strs} : split(strs);
    c.values = number_array(nums);
    return c;
  }
  // SET of the attributes as the control kind runs it.
  void set(const std::string& attrs, const std::vector<double>& nums = {}, const std::string& strs = "") {
    obj_call c = make(OM_SET, attrs, strs, nums);
    c.begin_set();
    while (c.more_attrs()) {
      int32_t a = c.next_attr(CAT_CONTROL);
      if (!textedit_set(c, *e, *t, a)) raise_error(OE_ATTR_NOT_USED);
    }
  }
  got get(const std::string& attrs, const std::vector<double>& nums = {}) {
    obj_call c = make(OM_GET, attrs, "", nums);
    c.begin_get();
    while (c.more_attrs()) {
      int32_t a = c.next_attr(CAT_CONTROL);
      if (!textedit_get(c, *e, *t, a)) raise_error(OE_ATTR_NOT_USED);
    }
    return got{numbers_of(c.values), c.strs_out};
  }
  double num(const std::string& attr, const std::vector<double>& in = {}) { return get(attr, in).numbers.back(); }
  std::string text() { return get("text").strings.at(0); }
  void method(int32_t m, const std::vector<double>& nums = {}, const std::string& s = "") {
    obj_call c = make(m, "", s, nums);
    c.strs_in = {s};
    textedit_method(c, *e, t);
  }
  void show() {
    textedit_show(*e, *t);
    e->flags |= OF_VISIBLE | OF_REALIZED;
  }
  tk::win editor() { return tk::text_get_active(); }
  tk::win window() { return window_table[0].toolkit_window; }
  // Events of the window as the callback gets them.
  void key(int32_t c, bool shift = false) {
    tk::event ev{};
    ev.type = tk::E_CHAR;
    ev.chr.ch = c;
    ev.chr.shift = shift;
    window_event_callback(window(), &ev);
  }
  void mouse(int32_t type, int h, int v) {
    tk::event ev{};
    ev.type = type;
    ev.mouse.h = (int16_t)h;
    ev.mouse.v = (int16_t)v;
    window_event_callback(window(), &ev);
  }
  // The queued events as "NAME x y", oldest first; the queue is emptied.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (!EV.queue.empty()) {
      poll_result r = event_poll(0);
      if (r.name.empty()) continue;
      out.push_back(r.name + " " + std::to_string(r.x) + " " + std::to_string(r.y));
    }
    return out;
  }
  // Shown, active, with the editor as the toolkit's active text edit.
  void show_active(const std::string& text) {
    set("text", {}, text);
    show();
    textedit_select(*e, *t);
    pump();   // the focus it gained is reported
    clear_event_queue();
  }

  object_entry* e = nullptr;
  textedit_record* t = nullptr;
};

using strings = std::vector<std::string>;

// ---------------------------------------------------------------- before SHOW

TEST_F(TextEdit, stored_text_counts_and_reads_as_the_record_keeps_it) {
  set("text", {}, "one\r\ntwo\r\nthree");
  EXPECT_EQ(text(), "one\r\ntwo\r\nthree");
  // Lines and paragraphs of a stored text are its CR characters; characters its bytes.
  EXPECT_EQ(num("num pars"), 2);
  EXPECT_EQ(num("num lines"), 2);
  EXPECT_EQ(num("num chars"), 15);
  got line = get("line", {1, 7});
  EXPECT_EQ(line.strings, strings{"two"});
  EXPECT_EQ(line.numbers, (std::vector<double>{1, 7}));   // the inputs stay in place
  EXPECT_EQ(get("line", {2, 0}).strings, strings{"three"});
  EXPECT_EQ(get("line", {3, 0}).strings, strings{""});
  EXPECT_EQ(get("lines in par", {1}).numbers, (std::vector<double>{1, 1}));
  EXPECT_EQ(get("lines in par", {2}).numbers, (std::vector<double>{2, 0}));
  EXPECT_EQ(num("max width"), 2000);
  EXPECT_EQ(get("font metrics").numbers, (std::vector<double>{0, 10, 2, 9, 12, 1}));
  EXPECT_EQ(get("origin").numbers, (std::vector<double>{0, 0, 0, 0}));
  set("selection", {1, 0, 2, 2, 0, 1});
  EXPECT_EQ(get("selection").numbers, (std::vector<double>{1, 0, 2, 2, 0, 1}));
  set("insertion", {0, 0, 3});
  EXPECT_EQ(get("selection").numbers, (std::vector<double>{0, 0, 3, 0, 0, 3}));
  EXPECT_EQ(get("insertion").numbers, (std::vector<double>{0, 0, 3}));
}

TEST_F(TextEdit, paragraph_methods_edit_the_stored_text) {
  struct row { int32_t m; double p; const char* s; const char* before; const char* after; };
  const row rows[] = {
      {OM_ADD_PAR, 0, "zero", "a\r\nb", "zero\r\na\r\nb"},
      {OM_ADD_PAR, 1, "mid", "a\r\nb", "a\r\nmid\r\nb"},
      {OM_ADD_PAR, 99, "end", "a\r\nb", "a\r\nb\r\nend\r\n"},   // the last paragraph keeps its own
      {OM_ADD_PAR, 99, "end", "a\r\n", "a\r\nend\r\n"},
      {OM_ADD_PAR, 0, "only", "", "only\r\n"},
      {OM_APPEND_PAR, 0, "+", "a\r\nb", "a+\r\nb"},
      {OM_APPEND_PAR, 1, "+", "a\r\nb", "a\r\nb+"},
      {OM_APPEND_PAR, 0, "first", "", "first"},
      {OM_DEL_PAR, 0, "", "a\r\nb", "b"},
      {OM_DEL_PAR, 1, "", "a\r\nb\r\nc", "a\r\nc"},
  };
  for (const row& r : rows) {
    set("text", {}, r.before);
    method(r.m, {r.p}, r.s);
    EXPECT_EQ(text(), r.after) << r.m << " " << r.p << " " << r.before;
  }
  set("text", {}, "a\r\nb");
  EXPECT_EQ(error_of([&] { method(OM_DEL_PAR, {2}); }), -11233);
  set("line", {0}, "A");
  EXPECT_EQ(text(), "A\r\nb");
  EXPECT_EQ(error_of([&] { set("line", {5}, "x"); }), -11233);
}

TEST_F(TextEdit, attributes_and_their_errors) {
  // Defaults: border and auto, colours -1 / -2 / -1, helvetica 10 plain.
  EXPECT_EQ(get("border|auto|active|wrap|readonly|key events|mouse events|overtype").numbers,
            (std::vector<double>{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(get("fore color|back color|border color").numbers, (std::vector<double>{-1, -2, -1}));
  got f = get("font name|font size|font style");
  EXPECT_EQ(f.strings, (strings{"helvetica", "plain"}));
  EXPECT_EQ(f.numbers, (std::vector<double>{10, 0}));

  set("wrap|readonly|key events|mouse events|overtype|auto|margin|vscroll|hscroll|char limit",
      {1, 1, 1, 1, 1, 0, 150, 201, 202, 500});
  EXPECT_EQ(get("wrap|readonly|key events|mouse events|overtype|auto|margin|vscroll|hscroll|char limit").numbers,
            (std::vector<double>{1, 1, 1, 1, 1, 0, 150, 201, 202, 500}));
  EXPECT_EQ(num("max width"), 150);   // wrap with a margin

  struct row { const char* attrs; std::vector<double> values; const char* strs; int32_t error; };
  const row rows[] = {
      {"back color", {-3}, "", -11251},
      {"back color", {-2}, "", 0},
      {"active", {1}, "", -11242},   // not shown yet
      {"num lines", {}, "", -11243},
      {"num pars", {}, "", -11244},
      {"num chars", {}, "", -11245},
      {"lines in par", {}, "", -11246},
      {"max width", {}, "", -11248},
      {"font metrics", {}, "", -11249},
      {"font size", {0}, "", -11228},
      {"font style", {}, "shiny", -11227},
      {"selection", {1, 2, 3, 4, 5}, "", -11273},
      {"list", {0}, "", -11223},
      {"exit char", {13}, "", -11223},
      {"colour", {1}, "", -11225},
  };
  for (const row& r : rows) EXPECT_EQ(error_of([&] { set(r.attrs, r.values, r.strs); }), r.error) << r.attrs;
  EXPECT_EQ(error_of([&] { get("list"); }), -11223);

  // The scroll attributes take their number and only say that they do nothing.
  testing::internal::CaptureStderr();
  set("position|wrap", {5, 0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Scrollbars physically connected to textedit not implemented!\n");
  EXPECT_EQ(num("wrap"), 0);
}

TEST_F(TextEdit, trap_characters_fill_free_and_reuse_slots) {
  set("trap char", {2, 13, 1, 27, 4});
  EXPECT_EQ(get("trap char").numbers, (std::vector<double>{13, 1, 27, 4, 2}));
  set("trap char", {1, 13, 2});   // present: its action is replaced
  EXPECT_EQ(get("trap char").numbers, (std::vector<double>{13, 2, 27, 4, 2}));
  set("trap char", {1, -13, 0});   // freed; the next code takes the slot
  EXPECT_EQ(get("trap char").numbers, (std::vector<double>{27, 4, 1}));
  set("trap char", {1, 9, 3});
  EXPECT_EQ(get("trap char").numbers, (std::vector<double>{9, 3, 27, 4, 2}));
  // Twenty slots: the twenty-first code has no room; replacing and freeing still work.
  std::vector<double> many = {18};
  for (int c = 100; c < 118; ++c) many.insert(many.end(), {(double)c, 2});
  set("trap char", many);
  EXPECT_EQ(error_of([&] { set("trap char", {1, 200, 1}); }), -11250);
  EXPECT_EQ(error_of([&] { set("trap char", {2, 9, 5, -27, 0}); }), 0);
  EXPECT_EQ(error_of([&] { set("trap char", {1, 200, 1}); }), 0);   // into 27's slot
  EXPECT_EQ(error_of([&] { set("trap char", {2, 9, 1}); }), -11273);   // a pair short
}

// ---------------------------------------------------------------- the editor

TEST_F(TextEdit, show_fills_the_editor_and_text_reads_back) {
  struct row { const char* stored; int pars; const char* back; };
  const row rows[] = {
      {"one\r\ntwo\r\nthree", 3, "one\r\ntwo\r\nthree"},
      {"one\r\ntwo\r\n", 2, "one\r\ntwo"},   // no empty last paragraph
      {"a\r\n\r\nb", 3, "a\r\n\r\nb"},
      {"", 0, ""},
  };
  for (const row& r : rows) {
    textedit_release(*e, t);
    t = textedit_new();
    set("text", {}, r.stored);
    show();
    EXPECT_EQ(num("num pars"), r.pars) << r.stored;
    EXPECT_EQ(text(), r.back) << r.stored;
  }
  set("text", {}, "first\r\nsecond");   // replaces the editor's text
  EXPECT_EQ(num("num pars"), 2);
  EXPECT_EQ(num("num chars"), 11);
  EXPECT_EQ(get("line", {0, 0}).strings, strings{"first"});
  EXPECT_EQ(get("lines in par", {1}).numbers, (std::vector<double>{1, 1}));
  EXPECT_GT(num("max width"), 20);
  got m = get("font metrics");
  ASSERT_EQ(m.numbers.size(), 6u);
  EXPECT_EQ(m.numbers[4], m.numbers[0] + m.numbers[1] + m.numbers[2]);
  EXPECT_EQ(m.numbers[5], 1);
}

TEST_F(TextEdit, stored_selection_limit_and_attributes_reach_the_editor) {
  set("text|selection|char limit|readonly|border", {0, 0, 1, 1, 0, 3, 40, 1, 0}, "abcdef\r\nghijkl");
  show();
  EXPECT_EQ(get("selection").numbers, (std::vector<double>{0, 0, 1, 1, 0, 3}));
  EXPECT_EQ(num("char limit"), 40);
  textedit_select(*e, *t);
  tk::win w = editor();
  ASSERT_NE(w, tk::NULL_WIN);
  EXPECT_EQ(tk::text_get_attr(w) & (tk::TX_READONLY | tk::TX_BORDER | tk::TX_WRAP), (uint32_t)tk::TX_READONLY);
  set("border|wrap|readonly|overtype", {1, 1, 0, 1});
  EXPECT_EQ(tk::text_get_attr(w) & 0x2013u, (uint32_t)(tk::TX_BORDER | tk::TX_WRAP | tk::TX_OVERTYPE));
  set("border", {0});
  EXPECT_EQ(tk::text_get_attr(w) & tk::TX_BORDER, 0u);
  // Text beyond the limit: the paragraphs that fit, then -11232.
  EXPECT_EQ(error_of([&] { set("text", {}, std::string(30, 'x') + "\r\n" + std::string(30, 'y')); }), -11232);
  EXPECT_EQ(text(), std::string(30, 'x'));
  EXPECT_EQ(num("active"), 1);
  set("active", {0});
  EXPECT_EQ(num("active"), 0);
}

TEST_F(TextEdit, paragraph_methods_and_line_on_the_editor) {
  set("text", {}, "a\r\nb");
  show();
  method(OM_ADD_PAR, {99}, "c");
  EXPECT_EQ(text(), "a\r\nb\r\nc");
  method(OM_ADD_PAR, {-5}, "z");
  EXPECT_EQ(text(), "z\r\na\r\nb\r\nc");
  method(OM_APPEND_PAR, {1}, "+");
  method(OM_APPEND_PAR, {99}, "!");
  EXPECT_EQ(text(), "z\r\na+\r\nb\r\nc!");
  method(OM_DEL_PAR, {0});
  EXPECT_EQ(text(), "a+\r\nb\r\nc!");
  EXPECT_EQ(error_of([&] { method(OM_DEL_PAR, {3}); }), -11233);
  set("line", {1}, "B|with the delimiter");
  EXPECT_EQ(text(), "a+\r\nB|with the delimiter\r\nc!");
  EXPECT_EQ(error_of([&] { set("line", {4}, "x"); }), -11233);
  EXPECT_EQ(error_of([&] { set("line", {3}, "x"); }), -11234);

  got line = get("line", {0, 0});
  EXPECT_EQ(line.strings, strings{"a+"});
  EXPECT_EQ(line.numbers, (std::vector<double>{0, 0}));
  EXPECT_EQ(error_of([&] { get("line", {5, 0}); }), -11252);
  EXPECT_EQ(error_of([&] { get("line", {0, 1}); }), -11253);
  EXPECT_EQ(error_of([&] { get("lines in par", {3}); }), -11252);
  EXPECT_EQ(error_of([&] { get("line", {0}); }), -11273);

  // Everything goes, then a paragraph is appended as the first one.
  for (int i = 0; i < 3; ++i) method(OM_DEL_PAR, {0});
  EXPECT_EQ(num("num pars"), 0);
  method(OM_APPEND_PAR, {0}, "fresh");
  EXPECT_EQ(text(), "fresh");

  EXPECT_EQ(error_of([&] {
              obj_call c = make(OM_SUSPEND, "", "", {});
              textedit_method(c, *e, nullptr);
            }),
            -11229);
}

TEST_F(TextEdit, copy_takes_the_editors_text_and_selection) {
  set("text|font size|trap char", {14, 1, 13, 1}, "one\r\ntwo");
  show();
  method(OM_APPEND_PAR, {1}, "!");
  set("selection", {1, 0, 1, 1, 0, 2});
  textedit_record* c = textedit_copy(*e, *t);
  textedit_record* orig = t;
  t = c;
  EXPECT_EQ(text(), "one\r\ntwo!");
  EXPECT_EQ(get("selection").numbers, (std::vector<double>{1, 0, 1, 1, 0, 2}));
  EXPECT_EQ(num("font size"), 14);
  EXPECT_EQ(get("trap char").numbers, (std::vector<double>{13, 1, 1}));
  EXPECT_EQ(num("num pars"), 1);   // the copy is not shown: its CR characters
  textedit_release(*e, c);
  t = orig;
}

TEST_F(TextEdit, hide_keeps_the_editor_and_a_closed_window_takes_it_away) {
  show_active("typed");
  key('!');
  textedit_hide(*e, *t);
  e->flags &= ~OF_VISIBLE;
  EXPECT_EQ(num("active"), 0);   // hidden, it takes no keys
  key('?');
  EXPECT_EQ(events(), strings{"KEYPRESS 63 0"});
  show();
  EXPECT_EQ(text(), "!typed");   // the insertion point starts at the beginning
  // The window goes first: the object is as never shown, without toolkit complaints.
  testing::internal::CaptureStderr();
  tk::win_destroy(window());
  pump();
  EXPECT_EQ(num("num pars"), 0);
  EXPECT_EQ(text(), "");
  method(OM_SUSPEND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------- keys, mouse, scrolling

TEST_F(TextEdit, keys_go_to_the_editor_or_the_program_by_the_trap_filter) {
  set("trap char", {2, 13, 1, 27, 4});
  show_active("");
  key('h');
  key('i');
  EXPECT_EQ(text(), "hi");
  EXPECT_EQ(events(), strings{});   // taken by the editor, key events off
  key(27);   // withheld (action 4)
  EXPECT_EQ(events(), strings{"TXE KEYPRESS 27 " + std::to_string(e->id)});
  key(13);   // withheld and the editor suspended (action 1)
  EXPECT_EQ(events(), strings{"TXE KEYPRESS 13 " + std::to_string(e->id)});
  key('x');   // a suspended editor hands keys to the program
  EXPECT_EQ(events(), strings{"KEYPRESS 120 0"});
  EXPECT_EQ(text(), "hi");
  method(OM_RESUME);
  key('!');
  EXPECT_EQ(text(), "hi!");

  // With key events every key is queued first; a capital with shift adds 256.
  set("key events", {1});
  key('A', true);
  key(27);
  EXPECT_EQ(events(), (strings{"TXE KEYPRESS 321 " + std::to_string(e->id), "TXE KEYPRESS 27 " + std::to_string(e->id)}));
  EXPECT_EQ(text(), "hi!A");

  // Not active: plain keystrokes.
  set("active", {0});
  key('q');
  EXPECT_EQ(events(), strings{"KEYPRESS 113 0"});
  EXPECT_EQ(text(), "hi!A");
}

TEST_F(TextEdit, trap_actions_three_and_five_look_at_the_selection) {
  set("trap char", {2, 9, 3, 8, 5});
  show_active("abc\r\ndef");
  struct row { int32_t key; std::vector<double> sel; bool taken; };
  const row rows[] = {
      {9, {0, 0, 1, 0, 0, 1}, true},    // 3: no selection: the editor takes it
      {9, {0, 0, 1, 0, 0, 2}, false},   // 3: a selection: withheld, suspended
      {8, {0, 0, 1, 0, 0, 3}, true},    // 5: one line
      {8, {0, 0, 1, 1, 0, 1}, false},   // 5: across paragraphs
  };
  for (const row& r : rows) {
    method(OM_RESUME);
    set("selection", r.sel);
    clear_event_queue();
    key(r.key);
    EXPECT_EQ(events().size(), r.taken ? 0u : 4u) << r.key;   // TXE KEYPRESS and three SELECTION
    EXPECT_EQ(tk::text_is_suspended(editor()), !r.taken) << r.key;
  }
}

TEST_F(TextEdit, a_key_with_a_selection_reports_it) {
  set("key events", {1});
  show_active("abc\r\ndef");
  set("selection", {0, 0, 1, 1, 0, 2});
  clear_event_queue();
  key('Z');
  std::string id = std::to_string(e->id);
  strings got = events();
  got.resize(4);   // the editor may scroll after the key
  EXPECT_EQ(got, (strings{"TXE KEYPRESS 90 -" + id, "SELECTION 0 1", "SELECTION 0 0", "SELECTION 1 2"}));
  EXPECT_EQ(text(), "aZf");
}

TEST_F(TextEdit, clicks_select_deselect_and_report_the_mouse) {
  set("mouse events", {1});
  show_active("text");
  std::string id = std::to_string(e->id);
  mouse(tk::E_MOUSE_UP, 50, 50);   // inside (left 10 .. 210, top 10 .. 110)
  EXPECT_EQ(events(), strings{"TXE MOUSE " + std::to_string(50 * 65536 + 50) + " " + id});
  mouse(tk::E_MOUSE_DOWN, 300, 200);   // outside: deactivated
  EXPECT_EQ(events(), (strings{"CONTROL DESELECTED -1 " + id, "SINGLE 300 200"}));
  EXPECT_EQ(num("active"), 0);
  mouse(tk::E_MOUSE_DOWN, 300, 200);   // again: nothing more to deactivate
  EXPECT_EQ(events(), strings{"SINGLE 300 200"});

  method(OM_SUSPEND);
  mouse(tk::E_MOUSE_DOWN, 20, 20);   // inside a suspended editor: resumed, selected
  EXPECT_EQ(events(), strings{"CONTROL SELECT 0 " + id});
  EXPECT_EQ(num("active"), 1);
  EXPECT_FALSE(tk::text_is_suspended(editor()));
  set("mouse events", {0});
  mouse(tk::E_MOUSE_UP, 20, 20);
  EXPECT_EQ(events(), strings{});
}

TEST_F(TextEdit, control_events_select_the_editor_and_deactivate_it_for_others) {
  set("vscroll", {150});
  show_active("text");
  std::string id = std::to_string(e->id);
  tk::event ev{};
  ev.type = PT_CONTROL;
  ev.ctl.id = 150;   // its own scroll bar: stays active
  EXPECT_FALSE(textedit_control_event(0, ev));
  EXPECT_EQ(events(), strings{});
  ev.ctl.id = 151;
  EXPECT_FALSE(textedit_control_event(0, ev));
  EXPECT_EQ(events(), strings{"CONTROL DESELECTED -1 " + id});
  method(OM_SUSPEND);
  ev.ctl.id = e->id - 101;
  ev.ctl.ctl = editor();
  EXPECT_TRUE(textedit_control_event(0, ev));
  EXPECT_EQ(events(), strings{"CONTROL SELECT 0 " + id});
  EXPECT_FALSE(tk::text_is_suspended(editor()));
}

TEST_F(TextEdit, typed_keys_and_clicks_travel_through_the_toolkit) {
  show_default_window_if_hidden();
  set("trap char|key events|mouse events", {1, 13, 2, 1, 1});
  show_active("ab");
  pump();
  std::string id = std::to_string(e->id);
  for (int c : {(int)'x', (int)'y', 13}) tk::sim_key(window(), c);
  pump();
  EXPECT_EQ(text(), "xyab");   // Return is trapped
  EXPECT_EQ(events(), (strings{"TXE KEYPRESS 120 " + id, "TXE KEYPRESS 121 " + id, "TXE KEYPRESS 13 " + id}));
  tk::sim_mouse(window(), tk::E_MOUSE_DOWN, 50, 40);   // inside: the window's client pixels
  tk::sim_mouse(window(), tk::E_MOUSE_UP, 50, 40);
  pump();
  EXPECT_EQ(events(), strings{"TXE MOUSE " + std::to_string(40 * 65536 + 50) + " " + id});
  tk::sim_mouse(window(), tk::E_MOUSE_DOWN, 300, 200);   // outside the editor
  tk::sim_mouse(window(), tk::E_MOUSE_UP, 300, 200);
  pump();
  EXPECT_EQ(events(), (strings{"CONTROL DESELECTED -1 " + id, "SINGLE 300 200", "MOUSE UP 300 200"}));
  tk::sim_key(window(), 'z');   // the window has the focus now: a plain keystroke
  pump();
  strings got = events();
  EXPECT_EQ(got, strings{"KEYPRESS 122 0"});
  EXPECT_EQ(text(), "xyab");
}

TEST_F(TextEdit, scrolling_by_itself_is_reported_by_the_program_is_not) {
  std::string many;
  for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\r\n";
  show_active(many);
  pump();
  std::string id = std::to_string(e->id);
  method(OM_VSCROLL_TEXT, {20});
  pump();
  EXPECT_EQ(events(), strings{});
  int32_t origin = (int32_t)get("origin").numbers[0];
  EXPECT_EQ(origin, 20);
  method(OM_VSCROLL_TEXT, {-20});
  pump();
  clear_event_queue();
  key(tk::K_PGDN);
  pump();
  strings got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().rfind("TXE VSCROLL ", 0), 0u) << got.back();
  EXPECT_EQ(got.back().substr(got.back().rfind(' ') + 1), id);
}

}  // namespace
