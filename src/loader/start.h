// The machine's start-up: the process entry, the host application and the restart
// loop that runs an image (again after CHAIN_IMAGE).
#pragma once
#include "toolkit/toolkit.h"

// The machine's process entry: own file, launcher form, application, machine start.
int korvin_main(int argc, char** argv);

// Installs what the core and the toolkit reach through hooks: the event pump of the
// interpreter's polls, the shutdown at program end, the toolkit's error reports.
void app_install_hooks();
// The handler of the application's own events: start-up runs inside "application
// created" for the whole run.
long app_event_handler(tk::win w, tk::event* e);

// Machine start (inside the application-created event): stack, image preparation,
// built-in check, registers, main program entry, the interpreter loop. Never returns.
[[noreturn]] void vm_start();
// Run just before the interpreter loop starts (tests drive the toolkit from here).
extern void (*event_queue_reset_hook)();
