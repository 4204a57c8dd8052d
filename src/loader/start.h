// Start-up state, program end and fatal reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Shows text as a fatal message and exits the process with status 1.
[[noreturn]] void fatal_report(const char* text);
[[noreturn]] void fatal_reportf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the program (STOP, end of the main program): status 1 or 44 waits for a key.
[[noreturn]] void program_end(int32_t status);

struct start_state {
  std::string prog_name;              // the program's own file name (or the launched file)
  std::vector<std::string> args;      // arguments after the program name
  bool has_chained_args = false;
  std::string chained_args;           // set by CHAIN_IMAGE
  bool started = false;
  bool terminating = false;
};
extern start_state START;

// Hook run by program_end before the process exits (window system shutdown etc.).
extern void (*program_end_hook)();

// Machine start (inside the application-created event): stack, image preparation,
// built-in check, registers, main program entry, the interpreter loop. Never returns.
[[noreturn]] void vm_start();

// Hooks the window and device layers set: the "Press any key." wait of program_end,
// emptying the event queue at machine start, stopping the tone player.
extern void (*end_of_run_prompt_hook)();
extern void (*event_queue_reset_hook)();
extern void (*sound_stop_hook)();
