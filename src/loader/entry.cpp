// The process entry: the command line (bound program or launcher form), the image
// file, the toolkit application; and COMMAND_LINE, which hands the command line to
// the program.
#include "loader/start.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "loader/loader.h"
#include "vm/text.h"
#include "vm/bif.h"
#include "vm/heap.h"
#include "vm/machine.h"
#include "vm/run.h"

// The project's version, given by the build (cmake/install.cmake).
#ifndef KORVIN_VERSION
#error "KORVIN_VERSION is defined by the build"
#endif

namespace {

const char* USAGE =
    "usage: korvin [--help] [--version] PROGRAM [ARGUMENTS...]\n"
    "Runs the Korvin program image in PROGRAM (a bound executable or an image file).\n";

std::string own_executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// The launcher form names the image file on the command line. A file that cannot be
// opened, or a directory, gets one plain line before the machine's own fatal report
// (the bound form keeps only the report and its debug line).
void launcher_check_file(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "korvin: cannot open '%s': %s\n", printable_text(file).c_str(), strerror(errno));
    fatal_report("This application contains no bcode.");
  }
  struct stat st;
  bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  if (dir) {
    fprintf(stderr, "korvin: '%s' is a directory\n", printable_text(file).c_str());
    fatal_report("version error");
  }
}

// A launcher, a service or a shell may start the machine with standard input, output or
// error closed. Their numbers are taken by /dev/null before anything else opens a file,
// so that no connection or file of the run (the display's socket, a program's file) gets
// descriptor 0, 1 or 2 and is read as keys or written by the console.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

}  // namespace

int korvin_main(int argc, char** argv) {
  open_standard_descriptors();
  mem_init();
  heap_start();
  values_init();
  std::string self = own_executable();
  std::string file;
  int first_arg = 1;
  bool bound = !self.empty() && file_has_trailer(self);
  if (bound) {
    file = self;  // a bound program: the machine interprets no options
  } else {
    int i = 1;
    for (; i < argc; i++) {
      std::string a = argv[i];
      if (a == "--help" || a == "-h") { fputs(USAGE, stdout); return 0; }
      if (a == "--version") { printf("korvin %s\n", KORVIN_VERSION); return 0; }
      if (a == "--") { i++; break; }
      if (a.size() > 1 && a[0] == '-') {
        fprintf(stderr, "korvin: unknown option '%s'\n%s", printable_text(a).c_str(), USAGE);
        return 2;
      }
      break;
    }
    if (i >= argc) { fputs(USAGE, stderr); return 2; }
    file = argv[i];
    first_arg = i + 1;
  }
  START.prog_name = file;
  for (int i = first_arg; i < argc; i++) START.args.push_back(argv[i]);

  if (!bound) launcher_check_file(file);
  std::string err;
  maddr blk;
  uint32_t len;
  if (!read_image_file(file, &blk, &len, &err)) {
    // An empty file or one without an image: in the launcher form, say so plainly.
    bool no_image = err.empty() || err == "This application contains no bcode.";
    if (!bound && no_image) fprintf(stderr, "korvin: '%s' is not a Korvin program image\n", printable_text(file).c_str());
    if (!err.empty()) fatal_report(err.c_str());
    fatal_report("version error");  // the file carries no image
  }
  M.image = blk;
  M.image_len = len;
  M.image_chained = false;

  app_start(&argc, argv);
  vm_start();
}

// ---------------------------------------------------------------- built-ins

BIF(106, bif_command_line) {
  string_slot* r = fetch_slot();
  if (START.has_chained_args) {
    slot_set_bytes(r, START.chained_args.data(), (int32_t)START.chained_args.size());
    return;
  }
  std::string s = START.prog_name;
  s.push_back('\0');
  for (auto& a : START.args) { s += a; s.push_back('\0'); }
  slot_set_bytes(r, s.data(), (int32_t)s.size());
}
