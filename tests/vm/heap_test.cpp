// Machine heap: block headers, size classes, segment carving and splitting, free lists,
// merging, reallocation and the out-of-memory paths.
#include <gtest/gtest.h>

#include <vector>

#include "support/machine_fixture.h"

namespace {

// Chunk header fields (offsets from the chunk address).
uint32_t chunk_flags(maddr c) { return mrd32(c); }
// The size word excludes the 28-byte header: the chunk that follows in memory starts at c + 28 +
// size, as FreshSegmentIsOneChunkAndFirstAllocationSplitsIt checks with 116 and 102220.
uint32_t chunk_size(maddr c) { return mrd32(c + 4); }
// These links join neighbouring chunks in address order, whether in use or free, not the free
// lists: after a split the carved chunk's next is the free rest, and a chunk absorbed by
// reallocation drops out of the chain.
maddr chunk_next(maddr c) { return mrd32(c + 12); }
maddr chunk_prev(maddr c) { return mrd32(c + 16); }
// The word 12 bytes before a user pointer; the tests read its low bit as 1 for blocks cut from
// segment chunks and 0 for big blocks, such as the 4097-byte and larger requests in
// UsableSizeAndMarker or any request made while no segment exists.
uint32_t marker(maddr p) { return mrd32(p - 12); }

// Two calls: the first, with no buffer and capacity 0, returns how many chunks list j holds; the
// second fills a vector of that length, front of the list first.
std::vector<heap_chunk_info> free_list(int j) {
  std::vector<heap_chunk_info> v(heap_free_list(j, nullptr, 0));
  heap_free_list(j, v.data(), (int)v.size());
  return v;
}

bool in_free_list(int j, maddr chunk) {
  for (auto& c : free_list(j))
    if (c.chunk == chunk) return true;
  return false;
}

// Writes byte i as seed + 7·i modulo 256, so neighbouring bytes differ and blocks filled with
// different seeds differ; holds checks the same pattern, e.g. seed 3 gives 3, 10, 17.
void fill(maddr p, uint32_t n, uint8_t seed) {
  for (uint32_t i = 0; i < n; i++) m2h(p)[i] = (uint8_t)(seed + i * 7);
}
bool holds(maddr p, uint32_t n, uint8_t seed) {
  for (uint32_t i = 0; i < n; i++)
    if (m2h(p)[i] != (uint8_t)(seed + i * 7)) return false;
  return true;
}

using HeapTest = MachineTest;

// Each row gives a size, the second argument and the expected class; the second argument 1 lowers
// some classes, e.g. 32 is class 1 with 0 but class 0 with 1, and 2048 is 7 versus 6, while above
// 4096 both give 7.
TEST_F(HeapTest, SizeClasses) {
  struct { uint32_t s; int a, cls; } cases[] = {
      {0, 0, 0},    {31, 0, 0},   {31, 1, 0},   {32, 0, 1},    {32, 1, 0},
      {63, 0, 1},   {64, 0, 2},   {127, 1, 1},  {128, 0, 3},   {1023, 0, 5},
      {1024, 0, 6}, {2047, 0, 6}, {2048, 0, 7}, {2048, 1, 6},  {4096, 0, 7},
      {4096, 1, 6}, {4097, 0, 7}, {4097, 1, 7}, {102364, 1, 7},
  };
  for (auto& c : cases) EXPECT_EQ(heap_size_class(c.s, c.a), c.cls) << c.s << "," << c.a;
}

// Rows give the request, the usable size heap_size must report and the marker's low bit; small
// requests can be rounded up a lot (10 gives 20), while from 4097 on the size is exact and the
// block is big.
TEST_F(HeapTest, UsableSizeAndMarker) {
  struct { uint32_t n, usable, marker; } cases[] = {
      {0, 0, 1},      {1, 2, 1},       {10, 20, 1},     {11, 22, 1},     {12, 12, 1},
      {13, 14, 1},    {24, 24, 1},     {4095, 4098, 1}, {4096, 4100, 1}, {4097, 4097, 0},
      {100000, 100000, 0},
  };
  std::vector<maddr> blocks;
  for (auto& c : cases) {
    maddr p = heap_alloc(c.n);
    EXPECT_EQ(heap_size(p), c.usable) << c.n;
    EXPECT_EQ(marker(p) & 1, c.marker) << c.n;
    blocks.push_back(p);
  }
  // Every block really owns its usable bytes: writing all of them disturbs no other block.
  for (size_t i = 0; i < blocks.size(); i++) fill(blocks[i], heap_size(blocks[i]), (uint8_t)i);
  for (size_t i = 0; i < blocks.size(); i++)
    EXPECT_TRUE(holds(blocks[i], heap_size(blocks[i]), (uint8_t)i)) << cases[i].n;
  for (maddr p : blocks) heap_free(p);
  // Freeing address 0 must return quietly; a raised error would abort the test.
  heap_free(0);
}

TEST_F(HeapTest, RequestsBeforeStartAreBigBlocks) {
  // With no segment left, the request below is served as a big block of exactly 10 bytes instead
  // of the 20 a chunk would give.
  heap_release_all();
  EXPECT_EQ(heap_segment_count(), 0u);
  maddr p = heap_alloc(10);
  EXPECT_EQ(marker(p), 0u);
  EXPECT_EQ(heap_size(p), 10u);
  heap_free(p);
}

// A fresh segment holds one free chunk of 102364 bytes, flag bit 0 set meaning free. Taking 100
// bytes gives 104 usable and needs 116 chunk bytes; the chunk is split, and the rest starts at c +
// 28 + 116 with 102364 − 116 − 28 = 102220 bytes.
TEST_F(HeapTest, FreshSegmentIsOneChunkAndFirstAllocationSplitsIt) {
  EXPECT_EQ(heap_segment_count(), 1u);
  auto l7 = free_list(7);
  ASSERT_EQ(l7.size(), 1u);
  EXPECT_EQ(l7[0].size, 102364u);
  EXPECT_EQ(l7[0].flags & 1, 1u);

  maddr p = heap_alloc(100);   // r = 104, need = 116
  maddr c = heap_chunk_of(p);
  EXPECT_EQ(c, l7[0].chunk);
  EXPECT_EQ(chunk_flags(c) & 1, 0u);
  EXPECT_EQ(chunk_size(c), 116u);
  EXPECT_EQ(heap_size(p), 104u);
  l7 = free_list(7);
  ASSERT_EQ(l7.size(), 1u);
  EXPECT_EQ(l7[0].size, 102220u);
  EXPECT_EQ(l7[0].chunk, c + 28 + 116);
  EXPECT_EQ(chunk_next(c), l7[0].chunk);
  EXPECT_EQ(chunk_prev(l7[0].chunk), c);
}

TEST_F(HeapTest, SmallChunkIsNotSplit) {
  maddr a = heap_alloc(100);
  heap_alloc(100);             // keeps a's chunk from touching the free rest
  heap_free(a);
  // need 56 is class 1; a's 116-byte chunk sits in list 1 and exceeds r = 44 by only 72.
  maddr p = heap_alloc(40);
  // The freed chunk is reused whole: heap_size reports 44 for the request, yet the chunk keeps all
  // 116 bytes.
  EXPECT_EQ(p, a);
  EXPECT_EQ(heap_size(p), 44u);
  EXPECT_EQ(chunk_size(heap_chunk_of(p)), 116u);
}

TEST_F(HeapTest, FreePushesOnFrontOfItsListWithoutMerging) {
  maddr a = heap_alloc(100), b = heap_alloc(100);
  heap_alloc(100);
  heap_free(a);
  heap_free(b);
  auto l1 = free_list(1);      // class(116, 1) = 1
  ASSERT_EQ(l1.size(), 2u);
  EXPECT_EQ(l1[0].chunk, heap_chunk_of(b));
  EXPECT_EQ(l1[1].chunk, heap_chunk_of(a));
  EXPECT_EQ(l1[0].size, 116u);
  // a and b are neighbours in memory and both free, yet they stay two linked chunks: freeing never
  // merges.
  EXPECT_EQ(chunk_next(heap_chunk_of(a)), heap_chunk_of(b));
  // A request of class 1 takes the front chunk.
  EXPECT_EQ(heap_alloc(40), b);
}

TEST_F(HeapTest, ListSevenChunkTooSmallForTheRequestIsPassedOver) {
  // A freed 4108-byte chunk files in list 7 (above 4096) but cannot hold need 4112.
  maddr a = heap_alloc(4088);
  heap_alloc(100);
  heap_free(a);
  ASSERT_EQ(free_list(7).front().chunk, heap_chunk_of(a));
  // Need for 4096 is 4112 (4100 usable plus 12), above the 4108 of a's chunk, so allocation skips
  // it and carves from the segment rest, leaving a's chunk listed.
  maddr p = heap_alloc(4096);
  EXPECT_NE(p, a);
  EXPECT_GE(chunk_size(heap_chunk_of(p)), 4112u);
  EXPECT_TRUE(in_free_list(7, heap_chunk_of(a)));
}

// Two adjacent 3000-byte blocks, then the segment filled with 4096-byte blocks until no
// list can serve another 4096-byte request.
class HeapFullSegmentTest : public HeapTest {
 protected:
  // The two 3000-byte blocks, adjacent in memory; SetUp frees b last, so b's chunk sits at the
  // front of list 6.
  maddr a = 0, b = 0;
  void SetUp() override {
    HeapTest::SetUp();
    a = heap_alloc(3000);
    b = heap_alloc(3000);
    while (heap_free_list(7, nullptr, 0) > 0) heap_alloc(4096);
    // The fill must stay within one segment, so later segment counts reflect only each test's own
    // request.
    ASSERT_EQ(heap_segment_count(), 1u);
    heap_free(a);
    heap_free(b);
  }
};

TEST_F(HeapFullSegmentTest, MergesFreeNeighboursBeforeTakingANewSegment) {
  ASSERT_EQ(free_list(6).size(), 2u);   // 3012-byte chunks, each too small for need 4112
  // No listed chunk fits 4112 bytes; the expectations show the free neighbours a and b merged in
  // place before any new segment is taken.
  maddr p = heap_alloc(4096);
  EXPECT_EQ(heap_segment_count(), 1u);
  EXPECT_EQ(p, a);
  // The merged chunk (3012 + 28 + 3012) was split after the 4112 bytes taken.
  EXPECT_EQ(chunk_size(heap_chunk_of(p)), 4112u);
  EXPECT_FALSE(in_free_list(6, heap_chunk_of(b)));
  // The rest is 6052 − 4112 − 28 = 1912 bytes, filed under its class with second argument 1, just
  // past the 4112-byte chunk and its header.
  EXPECT_TRUE(in_free_list(heap_size_class(6052 - 4112 - 28, 1), heap_chunk_of(p) + 28 + 4112));
}

TEST_F(HeapFullSegmentTest, NoMergeWhileAListServes) {
  maddr p = heap_alloc(1500);   // need 1512: class 6, served by b at the front of list 6
  EXPECT_EQ(p, b);
  // a's chunk keeps its size and its place in list 6: merging happens only when no list can serve.
  EXPECT_EQ(chunk_size(heap_chunk_of(a)), 3012u);
  EXPECT_TRUE(in_free_list(6, heap_chunk_of(a)));
}

// Allocates 4096-byte blocks until a raise; the count stops at 1000 segments, and the failed
// attempt takes nothing away from what the lists can still serve.
TEST_F(HeapTest, ThousandSegmentLimitRaisesOutOfMemory) {
  int32_t code = 0;
  try {
    for (;;) heap_alloc(4096);
  } catch (raised& e) {
    code = e.code;
  }
  EXPECT_EQ(code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(heap_segment_count(), 1000u);
  // Nothing changed: requests that a list can serve still succeed.
  maddr p = heap_alloc(100);
  EXPECT_EQ(marker(p), 1u);
  EXPECT_EQ(heap_segment_count(), 1000u);
  // After releasing everything the heap starts again from one segment.
  heap_release_all();
  // Rebuilds a fresh segment whose single free chunk returns to list 7.
  heap_start();
  EXPECT_EQ(heap_segment_count(), 1u);
  EXPECT_EQ(free_list(7).size(), 1u);
}

TEST_F(HeapTest, OversizedRequestsRaiseOutOfMemory) {
  EXPECT_EQ(error_of([] { heap_alloc(0xFFFFFFFFu); }), ERR_OUT_OF_MEMORY);
  // 0x10000 times 0x10001 is 0x100010000, which does not fit in 32 bits; the test expects out of
  // memory rather than a block of the wrapped size 0x10000.
  EXPECT_EQ(error_of([] { heap_zalloc(0x10000, 0x10001); }), ERR_OUT_OF_MEMORY);
  // Static, so the capture-less lambdas below can use it.
  static maddr big;
  big = heap_alloc(5000);
  fill(big, 5000, 3);
  EXPECT_EQ(error_of([] { heap_realloc(big, 0xFFFFFFF8u); }), ERR_OUT_OF_MEMORY);
  // A failed reallocation leaves the block, its size and its bytes untouched.
  EXPECT_EQ(heap_size(big), 5000u);
  EXPECT_TRUE(holds(big, 5000, 3));
  heap_free(big);
}

TEST_F(HeapTest, ReallocWithinTheChunkKeepsThePointer) {
  maddr p = heap_alloc(100);   // chunk 116
  // Keeps the segment rest away from p's chunk, so every size below must be served inside the 116
  // bytes.
  heap_alloc(100);
  fill(p, 90, 1);
  // 90 gives 96, 10 gives 20 and 100 gives 104, each at most 116 − 12, so the pointer never moves
  // and the chunk is never resized.
  struct { uint32_t n, usable; } cases[] = {{90, 96}, {10, 20}, {100, 104}};
  for (auto& c : cases) {
    EXPECT_EQ(heap_realloc(p, c.n), p) << c.n;
    EXPECT_EQ(heap_size(p), c.usable) << c.n;
  }
  EXPECT_TRUE(holds(p, 90, 1));
  EXPECT_EQ(chunk_size(heap_chunk_of(p)), 116u);
}

TEST_F(HeapTest, ReallocAbsorbsFollowingFreeChunks) {
  maddr p = heap_alloc(100), q = heap_alloc(100), s = heap_alloc(100);
  fill(p, 104, 9);
  // Frees p's neighbour for the growth below; s keeps the far side of q in use.
  heap_free(q);
  // r = 208, need 220 <= 116 + 28 + 116; the surplus 52 is below the split threshold.
  EXPECT_EQ(heap_realloc(p, 200), p);
  maddr c = heap_chunk_of(p);
  EXPECT_EQ(heap_size(p), 208u);
  EXPECT_EQ(chunk_size(c), 260u);
  // q's chunk leaves the address chain: c now links straight to s in both directions.
  EXPECT_EQ(chunk_next(c), heap_chunk_of(s));
  EXPECT_EQ(chunk_prev(heap_chunk_of(s)), c);
  EXPECT_FALSE(in_free_list(1, heap_chunk_of(q)));
  EXPECT_TRUE(holds(p, 104, 9));
}

TEST_F(HeapTest, ReallocIntoTheFreeRestSplitsIt) {
  maddr p = heap_alloc(100);
  EXPECT_EQ(heap_realloc(p, 1000), p);   // r = 1004, chunk keeps 1016
  EXPECT_EQ(heap_size(p), 1004u);
  EXPECT_EQ(chunk_size(heap_chunk_of(p)), 1016u);
  auto l7 = free_list(7);
  ASSERT_EQ(l7.size(), 1u);
  EXPECT_EQ(l7[0].chunk, heap_chunk_of(p) + 28 + 1016);
  // 102364 − 1016 − 28 = 101320 bytes remain after the grown chunk.
  EXPECT_EQ(l7[0].size, 102364u - 1016 - 28);
}

TEST_F(HeapTest, ReallocMovesWhenTheNeighbourIsInUse) {
  maddr p = heap_alloc(100);
  heap_alloc(100);
  fill(p, 104, 5);
  // The second allocation keeps p's neighbour in use, so growth to 300 moves the block: the first
  // 104 bytes are copied and the old chunk is freed.
  maddr n = heap_realloc(p, 300);
  EXPECT_NE(n, p);
  EXPECT_EQ(heap_size(n), 300u);
  EXPECT_TRUE(holds(n, 104, 5));
  EXPECT_EQ(chunk_flags(heap_chunk_of(p)) & 1, 1u);
}

TEST_F(HeapTest, ReallocToAndOfBigBlocks) {
  // A null pointer makes realloc allocate: 50 gives 52, a chunk block's usable size.
  EXPECT_EQ(heap_size(heap_realloc(0, 50)), 50u + 2);
  maddr p = heap_alloc(100);
  fill(p, 104, 7);
  // Growing to 5000 turns the block big (marker 0, exactly 5000 bytes), copies the old contents
  // and frees the old chunk.
  maddr b = heap_realloc(p, 5000);
  EXPECT_EQ(marker(b), 0u);
  EXPECT_EQ(heap_size(b), 5000u);
  EXPECT_TRUE(holds(b, 104, 7));
  EXPECT_EQ(chunk_flags(heap_chunk_of(p)) & 1, 1u);
  fill(b, 5000, 11);
  b = heap_realloc(b, 300000);
  EXPECT_EQ(heap_size(b), 300000u);
  EXPECT_TRUE(holds(b, 5000, 11));
  b = heap_realloc(b, 10);   // a big block stays big
  EXPECT_EQ(marker(b), 0u);
  EXPECT_EQ(heap_size(b), 10u);
  EXPECT_TRUE(holds(b, 10, 11));
  heap_free(b);
}

TEST_F(HeapTest, ZallocCopyAndGrow) {
  maddr dirty = heap_alloc(1000);
  fill(dirty, 1000, 1);
  heap_free(dirty);
  // 25 × 8 = 200 bytes with usable size 208; the request reuses the just-freed dirty chunk, so the
  // zero check shows zalloc clears memory itself.
  maddr z = heap_zalloc(25, 8);
  EXPECT_EQ(z, dirty);
  EXPECT_EQ(heap_size(z), 208u);
  for (int i = 0; i < 200; i++) ASSERT_EQ(m2h(z)[i], 0) << i;

  const char text[] = "copied bytes";
  // sizeof text includes the terminating zero, so the copy is a C string STREQ can read.
  maddr c = heap_copy(text, sizeof text);
  EXPECT_STREQ((const char*)m2h(c), text);

  maddr h = c;
  // This call leaves h in place; the next, ending with 8000 usable bytes, moves the block and
  // keeps the copied text.
  heap_grow(&h, 20, 20);
  EXPECT_EQ(h, c);
  heap_grow(&h, 20, 8000);
  EXPECT_NE(h, c);
  EXPECT_EQ(heap_size(h), 8000u);
  EXPECT_STREQ((const char*)m2h(h), text);
}

}  // namespace
