// Dialog boxes (DIALOG_BOX, slot 463): the message, file, list, open-with-buttons and
// font dialogs, and the hooks through which scripted input answers them.
#pragma once
#include <cstdint>

#include "toolkit/toolkit.h"

// Scripted input: called while a dialog waits with nothing to do; it may answer it
// (tk::dlg_answer, tk::dlg_choose, tk::dlg_type). Null when no script drives the run.
extern tk::dlg_idle_hook dialog_input_hook;
// Ends the run when a dialog waits for input that can never come (a headless run
// without a script, or a dialog console mode has no form for): a fatal report, status
// 1. Set by the start-up layer.
extern void (*dialog_end_of_input)();
