// Helpers shared by the device built-ins (pipes, serial ports, sockets, SQL):
// operand text, numeric result arrays, errors carrying a text, and waits that keep
// the toolkit running.
#pragma once
#include <cstdint>
#include <string>

#include "vm/mem.h"
#include "vm/value.h"

namespace dev {

// The bytes of a string body.
std::string text_of(const string_body* b);
// ASCII lower case.
std::string lower(std::string s);
// The list separator byte that splits address strings ("|" at start).
char list_separator();

// --- numeric arrays, through the word that holds the array block pointer ---
// (the result of fetch_num_array)

// Number of elements (0 when the word holds no block).
int32_t array_count(maddr holder);
// Element i (0-based, storage order) by the integer-argument rule.
int32_t array_int(maddr holder, int32_t i);
// Stores an integer into element i (0-based).
void array_set_int(maddr holder, int32_t i, int32_t v);
// Redimensions the array to k elements in its first dimension, keeping its lower
// bound (any further dimension gets extent 1). New elements are integer 0; the
// block is reallocated only when k exceeds its high-water count.
void array_resize(maddr holder, int32_t k);

// Raises code with text as the error's message (no text: a plain raise).
[[noreturn]] void raise_with_text(int32_t code, const std::string& text);

// --- waits ---
// Waits until fd reports one of events (POLLIN, POLLOUT, ...), letting the toolkit
// process its events every few milliseconds with the interpreter held. Returns the
// revents seen (an error or hang-up condition ends the wait too).
int wait_fd(int fd, short events);

}  // namespace dev
