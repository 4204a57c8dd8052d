// Shared helpers for tests: running commands, temporary files, assembling and running programs.
#pragma once
#include <string>
#include <vector>

struct run_result {
  int status = -1;      // exit status, or 128 + signal
  std::string out, err;
  long max_rss_kb = 0;       // the process's peak resident size
  double cpu_seconds = 0;    // user and system time it used
};

// Runs argv (argv[0] a path) with optional environment additions and standard input text.
run_result run_command(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {},
                       const std::string& input = "", int timeout_sec = 60);

// A fresh directory under the system temporary directory, removed at exit.
std::string temp_dir();
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// The first line of a file (empty when it cannot be read).
std::string first_line(const std::string& path);
// The installed file of a Debian package whose path ends with suffix ("" when none).
std::string package_file(const std::string& package, const std::string& suffix);

// Assembles source text into an image file; returns its path. Fails the test on errors.
std::string assemble(const std::string& source, const std::string& name = "prog");
// Assembles and runs a program through the machine (launcher form).
run_result run_program(const std::string& source, const std::vector<std::string>& args = {},
                       const std::vector<std::string>& env = {}, const std::string& input = "");

// The value on the one line of err (debug reports) that starts with label + " "; a
// missing or repeated label fails the test.
std::string reported(const std::string& err, const std::string& label);
