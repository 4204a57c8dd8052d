// Picture strings as programs hand them to the drawing and file built-ins: the check
// of the bitmap form, and the conversion of either form into a toolkit image.
#include "fuzz/targets/support.h"
#include "graphics/image_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_toolkit();
  dib_view v;
  tk::image im = nullptr;
  if (image_string_is_old(data, size)) im = old_string_to_image(data, size);
  else if (image_string_check(data, size, &v)) im = dib_to_image(v);
  if (im) tk::image_destroy(im);
  return 0;
}
