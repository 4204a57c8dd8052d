// Toolkit backend: controls (push buttons, radio buttons, check boxes, scroll bars,
// edit fields, static text, list boxes, list buttons, list edits, group boxes) as
// native Qt widgets inside a window, and the lists they hold.
#include "toolkit/tk_internal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>

namespace tk {
namespace detail {

namespace {

// Queues a control event for the control's parent window.
void post_control(win id, int32_t action, int32_t pos, bool dbl = false) {
  // Looks the control up quietly, so an event for a control that is already gone is dropped rather
  // than reported. The shift and control flags come from the application's keyboard state at the
  // moment of posting, not from the Qt event that caused it.
  window_obj* c = find_quiet(id);
  if (!c) return;
  tk::event e{};
  e.type = E_CONTROL;
  e.ctl.id = c->ctl_id;
  e.ctl.type = c->type;
  e.ctl.ctl = id;
  e.ctl.action = action;
  e.ctl.pos = pos;
  e.ctl.dbl_click = dbl ? 1 : 0;
  Qt::KeyboardModifiers m = QApplication::keyboardModifiers();
  e.ctl.shift = (m & Qt::ShiftModifier) ? 1 : 0;
  e.ctl.control = (m & Qt::ControlModifier) ? 1 : 0;
  post(c->parent, e);
}

// Gives the position value of a CA_FOCUS_OUT event: K_TAB or K_BTAB when focus left by Tab or
// Shift+Tab, otherwise -1.
int32_t focus_key(QFocusEvent* fe) {
  if (fe->reason() == Qt::TabFocusReason) return K_TAB;
  if (fe->reason() == Qt::BacktabFocusReason) return K_BTAB;
  return -1;
}

// Check boxes and radio buttons keep their mark until the machine sets it.
class tk_check : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
 protected:
  // Doing nothing here means a click leaves the mark as it is, while clicked() still fires and
  // posts CA_CLICK. Only ctl_set_checked changes the state.
  void nextCheckState() override {}
};
class tk_radio : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;
 protected:
  void nextCheckState() override {}
};

// Reports focus changes of an edit widget (the edit field itself, or the line edit of
// a list edit) for the control id.
class focus_reporter : public QObject {
 public:
  explicit focus_reporter(win id, QObject* parent) : QObject(parent), id_(id) {}
 protected:
  // Always returns false, so the watched widget still handles its own focus events after the
  // report is posted.
  bool eventFilter(QObject*, QEvent* ev) override {
    if (ev->type() == QEvent::FocusIn || ev->type() == QEvent::FocusOut) {
      qt_frame f;
      auto* fe = static_cast<QFocusEvent*>(ev);
      // Focus lost to a popup (such as a combo box opening its list) or to another window becoming
      // active is not reported, so those changes post no focus events.
      if (fe->reason() == Qt::PopupFocusReason || fe->reason() == Qt::ActiveWindowFocusReason) return false;
      if (ev->type() == QEvent::FocusIn) post_control(id_, CA_FOCUS_IN, -1);
      else post_control(id_, CA_FOCUS_OUT, focus_key(fe));
    }
    return false;
  }
 private:
  win id_;
};

// Edit field: keys it has no use for, and its exit codes, go to the window.
class tk_edit : public QLineEdit {
 public:
  tk_edit(win id, QWidget* parent) : QLineEdit(parent), id_(id) {}
 protected:
  // A key that hands_on accepts goes to the parent window as a key event and never reaches the
  // line edit. Any other key, or a key key_of cannot translate, gets the normal editing behaviour.
  void keyPressEvent(QKeyEvent* ke) override {
    qt_frame f;
    key_info k{};
    window_obj* c = find_quiet(id_);
    if (c && key_of(ke, &k) && hands_on(c, k.key)) {
      post_key(c->parent, k, k.key);
      return;
    }
    QLineEdit::keyPressEvent(ke);
  }
 private:
  // Window keys are Enter, Esc, Up, Down, PgUp, PgDn, F1 to F10, F11 and F12, plus any code listed
  // in the control's exit_chars. F11 and F12 are tested separately from the F1 to F10 range.
  static bool hands_on(window_obj* c, int32_t key) {
    switch (key) {
      case K_ENTER: case K_ESC: case K_UP: case K_DOWN: case K_PGUP: case K_PGDN: return true;
      default: break;
    }
    if ((key >= K_F1 && key <= K_F10) || key == K_F11 || key == K_F12) return true;
    return std::find(c->exit_chars.begin(), c->exit_chars.end(), key) != c->exit_chars.end();
  }
  win id_;
};

// CTL_CENTER takes precedence over CTL_RIGHT when both are set. Text is always centred vertically.
Qt::Alignment align_of(uint32_t flags) {
  if (flags & CTL_CENTER) return Qt::AlignHCenter | Qt::AlignVCenter;
  if (flags & CTL_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
  return Qt::AlignLeft | Qt::AlignVCenter;
}

// The list model of a list box, list button or list edit.
QStringListModel* model_of(window_obj* c) {
  // The static_cast relies on make_list_box and make_combo giving each list a QStringListModel.
  // Any other control yields null, which list_of treats as "not a list control".
  if (auto* v = qobject_cast<QListView*>(c->native)) return static_cast<QStringListModel*>(v->model());
  if (auto* b = qobject_cast<QComboBox*>(c->native)) return static_cast<QStringListModel*>(b->model());
  return nullptr;
}

// Replaces the items; a list edit keeps the text typed into it.
void set_items(window_obj* o, const QStringList& items) {
  // In an editable combo, replacing the rows can change the current item and with it the edit
  // text. The typed text is saved, the index is set to -1 so no item is chosen, and the text is
  // put back.
  auto* b = qobject_cast<QComboBox*>(o->native);
  if (b && b->isEditable()) {
    QString typed = b->currentText();
    model_of(o)->setStringList(items);
    b->setCurrentIndex(-1);
    b->setEditText(typed);
    return;
  }
  model_of(o)->setStringList(items);
}

// An existing handle that is not a list gets an error report. The null result is returned without
// a report of its own when find finds nothing.
window_obj* list_of(win c, const char* api) {
  window_obj* o = find(c);
  if (!o || !o->native || !model_of(o)) {
    if (o) report_error(api, "not a list control");
    return nullptr;
  }
  return o;
}

// Returns null when the handle is unknown, and reports an error and returns null when the object
// has no native widget. Every caller therefore checks for null before using native.
window_obj* control(win c, const char* api) {
  window_obj* o = find(c);
  if (o && !o->native) {
    report_error(api, "not a control");
    return nullptr;
  }
  return o;
}

// The slider callbacks capture the handle, not the window_obj pointer. Each call looks the object
// up again and does nothing once it has been destroyed.
QWidget* make_scroll_bar(window_obj* c, QWidget* host) {
  auto* b = new QScrollBar(c->type == WC_HSCROLL ? Qt::Horizontal : Qt::Vertical, host);
  c->bars[0].bar = b;
  win id = c->id;
  QObject::connect(b, &QAbstractSlider::actionTriggered, b, [id, b](int action) {
    qt_frame f;
    window_obj* w = find_quiet(id);
    if (!w) return;
    sbar_state& s = w->bars[0];
    int32_t what = 0;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: what = SC_LINE_DOWN; break;
      // Step and page actions do not keep Qt's new position. The thumb goes back to the stored
      // pos, and the event reports the position from before the step.
      case QAbstractSlider::SliderSingleStepSub: what = SC_LINE_UP; break;
      case QAbstractSlider::SliderPageStepAdd: what = SC_PAGE_DOWN; break;
      case QAbstractSlider::SliderPageStepSub: what = SC_PAGE_UP; break;
      // Dragging is the only action that updates the stored position live; each move posts
      // SC_THUMB_TRACK with the slider's position.
      case QAbstractSlider::SliderMove:
        s.pos = b->sliderPosition();
        post_control(id, SC_THUMB_TRACK, s.pos);
        return;
      default: return;
    }
    b->setSliderPosition(s.pos);   // the machine moves the thumb
    post_control(id, what, s.pos);
  });
  QObject::connect(b, &QAbstractSlider::sliderReleased, b, [id, b]() {
    qt_frame f;
    window_obj* w = find_quiet(id);
    if (!w) return;
    // When the drag ends, the final position is stored and posted once more as SC_THUMB.
    w->bars[0].pos = b->sliderPosition();
    post_control(id, SC_THUMB, w->bars[0].pos);
  });
  sync_bar(c->bars[0]);
  return b;
}

// A list box whose selection moved by the keyboard (arrow and page keys, Home/End,
// type-ahead letters, Space in a multiple list) tells the program as a click does, so
// that the row the person sees highlighted is the row the program acts on. Keys the
// list does not take (Enter among them) go on to the window as before.
class tk_list : public QListView {
 public:
  tk_list(win id, QWidget* host) : QListView(host), id_(id) {}

 protected:
  // Only keys pressed with Control are offered to the parent window's menu accelerators, and a
  // matched accelerator is not passed on to the list.
  void keyPressEvent(QKeyEvent* ke) override {
    // A menu accelerator (Ctrl+A, say) reaches the window's menu before the list's own
    // use of the key (select all), as with the window's other keys.
    key_info k{};
    window_obj* c = find_quiet(id_);
    window_obj* w = c ? find_quiet(c->parent) : nullptr;
    if (w && key_of(ke, &k) && k.control) {
      qt_frame f;
      if (menu_accelerator(w, k)) return;
    }
    // moved_ is cleared before the base handler runs, so only a change caused by this key press
    // produces CA_SELECT. A key that moves nothing posts nothing.
    moved_ = false;
    QListView::keyPressEvent(ke);
    if (moved_) {
      qt_frame f;
      // Reports the view's current row, or -1 when there is none, not necessarily one of the
      // selected rows.
      post_control(id_, CA_SELECT, currentIndex().isValid() ? currentIndex().row() : -1);
    }
  }
  // The view's own notes of a moved current row or a changed selection (whatever the
  // list's size, without comparing selections).
  void currentChanged(const QModelIndex& now, const QModelIndex& before) override {
    moved_ = true;
    QListView::currentChanged(now, before);
  }
  void selectionChanged(const QItemSelection& on, const QItemSelection& off) override {
    moved_ = true;
    QListView::selectionChanged(on, off);
  }

 private:
  win id_;
  bool moved_ = false;
};

QWidget* make_list_box(window_obj* c, QWidget* host) {
  auto* v = new tk_list(c->id, host);
  auto* m = new QStringListModel(v);
  v->setModel(m);
  v->setUniformItemSizes(true);   // keeps 100 000 items cheap to lay out
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // CTL_LIST_MULTIPLE takes precedence over CTL_LIST_EXTENDED; with neither flag one row can be
  // selected.
  v->setSelectionMode(c->ctl_flags & CTL_LIST_MULTIPLE ? QAbstractItemView::MultiSelection
                      : c->ctl_flags & CTL_LIST_EXTENDED ? QAbstractItemView::ExtendedSelection
                                                         : QAbstractItemView::SingleSelection);
  win id = c->id;
  // Clicks report the view's current row, not the index passed to the signal, which both lambdas
  // ignore.
  auto current = [v]() { return v->currentIndex().isValid() ? v->currentIndex().row() : -1; };
  QObject::connect(v, &QAbstractItemView::clicked, v, [id, current](const QModelIndex&) {
    qt_frame f;
    post_control(id, CA_SELECT, current());
  });
  QObject::connect(v, &QAbstractItemView::doubleClicked, v, [id, current](const QModelIndex&) {
    qt_frame f;
    post_control(id, CA_DOUBLE, current(), true);
  });
  return v;
}

QWidget* make_combo(window_obj* c, QWidget* host, bool editable) {
  auto* b = new QComboBox(host);
  b->setModel(new QStringListModel(b));
  b->setEditable(editable);
  b->setInsertPolicy(QComboBox::NoInsert);
  win id = c->id;
  if (editable) {
    // An editable list posts only focus events, never CA_SELECT. A plain list button posts
    // CA_SELECT on activated, which Qt emits for user choices but not for setCurrentIndex from
    // code.
    b->installEventFilter(new focus_reporter(id, b));   // the line edit passes its focus to the box
  } else {
    QObject::connect(b, QOverload<int>::of(&QComboBox::activated), b, [id](int index) {
      qt_frame f;
      post_control(id, CA_SELECT, index);
    });
  }
  return b;
}

QWidget* make_widget(window_obj* c, QWidget* host, const QString& title) {
  win id = c->id;
  switch (c->type) {
    case WC_PUSHBUTTON: {
      auto* b = new QPushButton(title, host);
      b->setDefault(c->ctl_flags & CTL_DEFAULT);
      // With auto-default off, a button that gains focus does not become the default, so only
      // CTL_DEFAULT or ctl_set_default decides which button Enter presses.
      b->setAutoDefault(false);
      QObject::connect(b, &QPushButton::clicked, b, [id]() { qt_frame f; post_control(id, CA_CLICK, 0); });
      return b;
    }
    case WC_RADIOBUTTON:
    case WC_CHECKBOX: {
      QAbstractButton* b;
      if (c->type == WC_CHECKBOX) b = new tk_check(title, host);
      else b = new tk_radio(title, host);
      // Without auto-exclusivity, radio buttons under one parent do not clear each other.
      // ctl_check_radio does that work explicitly.
      b->setAutoExclusive(false);
      QObject::connect(b, &QAbstractButton::clicked, b, [id]() { qt_frame f; post_control(id, CA_CLICK, 0); });
      return b;
    }
    case WC_HSCROLL:
    case WC_VSCROLL: return make_scroll_bar(c, host);
    case WC_EDIT: {
      auto* e = new tk_edit(id, host);
      e->setText(title);
      e->installEventFilter(new focus_reporter(id, e));
      e->setAlignment(align_of(c->ctl_flags));
      return e;
    }
    case WC_TEXT: {
      auto* l = new QLabel(host);
      // Plain text format keeps a title that contains markup from being rendered as rich text.
      l->setTextFormat(Qt::PlainText);
      l->setText(title);
      l->setAlignment(align_of(c->ctl_flags));
      return l;
    }
    case WC_LISTBOX: return make_list_box(c, host);
    case WC_LISTBUTTON: return make_combo(c, host, false);
    case WC_LISTEDIT: {
      QWidget* w = make_combo(c, host, true);
      static_cast<QComboBox*>(w)->setEditText(title);
      return w;
    }
    case WC_GROUPBOX: {
      auto* g = new QGroupBox(title, host);
      // The group box lets mouse clicks pass through, and ctl_create_def also lowers it, so
      // controls placed over it still receive clicks.
      g->setAttribute(Qt::WA_TransparentForMouseEvents);
      return g;
    }
    default: return nullptr;
  }
}

}  // namespace

// True only when focus is on a strict descendant of the window's control host; the host itself
// having focus does not count.
bool focus_in_control(window_obj* o) {
  QWidget* host = control_host(o);
  QWidget* f = QApplication::focusWidget();
  return f && host && f != host && host->isAncestorOf(f);
}

}  // namespace detail

using namespace detail;

// The parent must be a handle above SCREEN_WIN that find_window accepts, and the type must fall
// between WC_PUSHBUTTON and WC_GROUPBOX. Otherwise an error is reported and NULL_WIN is returned.
win ctl_create_def(const win_def& def) {
  window_obj* parent = def.parent > SCREEN_WIN ? find_window(def.parent) : nullptr;
  if (!parent) {
    report_error("ctl_create_def", "control without a parent window");
    return NULL_WIN;
  }
  if (def.type < WC_PUSHBUTTON || def.type > WC_GROUPBOX) {
    report_error("ctl_create_def", "unknown control type");
    return NULL_WIN;
  }
  auto owned = std::make_unique<window_obj>();
  window_obj* c = owned.get();
  c->type = def.type;
  c->style = def.style;
  c->parent = def.parent;
  c->title = def.title;
  c->data = def.data;
  c->ctl_id = def.ctl_id;
  c->ctl_flags = def.ctl_flags;
  // The object is registered before its widget is built, because make_widget reads c->id for its
  // callbacks, and those callbacks look the control up by that handle.
  win id = register_obj(std::move(owned));
  QWidget* w = make_widget(c, control_host(parent), text_from_bytes(def.title.c_str(), -1));
  c->native = w;
  w->setFont(parent->qfont);
  // Control rectangles are given relative to the area below the parent's top_inset. For example,
  // with an inset of 20, a rectangle at y 10 is placed at y 30 in the host.
  w->setGeometry(to_qrect(def.r).translated(0, parent->top_inset));
  w->setEnabled(!(def.ctl_flags & CTL_DISABLED));
  if (def.type == WC_GROUPBOX) w->lower();
  w->setVisible(!(def.style & WSF_INVISIBLE));
  return id;
}

// A linear scan over all objects. With duplicate ctl_id values under one parent, the first match
// in objects() order wins. Text-edit windows are skipped even though they have a native widget.
win win_get_ctl(win parent, int32_t ctl_id) {
  for (auto& [id, c] : objects())
    if (c->parent == parent && c->native && c->ctl_id == ctl_id && c->type != WC_TEXTEDIT) return id;
  return NULL_WIN;
}

bool ctl_is_control(win c) {
  window_obj* o = find_quiet(c);
  return o && o->native && o->type != WC_TEXTEDIT;
}

void ctl_set_visible(win c, bool on) {
  if (window_obj* o = control(c, "ctl_set_visible")) o->native->setVisible(on);
}

bool ctl_is_visible(win c) {
  window_obj* o = control(c, "ctl_is_visible");
  // Reports the control's own shown or hidden state relative to its parent, so it stays true while
  // the whole window is hidden.
  return o && o->native->isVisibleTo(o->native->parentWidget());
}

void ctl_set_enabled(win c, bool on) {
  if (window_obj* o = control(c, "ctl_set_enabled")) o->native->setEnabled(on);
}

void ctl_set_default(win c, bool on) {
  window_obj* o = control(c, "ctl_set_default");
  if (!o || o->type != WC_PUSHBUTTON) return;
  // The flag is kept in step with the widget because dialog_handler looks for CTL_DEFAULT when
  // Enter is pressed in a defined dialog.
  o->ctl_flags = on ? o->ctl_flags | CTL_DEFAULT : o->ctl_flags & ~(uint32_t)CTL_DEFAULT;
  static_cast<QPushButton*>(o->native)->setDefault(on);
}

void ctl_move(win c, const rect& r) {
  window_obj* o = control(c, "ctl_move");
  if (!o) return;
  window_obj* p = find_quiet(o->parent);
  // This matches the inset added in ctl_create_def; if the parent window is gone, the inset is
  // treated as 0. ctl_get_rect subtracts the same amount, so the two round-trip.
  o->native->setGeometry(to_qrect(r).translated(0, p ? p->top_inset : 0));
}

rect ctl_get_rect(win c) {
  window_obj* o = control(c, "ctl_get_rect");
  if (!o) return rect{};
  window_obj* p = find_quiet(o->parent);
  return from_qrect(o->native->geometry().translated(0, p ? -p->top_inset : 0));
}

// A null text stores an empty title. Controls that match none of the widget kinds below (list
// boxes, list buttons, scroll bars) only update the stored title.
void ctl_set_title(win c, const char* text) {
  window_obj* o = control(c, "ctl_set_title");
  if (!o) return;
  o->title = text ? text : "";
  QString t = text_from_bytes(o->title.c_str(), -1);
  QWidget* w = o->native;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(t);
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(t);
  else if (auto* b = qobject_cast<QComboBox*>(w); b && b->isEditable()) b->setEditText(t);
}

// Edit fields and list edits return their live text. All other controls return the last stored
// title, which for buttons and labels is what ctl_set_title set.
std::string ctl_get_title(win c) {
  window_obj* o = control(c, "ctl_get_title");
  if (!o) return std::string();
  QString t;
  if (auto* e = qobject_cast<QLineEdit*>(o->native)) t = e->text();
  else if (auto* b = qobject_cast<QComboBox*>(o->native); b && b->isEditable()) t = b->currentText();
  else return o->title;
  return bytes_from_text(t);
}

void ctl_set_focus(win c) {
  window_obj* o = control(c, "ctl_set_focus");
  if (!o) return;
  // The top-level window is activated only when it is visible. The focus request is made either
  // way.
  if (QWidget* top = o->native->window(); top->isVisible()) {
    top->activateWindow();
    QApplication::setActiveWindow(top);
  }
  o->native->setFocus(Qt::OtherFocusReason);
}

bool ctl_has_focus(win c) {
  window_obj* o = control(c, "ctl_has_focus");
  if (!o) return false;
  QWidget* f = QApplication::focusWidget();
  // Counting descendants makes a list edit report focus while its inner line edit holds it.
  return f && (f == o->native || o->native->isAncestorOf(f));
}

void ctl_set_checked(win c, bool on) {
  window_obj* o = control(c, "ctl_set_checked");
  if (!o) return;
  if (auto* b = qobject_cast<QAbstractButton*>(o->native)) {
    // Any button kind, push buttons included, is made checkable first, so this call also works on
    // a button created without a mark.
    b->setCheckable(true);
    b->setChecked(on);
  }
}

bool ctl_is_checked(win c) {
  window_obj* o = control(c, "ctl_is_checked");
  auto* b = o ? qobject_cast<QAbstractButton*>(o->native) : nullptr;
  return b && b->isChecked();
}

// Every other handle in group that still exists is unchecked, skipping NULL_WIN and c itself, and
// then c is checked. For example, with group {a, b, d} and c = b, a and d are cleared and b is
// set.
void ctl_check_radio(win c, const win* group, int n) {
  for (int i = 0; i < n; ++i)
    if (group[i] != NULL_WIN && group[i] != c && find_quiet(group[i])) ctl_set_checked(group[i], false);
  ctl_set_checked(c, true);
}

void ctl_set_text_sel(win c, int start, int end) {
  window_obj* o = control(c, "ctl_set_text_sel");
  if (!o) return;
  QLineEdit* e = qobject_cast<QLineEdit*>(o->native);
  // For a combo box the inner line edit is used. A non-editable list button has none, so the call
  // does nothing.
  if (auto* b = qobject_cast<QComboBox*>(o->native)) e = b->lineEdit();
  if (!e) return;
  int len = (int)e->text().size();
  // Both ends are clamped to the text. With "hello", (1, 10) becomes (1, 5) and selects four
  // characters. An end before the start gives a negative length.
  start = std::clamp(start, 0, len);
  end = std::clamp(end, 0, len);
  e->setSelection(start, end - start);
}

void ctl_set_font(win c, font f) {
  window_obj* o = control(c, "ctl_set_font");
  if (o && f) o->native->setFont(make_qfont(font_desc_of(f)));
}

void ctl_set_exit_chars(win c, const std::vector<int32_t>& codes) {
  if (window_obj* o = control(c, "ctl_set_exit_chars")) o->exit_chars = codes;
}

// Controls that are unknown, not native, or owned by another window are skipped without breaking
// the chain. For example, [a, x, b] with x invalid links a to b.
void ctl_set_tab_order(win parent, const std::vector<win>& order) {
  QWidget* prev = nullptr;
  for (win c : order) {
    window_obj* o = find_quiet(c);
    if (!o || !o->native || o->parent != parent) continue;
    if (prev) QWidget::setTabOrder(prev, o->native);
    prev = o->native;
  }
}

// --- lists ---

void list_add(win c, int index, const std::vector<std::string>& items) {
  window_obj* o = list_of(c, "list_add");
  if (!o) return;
  QStringListModel* m = model_of(o);
  QStringList all = m->stringList();
  QStringList add;
  add.reserve((qsizetype)items.size());
  for (const std::string& s : items) add.push_back(text_from_bytes(s.data(), (int)s.size()));
  // An index that is negative or at or past the end appends; otherwise the items are inserted in
  // order at index. For example, [a, b, c] with index 1 and [x, y] gives [a, x, y, b, c].
  if (index < 0 || index >= all.size()) all.append(add);
  else for (qsizetype i = 0; i < add.size(); ++i) all.insert(index + i, add[i]);
  set_items(o, all);
}

void list_clear(win c) {
  if (window_obj* o = list_of(c, "list_clear")) set_items(o, {});
}

int list_count_all(win c) {
  window_obj* o = list_of(c, "list_count_all");
  return o ? model_of(o)->rowCount() : 0;
}

std::string list_get_elt(win c, int index) {
  window_obj* o = list_of(c, "list_get_elt");
  // An index out of range gives an empty string, the same as an empty item.
  if (!o || index < 0 || index >= model_of(o)->rowCount()) return std::string();
  return bytes_from_text(model_of(o)->index(index).data().toString());
}

void list_set_sel(win c, int index, bool on) {
  window_obj* o = list_of(c, "list_set_sel");
  if (!o) return;
  QStringListModel* m = model_of(o);
  // In a combo, "on" selects an in-range row. "Off" clears the choice only if that row is the
  // current one.
  if (auto* b = qobject_cast<QComboBox*>(o->native)) {
    if (on && index >= 0 && index < m->rowCount()) b->setCurrentIndex(index);
    else if (!on && b->currentIndex() == index) b->setCurrentIndex(-1);
    return;
  }
  auto* v = static_cast<QListView*>(o->native);
  QItemSelectionModel* sm = v->selectionModel();
  // In a list view, an out-of-range index with on clears the whole selection, and with off does
  // nothing.
  if (index < 0 || index >= m->rowCount()) {
    if (on) sm->clearSelection();
    return;
  }
  QModelIndex mi = m->index(index);
  // In single-selection mode the row replaces the selection and becomes current. In other modes
  // only that row is added or removed, and on also moves the current row without touching the
  // selection.
  if (on && v->selectionMode() == QAbstractItemView::SingleSelection) {
    sm->setCurrentIndex(mi, QItemSelectionModel::ClearAndSelect);
  } else {
    sm->select(mi, on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    if (on) sm->setCurrentIndex(mi, QItemSelectionModel::NoUpdate);
  }
  if (on) v->scrollTo(mi);
}

std::vector<int> list_get_sel(win c) {
  std::vector<int> out;
  window_obj* o = list_of(c, "list_get_sel");
  if (!o) return out;
  if (auto* b = qobject_cast<QComboBox*>(o->native)) {
    if (b->currentIndex() >= 0) out.push_back(b->currentIndex());
    return out;
  }
  auto* v = static_cast<QListView*>(o->native);
  for (const QModelIndex& mi : v->selectionModel()->selectedIndexes()) out.push_back(mi.row());
  // Sorted ascending because list_is_sel runs a binary search on this result. A combo yields at
  // most one row.
  std::sort(out.begin(), out.end());
  return out;
}

bool list_is_sel(win c, int index) {
  std::vector<int> s = list_get_sel(c);
  return std::binary_search(s.begin(), s.end(), index);
}

int list_count_sel(win c) { return (int)list_get_sel(c).size(); }

// Painting is switched off, not counted, so one list_resume undoes any number of suspends.
void list_suspend(win c) {
  if (window_obj* o = list_of(c, "list_suspend")) o->native->setUpdatesEnabled(false);
}

void list_resume(win c) {
  if (window_obj* o = list_of(c, "list_resume")) o->native->setUpdatesEnabled(true);
}

}  // namespace tk

// --- input simulation for controls ---

namespace tk {
using namespace detail;

namespace {
// The events are posted, not sent, so they take effect only when the event loop delivers them.
// They follow a real click: press then release, with a double-click event and a second release
// added when dbl is set.
void post_click(QWidget* target, QPoint at, bool dbl) {
  QPointF local(at);
  QPointF global = target->mapToGlobal(at);
  auto send = [&](QEvent::Type t, Qt::MouseButtons held) {
    QCoreApplication::postEvent(target, new QMouseEvent(t, local, global, Qt::LeftButton, held, Qt::NoModifier));
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  if (dbl) {
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
  }
}
}  // namespace

void sim_ctl_click(win c, bool dbl, int index) {
  window_obj* o = find(c);
  if (!o || !o->native) return;
  if (auto* v = qobject_cast<QListView*>(o->native)) {
    // A negative index is treated as row 0. A row beyond the end gives an invalid index and no
    // click.
    QModelIndex mi = v->model()->index(std::max(0, index), 0);
    if (!mi.isValid()) return;
    // Scrolling first places the row on screen, so its visual rectangle is a point in the viewport
    // that the click can hit.
    v->scrollTo(mi);
    post_click(v->viewport(), v->visualRect(mi).center(), dbl);
    return;
  }
  // For a combo with an index, the choice is made directly and activated is emitted synchronously,
  // so a list button posts CA_SELECT at once. A negative index falls through to a plain click at
  // the centre.
  if (auto* b = qobject_cast<QComboBox*>(o->native); b && index >= 0) {
    if (index >= b->count()) return;
    b->setCurrentIndex(index);
    emit b->activated(index);
    return;
  }
  QWidget* target = o->native;
  // Plain-text editors take mouse input on their viewport, not on the frame.
  if (auto* p = qobject_cast<QPlainTextEdit*>(o->native)) target = p->viewport();
  QPoint at = target->rect().center();
  // Check boxes and radio buttons answer on their mark and label, at the left.
  if (qobject_cast<QCheckBox*>(target) || qobject_cast<QRadioButton*>(target)) at.setX(std::min(at.x(), 8));
  post_click(target, at, dbl);
}

// The key goes to the focus widget, or to the active window when nothing has focus. With neither
// there is nothing to post to.
void sim_key_focus(int32_t key, bool shift, bool control) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  if (!target) return;
  QCoreApplication::postEvent(target, make_key_event(key, shift, control));
}

}  // namespace tk
