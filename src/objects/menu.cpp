// The menu kind: CREATE of menu-bar items and sub-items, SET and GET of their text,
// mnemonic and flags, SHOW (the window's whole bar to the toolkit) and FREE (an item
// with its descendants, or a whole bar); the hooks through which the window event
// callback frees the bar of a closing window and the scripted input finds menu tags.
#include "objects/menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vm/error.h"
#include "vm/value.h"
#include "winsys/event_hooks.h"
#include "winsys/object.h"
#include "winsys/window.h"

namespace {

// ---------------------------------------------------------------- records

enum : int32_t {
  ME_ITEM_KIND = -11254,        // "Unknown or invalid menu item type specification."
  ME_CHECK_SEPARATOR = -11255,  // "Can't check a menu separator. "
  ME_SEPARATOR_CHECKABLE = -11256,   // "Menu separators are not checkable. "
  ME_CHECK_BAR_ITEM = -11261,   // "Can't check a menubar item."
  ME_BAR_SEPARATOR = -11262,    // "Can't make menubar item a separator."
  ME_BAD_PARENT = -11263,       // "Menu parent incorrect for menu type."
};

// Item flags.
enum : int32_t { MF_ENABLED = 1, MF_CHECKED = 2, MF_CHECKABLE = 4, MF_SEPARATOR = 8 };

// Item kinds of CREATE (values(2)).
enum : int32_t { ITEM_BAR = 0, ITEM_SUB = 1 };

struct menu_record {
  int32_t parent = 0;            // window number (a bar item) or the parent item's id
  int32_t owner = 0;             // the owning window's number; -1 once given to the toolkit
  std::string text;              // "text"
  int32_t mkey = 0;              // "mkey", the mnemonic key
  int32_t flags = MF_ENABLED;
  std::vector<int32_t> children; // ids of the sub-items, in order
};

menu_record& record_of(const object_entry& e) { return *static_cast<menu_record*>(e.record); }
// The record of item id: an id never given out or freed raises as every other look-up
// of an id does (OE_BAD_ID, OE_FREED_ID), instead of reaching through a missing record.
menu_record& item(int32_t id) { return record_of(menu_table.checked(id)); }

bool is_bar_item(const menu_record& m) { return m.parent <= MENU_ID_BASE; }

// The number of the window whose bar holds the item: parent links up to a bar item.
int32_t owning_window(int32_t id) {
  for (size_t guard = 0; guard <= menu_table.slots.size(); ++guard) {
    const menu_record& m = item(id);
    if (is_bar_item(m)) return m.parent;
    id = m.parent;
  }
  raise_error(OE_BAD_ID);   // a cycle cannot be made; kept as a guard
}

// The toolkit window of the window owning item id when its bar has been installed.
tk::win installed_bar(int32_t id) {
  const window_record& r = window_table[owning_window(id)];
  return r.menu_installed && r.has_toolkit_window() ? r.toolkit_window : tk::NULL_WIN;
}

// The ids of the items directly under a parent: a window's bar or an item's sub-items.
std::vector<int32_t>& siblings_of(const menu_record& m) {
  return is_bar_item(m) ? window_table[m.parent].menu_tree : item(m.parent).children;
}

// ---------------------------------------------------------------- the toolkit's tree

tk::menu_item toolkit_item(int32_t id) {
  const menu_record& m = item(id);
  tk::menu_item t;
  t.tag = id;
  t.text = m.text;
  t.mkey = m.mkey;
  t.enabled = m.flags & MF_ENABLED;
  t.checked = m.flags & MF_CHECKED;
  t.checkable = m.flags & MF_CHECKABLE;
  t.separator = m.flags & MF_SEPARATOR;
  for (int32_t c : m.children) t.children.push_back(toolkit_item(c));
  return t;
}

void mark_installed(int32_t id) {
  menu_record& m = item(id);
  m.owner = -1;
  for (int32_t c : m.children) mark_installed(c);
}

// Gives window n's whole bar to its toolkit window; every item becomes installed.
void install_bar(int32_t n) {
  window_record& r = window_table[n];
  std::vector<tk::menu_item> tree;
  for (int32_t id : r.menu_tree) {
    tree.push_back(toolkit_item(id));
    mark_installed(id);
  }
  r.menu_installed = 1;
  tk::menu_set_tree(r.toolkit_window, tree);
}

// ---------------------------------------------------------------- freeing

// Frees an item and its descendants, depth first (the parent's list is the caller's).
// An item already gone (the table reset before its window's bar) has nothing to free.
void free_subtree(int32_t id) {
  const object_entry* e = menu_table.at(id);
  if (!e || !e->in_use()) return;
  for (int32_t c : record_of(*e).children) free_subtree(c);
  menu_table.release(id);
}

// Frees window n's whole bar; the toolkit is the caller's.
void free_bar(int32_t n) {
  window_record& r = window_table[n];
  std::vector<int32_t> bar;
  bar.swap(r.menu_tree);
  for (int32_t id : bar) free_subtree(id);
  r.menu_installed = 0;
}

void free_item(int32_t id) {
  menu_record& m = item(id);
  int32_t n = owning_window(id);
  std::vector<int32_t>& list = siblings_of(m);
  list.erase(std::find(list.begin(), list.end(), id));
  free_subtree(id);
  // An item freed from an installed bar leaves the toolkit's bar at once, so that a
  // freed id (which a later CREATE gives out again) can never be chosen.
  window_record& r = window_table[n];
  if (r.menu_installed && r.has_toolkit_window()) install_bar(n);
}

void free_method(int32_t id) {
  bool whole_bar = id < 0;
  id = whole_bar ? (id == INT32_MIN ? INT32_MAX : -id) : id;
  menu_table.checked(id);
  if (!whole_bar) return free_item(id);
  int32_t n = owning_window(id);
  free_bar(n);
  window_record& r = window_table[n];
  if (r.shown_state != 0 && r.has_toolkit_window()) tk::menu_set_tree(r.toolkit_window, {});
}

// ---------------------------------------------------------------- SET and GET

// One attribute; false when SET stops after a refused flag.
bool set_attr(obj_call& c, int32_t id, menu_record& m, int32_t a) {
  if (a == 1) {
    m.text = c.take_str();
    if (m.owner == -1)
      if (tk::win w = installed_bar(id); w != tk::NULL_WIN) tk::menu_set_item_title(w, id, m.text.c_str());
    return true;
  }
  int32_t v = c.take_int();
  if (a == 2) {
    m.mkey = v;
    return true;
  }
  int32_t bit = a == 3 ? MF_ENABLED : a == 4 ? MF_CHECKED : a == 5 ? MF_CHECKABLE : MF_SEPARATOR;
  if (v & 1) m.flags |= bit;
  else m.flags &= ~bit;
  tk::win w = installed_bar(id);
  // A refused flag is cleared again and reported where a handler is near.
  auto refuse = [&](int32_t code) {
    m.flags &= ~bit;
    raise_soft(code);
  };
  switch (a) {
    case 3:
      if (w == tk::NULL_WIN) break;
      tk::menu_set_item_enabled(w, id, v & 1);
      if (is_bar_item(m)) tk::menu_update(w);
      break;
    case 4:
      if ((v & 1) && (m.flags & MF_SEPARATOR)) return refuse(ME_CHECK_SEPARATOR), false;
      if ((v & 1) && is_bar_item(m)) return refuse(ME_CHECK_BAR_ITEM), false;
      if (w != tk::NULL_WIN) tk::menu_set_item_checked(w, id, v & 1);
      break;
    case 5:
      if ((v & 1) && (m.flags & MF_SEPARATOR)) refuse(ME_SEPARATOR_CHECKABLE);
      break;
    case 6:
      if ((v & 1) && is_bar_item(m)) return refuse(ME_BAR_SEPARATOR), false;
      if (v & 1) m.flags &= ~(MF_CHECKABLE | MF_CHECKED);
      break;
  }
  return true;
}

void set_attrs(obj_call& c, int32_t id) {
  while (c.more_attrs()) {
    int32_t a = c.next_attr(CAT_MENU);
    if (!set_attr(c, id, item(id), a)) return;
  }
}

void get_attrs(obj_call& c, const menu_record& m) {
  static const int32_t kFlagOf[] = {0, 0, 0, MF_ENABLED, MF_CHECKED, MF_CHECKABLE, MF_SEPARATOR};
  c.begin_get();
  while (c.more_attrs()) {
    int32_t a = c.next_attr(CAT_MENU);
    if (a == 1) c.give_str(m.text);
    else if (a == 2) c.give_int(m.mkey);
    else c.give_int((m.flags & kFlagOf[a]) ? 1 : 0);
  }
}

// ---------------------------------------------------------------- CREATE and SHOW

void create(obj_call& c) {
  c.need(3);
  int32_t kind = c.int_at(2), place = c.int_at(3);
  if (kind != ITEM_BAR && kind != ITEM_SUB) raise_error(ME_ITEM_KIND);
  int32_t n;
  if (kind == ITEM_BAR) {
    const window_record* w = window_at(place);
    if (!w || !w->in_use()) raise_error(ME_BAD_PARENT);
    n = place;
  } else {
    const object_entry* p = menu_table.at(place);
    if (!p || !p->in_use()) raise_error(ME_BAD_PARENT);
    n = owning_window(place);
  }
  object_entry& e = menu_table.alloc(KIND_MENU);
  int32_t id = e.id;
  e.window = &window_table[n];
  auto* m = new menu_record;
  e.record = m;
  m->parent = place;
  m->owner = n;
  if (kind == ITEM_BAR) {
    window_table[n].menu_tree.push_back(id);
  } else {
    menu_record& p = item(place);
    p.children.push_back(id);
    if (p.children.size() >= 2) p.flags &= ~MF_CHECKABLE;
    m->flags |= MF_CHECKABLE;
  }
  num_set_int(c.id_cell, id);
  if (!c.attrs.empty()) {
    c.begin_set(3);
    set_attrs(c, id);
  }
}

// SHOW of any item installs its window's whole bar, once the window has been shown.
void show(int32_t id) {
  int32_t n = owning_window(id);
  window_record& r = window_table[n];
  if (r.shown_state == 0 || !r.has_toolkit_window()) return;
  install_bar(n);
  tk::app_process_pending_events();
}

void menu_kind(obj_call& c) {
  switch (c.method) {
    case OM_CREATE: return create(c);
    case OM_COPY: case OM_HIDE: return;
    case OM_FREE: return free_method(c.id);
  }
  object_entry& e = menu_table.checked(c.id);
  switch (c.method) {
    case OM_SET:
      c.begin_set();
      return set_attrs(c, e.id);
    case OM_GET: return get_attrs(c, record_of(e));
    case OM_SHOW: return show(e.id);
    default: raise_error(OE_OBJECT_METHOD);   // not reached: the dispatch sends only 0-6
  }
}

void release_record(object_entry& e) { delete static_cast<menu_record*>(e.record); }

// Whether window n's installed menu bar holds an item with this tag.
bool has_tag(int32_t n, int32_t tag) {
  const object_entry* e = menu_table.at(tag);
  return e && e->in_use() && record_of(*e).owner == -1 && owning_window(tag) == n;
}

const kind_registrar menus(KIND_MENU, kind_ops{menu_kind, release_record});

struct hooks_installer {
  hooks_installer() {
    WEH.menubar_free = menu_window_closed;
    WEH.menu_has_tag = has_tag;
  }
} const install_hooks;

}  // namespace

// ---------------------------------------------------------------- the window's side

void menu_window_shown(int32_t n) {
  window_record& r = window_table[n];
  if (!r.menu_tree.empty() && r.has_toolkit_window()) install_bar(n);
}

void menu_window_closed(int32_t n) {
  if (window_at(n)) free_bar(n);
}
