// The picture-file readers through their public entry, on a memory file (the bytes
// never touch a disk). Built twice: PICTURE_FORMAT "MS BMP" or "JPEG" names the reader.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "fuzz/targets/support.h"
#include "graphics/image_files.h"
#include "graphics/image_string.h"

namespace {

std::vector<uint8_t> record;

uint8_t* give(void*, size_t n) {
  record.assign(n, 0xA5);
  return record.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_toolkit();
  static int fd = memfd_create("picture", MFD_CLOEXEC);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) abort();
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) abort();
  try {
    std::string kind;
    size_t n = read_image_file(PICTURE_FORMAT, path, image_dest{give, nullptr}, &kind);
    if (n != record.size()) abort();   // the reader fills the record it asked for
    // What a reader builds is a picture string the machine accepts.
    dib_view v;
    if (!image_string_check(record.data(), record.size(), &v)) abort();
  } catch (const fuzz::raised&) {
  }
  record.clear();
  record.shrink_to_fit();
  return 0;
}
