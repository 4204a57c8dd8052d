// The machine on a real X server, as a person at a desktop meets it: a private Xvfb
// (the ctest fixture in tests/display/xvfb.sh, or one of this program's own when it runs
// alone), real X input through XTEST (xdotool), the window manager's close request,
// the system clipboard shared with another process (xclip) and screenshots (xwd)
// compared with the offscreen snapshot of the same program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/object_program.h"
#include "support/test_support.h"
#include "toolkit/toolkit.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------- the X server

// The display of the fixture's server (KORVIN_XVFB names its run file), else of a
// server started here for this program and stopped at its end.
class x_server : public testing::Environment {
 public:
  static std::string display;

  void SetUp() override {
    std::string run;
    if (const char* f = getenv("KORVIN_XVFB"); f && *f) {
      run = f;
    } else {
      own_run_ = temp_dir() + "/xvfb.run";
      run_result r = run_command({"/bin/bash", std::string(KORVIN_TEST_DIR) + "/display/xvfb.sh", "start", own_run_});
      ASSERT_EQ(r.status, 0) << r.err;
      run = own_run_;
    }
    std::istringstream in(first_line(run));
    in >> display;
    ASSERT_FALSE(display.empty()) << "no display in " << run;
  }
  void TearDown() override {
    if (!own_run_.empty())
      run_command({"/bin/bash", std::string(KORVIN_TEST_DIR) + "/display/xvfb.sh", "stop", own_run_});
  }

 private:
  std::string own_run_;
};
std::string x_server::display;
testing::Environment* const server = testing::AddGlobalTestEnvironment(new x_server);

// A command run against the display; its standard output. A connection the server
// refused (seen rarely on a loaded machine) is tried again.
std::string x(const std::vector<std::string>& argv, int timeout = 20) {
  run_result r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    r = run_command(argv, {"DISPLAY=" + x_server::display}, "", timeout);
    if (r.status == 0 || r.err.find("Can't open display") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.out;
}

std::string xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return x(args);
}

// ---------------------------------------------------------------- the machine

enum stdin_kind { IN_CLOSED, IN_NULL, IN_PIPE, IN_TERMINAL };
const char* const STDIN_NAMES[] = {"closed", "/dev/null", "a pipe", "a terminal"};

// A machine running on the display, its standard output and error going to files.
struct machine {
  pid_t pid = -1;
  std::string out_path, err_path;
  int keep_fd = -1;   // the pipe's write end or the terminal's master side
  std::string window;  // the X id of its first visible window

  run_result finish(int timeout_sec = 20) {
    run_result r;
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the machine did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (keep_fd >= 0) close(keep_fd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }
};

// Starts the machine on image with the display set (and the offscreen platform the
// test itself runs on taken away), standard input as asked, and more settings.
machine start(const std::string& image, stdin_kind in, std::vector<std::string> env = {},
              const std::string& display = x_server::display) {
  machine m;
  std::string dir = temp_dir();
  m.out_path = dir + "/out";
  m.err_path = dir + "/err";
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && strncmp(*e, "DISPLAY=", 8) != 0 &&
        strncmp(*e, "KORVIN_", 7) != 0)
      vars.push_back(*e);
  vars.push_back("DISPLAY=" + display);
  for (auto& v : env) vars.push_back(v);
  int pipe_fds[2] = {-1, -1};
  int master = -1, slave = -1;
  if (in == IN_PIPE && pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
  if (in == IN_TERMINAL && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
  m.pid = fork();
  if (m.pid == 0) {
    setsid();
    int out = open(m.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(m.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    switch (in) {
      case IN_CLOSED: close(0); break;
      case IN_NULL: dup2(open("/dev/null", O_RDONLY), 0); break;
      case IN_PIPE: dup2(pipe_fds[0], 0); break;
      case IN_TERMINAL: dup2(slave, 0); break;
    }
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = KORVIN_BIN;
    char* argv[] = {bin.data(), const_cast<char*>(image.c_str()), nullptr};
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  if (in == IN_PIPE) {
    close(pipe_fds[0]);
    m.keep_fd = pipe_fds[1];
  }
  if (in == IN_TERMINAL) {
    close(slave);
    m.keep_fd = master;
  }
  return m;
}

// Waits until the machine's window is mapped and gives it the pointer and the focus,
// so that keys typed through XTEST reach it.
void wait_window(machine& m) {
  std::string ids = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(m.pid)});
  std::istringstream in(ids);
  in >> m.window;
  ASSERT_FALSE(m.window.empty()) << "no window";
  xdotool({"mousemove", "--window", m.window, "5", "5"});
  xdotool({"windowfocus", "--sync", m.window});
}

// Waits until the machine has written a line starting with text on standard error
// (the program reached that point).
void wait_report(const machine& m, const std::string& text) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::string err = read_file(m.err_path);
    if (err.rfind(text, 0) == 0 || err.find("\n" + text) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no report " << text;
}

// A program that writes a line at a cell of the default window, waits for a key and
// reports it ("key CODE").
std::string key_program() {
  return read_file(std::string(KORVIN_TEST_DIR) + "/programs/events/prelude.kasm") +
         ".routine main\n  .main\n    BUILTIN 43, #1, #1, \"press a key\"\n    CALL wait_key\n    STOP #0\n.end\n";
}

// ---------------------------------------------------------------- start-up

// Started from a launcher, a service or a terminal: with every kind of standard input
// (and with console mode switched off) the window appears, waits for the key a person
// presses, and nothing goes to standard output.
TEST(Display, WindowWaitsForARealKeyWithEveryStandardInput) {
  std::string image = assemble(key_program());
  struct start_case { stdin_kind in; const char* setting; };
  const start_case cases[] = {{IN_CLOSED, ""}, {IN_NULL, ""}, {IN_PIPE, ""}, {IN_TERMINAL, ""},
                              {IN_NULL, "KORVIN_CONSOLE=0"}, {IN_CLOSED, "KORVIN_CONSOLE=0"}};
  for (const start_case& c : cases) {
    SCOPED_TRACE(std::string("standard input ") + STDIN_NAMES[c.in] + " " + c.setting);
    std::vector<std::string> env;
    if (*c.setting) env.push_back(c.setting);
    machine m = start(image, c.in, env);
    wait_window(m);
    // The window waits: the program is still running a moment after it appeared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(m.pid, nullptr, WNOHANG), 0) << "ended without a key";
    xdotool({"key", "x"});
    run_result r = m.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported(r.err, "key"), "120");
    EXPECT_EQ(r.out, "");
  }
}

// A display that cannot be opened: one line says so and the run goes on headless (in
// console mode, whose end of input ends the wait normally).
TEST(Display, UnreachableDisplayRunsHeadlessWithOneLine) {
  std::string image = assemble(key_program());
  machine m = start(image, IN_NULL, {}, ":97");
  run_result r = m.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("korvin: cannot open display ':97'; running headless\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "press a key\n");
}

// ---------------------------------------------------------------- input

// Real clicks and keys: a list moved with the keyboard tells the program each new
// selection, a menu command chosen with the mouse and one by its accelerator arrive as
// MENU events, and the window manager's close request ends the program normally.
TEST(Display, ListKeysMenusAndTheCloseRequest) {
  program p;
  p.op("BUILTIN POLL_EVENT, #-1, vs, x, y, z");
  p.obj("win", 0, "w", "rectangle|visible|title", {1, 100, 499, 399, 100, 1}, "Display test");
  p.obj("file", 0, "o", "text", {3, 0, 1}, "&File");                 // 10001
  p.obj("add", 0, "o", "text", {3, 1, 10001}, "&Add\\tCtrl+A");    // 10002
  p.obj("show", 4, "w", "");   // window 1 becomes the current window: the list goes there
  p.obj("list", 0, "o", "control type|rectangle|list", {2, 19, 10, 150, 150, 30, 5}, "apple|banana|cherry|date|fig");
  p.obj("showlist", 4, "o", "");
  for (int i = 1; i <= 6; ++i) p.op("CALL next_event, \"ev" + std::to_string(i) + "\"");
  std::string image = assemble(p.source());
  machine m = start(image, IN_NULL);
  wait_window(m);
  wait_report(m, "showlist ");
  // A row of the list (the menu bar is above the client area), the next row, the last.
  xdotool({"mousemove", "--window", m.window, "50", "70", "click", "1"});
  xdotool({"key", "Down"});
  xdotool({"key", "End"});
  // The accelerator, typed while the list has the keyboard (whose own Ctrl+A would select
  // all), then the menu opened with the mouse and its item chosen.
  xdotool({"key", "ctrl+a"});
  run_result r = run_result{};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdotool({"mousemove", "--window", m.window, "20", "10", "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdotool({"key", "Down", "Return"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x({std::string(X_CLOSE_BIN), m.window});
  r = m.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::string events;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("ev", 0) == 0) events += l + "\n";
  EXPECT_EQ(events,
            "ev1 CONTROL SINGLE 1 0 101\n"
            "ev2 CONTROL SINGLE 1 0 101\n"
            "ev3 CONTROL SINGLE 1 0 101\n"
            "ev4 MENU 1 0 10002\n"
            "ev5 MENU 1 0 10002\n"
            "ev6 HIDE 1 0 0\n")
      << r.err;
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------- clipboard

// The system clipboard is shared with other programs in both directions.
TEST(Display, ClipboardAcrossProcesses) {
  std::string prelude = read_file(std::string(KORVIN_TEST_DIR) + "/programs/events/prelude.kasm");
  std::string image = assemble(prelude + R"(
.routine main
  .main
  .str t
  .num n
    BUILTIN 43, #1, #1, "clipboard"
    BUILTIN CLIPBOARD, "put", "text", "from the machine"
    CALL wait_key
    BUILTIN CLIPBOARD, "get", "text", t
    BUILTIN CONTROL_STRING, "debug", t, n
    STOP #0
.end
)");
  machine m = start(image, IN_NULL);
  wait_window(m);
  EXPECT_EQ(x({"/usr/bin/xclip", "-o", "-selection", "clipboard"}), "from the machine");
  // xclip keeps serving its text from the background until another owner takes over.
  run_result put = run_command({"/bin/sh", "-c", "printf 'from outside' | xclip -i -selection clipboard >/dev/null 2>&1"},
                               {"DISPLAY=" + x_server::display});
  EXPECT_EQ(put.status, 0) << put.err;
  xdotool({"key", "x"});
  run_result r = m.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("key 120\nfrom outside\n"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- pictures

// The pixels of an X screenshot (xwd's format, 24 or 32 bits per pixel, either byte
// order) as 0xRRGGBB, row after row; empty when it cannot be read.
struct picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
};

picture read_xwd(const std::string& bytes) {
  picture p;
  auto word = [&](size_t i) -> uint32_t {
    if (bytes.size() < (i + 1) * 4) return 0;
    const unsigned char* b = (const unsigned char*)bytes.data() + i * 4;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  };
  uint32_t header = word(0), width = word(4), height = word(5), byte_order = word(7), bpp = word(11),
           line = word(12), ncolors = word(19);
  if (header < 100 || width == 0 || height == 0 || (bpp != 24 && bpp != 32)) return p;
  size_t at = header + (size_t)ncolors * 12;
  if (bytes.size() < at + (size_t)line * height) return p;
  p.width = (int)width;
  p.height = (int)height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* b = (const unsigned char*)bytes.data() + at + (size_t)y * line + (size_t)x * (bpp / 8);
      uint32_t v = byte_order == 0 ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16
                                   : (uint32_t)b[bpp / 8 - 3] << 16 | (uint32_t)b[bpp / 8 - 2] << 8 | b[bpp / 8 - 1];
      p.px.push_back(v & 0xFFFFFF);
    }
  return p;
}

// What a person sees equals what the offscreen platform draws: the window of a program
// that draws lines, filled shapes and text, shot with xwd, against the snapshot of the
// same program run headless.
TEST(Display, ScreenshotEqualsTheOffscreenSnapshot) {
  program p;
  p.obj("win", 0, "w", "rectangle|visible|title", {1, 100, 499, 399, 100, 1}, "Picture");
  p.obj("show", 4, "w", "");
  p.op("BUILTIN 43, #1, #1, \"What a person sees\"").op("BUILTIN 43, #2, #3, \"equals the snapshot.\"");
  p.op("BUILTIN FILL_RECT, #20, #60, #120, #140, #-3").op("BUILTIN FILL_RECT, #150, #70, #260, #160, #-4");
  p.op("BUILTIN FILL_RECT, #10, #200, #300, #190, #-2");
  p.op("CALL say, \"drawn\", #1").op("BUILTIN WAIT_KEY, #0, k");
  std::string image = assemble(p.source());
  std::string shots = temp_dir();
  std::string script = temp_dir() + "/script";
  write_file(script, "key x\n");
  run_result headless = run_command({KORVIN_BIN, image},
                                    {"KORVIN_INPUT=" + script, "KORVIN_SNAPSHOT_DIR=" + shots});
  ASSERT_EQ(headless.status, 0) << headless.err;
  tk::image snap = tk::image_read((shots + "/window-1.png").c_str());
  ASSERT_TRUE(snap);

  machine m = start(image, IN_NULL);
  wait_window(m);
  wait_report(m, "drawn ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string xwd_file = temp_dir() + "/shot.xwd";
  x({"/usr/bin/xwd", "-silent", "-id", m.window, "-out", xwd_file});
  xdotool({"key", "x"});
  run_result r = m.finish();
  EXPECT_EQ(r.status, 0) << r.err;

  picture shot = read_xwd(read_file(xwd_file));
  ASSERT_GT(shot.width, 0) << "unreadable screenshot";
  int w = 0, h = 0;
  tk::image_get_dimensions(snap, &w, &h);
  ASSERT_EQ(shot.width, w);
  ASSERT_EQ(shot.height, h);
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x0 = 0; x0 < w; ++x0)
      if ((tk::image_get_pixel(snap, x0, y) & 0xFFFFFF) != shot.px[(size_t)y * w + x0]) ++differ;
  EXPECT_EQ(differ, 0) << "pixels that differ of " << w * h;
  tk::image_destroy(snap);
}

}  // namespace
