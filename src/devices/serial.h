// Serial ports (slot 496, com_control): COM1 ... COM4.
//
// COMn is the device named by the environment variable KORVIN_COMn, by default the
// platform's n-th serial device (/dev/ttyS0 ... /dev/ttyS3). A port is opened
// exclusively and non-blocking, in raw mode; received bytes are collected into the
// port's 20480-byte buffer by the interpreter's periodic poll and at the start of
// send, receive and search. No operation waits on the line: bytes a send cannot hand
// to the device at once are kept and written by later polls.
//
// Errors are raised as run-time errors (9001, 9003, 7004, -960, -961, -963).
#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

namespace serial {

constexpr int PORTS = 4;
constexpr int32_t BUFFER_SIZE = 20480;

void open_port(int32_t port, int32_t baud, const std::string& options);  // selector 0
void select_port(int32_t port);                                           // 1
void set_options(const std::string& options);                             // 2
int32_t send(const std::string& bytes);                                   // 3
// 4: up to k bytes (k <= 0: all); raises 1106 before taking anything when the result
// would be longer than maxlen.
std::string receive(int32_t k, int32_t maxlen = 2147483647);
int32_t status(const std::string& query, int32_t v);                      // 5
int32_t search(const std::string& bytes);                                 // 6
void send_break();                                                        // 7
void close_port(int32_t port);                                            // 8
// Collects received bytes and writes pending output on every open port; never waits.
void poll();

// Line settings as the option words edit them: the terminal settings, and what to do
// with the DTR and RTS lines (+1 raise, -1 lower, 0 leave alone).
struct line_settings {
  termios t{};
  int dtr = 0, rts = 0;
};
// Applies the space-separated option words (any case); false at the first unknown
// word, the words before it staying applied.
bool apply_options(line_settings& s, const std::string& options);

// Inspection for tests: the current port (1 ... 4, or 0 when none) and the device path
// a port number maps to.
int32_t current_port();
std::string device_path(int32_t port);

}  // namespace serial
