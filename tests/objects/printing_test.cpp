// Printing to PDF files (KORVIN_PRINT_TO): PRINT_LINES run by a program, and printer
// page windows and the picture of a window printed in-process on the offscreen
// platform. The PDF files are checked with poppler's pdfinfo, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "winsys/colors.h"
#include "graphics/window_events.h"
#include "graphics/startup.h"
#include "objects/printing.h"
#include "winsys/event_queue.h"
#include "winsys/window.h"
#include "support/machine_fixture.h"
#include "support/object_program.h"
#include "support/test_app.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

namespace {

const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/";

// Page count of a PDF file (pdfinfo), -1 when it is not one.
int pdf_pages(const std::string& path) {
  run_result r = run_command({"/usr/bin/pdfinfo", path});
  size_t at = r.out.find("Pages:");
  return r.status == 0 && at != std::string::npos ? atoi(r.out.c_str() + at + 6) : -1;
}

// The text of one page (pdftotext).
std::string pdf_text(const std::string& path, int page) {
  std::string p = std::to_string(page);
  return run_command({"/usr/bin/pdftotext", "-f", p, "-l", p, "-layout", path, "-"}).out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- PRINT_LINES

run_result print_lines_in(const std::vector<std::string>& env) {
  std::string src = read_file(PROGRAMS + "files/prelude.kasm") + read_file(PROGRAMS + "graphics/print_lines.kasm");
  return run_program(src, {}, env);
}

TEST(PrintLines, FormFeedEndsThePageAndEveryJobIsItsOwnFile) {
  std::string dir = temp_dir();
  run_result r = print_lines_in({"KORVIN_PRINT_TO=" + dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "two pages 0\none page 0\n");
  std::string first = dir + "/print-1.pdf", second = dir + "/print-2.pdf";
  ASSERT_EQ(pdf_pages(first), 2);
  std::string p1 = pdf_text(first, 1), p2 = pdf_text(first, 2);
  EXPECT_TRUE(has(p1, "first line") && has(p1, "second line")) << p1;
  EXPECT_FALSE(has(p1, "fourth") || has(p1, "skipped")) << p1;
  EXPECT_TRUE(has(p2, "fourth line") && has(p2, "fifth line")) << p2;
  EXPECT_FALSE(has(p2, "skipped")) << p2;
  EXPECT_EQ(pdf_pages(second), 1);
  EXPECT_TRUE(has(pdf_text(second, 1), "second job"));
}

// Nowhere to print is the printer trouble error, never a quiet success: a directory
// that cannot be written, no print service, or a destination it does not know.
TEST(PrintLines, NowhereToPrintRaises) {
  const std::vector<std::string> cases[] = {
      {"KORVIN_PRINT_TO=/nonexistent/korvin-print"},
      {"KORVIN_PRINT_TO=", "KORVIN_PRINTER=", "PRINTER=", "CUPS_SERVER=/nonexistent/cups.sock"},
      {"KORVIN_PRINT_TO=", "KORVIN_PRINTER=korvin-no-such-queue", "CUPS_SERVER=/nonexistent/cups.sock"},
  };
  for (const auto& env : cases) {
    run_result r = print_lines_in(env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "two pages 9002\none page 9002\n") << env[0];
  }
}

// Each job takes the number after the highest print-N.pdf already in the directory, so
// a later run adds to the printouts of earlier ones; other names do not count, and no
// file is touched.
TEST(PrintLines, JobsAreNumberedAfterTheHighestFileThere) {
  std::string dir = temp_dir();
  const char* kept[] = {"print-2.pdf", "print-10.pdf", "print-11.pdf.bak", "print-x.pdf", "print-012.pdf", "notes"};
  for (const char* name : kept) write_file(dir + "/" + name, name);
  for (int run = 0; run < 2; ++run) {
    run_result r = print_lines_in({"KORVIN_PRINT_TO=" + dir});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* name : kept) EXPECT_EQ(read_file(dir + "/" + name), name);
  for (int n : {3, 4, 5, 6, 7, 8, 9, 15}) EXPECT_FALSE(exists(dir + "/print-" + std::to_string(n) + ".pdf")) << n;
  for (int n : {11, 13}) EXPECT_EQ(pdf_pages(dir + "/print-" + std::to_string(n) + ".pdf"), 2) << n;
  for (int n : {12, 14}) EXPECT_TRUE(has(pdf_text(dir + "/print-" + std::to_string(n) + ".pdf", 1), "second job")) << n;
}

// The colour 0xRRGGBB of pixel (x, y) of a PDF page rendered at 96 pixels per inch.
uint32_t pdf_pixel(const std::string& pdf, int page, int x, int y) {
  std::string base = temp_dir() + "/page";
  std::string p = std::to_string(page);
  run_result ppm = run_command({"/usr/bin/pdftoppm", "-r", "96", "-f", p, "-l", p, "-singlefile", pdf, base});
  EXPECT_EQ(ppm.status, 0) << ppm.err;
  std::string img = read_file(base + ".ppm");
  int w = 0, h = 0, max = 0, used = 0;
  if (sscanf(img.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || x >= w || y >= h) return 0xDEADBEEF;
  const unsigned char* px = (const unsigned char*)img.data() + used + 1 + 3 * ((size_t)y * w + x);
  return (uint32_t)(px[0] << 16 | px[1] << 8 | px[2]);
}

// ---------------------------------------------------------------- printer page windows

// A program prints a page window of two pages: text and a graphic object on the first
// page, text on the second (a drawing there replays the display list, which holds the
// hidden object); the page and band methods report what they did.
TEST(PrinterPages, TwoPagesPrintedPageByPage) {
  std::string dir = temp_dir();
  program p;
  p.obj("notitle", 0, "w", "", {5});
  p.obj("create", 0, "w", "", {5}, "Report").op("CALL say, \"page\", w");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"page one text\"");
  p.obj("object", 0, "o", "graphic type|rectangle|pen color|brush color", {0, 2, 100, 200, 150, 100, -3, -3});
  p.obj("show", 4, "o", "");
  p.obj("band", 18, "w", "").obj("band2", 18, "w", "");
  // objects stay in the page window's display list: hidden, it stays off the next page
  p.obj("hide", 5, "o", "").obj("next", 17, "w", "").obj("band3", 18, "w", "");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"page two text\"");
  p.obj("free", 6, "w", "").obj("gone", 3, "w", "title");
  p.obj("ordinary", 17, "#0", "").obj("ordinaryband", 18, "#0", "");
  run_result r = run(p, {"KORVIN_PRINT_TO=" + dir});
  EXPECT_EQ(reported(r.err, "notitle"), "-11273");
  EXPECT_EQ(reported(r.err, "create#"), "1");
  EXPECT_EQ(reported(r.err, "page"), "1");
  EXPECT_EQ(reported(r.err, "band#"), "1");
  EXPECT_EQ(reported(r.err, "band2#"), "0");
  EXPECT_EQ(reported(r.err, "next#"), "1");
  EXPECT_EQ(reported(r.err, "band3#"), "1");
  EXPECT_EQ(reported(r.err, "free"), "0");
  EXPECT_EQ(reported(r.err, "gone"), "-11221");
  EXPECT_EQ(reported(r.err, "ordinary"), "-11259");
  EXPECT_EQ(reported(r.err, "ordinaryband"), "-11259");
  std::string pdf = dir + "/print-1.pdf";
  ASSERT_EQ(pdf_pages(pdf), 2);
  std::string p1 = pdf_text(pdf, 1), p2 = pdf_text(pdf, 2);
  EXPECT_TRUE(has(p1, "page one text") && !has(p1, "page two")) << p1;
  EXPECT_TRUE(has(p2, "page two text") && !has(p2, "page one")) << p2;
  // the page's printable area begins at the 12 mm margin (45 pixels)
  EXPECT_EQ(pdf_pixel(pdf, 1, 45 + 150, 45 + 125), 0xAA0000u);
  EXPECT_EQ(pdf_pixel(pdf, 2, 45 + 150, 45 + 125), 0xFFFFFFu);
}

// A run that ends with its page window open still ends the document with that page.
TEST(PrinterPages, OpenPageWindowEndsWithTheRun) {
  std::string dir = temp_dir();
  program p;
  p.obj("create", 0, "w", "", {5}, "Left open");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"last page\"").op("BUILTIN FILL_RECT, #100, #100, #200, #150, #-3");
  run(p, {"KORVIN_PRINT_TO=" + dir});
  ASSERT_EQ(pdf_pages(dir + "/print-1.pdf"), 1);
  EXPECT_TRUE(has(pdf_text(dir + "/print-1.pdf", 1), "last page"));
  EXPECT_EQ(pdf_pixel(dir + "/print-1.pdf", 1, 45 + 150, 45 + 125), 0xAA0000u);   // the page's picture too
}

// Without a printer the print record is not valid: values (0), and the number given
// names no window; printing a window's picture raises the printer trouble error.
TEST(PrinterPages, NoPrinterGivesZeroAndPrintRaises) {
  program p;
  p.obj("create", 0, "w", "", {5}, "Report").obj("gone", 3, "w", "title");
  p.obj("print", 10, "#0", "");
  run_result r = run(p, {"KORVIN_PRINT_TO=", "PRINTER=", "CUPS_SERVER=/nonexistent/cups.sock"});
  EXPECT_EQ(reported(r.err, "create#"), "0");
  EXPECT_EQ(reported(r.err, "gone"), "-11220");
  EXPECT_EQ(reported(r.err, "print"), "9002");
}

// PRINT of a window: the picture scaled to the page width, the window's graphic
// objects (drawn into the window only, not its pixmap) replayed on top.
TEST(PrinterPages, PrintedPictureCarriesTheGraphicObjects) {
  std::string dir = temp_dir();
  program p;
  p.obj("win", 0, "w", "rectangle|visible", {1, 100, 499, 399, 150, 1}).obj("show", 4, "w", "");
  p.obj("sel", 7, "w", "", {1});
  p.obj("object", 0, "o", "graphic type|rectangle|pen color|brush color", {0, 2, 200, 400, 250, 0, -3, -3});
  p.obj("showo", 4, "o", "").obj("print", 10, "w", "");
  run_result r = run(p, {"KORVIN_PRINT_TO=" + dir});
  EXPECT_EQ(reported(r.err, "print"), "0");
  std::string pdf = dir + "/print-1.pdf";
  ASSERT_EQ(pdf_pages(pdf), 1);
  // a 401 x 251 picture fills the page's width P (about 704 pixels): the object covers
  // its right half
  EXPECT_EQ(pdf_pixel(pdf, 1, 45 + 528, 45 + 200), 0xAA0000u);
  EXPECT_EQ(pdf_pixel(pdf, 1, 45 + 176, 45 + 200), 0xFFFFFFu);
}

// ---------------------------------------------------------------- in-process jobs

const auto* app = test_app("printing_test");

class printing : public MachineTest {
 protected:
  std::string dir;
  void SetUp() override {
    MachineTest::SetUp();
    dir = temp_dir();
    setenv("KORVIN_PRINT_TO", dir.c_str(), 1);
    EV.events_enabled = 0;
    close_ends_app = 1;
    window_table_reset();
    winsys_start(0);
  }
  void TearDown() override {
    winsys_shutdown();
    for (int i = 0; i < 5; ++i) tk::app_process_pending_events();
    unsetenv("KORVIN_PRINT_TO");
    MachineTest::TearDown();
  }
  // The newest PDF file of this test's directory.
  std::string newest() {
    for (int n = 50; n > 0; --n) {
      std::string p = dir + "/print-" + std::to_string(n) + ".pdf";
      if (exists(p)) return p;
    }
    return "";
  }
};

TEST_F(printing, PrinterPageWindowOfTwoPages) {
  ASSERT_EQ(printer_page_create(7, "Report"), 1);
  EXPECT_EQ(current_window, 7);
  window_record& r = window_table[7];
  EXPECT_EQ(r.type, tk::W_PRINT);
  EXPECT_GT(r.client_width, 600);   // an A4 page less margins at 96 pixels per inch
  EXPECT_GT(r.client_height, 900);
  EXPECT_EQ(printer_next_band(7), 1);
  tk::draw_text(r.toolkit_window, 20, 40, "page one text", -1);
  EXPECT_EQ(printer_next_band(7), 0);
  EXPECT_EQ(printer_next_page(7), 1);
  EXPECT_EQ(printer_next_band(7), 1);
  tk::draw_text(r.toolkit_window, 20, 40, "page two text", -1);
  printer_page_free(7);
  EXPECT_FALSE(window_table[7].in_use());
  std::string pdf = newest();
  ASSERT_EQ(pdf_pages(pdf), 2) << pdf;
  EXPECT_TRUE(has(pdf_text(pdf, 1), "page one text"));
  EXPECT_TRUE(has(pdf_text(pdf, 2), "page two text"));
  EXPECT_FALSE(has(pdf_text(pdf, 1), "page two"));
}

TEST_F(printing, PageAndBandOnAnOrdinaryWindowRaise) {
  EXPECT_EQ(error_of([] { printer_next_page(0); }), ERR_BAD_WINDOW_TYPE);
  EXPECT_EQ(error_of([] { printer_next_band(0); }), ERR_BAD_WINDOW_TYPE);
  EXPECT_EQ(error_of([] { printer_next_page(42); }), ERR_BAD_WINDOW_TYPE);
}

TEST_F(printing, NoValidPrintRecordGivesZeroAndLeavesTheSlotFree) {
  unsetenv("KORVIN_PRINT_TO");
  setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  EXPECT_EQ(printer_page_create(8, "None"), 0);
  EXPECT_FALSE(window_table[8].in_use());
  unsetenv("CUPS_SERVER");
}

TEST_F(printing, WindowPictureScaledOntoThePage) {
  window_record& r = window_table[0];
  ASSERT_TRUE(r.has_toolkit_window());
  // the right half of the picture red, in the window and its backing pixmap
  tk::draw_ctools t = tk::draw_get_ctools(r.toolkit_window);
  t.pen.color = t.brush.color = 0xFF0000;
  t.brush.pat = tk::PAT_SOLID;
  for (tk::win w : {r.toolkit_window, r.backing_pixmap}) {
    if (w == tk::NULL_WIN) continue;
    tk::draw_set_ctools(w, t);
    tk::draw_rect(w, tk::rect_set(r.client_width / 2, 0, r.client_width, r.client_height));
  }
  print_window(0);
  std::string pdf = newest();
  ASSERT_EQ(pdf_pages(pdf), 1) << pdf;
  // the picture fits the page width or height
  EXPECT_NEAR(print_scale_x, print_scale_y, 0.05);
  // the page rendered at 96 pixels per inch (PPM): left half white, right half red
  std::string base = dir + "/page";
  run_result ppm = run_command({"/usr/bin/pdftoppm", "-r", "96", "-singlefile", pdf, base});
  ASSERT_EQ(ppm.status, 0) << ppm.err;
  std::string img = read_file(base + ".ppm");
  int w = 0, h = 0, max = 0, used = 0;
  ASSERT_EQ(sscanf(img.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used), 3);
  auto at = [&](int x, int y) {
    const unsigned char* p = (const unsigned char*)img.data() + used + 1 + 3 * ((size_t)y * w + x);
    return (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
  };
  auto near = [](uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs((int)((a >> s) & 255) - (int)((b >> s) & 255)) > 8) return false;
    return true;
  };
  // the page margin is 12 mm (45 pixels); the picture is P wide from there
  int P = (int)(print_scale_x * (r.client_width + 1));
  int y = 45 + (int)(print_scale_y * r.client_height / 2);
  EXPECT_TRUE(near(at(45 + P / 4, y), 0xFFFFFF)) << std::hex << at(45 + P / 4, y);
  EXPECT_TRUE(near(at(45 + 3 * P / 4, y), 0xFF0000)) << std::hex << at(45 + 3 * P / 4, y);
  EXPECT_EQ(r.printing_image, 0);
  EXPECT_EQ(window_number_of(r.toolkit_window), 0);
}

}  // namespace
