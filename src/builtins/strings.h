// Shared state of the string built-ins.
#pragma once
#include <cstdint>

// Separator byte of JOIN_SPLIT; "|" at start, changed through the system-information
// built-in.
extern uint8_t list_delimiter;
