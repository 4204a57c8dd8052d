// Toolkit backend: text-edit objects on a plain-text editor widget. Paragraphs are the
// document's blocks; lines are the block's wrapped lines (one line without TX_WRAP).
#include "toolkit/tk_internal.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <climits>

namespace tk {
namespace detail {

namespace {

// Callback that report_scroll calls with the editor's id and the vertical and horizontal deltas.
// While it is null, scrolls are never reported.
text_scroll_hook scroll_hook = nullptr;
// Set when an editor receives a key or focus, or through text_set_active. It is cleared only by
// text_destroy, so text_get_active checks that the object still exists before returning it.
win active_tx = NULL_WIN;

class tk_textedit;
tk_textedit* editor_of(win t, const char* api);

// Keys typed into the editor go to the parent window first; the machine hands back
// the ones the editor takes (text_process_key). Mouse presses and releases are also
// reported to the parent window, in its client coordinates.
class tk_textedit : public QPlainTextEdit {
 public:
  // Tab stays a key for the editor here and in focusNextPrevChild below, so the parent window sees
  // it like any other key.
  tk_textedit(window_obj* o, QWidget* parent) : QPlainTextEdit(parent), o_(o) {
    setTabChangesFocus(false);
    setUndoRedoEnabled(false);   // large texts: no undo history to keep
    // The editor moves its first line without always telling its scroll bar: the
    // first visible paragraph is compared whenever the view is updated.
    QObject::connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int) {
      // Reports how far the first visible paragraph moved since the last report. For example,
      // last_v_ 3 and a new top of 7 give report_scroll(4, 0). last_v_ is updated even when busy_
      // suppresses the report, so a change the machine made never shows up later as a jump.
      int top = firstVisibleBlock().blockNumber();
      if (top == last_v_) return;
      report_scroll(top - last_v_, 0);
      last_v_ = top;
    });
    // The horizontal offset is in scroll-bar units (pixels), reported as a difference from the
    // previous value.
    QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int h) {
      report_scroll(0, h - last_h_);
      last_h_ = h;
    });
  }

  // Turns a machine key code into a synthetic key event and feeds it to the base editor.
  // TX_READONLY and the character limit are enforced here rather than by Qt, because every typed
  // key arrives through this path.
  void take_key(int32_t key, bool shift, bool control) {
    Qt::KeyboardModifiers mods;
    if (shift) mods |= Qt::ShiftModifier;
    if (control) mods |= Qt::ControlModifier;
    int qkey = 0;
    QString text;
    switch (key) {
      case K_BACKSPACE: qkey = Qt::Key_Backspace; break;
      case K_TAB: qkey = Qt::Key_Tab; text = "\t"; break;
      case K_ENTER: qkey = Qt::Key_Return; text = "\r"; break;
      case K_HOME: qkey = Qt::Key_Home; break;
      case K_END: qkey = Qt::Key_End; break;
      case K_UP: qkey = Qt::Key_Up; break;
      case K_DOWN: qkey = Qt::Key_Down; break;
      case K_LEFT: qkey = Qt::Key_Left; break;
      case K_RIGHT: qkey = Qt::Key_Right; break;
      case K_PGUP: qkey = Qt::Key_PageUp; break;
      case K_PGDN: qkey = Qt::Key_PageDown; break;
      case K_DEL: qkey = Qt::Key_Delete; break;
      case K_INS: qkey = Qt::Key_Insert; break;
      default:
        if (key <= 0 || key >= 256) return;
        // A control letter becomes the matching Qt letter key with no text. For example, key 3
        // with control gives Qt::Key_C, which the editor treats as copy rather than as an
        // insertion.
        if (key < 32 && control) {   // control letters: clipboard and selection shortcuts
          qkey = Qt::Key_A + key - 1;
        } else {
          // A single byte is converted to a character. The Qt key is its upper-case code when that
          // code is below 128: 'a' gives text "a" and key 0x41. Any other character gets
          // Key_unknown but still carries its text.
          char b = (char)key;
          text = text_from_bytes(&b, 1);
          qkey = text.at(0).toUpper().unicode() < 128 ? (int)text.at(0).toUpper().unicode()
                                                      : (int)Qt::Key_unknown;
        }
    }
    // Insert toggles overwrite mode directly and sends no event.
    if (key == K_INS) {
      setOverwriteMode(!overwriteMode());
      return;
    }
    // Only keys that carry text and no control count as inserting. Tab and Enter count too, since
    // they carry "\t" and "\r".
    bool inserts = !text.isEmpty() && !control;
    if (inserts && o_->tx_attrs & TX_READONLY) return;
    // characterCount includes the final paragraph separator, hence the -1. With limit 10 and 10
    // characters present, a typed character is dropped. When a selection exists, the key is let
    // through because it replaces the selected text.
    if (inserts && limit_ > 0 && textCursor().selectedText().isEmpty() &&
        document()->characterCount() - 1 >= limit_)
      return;
    QKeyEvent ke(QEvent::KeyPress, qkey, mods, text);
    // While passing_ is set, a key event that reaches the override goes straight to the base
    // editor instead of back to the parent window.
    passing_ = true;
    QPlainTextEdit::keyPressEvent(&ke);
    passing_ = false;
  }

  QTextBlock first_visible() const { return firstVisibleBlock(); }
  // A right margin narrows the text area to margin_ pixels (wrapping happens there).
  void apply_margin() {
    // The right viewport margin leaves margin_ pixels of text width. For example, width 400, frame
    // width 1 and margin 300 give a right margin of 400 - 2 - 300 = 98. A margin of 0 or INT_MAX
    // means no margin.
    int frame = 2 * frameWidth();
    int right = margin_ > 0 && margin_ < INT_MAX ? std::max(0, width() - frame - margin_) : 0;
    setViewportMargins(0, 0, right, 0);
  }
  // 0 means no limit; text_get_limit then reports INT_MAX.
  int32_t limit_ = 0;
  int32_t margin_ = 0;
  bool busy_ = false;   // the machine is changing the editor: no scroll reports

 protected:
  // Keys from Qt are not handled here. They are translated by key_of and posted to the parent
  // window, and come back through text_process_key if the editor should take them. Keys that
  // key_of cannot translate are dropped.
  void keyPressEvent(QKeyEvent* ke) override {
    if (passing_) {
      QPlainTextEdit::keyPressEvent(ke);
      return;
    }
    qt_frame f;
    key_info k{};
    if (!key_of(ke, &k)) return;
    active_tx = o_->id;
    post_key(o_->parent, k, k.key);
  }
  bool focusNextPrevChild(bool) override { return false; }   // Tab is a key for the editor

  // The press is reported even while the editor is suspended; only the editor's own handling
  // (cursor and selection) is skipped.
  void mousePressEvent(QMouseEvent* me) override {
    report_mouse(E_MOUSE_DOWN, me);
    if (!o_->tx_suspended) QPlainTextEdit::mousePressEvent(me);
  }
  void mouseReleaseEvent(QMouseEvent* me) override {
    report_mouse(E_MOUSE_UP, me);
    if (!o_->tx_suspended) QPlainTextEdit::mouseReleaseEvent(me);
  }
  // Moves are never reported to the parent, only passed to the editor when it is not suspended.
  void mouseMoveEvent(QMouseEvent* me) override {
    if (!o_->tx_suspended) QPlainTextEdit::mouseMoveEvent(me);
  }
  // active_tx is updated for every focus change. CA_FOCUS_IN is posted only when focus moves
  // inside the window, not when the window is activated or a popup closes.
  void focusInEvent(QFocusEvent* fe) override {
    QPlainTextEdit::focusInEvent(fe);
    qt_frame f;
    active_tx = o_->id;
    if (fe->reason() == Qt::ActiveWindowFocusReason || fe->reason() == Qt::PopupFocusReason) return;
    tk::event e{};
    e.type = E_CONTROL;
    e.ctl.id = o_->ctl_id;
    e.ctl.type = WC_TEXTEDIT;
    e.ctl.ctl = o_->id;
    e.ctl.action = CA_FOCUS_IN;
    post(o_->parent, e);
  }

 private:
  // The point is mapped from the viewport to the parent's control host, then shifted up by the
  // menu bar's top_inset so that 0 is the client area's top. Coordinates are narrowed to 16 bits.
  // Buttons other than right and middle are reported as left.
  void report_mouse(int32_t type, QMouseEvent* me) {
    qt_frame f;
    window_obj* p = find_quiet(o_->parent);
    if (!p || !p->widget) return;
    // Mouse events arrive in the coordinates of the viewport, inside the frame.
    QPoint at = viewport()->mapTo(control_host(p), me->position().toPoint()) - QPoint(0, p->top_inset);
    tk::event e{};
    e.type = type;
    e.mouse.h = (int16_t)at.x();
    e.mouse.v = (int16_t)at.y();
    e.mouse.shift = (me->modifiers() & Qt::ShiftModifier) ? 1 : 0;
    e.mouse.control = (me->modifiers() & Qt::ControlModifier) ? 1 : 0;
    e.mouse.button = me->button() == Qt::RightButton ? MB_RIGHT : me->button() == Qt::MiddleButton ? MB_MIDDLE : MB_LEFT;
    post(o_->parent, e);
  }
  // Zero moves and moves made while busy_ is set are not reported. Any exception from the hook is
  // swallowed here so none propagates into Qt's signal dispatch.
  void report_scroll(int dv, int dh) {
    if (busy_ || !scroll_hook || (dv == 0 && dh == 0)) return;
    try {
      scroll_hook(o_->id, dv, dh);
    } catch (...) {
    }
  }

  window_obj* o_;
  bool passing_ = false;
  // Values at the last scroll check: the first visible paragraph number and the horizontal
  // scroll-bar value.
  int last_v_ = 0, last_h_ = 0;
};

// Returns null for an unknown object or one that is not an editor. An error is reported only in
// the second case.
tk_textedit* editor_of(win t, const char* api) {
  window_obj* o = find(t);
  auto* e = o ? dynamic_cast<tk_textedit*>(o->native) : nullptr;
  if (o && !e) report_error(api, "not a text edit");
  return e;
}

// The machine's own changes do not count as the editor scrolling by itself.
struct busy_scope {
  // Saves the previous flag, so nested scopes restore it in order and only the outermost one
  // clears busy_.
  explicit busy_scope(tk_textedit* e) : e_(e), old_(e->busy_) { e->busy_ = true; }
  ~busy_scope() { e_->busy_ = old_; }
  tk_textedit* e_;
  bool old_;
};

// A paragraph with no text in a document of one block is no paragraph at all.
int pars_of(tk_textedit* e) {
  QTextDocument* d = e->document();
  // An empty document still has one block of length 1 (length counts the separator), so it has 0
  // paragraphs. A single block "ab" has length 3 and counts as 1 paragraph.
  if (d->blockCount() == 1 && d->firstBlock().length() <= 1) return 0;
  return d->blockCount();
}

// The lines of a block: {start, length} in the block's text.
std::vector<std::pair<int, int>> lines_of(tk_textedit* e, const QTextBlock& b) {
  QString text = b.text();
  // Without wrapping, or for an empty paragraph, there is exactly one line spanning the whole
  // text.
  if (e->lineWrapMode() == QPlainTextEdit::NoWrap || text.isEmpty())
    return {{0, (int)text.size()}};
  // Lines are laid out again with the editor's font at the viewport width less the document margin
  // on both sides. For example, if only "hello " fits, "hello world" gives {0,6} and {6,5}.
  int width = e->viewport()->width() - 2 * (int)e->document()->documentMargin();
  QTextLayout layout(text, e->font());
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  std::vector<std::pair<int, int>> out;
  layout.beginLayout();
  for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
    // A width of at least 1 keeps layout going even when the viewport has no width yet.
    l.setLineWidth(std::max(1, width));
    out.push_back({l.textStart(), l.textLength()});
  }
  layout.endLayout();
  if (out.empty()) out.push_back({0, (int)text.size()});
  return out;
}

QTextBlock block_at(tk_textedit* e, int par) { return e->document()->findBlockByNumber(par); }

text_pos pos_of(tk_textedit* e, int position) {
  QTextBlock b = e->document()->findBlock(position);
  int in_block = position - b.position();
  auto lines = lines_of(e, b);
  int line = 0;
  while (line + 1 < (int)lines.size() && lines[line + 1].first <= in_block) ++line;
  return text_pos{b.blockNumber(), line, in_block - lines[line].first};
}

int position_of(tk_textedit* e, const text_pos& p) {
  QTextDocument* d = e->document();
  if (p.par >= d->blockCount()) return d->characterCount() - 1;
  QTextBlock b = block_at(e, std::max(0, p.par));
  auto lines = lines_of(e, b);
  int line = std::clamp(p.line, 0, (int)lines.size() - 1);
  int ch = std::clamp(p.ch, 0, lines[line].second);
  return b.position() + lines[line].first + ch;
}

void apply_attrs(tk_textedit* e, window_obj* o) {
  e->setReadOnly(false);   // keys come through take_key, which honours TX_READONLY
  e->setFrameStyle(o->tx_attrs & TX_BORDER ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
  // apply_margin runs last because the margin depends on the frame width set just above.
  e->setOverwriteMode(o->tx_attrs & TX_OVERTYPE);
  e->setLineWrapMode(o->tx_attrs & TX_WRAP ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  e->apply_margin();
}

}  // namespace
}  // namespace detail

using namespace detail;

// The parent must be a real window (above SCREEN_WIN). The rectangle is in client coordinates and
// is shifted down by the parent's top_inset. An out-of-range limit means no limit, a null font
// keeps the default, and data doubles as the control id reported in events.
win text_create(win parent, const rect& r, uint32_t attrs, font f, int32_t margin, int32_t limit,
                long data) {
  window_obj* p = parent > SCREEN_WIN ? find_window(parent) : nullptr;
  if (!p) {
    report_error("text_create", "text edit without a parent window");
    return NULL_WIN;
  }
  auto owned = std::make_unique<window_obj>();
  window_obj* o = owned.get();
  o->type = WC_TEXTEDIT;
  o->parent = parent;
  o->data = data;
  o->ctl_id = (int32_t)data;
  o->tx_attrs = attrs;
  win id = register_obj(std::move(owned));
  auto* e = new tk_textedit(o, control_host(p));
  o->native = e;
  e->limit_ = limit > 0 && limit < INT_MAX ? limit : 0;
  e->margin_ = margin;
  if (f) e->setFont(make_qfont(font_desc_of(f)));
  apply_attrs(e, o);
  e->setGeometry(to_qrect(r).translated(0, p->top_inset));
  e->show();
  return id;
}

void text_destroy(win t) {
  if (editor_of(t, "text_destroy")) {
    if (active_tx == t) active_tx = NULL_WIN;
    win_destroy(t);
  }
}

bool text_is_text(win t) {
  window_obj* o = find_quiet(t);
  return o && dynamic_cast<tk_textedit*>(o->native) != nullptr;
}

long text_get_data(win t) { return editor_of(t, "text_get_data") ? find_quiet(t)->data : 0; }

void text_set_text(win t, const std::string& text) {
  tk_textedit* e = editor_of(t, "text_set_text");
  if (!e) return;
  busy_scope b(e);
  // Runs under busy_scope, so the scrolling that replacing the text causes is not reported to the
  // hook.
  e->setPlainText(text_from_bytes(text.data(), (int)text.size()));
}

void text_clear(win t) { text_set_text(t, std::string()); }

// The limit check counts the new characters only. An empty document takes the text into its single
// block, and a paragraph index at or past the end appends a new block. Otherwise the text and a
// break go in at that paragraph's start: "a","b" plus "x" at 1 give "a","x","b". A negative index
// acts as 0.
bool text_add_par(win t, int par, const std::string& text) {
  tk_textedit* e = editor_of(t, "text_add_par");
  if (!e) return false;
  QString s = text_from_bytes(text.data(), (int)text.size());
  if (e->limit_ > 0 && e->document()->characterCount() - 1 + s.size() > e->limit_) return false;
  busy_scope b(e);
  int n = pars_of(e);
  QTextCursor c(e->document());
  if (n == 0) {
    c.insertText(s);
  } else if (par >= n) {
    c.movePosition(QTextCursor::End);
    c.insertBlock();
    c.insertText(s);
  } else {
    c.setPosition(block_at(e, std::max(0, par)).position());
    c.insertText(s);
    c.insertBlock();
  }
  return true;
}

// A sole paragraph is cleared. A paragraph with a successor loses its text and its own separator.
// The last paragraph is removed together with the separator before it: "a","b" without 1 deletes
// offsets 1 to 3 and leaves "a".
bool text_rem_par(win t, int par) {
  tk_textedit* e = editor_of(t, "text_rem_par");
  if (!e || par < 0 || par >= pars_of(e)) return false;
  busy_scope b(e);
  QTextBlock blk = block_at(e, par);
  QTextCursor c(e->document());
  if (e->document()->blockCount() == 1) {
    c.select(QTextCursor::Document);
    c.removeSelectedText();
  } else if (blk.next().isValid()) {
    c.setPosition(blk.position());
    c.setPosition(blk.next().position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else {
    c.setPosition(blk.previous().position() + blk.previous().length() - 1);
    c.setPosition(blk.position() + blk.length() - 1, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  return true;
}

bool text_append(win t, int par, const std::string& text) {
  tk_textedit* e = editor_of(t, "text_append");
  // Paragraph 0 is accepted even in an empty document, whose single block then receives the text.
  if (!e || par < 0 || par >= std::max(1, pars_of(e))) return false;
  QString s = text_from_bytes(text.data(), (int)text.size());
  if (e->limit_ > 0 && e->document()->characterCount() - 1 + s.size() > e->limit_) return false;
  busy_scope b(e);
  QTextBlock blk = block_at(e, par);
  QTextCursor c(e->document());
  // The insertion point is just before the block's separator, i.e. the end of its text.
  c.setPosition(blk.position() + blk.length() - 1);
  c.insertText(s);
  return true;
}

int text_num_pars(win t) {
  tk_textedit* e = editor_of(t, "text_num_pars");
  return e ? pars_of(e) : 0;
}

int text_num_par_lines(win t, int par) {
  tk_textedit* e = editor_of(t, "text_num_par_lines");
  if (!e || par < 0 || par >= pars_of(e)) return 0;
  return (int)lines_of(e, block_at(e, par)).size();
}

int text_num_lines(win t) {
  tk_textedit* e = editor_of(t, "text_num_lines");
  if (!e) return 0;
  // Without wrapping each paragraph is one line, so this is the paragraph count (0 when empty).
  if (e->lineWrapMode() == QPlainTextEdit::NoWrap) return pars_of(e);
  int n = 0;
  for (int p = 0, count = pars_of(e); p < count; ++p) n += (int)lines_of(e, block_at(e, p)).size();
  return n;
}

// Counts bytes of the converted line, not characters.
int text_num_chars(win t, int par, int line) { return (int)text_get_line(t, par, line).size(); }

std::string text_get_line(win t, int par, int line) {
  tk_textedit* e = editor_of(t, "text_get_line");
  if (!e || par < 0 || par >= pars_of(e)) return std::string();
  QTextBlock b = block_at(e, par);
  if (e->lineWrapMode() == QPlainTextEdit::NoWrap) return line == 0 ? bytes_from_text(b.text()) : std::string();
  auto lines = lines_of(e, b);
  if (line < 0 || line >= (int)lines.size()) return std::string();
  return bytes_from_text(b.text().mid(lines[line].first, lines[line].second));
}

int text_line_width(win t, int par, int line) {
  tk_textedit* e = editor_of(t, "text_line_width");
  if (!e) return 0;
  std::string s = text_get_line(t, par, line);
  return QFontMetrics(e->font()).horizontalAdvance(text_from_bytes(s.data(), (int)s.size()));
}

// selectionStart is never after selectionEnd, whichever end the anchor is at.
text_sel text_get_sel(win t) {
  tk_textedit* e = editor_of(t, "text_get_sel");
  if (!e) return text_sel{};
  QTextCursor c = e->textCursor();
  return text_sel{pos_of(e, c.selectionStart()), pos_of(e, c.selectionEnd())};
}

// The anchor goes to start and the cursor to end. This runs without busy_scope, so any scroll
// ensureCursorVisible causes reaches the hook.
void text_set_sel(win t, const text_sel& s) {
  tk_textedit* e = editor_of(t, "text_set_sel");
  if (!e) return;
  QTextCursor c(e->document());
  c.setPosition(position_of(e, s.start));
  c.setPosition(position_of(e, s.end), QTextCursor::KeepAnchor);
  e->setTextCursor(c);
  e->ensureCursorVisible();
}

// out[0] is the first visible paragraph and out[3] the horizontal offset. out[1] and out[2] stay
// 0.
void text_get_origin(win t, int32_t out[4]) {
  std::fill(out, out + 4, 0);
  tk_textedit* e = editor_of(t, "text_get_origin");
  if (!e) return;
  QTextBlock b = e->first_visible();
  out[0] = b.isValid() ? b.blockNumber() : 0;
  out[3] = e->horizontalScrollBar()->value();
}

void text_set_limit(win t, int32_t limit) {
  if (tk_textedit* e = editor_of(t, "text_set_limit")) e->limit_ = limit > 0 && limit < INT_MAX ? limit : 0;
}

int32_t text_get_limit(win t) {
  tk_textedit* e = editor_of(t, "text_get_limit");
  // Returns INT_MAX for an editor without a limit and 0 for anything that is not an editor.
  return e && e->limit_ > 0 ? e->limit_ : (e ? INT_MAX : 0);
}

// The margin takes effect through apply_attrs, which recomputes the viewport margin from the
// current width.
void text_set_margin(win t, int32_t margin) {
  if (tk_textedit* e = editor_of(t, "text_set_margin")) {
    e->margin_ = margin;
    apply_attrs(e, find_quiet(t));
  }
}

uint32_t text_get_attr(win t) { return editor_of(t, "text_get_attr") ? find_quiet(t)->tx_attrs : 0; }

void text_set_attr(win t, uint32_t attrs) {
  if (tk_textedit* e = editor_of(t, "text_set_attr")) {
    find_quiet(t)->tx_attrs = attrs;
    apply_attrs(e, find_quiet(t));
  }
}

void text_set_colors(win t, color fore, color border, color back) {
  tk_textedit* e = editor_of(t, "text_set_colors");
  if (!e) return;
  QPalette p = e->palette();
  p.setColor(QPalette::Text, QColor::fromRgb(qrgb(fore)));
  p.setColor(QPalette::Base, QColor::fromRgb(qrgb(back)));
  // The border colour goes to WindowText, the palette role a Plain frame is drawn with.
  p.setColor(QPalette::WindowText, QColor::fromRgb(qrgb(border)));
  e->setPalette(p);
}

void text_set_font(win t, font f) {
  if (tk_textedit* e = editor_of(t, "text_set_font"); e && f) e->setFont(make_qfont(font_desc_of(f)));
}

// The top-level window is activated only when visible. Focus is then given with OtherFocusReason,
// so focusInEvent posts CA_FOCUS_IN.
void text_set_active(win t) {
  tk_textedit* e = editor_of(t, "text_set_active");
  if (!e) return;
  active_tx = t;
  if (QWidget* top = e->window(); top->isVisible()) {
    top->activateWindow();
    QApplication::setActiveWindow(top);
  }
  e->setFocus(Qt::OtherFocusReason);
}

win text_get_active() { return find_quiet(active_tx) ? active_tx : NULL_WIN; }

// Suspending stops repainting and the editor's own mouse handling; presses and releases are still
// reported to the parent.
void text_suspend(win t) {
  if (tk_textedit* e = editor_of(t, "text_suspend")) {
    find_quiet(t)->tx_suspended = true;
    e->setUpdatesEnabled(false);
  }
}

void text_resume(win t) {
  if (tk_textedit* e = editor_of(t, "text_resume")) {
    find_quiet(t)->tx_suspended = false;
    e->setUpdatesEnabled(true);
  }
}

bool text_is_suspended(win t) { return editor_of(t, "text_is_suspended") && find_quiet(t)->tx_suspended; }

void text_scroll_vert(win t, int lines) {
  tk_textedit* e = editor_of(t, "text_scroll_vert");
  if (!e) return;
  busy_scope b(e);
  // Under busy_scope, so this scroll is not reported, although last_v_ still follows it.
  e->verticalScrollBar()->setValue(e->verticalScrollBar()->value() + lines);
}

void text_scroll_hor(win t, int pixels) {
  tk_textedit* e = editor_of(t, "text_scroll_hor");
  if (!e) return;
  busy_scope b(e);
  e->horizontalScrollBar()->setValue(e->horizontalScrollBar()->value() + pixels);
}

rect text_get_rect(win t) {
  if (!editor_of(t, "text_get_rect")) return rect{};
  return ctl_get_rect(t);
}

void text_move(win t, const rect& r) {
  if (editor_of(t, "text_move")) ctl_move(t, r);
}

void text_set_visible(win t, bool on) {
  if (tk_textedit* e = editor_of(t, "text_set_visible")) e->setVisible(on);
}

void text_set_scroll_hook(text_scroll_hook h) { scroll_hook = h; }

// The path by which the machine hands back a key the editor should take; take_key applies the
// read-only and limit rules.
void text_process_key(win t, int32_t key, bool shift, bool control) {
  if (tk_textedit* e = editor_of(t, "text_process_key")) e->take_key(key, shift, control);
}

}  // namespace tk
