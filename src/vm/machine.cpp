// The machine state: one machine per process.
#include "vm/machine.h"

vm_state M;
routine_host* routine_hosts = nullptr;
