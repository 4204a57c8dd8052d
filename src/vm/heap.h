// Machine heap: string bodies, array blocks, routine descriptors, chained images and
// native buffers, all inside the machine arena.
//
// Small blocks (up to 4096 bytes) are carved from 102400-byte segments and recycled
// through eight size-class free lists; larger blocks ("big blocks") come from the
// arena's page allocator one by one. Every block carries its usable size at p - 8
// and a marker at p - 12 (1 = segment block, 0 = big block). Running out of memory
// raises error 5000 ("Out of memory.").
#pragma once
#include "vm/mem.h"

constexpr uint32_t HEAP_SEGMENT_SIZE = 102400;
constexpr uint32_t HEAP_MAX_SEGMENTS = 1000;
constexpr uint32_t HEAP_SMALL_LIMIT = 4096;
constexpr uint32_t HEAP_CHUNK_HEADER = 28;

// Creates the first segment and the free-list heads. Before it runs, every request
// is served as a big block.
void heap_start();
// Returns every segment and the free-list heads to the arena (program end).
void heap_release_all();

maddr heap_alloc(uint32_t n);                 // raises 5000 on failure
void heap_free(maddr p);                       // 0 is ignored
maddr heap_realloc(maddr p, uint32_t n);       // raises 5000 on failure (block unchanged)
maddr heap_zalloc(uint32_t count, uint32_t size);
maddr heap_copy(const void* bytes, uint32_t n);
inline uint32_t heap_size(maddr p) { return mrd32(p - 8); }
// When new_size > old_size, replaces *holder by heap_realloc(*holder, new_size).
void heap_grow(maddr* holder, uint32_t old_size, uint32_t new_size);

// size_class(s, a): 7 above 4096, 0 below 32, else k - a (k = 1 for 32..63 ... 7 for 2048..4096).
int heap_size_class(uint32_t s, int a);

// --- inspection, for tests and diagnostics ---
uint32_t heap_segment_count();
// Free list j as a vector of chunk addresses (front first).
struct heap_chunk_info { maddr chunk; uint32_t flags, size; };
int heap_free_list(int j, heap_chunk_info* out, int max);
// Chunk header address of a segment block's user pointer (p - 40).
inline maddr heap_chunk_of(maddr p) { return p - 40; }
