// A private print service for the printing tests: a CUPS scheduler of the tests' own,
// listening only on a socket file in a fresh private directory, with its own spool,
// cache, state and log directories, and two cups-pdf queues whose PDF files land in
// that directory: the default queue and a second one a program names with
// KORVIN_PRINTER. A client reaches it with CUPS_SERVER set to the socket.
//
// A run is started once and stopped once. Under ctest a fixture test starts it and a
// cleanup test stops it (the tool print_service, "start FILE" / "stop FILE", records
// the run's directory in FILE); a test program run on its own starts a run of its own.
//
// The cups-pdf backend works only as root (it switches to the owner of each job). Run
// as another user, start() throws print_service::skipped and the tests are skipped.
#pragma once
#include <stdexcept>
#include <string>

namespace print_service {

struct skipped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct run {
  std::string dir;      // the run's private directory
  std::string socket;   // the scheduler's socket: the value of CUPS_SERVER
  std::string queue;    // the default queue
  std::string other;    // the second queue
  // The directories receiving the PDF files of each queue.
  std::string out() const { return dir + "/out"; }
  std::string other_out() const { return dir + "/out-other"; }
};

// Starts the scheduler and makes the queues in a fresh directory; a tied scheduler ends
// with the calling process. Throws std::runtime_error naming what failed, skipped when
// not run as root.
run start(bool tied);
// Describes the run in dir (started earlier, perhaps by another process).
run attach(const std::string& dir);
// Stops the run's scheduler and removes its directory and the queues' backend
// settings. Never throws.
void stop(const std::string& dir);

}  // namespace print_service
