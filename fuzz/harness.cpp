// Fuzzing harness: one execution loads, validates and runs one program image.
//
//   korvin_fuzz SCRATCH IMAGE
//
// Built with AFL++'s compiler (see fuzz/run.sh). The process starts the toolkit and
// the window system once; the fork server then forks a child for every input, so
// each run pays only for loading and running its image. Every child:
//   - runs under an instruction budget, so that endless loops end;
//   - works in the scratch directory SCRATCH, emptied before each run, which is also
//     its TMP, TEMP and HOME;
//   - is confined by a Landlock rule set (inherited by any process it starts): files
//     may be read and programs executed anywhere, but files are created, written,
//     renamed and removed only beneath SCRATCH; no TCP connection or listening port
//     is allowed, and no signal reaches a process outside the harness's own domain.
// A kernel without Landlock ends the harness at once: it never runs unconfined.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <linux/landlock.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "graphics/startup.h"
#include "loader/loader.h"
#include "loader/start.h"
#include "toolkit/toolkit.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"

// The fork server starts here; everything before it is done once. (Outside the
// anonymous namespace: the macro declares the fork server's entry point at block scope.)
void fork_point() {
#ifdef __AFL_HAVE_MANUAL_CONTROL
  __AFL_INIT();
#endif
}

namespace {

// Instructions one input may run: far more than any seed program needs.
constexpr uint64_t INSTRUCTION_BUDGET = 3000000;

std::string scratch, image_path;

// ---------------------------------------------------------------- confinement

// Landlock access rights by ABI version (the kernel headers of older systems may lack
// the later ones).
constexpr uint64_t FS_EXECUTE = 1ull << 0, FS_WRITE_FILE = 1ull << 1, FS_READ_FILE = 1ull << 2,
                   FS_READ_DIR = 1ull << 3, FS_REFER = 1ull << 13, FS_TRUNCATE = 1ull << 14;
constexpr uint64_t FS_CHANGES = FS_WRITE_FILE | (0x7FFull << 4);  // remove, make (bits 4..12)
constexpr uint64_t NET_BIND_TCP = 1ull << 0, NET_CONNECT_TCP = 1ull << 1;
constexpr uint64_t SCOPE_SIGNAL = 1ull << 1;

struct ruleset_attr { uint64_t fs, net, scoped; };

[[noreturn]] void refuse(const char* what) {
  fprintf(stderr, "korvin_fuzz: %s: %s\n", what, strerror(errno));
  _exit(2);
}

void allow_beneath(int ruleset, const char* path, uint64_t rights) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) refuse(path);
  landlock_path_beneath_attr pb{};
  pb.allowed_access = rights;
  pb.parent_fd = fd;
  if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &pb, 0) != 0) refuse("landlock rule");
  close(fd);
}

void confine() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) refuse("Landlock is not available");
  uint64_t changes = FS_CHANGES | (abi >= 2 ? FS_REFER : 0) | (abi >= 3 ? FS_TRUNCATE : 0);
  uint64_t reads = FS_EXECUTE | FS_READ_FILE | FS_READ_DIR;
  ruleset_attr attr{reads | changes, abi >= 4 ? NET_BIND_TCP | NET_CONNECT_TCP : 0, abi >= 6 ? SCOPE_SIGNAL : 0};
  size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
  int rs = (int)syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (rs < 0) refuse("landlock ruleset");
  allow_beneath(rs, "/", reads);
  allow_beneath(rs, scratch.c_str(), reads | changes);
  allow_beneath(rs, "/dev/null", FS_READ_FILE | FS_WRITE_FILE | (abi >= 3 ? FS_TRUNCATE : 0));
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse("no_new_privs");
  if (syscall(SYS_landlock_restrict_self, rs, 0) != 0) refuse("landlock restrict");
  close(rs);
}

// ---------------------------------------------------------------- one run

int remove_entry(const char* path, const struct stat*, int, struct FTW* f) {
  if (f->level > 0) remove(path);
  return 0;
}

// Empties the scratch directory and makes it the run's working and temporary directory.
void enter_scratch() {
  nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (chdir(scratch.c_str()) != 0) refuse("scratch directory");
  setenv("TMP", scratch.c_str(), 1);
  setenv("TEMP", scratch.c_str(), 1);
  setenv("HOME", scratch.c_str(), 1);
}

// Reads the input as the launcher form does and starts the machine on it.
[[noreturn]] void run_input() {
  std::string err;
  maddr blk;
  uint32_t len;
  if (!read_image_file(image_path, &blk, &len, &err)) fatal_report(err.empty() ? "version error" : err.c_str());
  M.image = blk;
  M.image_len = len;
  M.image_chained = false;
  vm_instruction_budget = INSTRUCTION_BUDGET;
  vm_start();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: korvin_fuzz SCRATCH-DIRECTORY IMAGE\n");
    return 2;
  }
  char buf[4096];
  if (!realpath(argv[1], buf)) refuse(argv[1]);
  scratch = buf;
  // The input is read after the move into the scratch directory.
  image_path = argv[2][0] == '/' ? std::string(argv[2]) : std::string(getcwd(buf, sizeof buf)) + "/" + argv[2];
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  confine();
  mem_init();
  heap_start();
  values_init();
  START.prog_name = "FUZZ.EXE";
  static char* app_argv[] = {argv[0], nullptr};
  static int app_argc = 1;
  app_start(&app_argc, app_argv);
  // The interface is linked in: attach it and start the window system before the fork.
  UI.load();
  winsys_start(0);
  fork_point();
  enter_scratch();
  run_input();
  return 1;
}
