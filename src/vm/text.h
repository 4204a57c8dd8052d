// Text helpers shared by every family of built-ins: string bodies as host strings,
// ASCII case mapping and the list delimiter.
#pragma once
#include <cstdint>
#include <string>

struct string_body;

// The bytes of a string body.
std::string text_of(const string_body* b);
// ASCII upper and lower case (other bytes unchanged).
std::string upper_text(std::string s);
std::string lower_text(std::string s);

// Outside input as it may be quoted in a message: control bytes (C0, DEL, the C1
// range) and bytes that are not part of well-formed UTF-8 appear as \xNN, so that a
// quoted text cannot drive the terminal that shows the message.
std::string printable_text(const std::string& s);

// Separator byte of lists (JOIN_SPLIT, address strings); "|" at start, changed
// through the system-information built-in.
extern uint8_t list_delimiter;
