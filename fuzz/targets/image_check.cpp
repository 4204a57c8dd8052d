// Program images: everything checked before the first instruction runs. The checker
// looks at the bytes; an image it accepts is then prepared in the arena (bases,
// relocation of the string table, routine descriptors) as a run would.
#include <cstring>

#include "fuzz/targets/support.h"
#include "loader/loader.h"
#include "vm/interp.h"
#include "vm/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_machine();
  std::string why;
  if (!image_check(data, size, &why)) return 0;
  maddr block = mem_alloc((uint32_t)(size ? size : 1));
  if (!block) return 0;
  memcpy(m2h(block), data, size);
  M.image = block;
  M.image_len = (uint32_t)size;
  prepare_image();
  interp_new_image();
  heap_free(M.rdesc);
  M.rdesc = 0;
  M.image = 0;
  M.image_len = 0;
  mem_free(block);
  return 0;
}
