// Toolkit backend: printing through Qt's print support. A print window is a drawable
// of the printable page at 96 pixels per inch; closing a page paints its surface onto
// the printer's page, then the page's text as text. Jobs go to a PDF file per job
// under KORVIN_PRINT_TO, else to the system's print service (CUPS): the destination
// KORVIN_PRINTER names, or the default one.
#include "toolkit/tk_internal.h"

#include <QApplication>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tk {

struct print_record_t {
  QPageLayout layout;            // chosen in the page-setup dialog; default A4 portrait
  int32_t scale = 0;             // percent; 0 = not set
  bool layout_set = false;
};

namespace detail {

struct page_text {
  QPoint at;
  QString text;
  QFont font;
  QColor color;
  std::optional<QRect> clip;
};

struct print_page {
  std::unique_ptr<QPrinter> printer;
  QPainter painter;              // active from print_create_win to the window's end
  bool page_open = false;
  int pages_done = 0;
  int band = 0;
  std::vector<page_text> texts;
  ~print_page() {
    if (page_open) flush_page(nullptr);
    if (painter.isActive()) painter.end();
  }
  void flush_page(window_obj* o) {
    if (o) painter.drawImage(QPoint(0, 0), o->surf);
    for (const page_text& t : texts) {
      painter.save();
      if (t.clip) painter.setClipRect(*t.clip);
      painter.setFont(t.font);
      painter.setPen(t.color);
      painter.drawText(t.at, t.text);
      painter.restore();
    }
    texts.clear();
    page_open = false;
  }
};

bool print_text(window_obj* o, int x, int y, const QString& s) {
  if (!o->page) return false;
  o->page->texts.push_back({QPoint(x, y), s, o->qfont, QColor::fromRgb(qrgb(o->tools.fore_color)), o->clip});
  return true;
}

namespace {

const char* pdf_dir() {
  const char* d = getenv("KORVIN_PRINT_TO");
  return d && *d ? d : nullptr;
}

// The print service's destination for jobs: the one KORVIN_PRINTER names, else the
// default one; empty when there is none (no print service, no destination, or a name
// the service does not know).
QString destination() {
  const char* named = getenv("KORVIN_PRINTER");
  QString name = named && *named ? QString::fromLocal8Bit(named) : QPrinterInfo::defaultPrinterName();
  if (name.isEmpty() || QPrinterInfo::printerInfo(name).isNull()) return {};
  return name;
}

// The job number of a file name "print-N.pdf", or 0 for any other name.
long job_number(const char* name) {
  if (strncmp(name, "print-", 6) != 0 || name[6] < '1' || name[6] > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long n = strtol(name + 6, &end, 10);
  if (errno != 0 || n <= 0 || n >= INT_MAX || strcmp(end, ".pdf") != 0) return 0;
  return n;
}

// Claims the next free PDF file of the directory: numbered after the highest
// print-N.pdf already there, so that later runs add to the printouts of earlier ones
// instead of replacing them. The file is created empty (exclusively, so that two
// machines printing into one directory never share a number) and the document then
// written into it. Empty when the directory cannot be read or written.
std::string claim_pdf_file(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return {};
  long highest = 0;
  while (dirent* e = readdir(d)) highest = std::max(highest, job_number(e->d_name));
  closedir(d);
  // Another machine may claim the same numbers meanwhile: try a few after it.
  for (long n = highest + 1; n < INT_MAX && n <= highest + 100; ++n) {
    std::string path = std::string(dir) + "/print-" + std::to_string(n) + ".pdf";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

print_page* page_of(win pw) {
  window_obj* o = find(pw);
  return o && o->type == W_PRINT ? o->page.get() : nullptr;
}

}  // namespace
}  // namespace detail

using namespace detail;

print_record print_record_create() {
  auto* r = new print_record_t;
  r->layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                          QPageLayout::Millimeter);
  return r;
}

void print_record_destroy(print_record rec) { delete rec; }

bool print_is_valid(print_record rec) {
  if (!rec || !app_exists()) return false;
  return pdf_dir() || !destination().isEmpty();
}

int32_t print_get_scale(print_record rec) { return rec ? rec->scale : 0; }

bool print_page_setup(print_record rec) {
  if (!rec || app_is_headless() || !print_is_valid(rec)) return false;
  QPrinter printer;
  printer.setPageLayout(rec->layout);
  QPageSetupDialog dlg(&printer);
  if (dlg.exec() != QDialog::Accepted) return false;
  rec->layout = printer.pageLayout();
  rec->layout_set = true;
  return true;
}

bool print_start_thread(print_job_fn job, long data) {
  if (!job || !app_exists()) return false;
  return job(data);
}

win print_create_win(print_record rec, const char* title) {
  if (!print_is_valid(rec)) return NULL_WIN;
  auto page = std::make_shared<print_page>();
  page->printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  QPrinter& p = *page->printer;
  std::string pdf;
  if (const char* dir = pdf_dir()) {
    pdf = claim_pdf_file(dir);
    if (pdf.empty()) return NULL_WIN;
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromLocal8Bit(pdf.c_str()));
  } else {
    QString name = destination();
    if (name.isEmpty()) return NULL_WIN;
    p.setOutputFormat(QPrinter::NativeFormat);
    p.setPrinterName(name);
    if (!p.isValid()) return NULL_WIN;
  }
  p.setResolution(96);
  p.setPageLayout(rec->layout);
  p.setDocName(QString::fromLocal8Bit(title ? title : ""));
  if (!page->painter.begin(&p)) {   // e.g. the PDF file cannot be written
    if (!pdf.empty()) unlink(pdf.c_str());
    return NULL_WIN;
  }
  QRect area = p.pageLayout().paintRectPixels(p.resolution());
  auto o = std::make_unique<window_obj>();
  o->type = W_PRINT;
  o->title = title ? title : "";
  o->surf = QImage(std::max(1, area.width()), std::max(1, area.height()), QImage::Format_RGB32);
  if (o->surf.isNull()) return NULL_WIN;
  o->surf.fill(Qt::white);
  o->tools = draw_ctools{{1, PAT_SOLID, P_SOLID, COLOR_BLACK}, {PAT_SOLID, COLOR_WHITE}, M_COPY,
                         COLOR_BLACK, COLOR_WHITE, 0};
  o->qfont = make_qfont(o->fdesc);
  o->page = std::move(page);
  return register_obj(std::move(o));
}

bool print_open_page(win pw) {
  print_page* pg = page_of(pw);
  if (!pg || pg->page_open) return false;
  if (pg->pages_done > 0 && !pg->printer->newPage()) return false;
  window_obj* o = find(pw);
  o->surf.fill(Qt::white);
  pg->page_open = true;
  pg->band = 0;
  return true;
}

bool print_close_page(win pw) {
  print_page* pg = page_of(pw);
  if (!pg || !pg->page_open) return false;
  pg->flush_page(find(pw));
  pg->pages_done++;
  return true;
}

bool print_get_next_band(win pw, rect* band) {
  print_page* pg = page_of(pw);
  if (!pg || !pg->page_open || pg->band > 0) return false;
  pg->band = 1;
  if (band) *band = from_qrect(find(pw)->surf.rect());
  return true;
}

}  // namespace tk
