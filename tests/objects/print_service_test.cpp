// Printing through the system's print service (KORVIN_PRINT_TO unset): programs print
// to a private CUPS scheduler (print_service.h) whose cups-pdf queues turn every job
// into a PDF file, checked with poppler's pdfinfo, pdftotext and pdftoppm. Under ctest
// the scheduler is started once for the run; run on its own, this program starts and
// stops its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "objects/print_service.h"
#include "support/object_program.h"
#include "support/test_support.h"

namespace {

// ---------------------------------------------------------------- the service

struct service_environment : ::testing::Environment {
  print_service::run run;
  std::string error;   // why the service is not there
  std::string skip;    // why it cannot run for this user
  bool own = false;

  void SetUp() override {
    try {
      if (const char* file = getenv("KORVIN_PRINT_SERVICE"); file && *file) {
        std::string dir = read_file(file);
        while (!dir.empty() && dir.back() == '\n') dir.pop_back();
        if (dir.rfind("skip: ", 0) == 0) skip = dir.substr(6);
        else if (dir.empty())
          error = std::string("no run recorded in ") + file + "; see the output of the test print_service_start";
        else run = print_service::attach(dir);
      } else {
        run = print_service::start(true);
        own = true;
      }
    } catch (const print_service::skipped& e) {
      skip = e.what();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  void TearDown() override {
    if (own) print_service::stop(run.dir);
  }
};

service_environment* const service =
    static_cast<service_environment*>(::testing::AddGlobalTestEnvironment(new service_environment));

// The PDF files in dir, in the order of their jobs (the backend names a job's file
// "TITLE-job_N.pdf").
std::vector<std::string> pdfs_in(const std::string& dir) {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      size_t job = name.rfind("-job_");
      if (job != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".pdf")
        found.push_back({atol(name.c_str() + job + 5), dir + "/" + name});
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(f.second);
  return paths;
}

int pdf_pages(const std::string& path) {
  run_result r = run_command({"/usr/bin/pdfinfo", path});
  size_t at = r.out.find("Pages:");
  return r.status == 0 && at != std::string::npos ? atoi(r.out.c_str() + at + 6) : -1;
}

std::string pdf_text(const std::string& path, int page) {
  std::string p = std::to_string(page);
  return run_command({"/usr/bin/pdftotext", "-f", p, "-l", p, "-layout", path, "-"}).out;
}

// The share of clearly red pixels of a page, rendered at 24 pixels per inch.
double red_share(const std::string& pdf, int page) {
  std::string base = temp_dir() + "/page", p = std::to_string(page);
  run_result ppm = run_command({"/usr/bin/pdftoppm", "-r", "24", "-f", p, "-l", p, "-singlefile", pdf, base});
  std::string img = read_file(base + ".ppm");
  int w = 0, h = 0, max = 0, used = 0;
  if (ppm.status != 0 || sscanf(img.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3) return -1;
  size_t red = 0, all = (size_t)w * h;
  const unsigned char* px = (const unsigned char*)img.data() + used + 1;
  if (img.size() < used + 1 + 3 * all) return -1;
  for (size_t i = 0; i < all; ++i, px += 3) red += px[0] > 140 && px[1] < 60 && px[2] < 60;
  return (double)red / all;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PrintService : public ::testing::Test {
 protected:
  const print_service::run& svc = service->run;

  void SetUp() override {
    if (!service->skip.empty()) GTEST_SKIP() << service->skip;
    ASSERT_EQ(service->error, "");
    for (const std::string& dir : {svc.out(), svc.other_out()})
      for (const std::string& f : pdfs_in(dir)) unlink(f.c_str());
  }

  // A program's environment: no PDF directory, the private scheduler, and the queue
  // named (none: the default one).
  std::vector<std::string> env(const std::string& printer = "") const {
    return {"KORVIN_PRINT_TO=", "CUPS_SERVER=" + svc.socket, "KORVIN_PRINTER=" + printer};
  }

  // Waits until dir holds count complete PDF files (the queue works after the program
  // has ended); gives them in job order.
  static std::vector<std::string> await_pdfs(const std::string& dir, size_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> got = pdfs_in(dir);
      bool complete = got.size() >= count &&
                      std::all_of(got.begin(), got.end(), [](const std::string& p) { return pdf_pages(p) > 0; });
      if (complete || std::chrono::steady_clock::now() > until) {
        EXPECT_EQ(got.size(), count) << "PDF files in " << dir << "; the scheduler's log:\n"
                                     << read_file(service->run.dir + "/log/error_log");
        return got;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
};

// ---------------------------------------------------------------- the three ways of printing

// Lines, a printer page window and the picture of a window, each one job of one page, to
// the default queue, to the queue KORVIN_PRINTER names, and to a name the service does
// not know (the printer trouble error for lines and pictures, values (0) for the page
// window, and nothing printed anywhere).
TEST_F(PrintService, EachWayOfPrintingReachesTheChosenQueueOrFails) {
  program p;
  p.op("STR_ELEM1 svals, #1, e").op("MOVE_STR \"a line of text\", e");
  p.attempt("lines", "BUILTIN PRINT_LINES, svals");
  p.obj("create", 0, "w", "", {5}, "Report");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"page window text\"");
  p.obj("free", 6, "w", "");
  p.op("BUILTIN FILL_RECT, #0, #0, #2000, #2000, #-3");
  p.obj("print", 10, "#0", "");
  struct {
    std::string printer, out, lines, create, print;
  } cases[] = {
      {"", svc.out(), "0", "1", "0"},
      {svc.other, svc.other_out(), "0", "1", "0"},
      {"korvin-no-such-queue", "", "9002", "0", "9002"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("KORVIN_PRINTER=" + c.printer);
    run_result r = run(p, env(c.printer));
    EXPECT_EQ(reported(r.err, "lines"), c.lines);
    EXPECT_EQ(reported(r.err, "create#"), c.create);
    EXPECT_EQ(reported(r.err, "print"), c.print);
    if (c.out.empty()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_EQ(pdfs_in(svc.out()).size() + pdfs_in(svc.other_out()).size(), 0u);
      continue;
    }
    std::vector<std::string> jobs = await_pdfs(c.out, 3);
    ASSERT_EQ(jobs.size(), 3u);
    for (const std::string& job : jobs) EXPECT_EQ(pdf_pages(job), 1) << job;
    EXPECT_TRUE(has(pdf_text(jobs[0], 1), "a line of text")) << pdf_text(jobs[0], 1);
    EXPECT_TRUE(has(pdf_text(jobs[1], 1), "page window text")) << pdf_text(jobs[1], 1);
    // the window's picture, red all over, fills the page's width
    EXPECT_GT(red_share(jobs[2], 1), 0.3) << jobs[2];
    std::string unused = c.out == svc.out() ? svc.other_out() : svc.out();
    EXPECT_EQ(pdfs_in(unused).size(), 0u);
    for (const std::string& job : jobs) unlink(job.c_str());
  }
}

// Jobs of several pages: lines whose third starts with a form feed (two pages), and a
// printer page window of two pages.
TEST_F(PrintService, PagesOfAJobArriveInOrder) {
  std::string dir = std::string(KORVIN_TEST_DIR) + "/programs/";
  run_result r = run_program(read_file(dir + "files/prelude.kasm") + read_file(dir + "graphics/print_lines.kasm"),
                             {}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "two pages 0\none page 0\n");
  program p;
  p.obj("create", 0, "w", "", {5}, "Report");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"page one text\"");
  p.obj("next", 17, "w", "");
  p.op("BUILTIN PLOT_TEXT, #20, #40, #0, \"page two text\"");
  p.obj("free", 6, "w", "");
  r = run(p, env());
  EXPECT_EQ(reported(r.err, "next#"), "1");
  std::vector<std::string> jobs = await_pdfs(svc.out(), 3);
  ASSERT_EQ(jobs.size(), 3u);
  ASSERT_EQ(pdf_pages(jobs[0]), 2);
  std::string p1 = pdf_text(jobs[0], 1), p2 = pdf_text(jobs[0], 2);
  EXPECT_TRUE(has(p1, "first line") && has(p1, "second line") && !has(p1, "fourth")) << p1;
  EXPECT_TRUE(has(p2, "fourth line") && has(p2, "fifth line") && !has(p2, "skipped")) << p2;
  EXPECT_EQ(pdf_pages(jobs[1]), 1);
  EXPECT_TRUE(has(pdf_text(jobs[1], 1), "second job"));
  ASSERT_EQ(pdf_pages(jobs[2]), 2);
  EXPECT_TRUE(has(pdf_text(jobs[2], 1), "page one text") && !has(pdf_text(jobs[2], 1), "page two"));
  EXPECT_TRUE(has(pdf_text(jobs[2], 2), "page two text"));
}

}  // namespace
