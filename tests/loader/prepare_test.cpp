// Image preparation in process: string-table relocation, the late-string base and
// the routine descriptors.
#include <gtest/gtest.h>

#include "loader/loader.h"
#include "support/test_support.h"
#include "vm/heap.h"
#include "vm/machine.h"
#include "vm/value.h"

namespace {

class Prepare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mem_init();
    heap_start();
    values_init();
  }
  void load(const std::string& source) {
    std::string err;
    maddr blk;
    uint32_t len;
    ASSERT_TRUE(read_image_file(assemble(source), &blk, &len, &err)) << err;
    M.image = blk;
    M.image_len = len;
    prepare_image();
  }
};

TEST_F(Prepare, RelocatesStringTableEntriesToPoolBodies) {
  // Two pool bodies: "ab" at pool offset 0 (entry value 4) and "cdef" 12 bytes on
  // (entry value 16; a body of 2 bytes takes 8 + 2 + 2 fill bytes).
  load(".pstr \"ab\"\n.pstr \"cdef\"\n.early =4\n.late =16\n.late =4\n"
       ".routine main\n .main\n STOP #0\n.end\n");
  maddr pool = M.image + IMAGE_BCODE_OFFSET;
  uint32_t h2 = mrd32(M.image + 8), h3 = mrd32(M.image + 12), h4 = mrd32(M.image + 16);
  maddr table = pool + h2 + h3;
  EXPECT_EQ(h4, 12u);
  EXPECT_EQ(mrd32(table), pool);           // entry 4: the first body of the pool
  EXPECT_EQ(mrd32(table + 4), pool + 12);  // entry 16: 12 bytes further
  EXPECT_EQ(M.late_base, table + 4);       // the late part is the last 8 bytes
  EXPECT_EQ(SB(mrd32(M.late_base))->len, 4);
  EXPECT_EQ(SB(mrd32(M.late_base + 4))->refs, 2);
}

TEST_F(Prepare, RoutineDescriptorsAndTheEmptyChannelTable) {
  load(".area 9\n .num a\n.end\n"
       ".routine main\n .main\n CALL other\n STOP #0\n.end\n"
       ".routine other\n .chanshare 9, 100, 1, 2\n END_ROUTINE\n.end\n");
  ASSERT_EQ(M.routine_count, 2u);
  for (uint32_t i = 0; i < 2; i++) {
    routine_desc* r = RD(i);
    maddr hdr = r->base - 4;
    EXPECT_EQ(r->num, r->base + mrd16(hdr + 4));
    EXPECT_EQ(r->lines, r->base + mrd16(hdr + 14));
  }
  // Routine 0 has no channel share table: the built-in empty one (count 0).
  EXPECT_EQ(mrd16(RD(0)->base - 4 + 16), 0u);
  EXPECT_EQ(RD(0)->chans, M.empty_chan_table);
  EXPECT_EQ(*m2h(RD(0)->chans), 0);
  // Routine 1's table: count 2, area 9, base 100.
  maddr t = RD(1)->chans;
  EXPECT_NE(t, M.empty_chan_table);
  EXPECT_EQ(*m2h(t), 2);
  EXPECT_EQ(*m2h(t + 1), 9);
  EXPECT_EQ(mrd16(t + 2), 100u);
}

}  // namespace
