// Array block helpers shared by the array and string built-ins.
#pragma once
#include <cstdint>
#include "vm/mem.h"

// Changes the element count of the array whose block address is held in the word at
// holder to count (0 ... 2147483647). The block is enlarged when it was never sized for
// that many elements (raising 5000 when it cannot be, with nothing changed); elements
// beyond the old count become integer 0 or empty strings of the array's element maximum
// length; string bodies beyond the new count are released. Storage positions of the
// remaining elements do not change. The count and the high-water count are updated;
// the dimension bounds are left to the caller.
void array_set_count(maddr holder, int64_t count);
