// Machine memory: one reserved arena holding every byte the byte code can reach.
//
// The arena reserves 4 GiB of address space for the 32-bit machine addresses plus a
// 4 GiB guard region, so any 32-bit address plus any 32-bit length stays inside the
// reservation. Pages are committed on demand by the page allocator below; a load or
// store through an uncommitted address faults and ends the run with a fatal message
// (exit status 1). Machine address 0 is null and never mapped.
#pragma once
#include <cstdint>
#include <cstring>

typedef uint32_t maddr;

extern uint8_t* mem_base;

// --- address conversion ---
inline uint8_t* m2h(maddr a) { return mem_base + a; }
inline maddr h2m(const void* p) { return (maddr)((const uint8_t*)p - mem_base); }

// --- little-endian field access through machine addresses or host pointers ---
inline uint32_t rd32(const void* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint16_t rd16(const void* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline uint64_t rd64(const void* p) { uint64_t v; memcpy(&v, p, 8); return v; }
inline void wr32(void* p, uint32_t v) { memcpy(p, &v, 4); }
inline void wr64(void* p, uint64_t v) { memcpy(p, &v, 8); }
inline void wr16(void* p, uint16_t v) { memcpy(p, &v, 2); }
inline uint32_t mrd32(maddr a) { return rd32(m2h(a)); }
inline void mwr32(maddr a, uint32_t v) { wr32(m2h(a), v); }
inline uint16_t mrd16(maddr a) { return rd16(m2h(a)); }
inline void mwr16(maddr a, uint16_t v) { wr16(m2h(a), v); }

// --- arena ---
// Reserves the arena and installs the fault handler. Idempotent.
void mem_init();

// Page allocator ("the platform" for the machine heap): returns the machine address
// of n committed, zero-filled bytes, or 0 when the arena is exhausted.
maddr mem_alloc(uint32_t n);
// Returns a block from mem_alloc; its pages are decommitted.
void mem_free(maddr a);
// Resizes a block from mem_alloc, moving it when it cannot grow in place; keeps
// min(old, n) bytes. Returns 0 (block unchanged) when no room is left.
maddr mem_resize(maddr a, uint32_t n);
// Size requested for a block from mem_alloc.
uint32_t mem_block_size(maddr a);

// True when every byte of [a, a + len) is committed.
bool mem_committed(maddr a, uint32_t len);
// Total bytes currently committed by the page allocator.
uint64_t mem_committed_bytes();
