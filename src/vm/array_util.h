// Array block helpers shared by the array, string and device built-ins.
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
