// Dialogs and menus played in the terminal in console mode: the same questions a
// window dialog asks, as lines on standard output answered with keys from standard
// input, giving the program the results a window dialog gives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

// A message dialog: lines, then one prompt per edit field (label and text; Enter keeps
// the text), then the buttons as choices with their keys, the default marked. Returns
// the button number, or 0 after the time-out (seconds, 0 none) or Esc. texts come back
// as edited; *focus_field is the field edited last.
int16_t console_message(const std::string& title, const std::vector<std::string>& lines,
                        const std::vector<std::string>& buttons, int32_t default_button,
                        const std::vector<std::string>& labels, std::vector<std::string>& texts,
                        int16_t* focus_field, int32_t timeout);

// A list dialog: numbered items answered by number (several with multiple), then the
// buttons. *selection is the 0-based item chosen; with multiple, *chosen the 1-based
// items. Returns the button number, 0 after the time-out.
int16_t console_list(const std::string& title, const std::vector<std::string>& lines,
                     const std::vector<std::string>& items, const std::vector<std::string>& buttons,
                     int32_t default_button, int32_t* selection, bool multiple,
                     std::vector<int32_t>* chosen, int32_t timeout);

// An open (save false) or save dialog: a path relative to the working directory,
// looked up as the file primitives do. fspec.name is the proposed name and becomes
// the full path chosen; with fspec.buttons, fspec.pressed is the button chosen.
// Returns true when confirmed.
bool console_file(const std::string& title, tk::file_spec& fspec, bool save);

// The font dialog: family, size and style words (in/out). True when confirmed.
bool console_font(std::string* family, int32_t* size, std::string* style);

// A note: its text, answered with Enter.
void console_note(const char* text);

// The menu bar of window w as numbered commands with their accelerators; the one
// chosen is posted as a click on it would be.
void console_menu(tk::win w);
