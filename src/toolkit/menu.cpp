// Toolkit backend: menu bars of windows, their items, accelerators and commands.
#include "toolkit/tk_internal.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <map>

namespace tk {
namespace detail {

namespace {

struct accel { int32_t key; bool shift, control; int32_t tag; };
std::map<win, std::vector<accel>> accels;   // per window

// Compares keys the way the user typed them: control letters and lower case letters
// are the same key as the capital letter.
int32_t norm_key(int32_t key, bool control) {
  if (control && key >= 1 && key <= 26) return 'A' + key - 1;
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  return key;
}

// The key of an accelerator text such as "Ctrl+O" or "F5"; false when it names none.
bool accel_of(const QString& text, accel* a) {
  QKeySequence seq(text, QKeySequence::PortableText);
  if (seq.isEmpty()) return false;
  QKeyCombination kc = seq[0];
  int qk = kc.key();
  QString chr = qk >= 0x20 && qk < 0x7F ? QString(QChar(qk)).toLower() : QString();
  QKeyEvent ev(QEvent::KeyPress, qk, kc.keyboardModifiers(), chr);
  key_info k{};
  if (!key_of(&ev, &k)) return false;
  a->key = norm_key(k.key, k.control);
  a->shift = k.shift;
  a->control = k.control;
  return true;
}

// The label Qt shows: the mnemonic from mkey when the text has no '&' of its own;
// the accelerator after a tab stays for display.
QString label_of(const menu_item& m) {
  QString t = text_from_bytes(m.text.c_str(), -1);
  if (!t.contains('&') && m.mkey > 0 && m.mkey < 256) {
    int at = t.indexOf(QChar(m.mkey), 0, Qt::CaseInsensitive);
    int tab = t.indexOf('\t');
    if (at >= 0 && (tab < 0 || at < tab)) t.insert(at, '&');
  }
  return t;
}

// Records the accelerator that a label names after its tab, if any.
void add_accel(const QString& label, int32_t tag, std::vector<accel>& acc) {
  int tab = label.indexOf('\t');
  accel a{};
  if (tab >= 0 && accel_of(label.mid(tab + 1), &a)) {
    a.tag = tag;
    acc.push_back(a);
  }
}

void post_command(win w, int32_t tag) {
  tk::event e{};
  e.type = E_COMMAND;
  e.cmd.tag = tag;
  post(w, e);
}

void add_items(win w, QWidget* into, const std::vector<menu_item>& items, std::vector<accel>& acc);
menu_item* find_item(std::vector<menu_item>& items, int32_t tag);

// A menu shows a check mark on checked items only: an item that may be checked but is
// not looks like any other item (no empty box).
void show_check(QAction* a, bool checked) {
  a->setCheckable(checked);
  a->setChecked(checked);
}

void add_item(win w, QWidget* into, const menu_item& m, std::vector<accel>& acc) {
  if (m.separator) {
    if (auto* menu = qobject_cast<QMenu*>(into)) menu->addSeparator();
    return;
  }
  QString label = label_of(m);
  QAction* act;
  if (!m.children.empty()) {
    auto* sub = new QMenu(label, into);
    add_items(w, sub, m.children, acc);
    act = sub->menuAction();
    if (auto* bar = qobject_cast<QMenuBar*>(into)) bar->addMenu(sub);
    else static_cast<QMenu*>(into)->addMenu(sub);
  } else {
    act = new QAction(label, into);
    into->addAction(act);
    int32_t tag = m.tag;
    QObject::connect(act, &QAction::triggered, act, [w, tag, act]() {
      qt_frame f;
      // Choosing an item never changes its check mark by itself: the program does.
      if (window_obj* o = find_window(w))
        if (menu_item* m = find_item(o->menu, tag)) show_check(act, m->checked);
      post_command(w, tag);
    });
    add_accel(label, tag, acc);
  }
  act->setData(m.tag);
  act->setEnabled(m.enabled);
  show_check(act, m.checked);
}

void add_items(win w, QWidget* into, const std::vector<menu_item>& items, std::vector<accel>& acc) {
  for (const menu_item& m : items) add_item(w, into, m, acc);
}

QAction* find_action(QWidget* in, int32_t tag) {
  for (QAction* a : in->actions()) {
    if (!a->isSeparator() && a->data().toInt() == tag) return a;
    if (QMenu* sub = a->menu())
      if (QAction* f = find_action(sub, tag)) return f;
  }
  return nullptr;
}

menu_item* find_item(std::vector<menu_item>& items, int32_t tag) {
  for (menu_item& m : items) {
    if (m.tag == tag) return &m;
    if (menu_item* f = find_item(m.children, tag)) return f;
  }
  return nullptr;
}

// Changes the height above the client area, keeping the client area where it is.
void set_top_inset(window_obj* o, int inset) {
  if (inset == o->top_inset) return;
  QWidget* w = control_host(o);
  QRect g = w->geometry();
  int delta = inset - o->top_inset;
  o->top_inset = inset;
  if (w->isWindow() && !(o->style & WSF_SIZE)) w->setFixedSize(g.width(), g.height() + delta);
  w->setGeometry(g.left(), g.top() - delta, g.width(), g.height() + delta);
  layout_bars(o);
  for (auto& [id, c] : objects())
    if (c->parent == o->id && c->native) c->native->move(c->native->pos() + QPoint(0, delta));
  w->update();
}

}  // namespace

bool menu_accelerator(window_obj* o, const key_info& k) {
  auto it = accels.find(o->id);
  if (it == accels.end()) return false;
  int32_t key = norm_key(k.key, k.control);
  for (const accel& a : it->second) {
    if (a.key != key || a.shift != (k.shift != 0) || a.control != (k.control != 0)) continue;
    return menu_invoke(o->id, a.tag);
  }
  return false;
}

}  // namespace detail

using namespace detail;

void menu_set_tree(win w, const std::vector<menu_item>& tree) {
  window_obj* o = find_window(w);
  if (!o) return;
  o->menu = tree;
  std::vector<accel>& acc = accels[w];
  acc.clear();
  if (tree.empty()) {
    delete o->menubar;
    o->menubar = nullptr;
    accels.erase(w);
    set_top_inset(o, 0);
    return;
  }
  if (!o->menubar) o->menubar = new QMenuBar(control_host(o));
  o->menubar->clear();
  add_items(w, o->menubar, tree, acc);
  o->menubar->show();
  set_top_inset(o, std::max(o->menubar->sizeHint().height(), (int)std_attr(ATTR_MENU_HEIGHT)));
}

void menu_set_item_title(win w, int32_t tag, const char* text) {
  window_obj* o = find_window(w);
  if (!o) return;
  if (menu_item* m = find_item(o->menu, tag)) {
    m->text = text ? text : "";
    QAction* a = o->menubar ? find_action(o->menubar, tag) : nullptr;
    if (!a) return;
    a->setText(label_of(*m));
    // The new text may name another accelerator.
    std::vector<accel>& acc = accels[w];
    std::erase_if(acc, [tag](const accel& x) { return x.tag == tag; });
    if (!a->menu()) add_accel(a->text(), tag, acc);
  }
}

void menu_set_item_enabled(win w, int32_t tag, bool on) {
  window_obj* o = find_window(w);
  if (!o) return;
  if (menu_item* m = find_item(o->menu, tag)) m->enabled = on;
  if (QAction* a = o->menubar ? find_action(o->menubar, tag) : nullptr) a->setEnabled(on);
}

void menu_set_item_checked(win w, int32_t tag, bool on) {
  window_obj* o = find_window(w);
  if (!o) return;
  if (menu_item* m = find_item(o->menu, tag)) m->checked = on;
  if (QAction* a = o->menubar ? find_action(o->menubar, tag) : nullptr) show_check(a, on);
}

void menu_update(win w) {
  if (window_obj* o = find_window(w); o && o->menubar) o->menubar->update();
}

std::vector<menu_item> menu_get_tree(win w) {
  window_obj* o = find_window(w);
  return o ? o->menu : std::vector<menu_item>();
}

bool menu_invoke(win w, int32_t tag) {
  window_obj* o = find_window(w);
  if (!o || !o->menubar) return false;
  QAction* a = find_action(o->menubar, tag);
  if (!a || a->menu() || !a->isEnabled()) return false;
  for (QObject* p = a->parent(); p && p != o->menubar; p = p->parent())
    if (auto* m = qobject_cast<QMenu*>(p); m && !m->menuAction()->isEnabled()) return false;
  a->trigger();
  return true;
}

}  // namespace tk
