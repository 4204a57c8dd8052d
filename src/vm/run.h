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
