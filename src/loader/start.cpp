// Start-up and shutdown: the process entry, the launcher form, vm_start, program end,
// fatal reports, CHAIN_IMAGE, COMMAND_LINE and STOP.
#include "loader/start.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/dialog.h"
#include "graphics/winsys.h"
#include "loader/loader.h"
#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/machine.h"

start_state START;
vm_state M;
void (*program_end_hook)() = nullptr;
void (*end_of_run_prompt_hook)() = nullptr;
void (*event_queue_reset_hook)() = nullptr;
void (*sound_stop_hook)() = nullptr;

constexpr uint32_t STACK_SIZE = 200000;

// ---------------------------------------------------------------- fatal reports

void fatal_report(const char* text) { tk::dlg_fatal_exit(text); }

void fatal_reportf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fatal_report(buf);
}

// ---------------------------------------------------------------- program end

void program_end(int32_t status) {
  START.terminating = true;
  if ((status == 1 || status == 44) && end_of_run_prompt_hook) end_of_run_prompt_hook();
  if (sound_stop_hook) sound_stop_hook();
  if (program_end_hook) program_end_hook();
  fflush(stdout);
  if (tk::app_exists()) {
    winsys_shutdown();
    tk::app_destroy();  // exits with status 0
  }
  exit(0);
}

// ---------------------------------------------------------------- vm_start

namespace {

void check_duplicates() {
  for (uint32_t s = 0; s < 512; s++) {
    if (!bif_table[s] || (bif_impl(s) & 0xFFFF) == 0) continue;
    if (s == 13 || s == 14 || s == 94 || s == 356) continue;
    char buf[32];
    snprintf(buf, sizeof buf, "DUP %u\n", s);
    tk::dlg_note(buf);
    fflush(stdout);
    exit(1);
  }
}

}  // namespace

[[noreturn]] void vm_start() {
  if (!M.stack_base) {
    M.stack_base = mem_alloc(STACK_SIZE);
    if (!M.stack_base) fatal_report("Couldn't allocate stack.");
  }
  for (;;) {  // the image restart point
    try {
      prepare_image();
      interp_new_image();
      check_duplicates();
      M.fp = 0;
      M.run_mark = 0;
      M.stack_ceiling = M.stack_base + STACK_SIZE - 4;
      M.top = M.outer_fp = M.exit_watch = M.stack_ceiling;
      M.area_base[0] = M.area_base[1] = M.area_base[2] = 0;
      M.pending_owned = M.pending_refs = 0;
      error_reset();
      uint32_t h7 = mrd32(M.image + 28);
      uint32_t main_routine = h7 >> 16;
      M.entry_ip = m2h(RD(main_routine)->base + (h7 & 0xFFFF));
      M.ip = M.entry_ip;
      routine_enter(main_routine);
      fpe_install();
      M.rnd_seed = 4294901760u;
      START.started = true;
      if (event_queue_reset_hook) event_queue_reset_hook();
      vm_run();
    } catch (image_restart&) {
      continue;
    } catch (vm_restart&) {
      // A raise during the main program's entry has no handler to reach.
      fatal_report("uncaught exception");
    }
  }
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

BIF(114, bif_stop) { program_end(fetch_int()); }

BIF(372, bif_chain_image) {
  string_body* I = fetch_str();
  string_body* A = fetch_str();
  START.chained_args.assign((const char*)A->text, (size_t)A->len);
  START.has_chained_args = true;
  uint32_t n = (uint32_t)I->len;
  maddr blk = heap_alloc(n ? n : 1);
  memcpy(m2h(blk), I->text, n);
  pop_all_frames();
  heap_free(M.rdesc);
  M.rdesc = 0;
  if (M.image_chained) heap_free(M.image);
  else mem_free(M.image);
  M.image = blk;
  M.image_len = n;
  M.image_chained = true;
  throw image_restart();
}

// ---------------------------------------------------------------- process entry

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
    fprintf(stderr, "korvin: cannot open '%s': %s\n", file.c_str(), strerror(errno));
    fatal_report("This application contains no bcode.");
  }
  struct stat st;
  bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  if (dir) {
    fprintf(stderr, "korvin: '%s' is a directory\n", file.c_str());
    fatal_report("version error");
  }
}

}  // namespace

namespace {

// Toolkit errors after the machine has started are reported on the debug channel and
// counted as handled; before that the toolkit deals with them itself.
long toolkit_error_handler(const tk::error_message* m) {
  if (!START.started) return 0;
  tk::debug_printf("A bit more about the unspecified interpreter system error:");
  tk::debug_printf("- --- ---- ----- --- ----------- ----------- ------ -----");
  tk::debug_printf("API name:      %s", m->api ? m->api : "");
  tk::debug_printf("Category text: %s", m->category ? m->category : "");
  tk::debug_printf("Message id:    %x", m->id);
  tk::debug_printf("Message text:  %s", m->text ? m->text : "");
  return 1;
}

// Application events: start-up runs inside "application created" for the whole run.
long app_event_handler(tk::win, tk::event* e) {
  switch (e->type) {
    case tk::E_CREATE:
      splash_show();
      winsys_start(0);
      dialog_end_of_input = []() { program_end(0); };
      vm_start();
    case tk::E_CLOSE:
      tk::app_destroy();
    case tk::E_QUIT:
      // The program's event queue is not consulted yet: a quit is allowed at once.
      if (e->quit.query == 0) tk::app_destroy();
      tk::app_allow_quit();
    default:
      break;
  }
  return 0;
}

}  // namespace

int korvin_main(int argc, char** argv) {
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
      if (a == "--version") { printf("korvin %s\n", "0.1.0"); return 0; }
      if (a == "--") { i++; break; }
      if (a.size() > 1 && a[0] == '-') {
        fprintf(stderr, "korvin: unknown option '%s'\n%s", a.c_str(), USAGE);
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
    if (!bound && no_image) fprintf(stderr, "korvin: '%s' is not a Korvin program image\n", file.c_str());
    if (!err.empty()) fatal_report(err.c_str());
    fatal_report("version error");  // the file carries no image
  }
  M.image = blk;
  M.image_len = len;
  M.image_chained = false;

  tk::win_set_attr(tk::NULL_WIN, 10023, 0);
  tk::win_set_attr(tk::NULL_WIN, 10008, 1);
  tk::win_set_attr(tk::NULL_WIN, 718, 1);
  tk::app_set_errmsg_handler(toolkit_error_handler);
  tk::app_config config;
  config.base_name = START.prog_name;
  config.app_name = START.prog_name;
  config.taskwin_title = "Korvin/2G";
  tk::app_create(argc, argv, config, app_event_handler);
  return 1;  // the application returned: that is a failure
}
