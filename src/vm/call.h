// Routine entry and exit, frames, shared areas, channels and external routines.
#pragma once
#include <cstdint>
#include "vm/mem.h"

// Binds and pushes the callee's frame: M.entry_ip at its frame header, M.ip at the
// caller's first argument. Sets M.ip to the callee's first instruction.
void routine_enter(uint32_t callee);
// Pops the current frame and resumes its caller. Returns false when no frame is left.
bool routine_leave();
// The common case of routine_leave: a frame that owns nothing and has no error record,
// left for a caller that is not a shared-area frame. Returns false (nothing done)
// otherwise.
bool routine_leave_plain();
// After leaving frames: notify the image (slot 103) when the watched frame was left.
void frame_exit_check();
// Resolved channel index and owner frame of channel number m as seen from frame.
void resolve_channel(int32_t m, maddr frame, int32_t* index, maddr* owner);
// Pops every frame (CHAIN_IMAGE).
void pop_all_frames();
// Leaves the current routine via END_ROUTINE semantics (program end for the main frame).
void end_routine();
