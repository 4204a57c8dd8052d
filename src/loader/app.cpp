// The host side of a run: the hooks through which the core reaches the layers above it
// (the periodic poll, program end) and the loading of the interface library, which
// holds the window toolkit and everything built on it. The library is part of the
// machine's executable; it is opened the first time a program needs a window, so that
// a program that never does starts without the toolkit.
#include "loader/start.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "builtins/sound.h"
#include "devices/serial.h"
#include "vm/bif.h"
#include "vm/interp.h"
#include "vm/run.h"

// The library's entry: starts the toolkit application (deferred), the input source and
// the hooks of interface_hooks. Linked in directly by builds that include the interface
// code (the tests); else found in the library.
extern "C" void korvin_interface_attach(int* argc, char** argv) __attribute__((weak));
// The library's file as bytes inside the executable (interface_blob.S).
extern "C" const unsigned char korvin_interface_blob_start[] __attribute__((weak));
extern "C" const unsigned char korvin_interface_blob_end[] __attribute__((weak));

namespace {

int* app_argc = nullptr;
char** app_argv = nullptr;

// ---------------------------------------------------------------- loading the library

using attach_fn = void (*)(int*, char**);

// Writes the library held in the executable to an anonymous memory file and opens it
// from there; its entry, or null with *why set.
attach_fn open_interface_blob(std::string* why) {
  const unsigned char* start = korvin_interface_blob_start;
  const unsigned char* end = korvin_interface_blob_end;
  if (!start || end <= start) {
    *why = "this build has no interface library";
    return nullptr;
  }
  int fd = memfd_create("korvin-interface", MFD_CLOEXEC);
  if (fd < 0) {
    *why = "memfd_create failed";
    return nullptr;
  }
  const unsigned char* p = start;
  size_t left = (size_t)(end - start);
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      close(fd);
      *why = "cannot write the library";
      return nullptr;
    }
    p += n;
    left -= (size_t)n;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (!lib) {
    const char* e = dlerror();
    *why = e ? e : "dlopen failed";
    return nullptr;
  }
  auto entry = (attach_fn)dlsym(lib, "korvin_interface_attach");
  if (!entry) *why = "the library has no entry";
  return entry;
}

// UI.load: attaches the library once; later calls answer whether that worked.
bool load_interface() {
  static int state = 0;   // 0 not tried, 1 attached, -1 failed
  if (state) return state > 0;
  state = -1;
  std::string why;
  attach_fn entry = korvin_interface_attach ? korvin_interface_attach : open_interface_blob(&why);
  if (!entry) {
    fflush(stdout);
    fprintf(stderr, "korvin: the window toolkit cannot be loaded: %s\n", why.c_str());
    return false;
  }
  state = 1;
  bif_interface_loaded();
  entry(app_argc, app_argv);
  return true;
}

// Runs that need the library from their start: an input script (whose errors end the
// run before the program starts) and a splash picture.
bool interface_needed_at_start() {
  const char* script = getenv("KORVIN_INPUT");
  return (script && *script) || access("KVSPLASH.BMP", R_OK) == 0;
}

// ---------------------------------------------------------------- hooks

// The interpreter's periodic poll: the toolkit's events, then the serial ports.
void poll_everything() {
  if (UI.poll) UI.poll();
  serial::poll();
}

// Program end above the core: the "Press any key." wait for status 1 and 44, the tone
// player stops, every window closes and the toolkit application ends.
void end_of_run(int32_t status) {
  if (status == 1 || status == 44) {
    if (UI.load) UI.load();
    if (UI.end_prompt) UI.end_prompt();
  }
  sound_stop();
  fflush(stdout);
  // The snapshots at program end need the window system even when nothing else did.
  if (const char* dir = getenv("KORVIN_SNAPSHOT_DIR"); dir && *dir && UI.load) UI.load();
  if (UI.end_of_run) UI.end_of_run();
}

}  // namespace

void app_start(int* argc, char** argv) {
  app_argc = argc;
  app_argv = argv;
  vm_poll_hook = poll_everything;
  program_end_hook = end_of_run;
  UI.load = load_interface;
  if (interface_needed_at_start()) load_interface();
}
