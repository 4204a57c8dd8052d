// Run-time control strings: short commands the program's library sends the machine.
#pragma once
#include <cstdint>
#include <string>

struct string_body;

// Runs one command. arg is the argument as a C string; arg_body the argument
// variable's body (for "CHECK NULL"). Returns true when the command wrote *number.
// Unknown commands do nothing.
bool control_string(const std::string& command, const std::string& arg,
                    const string_body* arg_body, int32_t* number);
