// The demo application, examples/ledger, run headless through its scripted tour and
// through a script of failures. The tour must leave the database, the saved text
// file, the printout and the final screen as the script's steps make them; the
// failures (a database that cannot be opened, a file that is no ledger, a file with
// too many records) must each end in a message dialog with the program going on.
#include <gtest/gtest.h>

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
run_result run_ledger(const std::string& dir, const std::string& script) {
  mkdir((dir + "/shots").c_str(), 0755);
  mkdir((dir + "/print").c_str(), 0755);
  return run_command({"/bin/sh", "-c", "cd \"$0\" && unset ODBCSYSINI ODBCINSTINI ODBCINI && exec \"$1\" \"$2\"",
                      dir, KORVIN_BIN, ledger_image()},
                     {"KORVIN_INPUT=" + script, "KORVIN_SNAPSHOT_DIR=" + dir + "/shots",
                      "KORVIN_PRINT_TO=" + dir + "/print"},
                     "", 90);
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

// Whether some pixel of the rectangle has the colour.
bool shows(tk::image im, int left, int top, int right, int bottom, uint32_t color) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if ((tk::image_get_pixel(im, x, y) & 0xFFFFFF) == color) return true;
  return false;
}

TEST(Ledger, TheTourLeavesTheRecordsTheFileThePrintoutAndTheScreens) {
  std::string dir = temp_dir();
  run_result r = run_ledger(dir, LEDGER + "tour.script");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Three added, the first edited (12.50 becomes 14.75), the third deleted.
  EXPECT_EQ(rows_of(dir + "/LEDGER.DB"), "1|Coffee beans|1475|expense|1\n2|Consulting|85000|income|0\n");
  EXPECT_EQ(read_file(dir + "/LEDGER.TXT"),
            "# Korvin Ledger: item, amount, kind, paid\n"
            "Coffee beans\t14.75\texpense\tyes\n"
            "Consulting\t850.00\tincome\tno\n");
  ASSERT_EQ(pdf_pages(dir + "/print/print-1.pdf"), 1);
  std::string printed = run_command({"/usr/bin/pdftotext", "-layout", dir + "/print/print-1.pdf", "-"}).out;
  EXPECT_NE(printed.find("Consulting"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Balance 835.25"), std::string::npos) << printed;

  // A snapshot of every screen the script names, the dialogs included.
  for (const char* shot : {"01-start-window-0", "02-add-dialog-dialog", "04-three-records-window-0",
                           "05-edit-dialog-dialog", "07-delete-question-dialog", "09-save-dialog-dialog",
                           "10-saved-and-printed-window-0", "11-about-dialog"})
    EXPECT_TRUE(exists(dir + "/shots/" + shot + ".png")) << shot;

  // The last screen (menu bar included): the title band at the top, an income and an
  // expense bar, the status line at the bottom. (The list box draws the selection.)
  tk::image im = tk::image_read((dir + "/shots/window-0.png").c_str());
  ASSERT_NE(im, nullptr);
  int w = 0, h = 0;
  tk::image_get_dimensions(im, &w, &h);
  ASSERT_GE(w, 600);
  ASSERT_GE(h, 380);
  EXPECT_TRUE(shows(im, 2, 0, 2, 40, rgb(31, 58, 104)));
  EXPECT_TRUE(shows(im, 400, 40, w - 1, 280, rgb(46, 139, 87)));
  EXPECT_TRUE(shows(im, 400, 40, w - 1, 280, rgb(200, 70, 60)));
  EXPECT_EQ(tk::image_get_pixel(im, 2, h - 3) & 0xFFFFFF, rgb(228, 228, 228));
  tk::image_destroy(im);
}

TEST(Ledger, FailuresAreShownAndTheProgramGoesOn) {
  std::string dir = temp_dir();
  // The database cannot be opened: its name is taken by a directory.
  mkdir((dir + "/LEDGER.DB").c_str(), 0755);
  write_file(dir + "/bad.txt", "Coffee\t12.50\texpense\n");
  std::string full;
  for (int i = 1; i <= 13; ++i) full += "Item " + std::to_string(i) + "\t1.00\tincome\tno\n";
  write_file(dir + "/full.txt", full);
  write_file(dir + "/errors.script",
             "answer OK\n"                                            // the database error
             "key o\nchoose bad.txt\nanswer Open\nsnapshot bad-line\nanswer OK\n"
             "key o\nchoose full.txt\nanswer Open\nsnapshot too-many\nanswer OK\n"
             "key e\nanswer OK\n"                                     // nothing selected
             "key a\ntype Tea\nkey Tab\ntype 2,50\nanswer OK\n"       // not an amount: asked again
             "answer OK\nkey Tab\ntype 2.50\nanswer OK\n"
             "key s\nchoose kept.txt\nanswer Save\nkey q\n");
  run_result r = run_ledger(dir, dir + "/errors.script");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir + "/shots/bad-line-dialog.png"));
  EXPECT_TRUE(exists(dir + "/shots/too-many-dialog.png"));
  // Neither file changed the ledger; the record added in memory was saved.
  EXPECT_EQ(read_file(dir + "/KEPT.TXT"), "# Korvin Ledger: item, amount, kind, paid\nTea\t2.50\texpense\tno\n");
}

// ---------------------------------------------------------------- console mode

TEST(Ledger, DrivenEntirelyThroughStandardInputInConsoleMode) {
  // No display and no script: the screen's text goes to standard output, every dialog
  // is asked there and answered from standard input, the menu is listed by Esc m.
  std::string dir = temp_dir();
  mkdir((dir + "/print").c_str(), 0755);
  const std::string input =
      "aCoffee beans\n12.50\nexpense\nyes\n\n"      // A: the record form, OK
      "aConsulting\n850\nincome\nno\n\n"
      "\033m6\nOffice rent\n400\n\n\n\n"            // Edit > Add from the menu
      "\033[A\033[Ae\n14.75\n\n\n\n"                // Up twice, E: edit the first
      "\033[B\033[Bdy\n"                            // Down twice, D: delete, Yes
      "s\n"                                         // save under the proposed name
      "ny\n"                                        // a new, empty ledger
      "oledger.txt\n"                               // open the saved file again
      "\x10"                                        // Ctrl+P: print
      "h\n"                                         // About, OK
      "q";
  run_result r = run_command({"/bin/sh", "-c", "cd \"$0\" && unset ODBCSYSINI ODBCINSTINI ODBCINI && exec \"$1\" \"$2\"",
                              dir, KORVIN_BIN, ledger_image()},
                             {"KORVIN_PRINT_TO=" + dir + "/print"}, input, 90);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rows_of(dir + "/LEDGER.DB"), "1|Coffee beans|1475|expense|1\n2|Consulting|85000|income|0\n");
  EXPECT_EQ(read_file(dir + "/LEDGER.TXT"),
            "# Korvin Ledger: item, amount, kind, paid\n"
            "Coffee beans\t14.75\texpense\tyes\n"
            "Consulting\t850.00\tincome\tno\n");
  ASSERT_EQ(pdf_pages(dir + "/print/print-1.pdf"), 1);
  std::string printed = run_command({"/usr/bin/pdftotext", "-layout", dir + "/print/print-1.pdf", "-"}).out;
  EXPECT_NE(printed.find("Balance 835.25"), std::string::npos) << printed;

  // The transcript shows each question with what was typed, in order.
  const char* steps[] = {
      "-- Add a record --\nKind is income or expense; paid is yes or no.\nItem []: Coffee beans\n"
      "Amount []: 12.50\nKind [expense]: expense\nPaid [no]: yes\n[O]K  [C]ancel  (Enter: OK)\n> \n",
      "> Coffee beans             12.50  expense  yes",
      "-- Menu --\nFile\n   1 New                        Ctrl+N\n",
      "Help\n   9 About                      F1\nNumber (Enter: none): 6\n",
      "Item []: Office rent\nAmount []: 400\nKind [expense]: \nPaid [no]: \n",
      "-- Edit the record --\nKind is income or expense; paid is yes or no.\nItem [Coffee beans]: \n"
      "Amount [12.50]: 14.75\n",
      "-- Delete a record --\nDelete record 3 (Office rent)?\n[Y]es  [N]o  (Enter: No)\n> y\n",
      "-- Save the ledger as --\nFiles (*.txt), All files (*)\nFile name [ledger.txt]: \n",
      "Start a new ledger? Every record is removed.\n[Y]es  [N]o  (Enter: No)\n> y\n",
      "-- Open a ledger --\nFiles (*.txt), All files (*)\nFile name []: ledger.txt\n",
      "Printed 2 records.",
      "-- About Korvin Ledger --\nKorvin Ledger\n",
  };
  size_t at = 0;
  for (const char* step : steps) {
    size_t found = r.out.find(step, at);
    EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << step;
    if (found != std::string::npos) at = found;
  }
}

TEST(Ledger, ConsoleInputThatEndsInsideADialogFailsTheRun) {
  std::string dir = temp_dir();
  run_result r = run_command({"/bin/sh", "-c", "cd \"$0\" && unset ODBCSYSINI ODBCINSTINI ODBCINI && exec \"$1\" \"$2\"",
                              dir, KORVIN_BIN, ledger_image()},
                             {}, "aTea\n", 90);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "standard input ended while a dialog waits for an answer\n");
  EXPECT_NE(r.out.find("Item []: Tea\nAmount []: \n"), std::string::npos) << r.out;
}

}  // namespace
