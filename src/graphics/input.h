// Where input comes from: a person at the display, an input script (KORVIN_INPUT), the
// console (standard input, when headless) or nowhere. The event built-ins and every
// wait for input go through here, so that a run without a display never waits for a
// person.
#pragma once
#include <cstdint>
#include <string>

enum input_source { INPUT_PERSON, INPUT_SCRIPT, INPUT_CONSOLE, INPUT_NONE };
extern input_source input_from;

// Decides the source (KORVIN_INPUT, KORVIN_CONSOLE, whether a display is shown) and
// reads the input script. A script that cannot be parsed ends the process with
// "input script line N: ..." on standard error and status 1. Called once the toolkit
// application exists, before the program starts.
void input_start();

// Parses the text of an input script without applying it: false with "line N: ..."
// (control bytes shown escaped) in *error when a line cannot be parsed.
bool input_script_parse(const std::string& text, std::string* error);

// The program polls without waiting (event poll, key test): console bytes that have
// arrived are typed; the next script action is applied when every event of the
// previous one has been taken.
void input_poll();

// One round of a wait for input (key wait, poll wait, end-of-run prompt, modal
// dialogs): lets the toolkit run for at most max_ms and brings the next piece of
// input. When no more input can come the run ends: a script that is used up is a fatal
// report; the end of standard input in console mode ends the program as STOP 0.
void input_wait(int max_ms);

// Console mode: the next key typed on standard input, for the dialogs and menus played
// in the terminal (the same reader that types keys into the window). Waits at most
// max_ms; false when no key came, with *ended set when standard input has ended and
// every key read has been taken.
struct console_key {
  int32_t code = 0;      // character (Windows-1252) or key code
  bool control = false;  // a control byte: Ctrl and the letter
  bool menu = false;     // Esc m: the menu
};
bool console_next_key(int max_ms, console_key* k, bool* ended);
// Whether standard input is a terminal (keys come one by one, without echo).
bool console_input_is_terminal();

// The number of the window that has the input focus (the one typed keys go to).
int32_t input_focus_window();
