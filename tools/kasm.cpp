// kasm: assembles Korvin assembly text into a program image.
//   kasm SRC.kasm -o OUT.kvi
#include <cstdio>
#include <cstring>
#include <string>

#include "kasm_core.h"
#include "kfmt.h"

// Exit status 2 marks a usage error, apart from the 1 returned for read, assembly and write
// failures.
static int usage() {
  fprintf(stderr, "usage: kasm SRC.kasm -o OUT.kvi\n");
  return 2;
}

// A lone "-" is taken as the source path, not an option, and a trailing -o without a path gives
// usage.
int main(int argc, char** argv) {
  std::string src, out;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1]) return usage();
    else if (src.empty()) src = argv[i];
    else return usage();
  }
  if (src.empty() || out.empty()) return usage();
  auto text = kfmt::read_file(src);
  if (!text) {
    fprintf(stderr, "%s: cannot read file\n", src.c_str());
    return 1;
  }
  kasm::Result r = kasm::assemble(std::string(text->begin(), text->end()));
  if (!r.ok) {
    fputs(kasm::format_errors(r, src).c_str(), stderr);
    return 1;
  }
  // No output file is written when assembly fails.
  if (!kfmt::write_file(out, r.image)) {
    fprintf(stderr, "%s: cannot write file\n", out.c_str());
    return 1;
  }
  return 0;
}
