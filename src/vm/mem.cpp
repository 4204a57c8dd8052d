// Machine memory arena: reservation, page allocator and the fault handler.
#include "vm/mem.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

uint8_t* mem_base = nullptr;

namespace {

constexpr uint64_t kSpan = 1ull << 32;          // addressable part
constexpr uint64_t kReserve = kSpan * 2;        // plus the guard region
// A guard below the arena as well: the instruction pointer is a host pointer, and a
// relative jump (at most 2 MiB back) from the lowest mapped address must still land
// inside the reservation.
constexpr uint64_t kLowGuard = 16ull << 20;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kFirst = 0x10000;            // low 64 KiB never mapped (null)

// Free page runs by start address -> length (bytes); allocated blocks by start -> length
// (committed bytes) and requested size.
std::map<uint32_t, uint64_t> free_runs;
struct block { uint64_t span; uint32_t size; };
std::map<uint32_t, block> blocks;
uint64_t committed = 0;

uint64_t round_pages(uint64_t n) { return (n + kPage - 1) & ~(uint64_t)(kPage - 1); }

void fault_handler(int sig, siginfo_t* si, void*) {
  uint8_t* p = (uint8_t*)si->si_addr;
  if (mem_base && p >= mem_base - kLowGuard && p < mem_base + kReserve) {
    char buf[128];
    uint64_t off = (uint64_t)(p - mem_base);
    int n = snprintf(buf, sizeof buf, "memory fault: machine address 0x%08llx is not mapped\n",
                     (unsigned long long)(off & 0xFFFFFFFFull));
    if (n > 0) { ssize_t w = write(2, buf, (size_t)n); (void)w; }
    _exit(1);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Takes a run of at least `span` bytes from the free runs (first fit by address).
uint32_t take_run(uint64_t span) {
  for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
    if (it->second >= span) {
      uint32_t start = it->first;
      uint64_t rest = it->second - span;
      free_runs.erase(it);
      if (rest) free_runs[(uint32_t)(start + span)] = rest;
      return start;
    }
  }
  return 0;
}

void give_run(uint32_t start, uint64_t span) {
  auto next = free_runs.lower_bound(start);
  if (next != free_runs.end() && (uint64_t)start + span == next->first) {
    span += next->second;
    free_runs.erase(next);
  }
  auto it = free_runs.lower_bound(start);
  if (it != free_runs.begin()) {
    auto prev = std::prev(it);
    if ((uint64_t)prev->first + prev->second == start) {
      prev->second += span;
      return;
    }
  }
  free_runs[start] = span;
}

// Blocks of this size and more (pictures, big arrays) ask for huge pages: a block filled
// at once then costs a few page faults instead of one per 4 KiB.
constexpr uint64_t kHugeBlock = 4u << 20;

bool commit(uint32_t start, uint64_t span) {
  if (mprotect(mem_base + start, span, PROT_READ | PROT_WRITE) != 0) return false;
  if (span >= kHugeBlock) madvise(mem_base + start, span, MADV_HUGEPAGE);
  return true;
}

void decommit(uint32_t start, uint64_t span) {
  madvise(mem_base + start, span, MADV_DONTNEED);
  mprotect(mem_base + start, span, PROT_NONE);
}

}  // namespace

void mem_init() {
  if (mem_base) return;
  void* p = mmap(nullptr, kLowGuard + kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "Couldn't reserve machine memory.\n");
    exit(1);
  }
  mem_base = (uint8_t*)p + kLowGuard;
  free_runs[kFirst] = kSpan - kFirst;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = fault_handler;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

maddr mem_alloc(uint32_t n) {
  mem_init();
  uint64_t span = round_pages(n ? n : 1);
  uint32_t a = take_run(span);
  if (!a) return 0;
  if (!commit(a, span)) { give_run(a, span); return 0; }
  blocks[a] = {span, n};
  committed += span;
  return a;
}

void mem_free(maddr a) {
  auto it = blocks.find(a);
  if (it == blocks.end()) return;
  decommit(a, it->second.span);
  committed -= it->second.span;
  give_run(a, it->second.span);
  blocks.erase(it);
}

maddr mem_resize(maddr a, uint32_t n) {
  if (!a) return mem_alloc(n);
  auto it = blocks.find(a);
  if (it == blocks.end()) return 0;
  uint64_t want = round_pages(n ? n : 1);
  block& b = it->second;
  if (want <= b.span) {
    if (want < b.span) {
      decommit((uint32_t)(a + want), b.span - want);
      give_run((uint32_t)(a + want), b.span - want);
      committed -= b.span - want;
      b.span = want;
    }
    b.size = n;
    return a;
  }
  // Grow in place when the following run is free and large enough.
  auto nx = free_runs.find((uint32_t)(a + b.span));
  if ((uint64_t)a + b.span < kSpan && nx != free_runs.end() && nx->second >= want - b.span) {
    uint64_t extra = want - b.span;
    uint32_t s = nx->first;
    uint64_t rest = nx->second - extra;
    free_runs.erase(nx);
    if (rest) free_runs[(uint32_t)(s + extra)] = rest;
    if (!commit(s, extra)) { give_run(s, extra); return 0; }
    committed += extra;
    b.span = want;
    b.size = n;
    return a;
  }
  maddr na = mem_alloc(n);
  if (!na) return 0;
  memcpy(m2h(na), m2h(a), b.size < n ? b.size : n);
  mem_free(a);
  return na;
}

uint32_t mem_block_size(maddr a) {
  auto it = blocks.find(a);
  return it == blocks.end() ? 0 : it->second.size;
}

bool mem_committed(maddr a, uint32_t len) {
  if (a < kFirst) return false;
  uint64_t end = (uint64_t)a + len;
  auto it = blocks.upper_bound(a);
  if (it == blocks.begin()) return false;
  --it;
  // Blocks are contiguous runs; a range may span adjacent blocks.
  uint64_t pos = a;
  while (it != blocks.end() && it->first <= pos) {
    uint64_t bend = (uint64_t)it->first + it->second.span;
    if (bend >= end) return true;
    if (bend <= pos) return false;
    pos = bend;
    ++it;
  }
  return len == 0;
}

uint64_t mem_committed_bytes() { return committed; }

// Exported for native libraries called as external routines: the host address of
// machine address 0, so that a library can follow the 32-bit machine addresses it
// finds inside argument slots.
extern "C" __attribute__((visibility("default"))) uint8_t* korvin_memory_base() { return mem_base; }
