// Printing: a window's print record, printer page windows, the picture of a window
// printed to a page, and lines of text printed page by page (PRINT_LINES).
//
// Job flow. Every job runs at once through tk::print_start_thread: the job makes a
// print window (a drawable of the printable page), opens a page, draws, closes the
// page and destroys the print window, which ends the document (a PDF file under
// KORVIN_PRINT_TO, else a job of the print service's destination). A printer page window is the
// one job that outlives its call: CREATE type 5 makes the print window and opens the
// first page, the program draws into it as into any window (NEXT_PAGE, NEXT_BAND),
// and FREE closes the last page and ends the document. The program's pages run in the
// interpreter's own loop rather than in a nested run inside the print callback: the
// order of effects is the same, and errors and handlers inside the job behave as
// anywhere else. The object call reaches these functions through the printer-page kind
// (CREATE type 5) and the window method hooks 10, 11, 17 and 18 registered here.
#pragma once
#include <cstdint>
#include <string>

#include "winsys/window.h"

enum : int32_t {
  ERR_PRINT_TROUBLE = 9002,        // "Trouble using disk or printer."
  ERR_UNABLE_TO_SHOW = -11239,     // "Unable to SHOW window."
  ERR_BAD_WINDOW_TYPE = -11259,    // "Unknown or invalid window object type."
};

// Scale factors of the picture being printed (graphic objects scale their rectangles
// by them while a window's printing_image is set).
extern double print_scale_x, print_scale_y;

// PRINT (window method 10): the window's picture on one page, scaled to fit. Raises
// 9002 when there is nowhere to print (no valid print record) or the job cannot run.
void print_window(int32_t n);
// PAGE_SETUP (window method 11): the page-setup dialog on the window's print record.
void page_setup(int32_t n);

// CREATE type 5 into slot n with the title: 1 when a job was started (the window is
// then current and its first page open), 0 when the current window has no valid print
// record (the slot stays free). Raises -11239 when the job cannot be started.
int32_t printer_page_create(int32_t n, const std::string& title);
// NEXT_PAGE and NEXT_BAND of printer page window n: 1 or 0; -11259 for another window.
int32_t printer_next_page(int32_t n);
int32_t printer_next_band(int32_t n);
// FREE of printer page window n: closes its page, ends the document, frees the slot.
void printer_page_free(int32_t n);
