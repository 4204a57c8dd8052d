// kbind: attaches a program image to a copy of the machine executable, or
// extracts the attached image from a file.
//   kbind --machine MACHINE_EXE IMAGE -o OUT
//   kbind --extract FILE -o IMAGE
// The attached form is: image bytes, u32 little-endian length N, one zero
// byte, "OS2Magic" and one zero byte (a 14-byte trailer).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kfmt.h"

static int usage() {
  fprintf(stderr,
          "usage: kbind --machine MACHINE_EXE IMAGE -o OUT\n"
          "       kbind --extract FILE -o IMAGE\n");
  return 2;
}

int main(int argc, char** argv) {
  std::string machine, extract, image, out;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--machine") && i + 1 < argc) machine = argv[++i];
    else if (!strcmp(argv[i], "--extract") && i + 1 < argc) extract = argv[++i];
    else if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (argv[i][0] == '-') return usage();
    else if (image.empty()) image = argv[i];
    else return usage();
  }
  if (out.empty() || machine.empty() == extract.empty()) return usage();

  if (!extract.empty()) {
    if (!image.empty()) return usage();
    auto data = kfmt::read_file(extract);
    if (!data) {
      fprintf(stderr, "%s: cannot read file\n", extract.c_str());
      return 1;
    }
    size_t off, len;
    if (!kfmt::find_attached_image(*data, off, len)) {
      fprintf(stderr, "%s: no attached image\n", extract.c_str());
      return 1;
    }
    kfmt::bytes img(data->begin() + off, data->begin() + off + len);
    if (!kfmt::write_file(out, img)) {
      fprintf(stderr, "%s: cannot write file\n", out.c_str());
      return 1;
    }
    return 0;
  }

  if (image.empty()) return usage();
  auto exe = kfmt::read_file(machine);
  if (!exe) {
    fprintf(stderr, "%s: cannot read file\n", machine.c_str());
    return 1;
  }
  auto img = kfmt::read_file(image);
  if (!img) {
    fprintf(stderr, "%s: cannot read file\n", image.c_str());
    return 1;
  }
  // A machine that already carries an image gets the new one in its place.
  size_t off, len;
  if (kfmt::find_attached_image(*exe, off, len)) exe->resize(off);
  kfmt::bytes& o = *exe;
  o.insert(o.end(), img->begin(), img->end());
  kfmt::put32(o, (uint32_t)img->size());
  o.push_back(0);
  o.insert(o.end(), TRAILER_MAGIC, TRAILER_MAGIC + TRAILER_MAGIC_SIZE);
  if (!kfmt::write_file(out, o) || chmod(out.c_str(), 0755) != 0) {
    fprintf(stderr, "%s: cannot write file\n", out.c_str());
    return 1;
  }
  return 0;
}
