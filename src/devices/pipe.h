// Pipes (slot 408): a named two-way byte channel between two programs of this machine.
//
// Two forms, chosen once per process:
//   - socket form (default): a local stream socket "<tmp>/NAME.pipe"; the server holds
//     "<tmp>/NAME.pipe.lock" while the channel exists, so a name has one server, and it
//     stops listening once its client has connected, so a channel has one client;
//   - file form (KORVIN_PIPE_FILES=1): the two files "<tmp>/NAME.R" and "<tmp>/NAME.W"
//     with the "connected" handshake, for programs that share a pipe through a folder.
// <tmp> is the value of TMP, else TEMP, else TMPDIR, else "/tmp". A name that is empty
// or could leave that directory ("/", ".", "..") is refused.
//
// Failures never raise: open, connect and close give -1, read gives empty data, and a
// debug line tells what went wrong.
#pragma once
#include <cstdint>
#include <string>

namespace pipes {

// Server side: creates the channel and waits (letting the toolkit run) until a client
// has connected. Returns the pipe handle or -1.
int32_t open(const std::string& name);
// Client side: connects to an existing channel. Returns the pipe handle or -1.
int32_t connect(const std::string& name);
// Reads at most count bytes, waiting until at least one arrives. ok is false when the
// read failed (data then empty).
std::string read(int32_t handle, int32_t count, bool* ok = nullptr);
// Writes all of data.
void write(int32_t handle, const std::string& data);
void flush(int32_t handle);
// Ends the channel and discards the record: 0, or -1.
int32_t close(int32_t handle);

// True when the file form is in use (decided at the first call).
bool file_form();
// For tests: decide the form again from the environment.
void reset_form();
// The directory the channels live in.
std::string temp_directory();

}  // namespace pipes
