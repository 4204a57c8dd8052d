// Toolkit backend: modal dialogs built from definitions, the standard file and font
// dialogs (Qt's own widgets, never the desktop's native ones, so that they look and
// behave the same everywhere and under test), and the answers scripted input gives.
#include "toolkit/tk_internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tk {
namespace detail {

namespace {

struct open_dialog {
  win id;
  QDialog* std = nullptr;              // a standard dialog; null for a defined one
  event_handler handler = nullptr;     // defined dialogs: the caller's handler
  std::string kind;                    // "dialog", "open", "save", "font"
};
std::vector<open_dialog> open_dialogs;
dlg_idle_hook idle_hook = nullptr;

open_dialog* top_dialog() {
  while (!open_dialogs.empty() && !find_quiet(open_dialogs.back().id)) open_dialogs.pop_back();
  return open_dialogs.empty() ? nullptr : &open_dialogs.back();
}

open_dialog* dialog_of(win w) {
  for (auto& d : open_dialogs)
    if (d.id == w) return &d;
  return nullptr;
}

// A caption as the user reads it: '&' markers gone, case ignored.
bool caption_is(const QString& caption, const char* text) {
  QString c = caption;
  c.remove('&');
  return c.trimmed().compare(text_from_bytes(text, -1).trimmed(), Qt::CaseInsensitive) == 0;
}

// Defined dialogs: Return presses the default button, Escape is the close box; the
// rest goes to the caller's handler.
long dialog_handler(win w, tk::event* e) {
  open_dialog* d = dialog_of(w);
  if (!d || !d->handler) return 0;
  if (e->type == E_CHAR && e->chr.ch == K_ESC) {
    tk::event c{};
    c.type = E_CLOSE;
    return d->handler(w, &c);
  }
  if (e->type == E_CHAR && e->chr.ch == K_ENTER) {
    for (auto& [id, c] : objects())
      if (c->parent == w && c->native && c->type == WC_PUSHBUTTON && (c->ctl_flags & CTL_DEFAULT)) {
        static_cast<QAbstractButton*>(c->native)->click();
        return 0;
      }
    return 0;
  }
  return d->handler(w, e);
}

// Runs until the dialog is gone. With nothing to do, the idle hook may act; without
// one a headless run closes the dialog rather than wait for a person forever.
void modal_loop(win id, const std::function<bool()>& open) {
  bool closed_headless = false;
  while (open()) {
    app_process_pending_events();
    if (!open()) break;
    if (app_pending_event_count() == 0) {
      if (idle_hook) {
        idle_hook(id);
        if (!open()) break;
        app_process_pending_events();
        if (!open()) break;
      } else if (app_is_headless() && !closed_headless) {
        closed_headless = true;
        if (open_dialog* d = dialog_of(id); d && d->std) d->std->reject();
        else {
          tk::event e{};
          e.type = E_CLOSE;
          post(id, e);
        }
        continue;
      }
    }
    app_wait_events(20);
  }
}

// Registers a standard dialog as a window handle so that hooks can name it.
win register_std(QDialog* dlg, const char* kind) {
  auto o = std::make_unique<window_obj>();
  o->type = W_MODAL;
  o->native = dlg;
  win id = register_obj(std::move(o));
  open_dialogs.push_back(open_dialog{id, dlg, nullptr, kind});
  return id;
}

void unregister_std(win id) {
  if (window_obj* o = find_quiet(id)) o->native = nullptr;   // the dialog is owned by the caller
  unregister_obj(id);
  open_dialogs.erase(std::remove_if(open_dialogs.begin(), open_dialogs.end(),
                                    [id](const open_dialog& d) { return d.id == id; }),
                     open_dialogs.end());
}

// Shows a standard dialog modally and waits for its answer.
int run_std(QDialog* dlg, const char* kind) {
  flush_repaints(true);
  win id = register_std(dlg, kind);
  dlg->setModal(true);
  dlg->show();
  try {
    modal_loop(id, [dlg]() { return dlg->isVisible(); });
  } catch (...) {
    dlg->hide();
    unregister_std(id);
    throw;
  }
  unregister_std(id);
  return dlg->result();
}

QString name_filter(const std::pair<std::string, std::string>& f) {
  return text_from_bytes(f.first.c_str(), -1) + " (" + text_from_bytes(f.second.c_str(), -1) + ")";
}

// The file dialog with the caller's own test of existence: an open dialog accepts a
// name the caller finds (in another case than on disk, say) where the plain dialog
// would answer "file not found".
class tk_file_dialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  bool (*exists)(const std::string& path) = nullptr;
  QString found;   // the name accepted through the caller's test

  // With the caller's test the dialog runs in the any-file mode (the plain open mode
  // greys out Open for a name not on disk in that exact case) and refuses here what the
  // test does not find: the dialog stays open with the name selected.
  void accept() override {
    if (exists && acceptMode() == AcceptOpen) {
      QStringList files = selectedFiles();
      if (!files.isEmpty() && !QFileInfo(files.first()).isDir()) {
        if (exists(bytes_from_text(files.first()))) {
          found = files.first();
          QDialog::accept();
        } else {
          QApplication::beep();
          if (auto* name = findChild<QLineEdit*>("fileNameEdit")) name->selectAll();
        }
        return;
      }
    }
    QFileDialog::accept();
  }
};

bool file_dialog(const char* title, file_spec& fspec, bool save) {
  fspec.pressed = 0;
  QString dir = text_from_bytes(fspec.dir.c_str(), -1);
  QString name = text_from_bytes(fspec.name.c_str(), -1);
  if (name.contains('/')) {
    QFileInfo fi(name);
    if (dir.isEmpty() || fi.isAbsolute()) dir = fi.path();
    else dir = QDir(dir).filePath(fi.path());
    name = fi.fileName();
  }
  if (dir.isEmpty()) dir = QDir::currentPath();
  if (!QFileInfo(dir).isDir()) return false;   // the dialog cannot open: as a cancel
  tk_file_dialog fd(nullptr, text_from_bytes(title ? title : "", -1), dir);
  fd.exists = fspec.exists;
  fd.setOption(QFileDialog::DontUseNativeDialog, true);
  fd.setOption(QFileDialog::DontConfirmOverwrite, true);
  fd.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  fd.setFileMode(save || fspec.exists ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList filters;
  for (const auto& f : fspec.filters) filters << name_filter(f);
  if (!filters.isEmpty()) fd.setNameFilters(filters);
  if (!name.isEmpty()) fd.selectFile(name);
  std::vector<QPushButton*> extra;
  if (!fspec.buttons.empty()) {
    auto* grid = qobject_cast<QGridLayout*>(fd.layout());
    QWidget* column = new QWidget(&fd);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < fspec.buttons.size() && i < 4; ++i) {
      auto* b = new QPushButton(text_from_bytes(fspec.buttons[i].first.c_str(), -1), column);
      int32_t number = (int32_t)i + 1;
      bool cancels = fspec.buttons[i].second;
      QObject::connect(b, &QPushButton::clicked, &fd, [&fd, &fspec, number, cancels]() {
        fspec.pressed = number;
        QDialog& dlg = fd;
        if (cancels) dlg.reject();
        else dlg.accept();
      });
      box->addWidget(b);
      extra.push_back(b);
    }
    box->addStretch();
    if (grid) grid->addWidget(column, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  bool ok = run_std(&fd, save ? "save" : "open") == QDialog::Accepted;
  QStringList chosen = fd.found.isEmpty() ? fd.selectedFiles() : QStringList{fd.found};
  if (ok && !chosen.isEmpty()) fspec.name = bytes_from_text(QDir::toNativeSeparators(chosen.first()));
  return ok;
}

}  // namespace
}  // namespace detail

using namespace detail;

win dlg_create_def(const std::vector<win_def>& items, event_handler h, long data, font f) {
  if (items.empty()) {
    report_error("dlg_create_def", "no dialog definition");
    return NULL_WIN;
  }
  win_def d = items[0];
  d.type = W_MODAL;
  d.style = WSF_CLOSE | WSF_INVISIBLE;
  d.parent = TASK_WIN;
  d.handler = nullptr;
  d.data = data;
  win dlg = win_create_def(d);
  if (dlg == NULL_WIN) return NULL_WIN;
  window_obj* o = find_window(dlg);
  o->tools.back_color = from_qrgb(QApplication::palette().color(QPalette::Window).rgb());
  draw_clear(dlg, o->tools.back_color);
  if (f) font_select(dlg, f);
  for (size_t i = 1; i < items.size(); ++i) {
    win_def c = items[i];
    c.parent = dlg;
    c.style &= ~WSF_INVISIBLE;
    ctl_create_def(c);
  }
  open_dialogs.push_back(open_dialog{dlg, nullptr, h, "dialog"});
  win_set_handler(dlg, dialog_handler);
  control_host(o)->setWindowModality(Qt::ApplicationModal);
  flush_repaints(true);
  auto forget = [dlg]() {
    open_dialogs.erase(std::remove_if(open_dialogs.begin(), open_dialogs.end(),
                                      [dlg](const open_dialog& x) { return x.id == dlg; }),
                       open_dialogs.end());
  };
  try {
    tk::event e{};
    e.type = E_CREATE;
    if (h) h(dlg, &e);
    if (win_is_valid(dlg)) win_set_visible(dlg, true);
    modal_loop(dlg, [dlg]() { return find_quiet(dlg) != nullptr; });
  } catch (...) {
    forget();
    if (find_quiet(dlg)) win_destroy(dlg);
    throw;
  }
  forget();
  return dlg;
}

void dlg_set_idle_hook(dlg_idle_hook h) { idle_hook = h; }

win dlg_get_open() {
  open_dialog* d = top_dialog();
  return d ? d->id : NULL_WIN;
}

bool dlg_file_open(const char* title, file_spec& fspec) { return file_dialog(title, fspec, false); }
bool dlg_file_save(const char* title, file_spec& fspec) { return file_dialog(title, fspec, true); }

bool dlg_font_sel(font f) {
  if (!f) return false;
  QFontDialog fd;
  fd.setOption(QFontDialog::DontUseNativeDialog, true);
  QFont start = make_qfont(font_desc_of(f));
  start.setPointSize(std::max(1, font_get_size(f)));
  fd.setCurrentFont(start);
  bool ok = run_std(&fd, "font") == QDialog::Accepted;
  if (ok) {
    QFont q = fd.selectedFont();
    font_set_family(f, bytes_from_text(q.family()).c_str());
    if (q.pointSize() > 0) font_set_size(f, q.pointSize());
    uint32_t style = (q.bold() ? (uint32_t)FS_BOLD : 0u) | (q.italic() ? (uint32_t)FS_ITALIC : 0u) |
                     (q.underline() ? (uint32_t)FS_UNDERLINE : 0u) | (q.strikeOut() ? (uint32_t)FS_STRIKEOUT : 0u);
    font_set_style(f, style);
  }
  return ok;
}

bool dlg_answer(const char* text) {
  open_dialog* d = top_dialog();
  if (!d || !text) return false;
  if (d->std) {
    for (QAbstractButton* b : d->std->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || !caption_is(b->text(), text)) continue;
      if (!b->isEnabled()) return false;
      b->click();
      return true;
    }
    if (caption_is("OK", text) || caption_is("Open", text) || caption_is("Save", text)) {
      if (auto* fd = qobject_cast<QFileDialog*>(d->std)) {
        // The file dialog's own button is named after its mode.
        if (auto* box = fd->findChild<QDialogButtonBox*>()) {
          QPushButton* b = box->button(fd->acceptMode() == QFileDialog::AcceptSave
                                           ? QDialogButtonBox::StandardButton::Save
                                           : QDialogButtonBox::StandardButton::Open);
          if (b && b->isEnabled()) {
            b->click();
            return true;
          }
        }
        return false;
      }
      d->std->accept();
      return true;
    }
    if (caption_is("Cancel", text)) {
      d->std->reject();
      return true;
    }
    return false;
  }
  for (auto& [id, c] : objects())
    if (c->parent == d->id && c->native && c->type == WC_PUSHBUTTON && caption_is(
            static_cast<QAbstractButton*>(c->native)->text(), text)) {
      if (!c->native->isEnabled()) return false;
      static_cast<QAbstractButton*>(c->native)->click();
      return true;
    }
  if (caption_is("Cancel", text) || caption_is("Close", text)) {
    tk::event e{};
    e.type = E_CLOSE;
    post(d->id, e);
    return true;
  }
  return false;
}

bool dlg_choose(const char* text) {
  open_dialog* d = top_dialog();
  if (!d || !text) return false;
  QString t = text_from_bytes(text, -1);
  if (auto* fd = d->std ? qobject_cast<QFileDialog*>(d->std) : nullptr) {
    QString path = QDir::current().absoluteFilePath(t);
    fd->setDirectory(QFileInfo(path).path());
    fd->selectFile(QFileInfo(path).fileName());
    if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QFileInfo(path).fileName());
    return true;
  }
  if (auto* fo = d->std ? qobject_cast<QFontDialog*>(d->std) : nullptr) {
    // "Family Size Style words": the family is what precedes the first number.
    QStringList words = t.split(' ', Qt::SkipEmptyParts);
    QString family;
    int size = 0;
    QStringList rest;
    for (const QString& w : words) {
      bool num = false;
      int v = w.toInt(&num);
      if (num && size == 0) size = v;
      else if (size == 0) family += (family.isEmpty() ? "" : " ") + w;
      else rest << w.toLower();
    }
    QFont q(family);
    if (size > 0) q.setPointSize(size);
    q.setBold(rest.contains("bold"));
    q.setItalic(rest.contains("italic"));
    q.setUnderline(rest.contains("underline"));
    q.setStrikeOut(rest.contains("strikeout"));
    fo->setCurrentFont(q);
    return !family.isEmpty();
  }
  if (d->std) return false;
  for (auto& [id, c] : objects()) {
    if (c->parent != d->id || !c->native || c->type != WC_LISTBOX) continue;
    for (int i = 0, n = list_count_all(id); i < n; ++i)
      if (list_get_elt(id, i) == text) {
        list_set_sel(id, i, true);
        return true;
      }
  }
  return false;
}

bool dlg_type(const char* text) {
  if (!top_dialog() || !text) return false;
  auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!e) return false;
  e->insert(text_from_bytes(text, -1));
  return true;
}

std::string dlg_describe() {
  open_dialog* d = top_dialog();
  if (!d) return std::string();
  if (d->std) return d->kind + ": " + bytes_from_text(d->std->windowTitle());
  return d->kind + ": " + win_get_title(d->id);
}

}  // namespace tk
