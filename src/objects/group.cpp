// Groups of objects (ids 15001 upward): CREATE, SET (add members), GET, SHOW, HIDE and
// FREE. A group of type 0 is a radio-button group: its members' control records name
// it and setting "state" on one of them checks that one alone; a group of any other
// type names itself in its members' object entries.
#include <algorithm>

#include "objects/control.h"
#include "vm/error.h"

namespace {

struct group_record {
  std::vector<int32_t> members;   // in the order added
  int32_t type = 0;               // 0 radio-button group
};

group_record& group_of(object_entry& g) { return *static_cast<group_record*>(g.record); }

// The group field of member id that names its group (type 0: the control record's).
int32_t* group_field(const group_record& g, object_entry& m) {
  if (g.type != 0) return &m.group;
  if (m.kind != KIND_CONTROL) raise_error(OE_CONTROL_TYPE);   // radio groups hold controls
  return &control_of(m).group;
}

// SET: flag and n, then n ids; a zero flag takes the ids and adds none.
void add_members(obj_call& c, object_entry& g) {
  c.need(2);
  int32_t flag = c.take_int();
  int32_t n = std::max(c.take_int(), 0);
  c.need(n);
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = c.take_int();
    if (!flag) continue;
    object_entry& m = object_table.checked(id);
    int32_t* field = group_field(group_of(g), m);
    if (*field && *field != g.id) group_forget(*field, id);   // an object is in one group
    *field = g.id;
    std::vector<int32_t>& list = group_of(g).members;
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
}

void create(obj_call& c) {
  if (c.value_count() < 2) raise_error(OE_TOO_FEW_VALUES);
  int32_t type = c.int_at(2);
  object_entry& g = group_table.alloc(KIND_GROUP);
  g.record = new group_record{{}, type};
  num_set_int(c.id_cell, g.id);
  if (c.value_count() <= 2) return;
  c.begin_set(2);
  add_members(c, g);
}

void give_group(obj_call& c, const group_record& r) {
  c.give_int(r.type);
  for (int32_t id : r.members) c.give_int(id);
}

// "on": the first member whose state is 1, and its position; 0 and -1 when none.
void give_on(obj_call& c, const group_record& r) {
  for (size_t i = 0; i < r.members.size(); ++i)
    if (object_entry* m = control_entry(r.members[i]); m && control_of(*m).state == 1) {
      c.give_int(m->id);
      c.give_int((int32_t)i);
      return;
    }
  c.give_int(0);
  c.give_int(-1);
}

void get(obj_call& c, object_entry& g) {
  const group_record& r = group_of(g);
  c.begin_get();
  if (!c.more_attrs()) return give_group(c, r);
  while (c.more_attrs()) {
    if (c.next_attr(CAT_GROUP) == 1) give_group(c, r);
    else give_on(c, r);
  }
}

// Runs an object method on a member as the program's own call would.
void member_method(int32_t method, int32_t id) {
  obj_call c;
  c.method = method;
  c.id = id;
  object_dispatch(c);
}

void show(object_entry& g) {
  group_record& r = group_of(g);
  std::vector<int32_t> ids = r.members;   // SHOW may run callbacks
  for (int32_t id : ids)
    if (object_entry* m = object_table.at(id); m && m->in_use()) member_method(OM_SHOW, id);
  for (int32_t id : group_of(g).members)
    if (object_entry* m = control_entry(id); m && control_of(*m).state == 1 && control_realized(*m)) {
      std::vector<tk::win> wins = group_controls(g.id);
      if (tk::win w = live_control(control_of(*m)); w != tk::NULL_WIN)
        tk::ctl_check_radio(w, wins.data(), (int)wins.size());
      break;
    }
}

void hide(object_entry& g) {
  std::vector<int32_t> ids = group_of(g).members;
  for (int32_t id : ids)
    if (object_entry* m = object_table.at(id); m && m->in_use()) member_method(OM_HIDE, id);
}

void free_group(object_entry& g) {
  group_record& r = group_of(g);
  for (int32_t id : r.members)
    if (object_entry* m = object_table.at(id); m && m->in_use()) {
      if (m->group == g.id) m->group = 0;
      if (m->kind == KIND_CONTROL && control_of(*m).group == g.id) control_of(*m).group = 0;
    }
  group_table.release(g.id);
}

void group_kind(obj_call& c) {
  if (c.method == OM_CREATE) return create(c);
  if (c.method < OM_CREATE || c.method > OM_FREE) raise_error(OE_GROUP_METHOD);
  object_entry& g = group_table.checked(c.id);
  switch (c.method) {
    case OM_SET:
      c.begin_set();
      add_members(c, g);
      break;
    case OM_GET: get(c, g); break;
    case OM_SHOW: show(g); break;
    case OM_HIDE: hide(g); break;
    case OM_FREE: free_group(g); break;
    default: break;   // COPY does nothing
  }
}

void group_release(object_entry& g) {
  delete static_cast<group_record*>(g.record);
  g.record = nullptr;
}

const kind_registrar groups(KIND_GROUP, kind_ops{group_kind, group_release});

}  // namespace

std::vector<int32_t> group_members(int32_t group) {
  object_entry* g = group_table.at(group);
  if (!g || !g->in_use() || !g->record) return {};
  return group_of(*g).members;
}

void group_forget(int32_t group, int32_t id) {
  object_entry* g = group_table.at(group);
  if (!g || !g->in_use() || !g->record) return;
  std::vector<int32_t>& list = group_of(*g).members;
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}
