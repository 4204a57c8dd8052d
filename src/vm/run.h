// The run: the program's name and arguments, fatal reports and program end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct start_state {
  std::string prog_name;              // the program's own file name (or the launched file)
  std::vector<std::string> args;      // arguments after the program name
  bool has_chained_args = false;
  std::string chained_args;           // set by CHAIN_IMAGE
  bool started = false;               // the machine has entered the main program
};
extern start_state START;

// Shows text as a fatal message and exits the process with status 1.
[[noreturn]] void fatal_report(const char* text);
[[noreturn]] void fatal_reportf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the program (STOP, end of the main program) with exit status 0: runs the end
// hook, then exits.
[[noreturn]] void program_end(int32_t status);
// What has to happen above the core when the program ends (the "Press any key." wait
// for status 1 and 44, the tone player, the windows, the toolkit application),
// installed at start-up by the application layer. It may end the process itself.
extern void (*program_end_hook)(int32_t status);

// ---------------------------------------------------------------- the interface library

// The window toolkit and everything built on it (window system, drawing, events,
// dialogs, objects) form the interface library, which the machine loads the first time
// a program needs it: a program that never uses a window starts without it. Until it
// is loaded every entry below except load is null and the core does without: polls and
// waits have no toolkit events, notes and fatal messages go to standard error.
struct interface_hooks {
  bool (*load)() = nullptr;                        // loads and attaches it (once); false when it cannot be
  void (*poll)() = nullptr;                        // the toolkit's events, from the periodic poll
  void (*process_pending)() = nullptr;             // a wait lets the toolkit deliver what it has
  void (*note)(const char* text) = nullptr;        // a note shown to the user
  void (*fatal_exit)(const char* text) = nullptr;  // the fatal message; exits with status 1
  void (*end_prompt)() = nullptr;                  // "Press any key." at the end of a run
  void (*end_of_run)() = nullptr;                  // windows closed, application ended; may exit
  void (*new_run)() = nullptr;                     // a run (or chained image) starts
  // The control-string commands about windows ("stt", "sdt", "aaw", "afw", "DISMISS
  // SPLASH"); true when *number was written. Installed when the library's code is loaded.
  bool (*window_command)(const std::string& cmd, const std::string& arg, int32_t* number) = nullptr;
};
extern interface_hooks UI;

// Whether the run shows things on a display (a display is named and the platform is not
// the offscreen one): notes and fatal messages then need the interface library.
bool display_expected();

// Shows a note: through the interface library when a display is expected, else as one
// line on standard error.
void show_note(const char* text);
