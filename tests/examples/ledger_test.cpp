// The demo application, examples/ledger, run headless through its scripted tour and
// through a script of failures. The tour must leave the database, the saved text
// file, the printout and the screens as the script's steps make them (no text cut at
// the default size, the layout following the window's size down to its minimum); the
// failures (a database that cannot be opened, a file that is no ledger, a record that
// is not valid) must each be shown with the program going on, and a ledger of any
// length must open, save and total.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

const std::string LEDGER = std::string(KORVIN_TEST_DIR) + "/../examples/ledger/";

// The program, assembled once from its parts in the order of parts.txt.
const std::string& ledger_image() {
  static std::string image = [] {
    std::string src, part;
    std::istringstream parts(read_file(LEDGER + "parts.txt"));
    while (parts >> part) src += read_file(LEDGER + part + ".kasm");
    return assemble(src, "ledger");
  }();
  return image;
}

// Runs the ledger in dir with the input script, as ledger.sh runs it. The program
// points the driver manager at the files it writes into its working directory itself:
// settings of the test's own environment are removed.
// With console set, the text drawn at character cells also goes to standard output.
run_result run_ledger(const std::string& dir, const std::string& script, bool console = false) {
  mkdir((dir + "/shots").c_str(), 0755);
  mkdir((dir + "/print").c_str(), 0755);
  std::vector<std::string> env = {"KORVIN_INPUT=" + script, "KORVIN_SNAPSHOT_DIR=" + dir + "/shots",
                                  "KORVIN_PRINT_TO=" + dir + "/print"};
  if (console) env.push_back("KORVIN_CONSOLE=1");
  return run_command({"/bin/sh", "-c", "cd \"$0\" && unset ODBCSYSINI ODBCINSTINI ODBCINI && exec \"$1\" \"$2\"",
                      dir, KORVIN_BIN, ledger_image()},
                     env, "", 90);
}

// Cents as the program writes amounts: 1250 as 12.50, -5 as -0.05.
std::string money(long long c) {
  long long a = c < 0 ? -c : c;
  char b[40];
  snprintf(b, sizeof b, "%s%lld.%02lld", c < 0 ? "-" : "", a / 100, a % 100);
  return b;
}

std::string rows_of(const std::string& db) {
  return run_command({"/usr/bin/sqlite3", db, "SELECT id, item, amount, kind, paid FROM records ORDER BY id"}).out;
}

int pdf_pages(const std::string& path) {
  run_result r = run_command({"/usr/bin/pdfinfo", path});
  size_t at = r.out.find("Pages:");
  return r.status == 0 && at != std::string::npos ? atoi(r.out.c_str() + at + 6) : -1;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

uint32_t rgb(int r, int g, int b) { return (uint32_t)(r << 16 | g << 8 | b); }

// Whether some pixel of the rectangle is dark, as drawn text is.
bool inked(tk::image im, int left, int top, int right, int bottom) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      uint32_t p = tk::image_get_pixel(im, x, y);
      if ((p >> 16 & 0xFF) < 110 && (p >> 8 & 0xFF) < 110 && (p & 0xFF) < 110) return true;
    }
  return false;
}

struct picture {
  tk::image im = nullptr;
  int w = 0, h = 0;
  explicit picture(const std::string& path) : im(tk::image_read(path.c_str())) {
    if (im) tk::image_get_dimensions(im, &w, &h);
  }
  ~picture() {
    if (im) tk::image_destroy(im);
  }
};

// The default window's character cell: width and line height, as the machine measures
// them on this platform.
struct cell { int w, h; };
cell default_cell() {
  static cell c = [] {
    run_result r = run_program(
        ".routine main\n  .main\n  .num w, h, d\n  .str s\n"
        "    BUILTIN TEXT_METRIC, #0, #1, \"\", w\n    BUILTIN STR$, w, s\n    CONCAT \"cw \", s, s\n"
        "    BUILTIN CONTROL_STRING, \"debug\", s, d\n"
        "    BUILTIN TEXT_METRIC, #0, #2, \"\", h\n    BUILTIN STR$, h, s\n    CONCAT \"lh \", s, s\n"
        "    BUILTIN CONTROL_STRING, \"debug\", s, d\n    STOP #0\n.end\n");
    return cell{std::stoi(reported(r.err, "cw")), std::stoi(reported(r.err, "lh"))};
  }();
  return c;
}

// Whether row k (from 0) of the list box is highlighted in a snapshot of the window
// (rows cells high, 26 at its first size): a point of the row where no text is drawn
// is not white.
bool row_highlighted(const std::string& png, int k, int rows = 26) {
  cell c = default_cell();
  tk::image im = tk::image_read(png.c_str());
  if (!im) return false;
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  int menu = h - rows * c.h;
  uint32_t p = tk::image_get_pixel(im, 19 * c.w + 4, menu + 3 * c.h + 2 + c.h / 2 + k * c.h) & 0xFFFFFF;
  tk::image_destroy(im);
  return p != rgb(255, 255, 255);
}

// Whether some pixel of the rectangle has the colour.
bool shows(tk::image im, int left, int top, int right, int bottom, uint32_t color) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if ((tk::image_get_pixel(im, x, y) & 0xFFFFFF) == color) return true;
  return false;
}

// The records the tour leaves: three added (the first then edited from 12.50 to 14.75),
// twenty more, the twentieth of all (Office chairs) deleted after the keyboard moved
// the selection to it.
struct record { int id; const char* item; const char* amount; const char* kind; bool paid; };
const std::vector<record> tour_records = {
    {1, "Coffee beans", "14.75", "expense", true}, {2, "Consulting", "850.00", "income", false},
    {3, "Office rent", "400.00", "expense", false}, {4, "Rent", "1200.00", "expense", false},
    {5, "Power bill", "86.40", "expense", false},  {6, "Water bill", "31.15", "expense", false},
    {7, "Phone", "29.99", "expense", false},       {8, "Internet", "45.00", "expense", false},
    {9, "Insurance", "310.80", "expense", false},  {10, "Train pass", "96.00", "expense", false},
    {11, "Design work", "4200.00", "income", false}, {12, "Books", "64.90", "expense", false},
    {13, "Printer paper", "18.25", "expense", false}, {14, "Translation", "1575.50", "income", false},
    {15, "Repairs", "240.00", "expense", false},   {16, "Software", "199.00", "expense", false},
    {17, "Hosting", "24.00", "expense", false},    {18, "Workshop fees", "650.00", "income", false},
    {19, "Royalties", "987654.32", "income", false}, {21, "Refund", "75.60", "income", false},
    {22, "Interest", "12.03", "income", false},    {23, "Stationery", "15.70", "expense", false},
};
const std::string tour_totals = "Income 995017.45  Expense 2775.94  Balance 992241.51";

TEST(Ledger, TheTourLeavesTheRecordsTheFileThePrintoutAndTheScreens) {
  std::string dir = temp_dir();
  run_result r = run_ledger(dir, LEDGER + "tour.script");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string rows, text = "# Korvin Ledger: item, amount, kind, paid\n";
  for (const record& t : tour_records) {
    std::string cents = t.amount;
    cents.erase(cents.find('.'), 1);
    rows += std::to_string(t.id) + "|" + t.item + "|" + std::to_string(std::stol(cents)) + "|" + t.kind + "|" +
            (t.paid ? "1" : "0") + "\n";
    text += std::string(t.item) + "\t" + t.amount + "\t" + t.kind + "\t" + (t.paid ? "yes" : "no") + "\n";
  }
  EXPECT_EQ(rows_of(dir + "/LEDGER.DB"), rows);
  EXPECT_EQ(read_file(dir + "/LEDGER.TXT"), text);
  ASSERT_EQ(pdf_pages(dir + "/print/print-1.pdf"), 1);
  std::string printed = run_command({"/usr/bin/pdftotext", "-layout", dir + "/print/print-1.pdf", "-"}).out;
  EXPECT_NE(printed.find("Royalties"), std::string::npos) << printed;
  EXPECT_NE(printed.find("987654.32"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Balance 992241.51"), std::string::npos) << printed;

  // A snapshot of every screen the script names; the record window is window 1.
  for (const char* shot : {"01-start-window-0", "02-add-dialog-window-1", "04-three-records-window-0",
                           "05-edit-dialog-window-1", "08-large-window-0", "09-small-window-0",
                           "11-delete-question-dialog", "13-save-dialog-dialog", "14-saved-and-printed-window-0",
                           "15-about-dialog"})
    EXPECT_TRUE(exists(dir + "/shots/" + shot + ".png")) << shot;

  // The window follows its size: 1000 pixels wide when made so, never less than
  // 72 x 20 cells, 80 x 26 at the end. The bands reach across it.
  cell c = default_cell();
  picture large(dir + "/shots/08-large-window-0.png"), small(dir + "/shots/09-small-window-0.png");
  picture last(dir + "/shots/window-0.png");
  ASSERT_TRUE(large.im && small.im && last.im);
  int menu = last.h - 26 * c.h;   // the menu bar's height
  EXPECT_EQ(large.w, 1000);
  EXPECT_EQ(small.w, 72 * c.w);
  EXPECT_EQ(small.h - menu, 20 * c.h);
  EXPECT_EQ(last.w, 80 * c.w);
  for (picture* p : {&large, &small, &last}) {
    EXPECT_EQ(tk::image_get_pixel(p->im, 2, menu + 1) & 0xFFFFFF, rgb(31, 58, 104)) << p->w;
    EXPECT_EQ(tk::image_get_pixel(p->im, p->w - 3, menu + 1) & 0xFFFFFF, rgb(31, 58, 104)) << p->w;
    EXPECT_EQ(tk::image_get_pixel(p->im, 2, p->h - 3) & 0xFFFFFF, rgb(228, 228, 228)) << p->w;
    EXPECT_EQ(tk::image_get_pixel(p->im, p->w - 3, p->h - 3) & 0xFFFFFF, rgb(228, 228, 228)) << p->w;
    // the chart, right of the list box, has an income and an expense bar
    EXPECT_TRUE(shows(p->im, 47 * c.w, menu + 2 * c.h, p->w - 1, p->h - 8 * c.h, rgb(46, 139, 87))) << p->w;
    EXPECT_TRUE(shows(p->im, 47 * c.w, menu + 2 * c.h, p->w - 1, p->h - 8 * c.h, rgb(200, 70, 60))) << p->w;
  }

  // Made small, the list box shows 8 rows, and scrolls so that the selected record
  // (the last) is still in view.
  EXPECT_TRUE(row_highlighted(dir + "/shots/09-small-window-0.png", 7, 20));
  EXPECT_FALSE(row_highlighted(dir + "/shots/09-small-window-0.png", 6, 20));

  // The totals line of the last screen (row 19, from column 2) is whole: its last
  // character is drawn, and nothing after it.
  int end = (1 + (int)tour_totals.size()) * c.w;
  int row_top = menu + 18 * c.h;
  EXPECT_TRUE(inked(last.im, end - c.w, row_top, end - 1, row_top + c.h - 1));
  EXPECT_FALSE(inked(last.im, end + 1, row_top, end + 3 * c.w, row_top + c.h - 1));

  // The empty ledger at the start shows its hint in the middle of the chart panel.
  picture start(dir + "/shots/01-start-window-0.png");
  ASSERT_TRUE(start.im);
  int mid = menu + 10 * c.h;
  EXPECT_TRUE(inked(start.im, 47 * c.w + 20, mid - 2 * c.h, start.w - 20, mid + 2 * c.h));
}

TEST(Ledger, FailuresAreShownAndTheProgramGoesOn) {
  std::string dir = temp_dir();
  // The database cannot be opened: its name is taken by a directory. The records are
  // then kept in memory.
  mkdir((dir + "/LEDGER.DB").c_str(), 0755);
  write_file(dir + "/bad.txt", "Coffee\t12.50\texpense\n");
  std::string many, kept = "# Korvin Ledger: item, amount, kind, paid\n";
  for (int i = 1; i <= 40; ++i) {
    std::string line = "Item " + std::to_string(i) + "\t" + std::to_string(i) + ".25\tincome\tno\n";
    many += line;
    kept += line;
  }
  kept += "Tea\t2.50\texpense\tno\n";
  write_file(dir + "/many.txt", many);
  write_file(dir + "/errors.script",
             "answer OK\n"                                            // the database error
             "key o\nchoose bad.txt\nanswer Open\nsnapshot bad-line\nanswer OK\n"
             "key e\nsnapshot nothing-selected\nanswer OK\n"       // nothing selected
             "key o\nchoose many.txt\nanswer Open\nsnapshot opened\n" // more than a screen of records
             "key a\ntype Tea\nkey Tab\ntype 2,50\nkey Enter\n"    // not an amount: the window stays
             "snapshot not-an-amount\ntype 2.50\nkey Enter\n"
             "key s\nchoose kept.txt\nanswer Save\nkey q\n");
  run_result r = run_ledger(dir, dir + "/errors.script");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* shot : {"bad-line-dialog", "nothing-selected-dialog", "not-an-amount-window-1"})
    EXPECT_TRUE(exists(dir + "/shots/" + std::string(shot) + ".png")) << shot;
  // The file opened, its first record is the selected one and the only row highlighted.
  EXPECT_TRUE(row_highlighted(dir + "/shots/opened-window-0.png", 0));
  EXPECT_FALSE(row_highlighted(dir + "/shots/opened-window-0.png", 1));
  // The bad file changed nothing; the long one was opened whole, and the record added
  // after it was saved with it.
  EXPECT_EQ(read_file(dir + "/KEPT.TXT"), kept);
}

// A ledger of 10 000 records (amounts up to 999999.99, totals past ten digits) opens
// whole: the keyboard reaches its last record, which is deleted, the rest is saved in
// order and the totals line shows the sums of all of them.
TEST(Ledger, TenThousandRecordsOpenScrollAndTotal) {
  const int n = 10000;
  std::string dir = temp_dir();
  run_command({"/usr/bin/sqlite3", dir + "/LEDGER.DB",
               "CREATE TABLE records (id INTEGER PRIMARY KEY, item TEXT NOT NULL, amount INTEGER NOT NULL, "
               "kind TEXT NOT NULL, paid INTEGER NOT NULL);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "
               "INSERT INTO records (item, amount, kind, paid) SELECT 'Item ' || i, (i * 7919) % 99999999 + 1, "
               "CASE WHEN i % 3 = 0 THEN 'income' ELSE 'expense' END, i % 2 FROM n;"});
  long long income = 0, expense = 0;
  std::string kept = "# Korvin Ledger: item, amount, kind, paid\n";
  for (int i = 1; i < n; ++i) {   // the last one is deleted
    long long cents = (long long)i * 7919 % 99999999 + 1;
    (i % 3 == 0 ? income : expense) += cents;
    kept += "Item " + std::to_string(i) + "\t" + money(cents) + "\t" + (i % 3 == 0 ? "income" : "expense") +
            "\t" + (i % 2 ? "yes" : "no") + "\n";
  }
  write_file(dir + "/long.script", "snapshot start\nkey End\nkey Del\nsnapshot last-question\nanswer Yes\n"
                                   "key s\nchoose all.txt\nanswer Save\nkey q\n");
  run_result r = run_ledger(dir, dir + "/long.script", true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_command({"/usr/bin/sqlite3", dir + "/LEDGER.DB", "SELECT count(*), max(id) FROM records"}).out,
            "9999|9999\n");
  EXPECT_EQ(read_file(dir + "/ALL.TXT"), kept);
  // at the start nothing is selected and no row is highlighted
  EXPECT_FALSE(row_highlighted(dir + "/shots/start-window-0.png", 0));
  EXPECT_FALSE(row_highlighted(dir + "/shots/start-window-0.png", 1));
  // the last totals line drawn
  std::string totals = "Income " + money(income) + "  Expense " + money(expense) + "  Balance " +
                       money(income - expense);
  size_t at = r.out.rfind(" Income ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at + 1, r.out.find('\n', at) - at - 1), totals);
}

}  // namespace
