// kdis: prints a program image (or the image bound into an executable) as
// Korvin assembly text that kasm assembles back to the same bytes.
//   kdis IMAGE [-o OUT.kasm]
#include <cstdio>
#include <cstring>
#include <string>

#include "kdis_core.h"
#include "kfmt.h"

static int usage() {
  fprintf(stderr, "usage: kdis IMAGE [-o OUT.kasm]\n");
  return 2;
}

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1]) return usage();
    else if (in.empty()) in = argv[i];
    else return usage();
  }
  if (in.empty()) return usage();
  auto data = kfmt::read_file(in);
  if (!data) {
    fprintf(stderr, "%s: cannot read file\n", in.c_str());
    return 1;
  }
  kfmt::bytes image;
  size_t off, len;
  if (kfmt::is_bare_image(*data)) {
    image = *data;
  } else if (kfmt::find_attached_image(*data, off, len)) {
    image.assign(data->begin() + off, data->begin() + off + len);
  } else {
    image = *data;  // a damaged image (bad magic) is still shown
  }
  kdis::Output r = kdis::disassemble(image);
  if (!r.ok) {
    fprintf(stderr, "%s: %s\n", in.c_str(), r.error.c_str());
    return 1;
  }
  if (out.empty()) {
    fwrite(r.text.data(), 1, r.text.size(), stdout);
    return 0;
  }
  if (!kfmt::write_file(out, kfmt::bytes(r.text.begin(), r.text.end()))) {
    fprintf(stderr, "%s: cannot write file\n", out.c_str());
    return 1;
  }
  return 0;
}
