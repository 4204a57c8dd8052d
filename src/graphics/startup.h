// Start and end of the window system, the splash picture and window snapshots: the
// entry points the machine's start-up and program end call.
//
// Start-up order (inside the application-created event of tk::app_create):
//   splash_show(); winsys_start(0); vm_start();
// Program end: winsys_shutdown() before the application is destroyed.
#pragma once
#include <cstdint>
#include <string>

// Starts the window system: the hidden default window 0, the colour table, the
// default window's palette, the dialog metrics and the default window's font and
// drawing tools. Only window 0 may be asked for; any other number, or a default window
// the toolkit cannot make, is a fatal internal error.
void winsys_start(int32_t window = 0);

// Ends the window system: writes the snapshots (KORVIN_SNAPSHOT_DIR), then closes
// every window from the highest number down to 1, then the default window, with the
// default window's close not ending the application meanwhile; then lets pending
// events run.
void winsys_shutdown();

// Writes each window that has a toolkit window as <dir>/window-<number>.png. Returns
// the number of files written.
int winsys_snapshot(const std::string& dir);

// The splash: "KVSPLASH.BMP" from the current directory in a borderless window in the
// middle of the screen, until it is clicked or dismissed. Nothing without the file.
void splash_show();
void dismiss_splash();
bool splash_showing();

// Dialog layout units, from the default window's "system" font and the toolkit's
// standard control heights.
struct dialog_metrics {
  int32_t char_width = 0;     // width of "W"
  int32_t margin = 0;         // 2 * char_width
  int32_t button_width = 0;   // 9 * char_width
  int32_t text_height = 0, vmargin = 0, button_height = 0, edit_height = 0, label_offset = 0;
};
extern dialog_metrics DLG;
// Reads the standard control heights again (also after font changes).
void read_control_heights();
