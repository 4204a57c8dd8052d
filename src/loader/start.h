// The machine's start-up: the process entry, the host application and the restart
// loop that runs an image (again after CHAIN_IMAGE).
#pragma once

// The machine's process entry: own file, launcher form, application, machine start.
int korvin_main(int argc, char** argv);

// Installs what the core reaches through hooks (the interpreter's polls, the end of the
// run, the loading of the interface library) and loads the interface library at once
// when the run needs it from the start. argc and argv must outlive the run.
void app_start(int* argc, char** argv);

// Machine start: stack, image preparation,
// built-in check, registers, main program entry, the interpreter loop. Never returns.
[[noreturn]] void vm_start();
// Run just before the interpreter loop starts (tests drive the toolkit from here).
extern void (*event_queue_reset_hook)();
