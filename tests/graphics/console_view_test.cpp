// Console mode's full-screen view on a real terminal: the program runs in a tmux
// pane (a pseudo-terminal with tmux's terminal emulation), keys are typed into the
// pane and the screen is read back with capture-pane. The terminal's settings must
// be the same after the run as before it, after a normal end, after SIGINT and while
// the program is stopped by SIGTSTP; SIGCONT and a resize redraw the view.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string PROGRAMS = std::string(KORVIN_TEST_DIR) + "/programs/events/";

struct pane {
  std::string dir, sock;

  run_result tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-f", "/dev/null", "-S", sock});
    return run_command(args);
  }
  // Starts the program in a new pane of 80 x 24 cells, from an interactive shell (job
  // control: Ctrl+Z stops the program and "fg" continues it). The command line records
  // the terminal settings before and after, and the program's exit status.
  void start(const std::string& image) {
    dir = temp_dir();
    sock = dir + "/tmux.sock";
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "24", "env -u DISPLAY -u WAYLAND_DISPLAY -u KORVIN_INPUT "
                    "-u KORVIN_CONSOLE TERM=screen QT_QPA_PLATFORM=offscreen PS1='$ ' /bin/bash --norc --noprofile -i"}).status, 0);
    // One job of the shell: stopped and continued as a whole; its own shell outlives
    // the program's SIGINT to write the status.
    type("cd '" + dir + "' && stty -g > before; sh -c 'trap true INT; \"$0\" \"$1\"; echo $? > status; "
         "stty -g > after' '" + std::string(KORVIN_BIN) + "' '" + image + "'");
  }
  void type(const std::string& line) { tmux({"send-keys", "-l", line}), tmux({"send-keys", "Enter"}); }
  ~pane() {
    if (!sock.empty()) tmux({"kill-server"});
  }
  std::string screen(bool colours = false) {
    return colours ? tmux({"capture-pane", "-p", "-e"}).out : tmux({"capture-pane", "-p"}).out;
  }
  // Waits until the screen shows text (true) or 10 seconds have passed.
  bool shows(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool has_file(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      if (!read_file_quiet(dir + "/" + name).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::string read_file_quiet(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
    return s;
  }
  std::string cursor() { return tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}).out; }
};

std::string image() {
  static std::string path = assemble(read_file(PROGRAMS + "prelude.kasm") + read_file(PROGRAMS + "screen.kasm"));
  return path;
}

// The lines of a screen without trailing blanks.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < screen.size()) {
    size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    std::string l = screen.substr(at, nl - at);
    l.erase(l.find_last_not_of(' ') + 1);
    out.push_back(l);
    at = nl + 1;
  }
  return out;
}

TEST(ConsoleView, CellsColoursCaretAndResizeThenANormalEndRestoresTheTerminal) {
  pane p;
  p.start(image());
  ASSERT_TRUE(p.shows("row two")) << p.screen();
  p.tmux({"send-keys", "a", "b", "c"});
  ASSERT_TRUE(p.shows("key 99")) << p.screen();
  std::vector<std::string> l = lines_of(p.screen());
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "Screen test");
  EXPECT_EQ(l[1], "row two");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "key 97");
  EXPECT_EQ(l[4], "key 98");
  EXPECT_EQ(l[5], "key 99");
  EXPECT_EQ(p.cursor(), "7 5\n");
  // The title's band: the red background of colour 4.
  std::string coloured = p.screen(true);
  size_t title = coloured.find("Screen test");
  ASSERT_NE(title, std::string::npos);
  size_t sgr = coloured.rfind("\033[", title);
  ASSERT_NE(sgr, std::string::npos);
  EXPECT_NE(coloured.substr(sgr, title - sgr).find("41"), std::string::npos) << coloured.substr(0, title);

  // A smaller terminal: the view is drawn again at the new size.
  p.tmux({"resize-window", "-x", "40", "-y", "10"});
  p.tmux({"send-keys", "d"});
  ASSERT_TRUE(p.shows("key 100")) << p.screen();
  EXPECT_EQ(lines_of(p.screen())[0], "Screen test");

  p.tmux({"send-keys", "q"});
  ASSERT_TRUE(p.has_file("after"));
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/status"), "0\n");
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/after"), pane::read_file_quiet(p.dir + "/before"));
}

TEST(ConsoleView, SignalsGiveTheTerminalBack) {
  pane p;
  p.start(image());
  ASSERT_TRUE(p.shows("row two")) << p.screen();

  // Stopped (Ctrl+Z): the shell has the terminal with its own settings and screen;
  // continued, the view is back and keys reach the program again.
  p.tmux({"send-keys", "C-z"});
  p.type("stty -g > stopped");   // read by the shell once the job has stopped
  ASSERT_TRUE(p.has_file("stopped"));
  EXPECT_EQ(p.screen().find("row two"), std::string::npos) << p.screen();
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/stopped"), pane::read_file_quiet(p.dir + "/before"));
  p.type("fg");
  ASSERT_TRUE(p.shows("row two")) << p.screen();
  p.tmux({"send-keys", "a"});
  ASSERT_TRUE(p.shows("key 97")) << p.screen();

  // Ctrl+C: SIGINT ends the program; the terminal is given back.
  p.tmux({"send-keys", "C-c"});
  ASSERT_TRUE(p.has_file("after"));
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/status"), "130\n");
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/after"), pane::read_file_quiet(p.dir + "/before"));
  EXPECT_EQ(p.screen().find("row two"), std::string::npos) << p.screen();
}

TEST(ConsoleView, AFatalReportIsReadOnTheTerminalsOwnScreen) {
  pane p;
  p.start(image());
  ASSERT_TRUE(p.shows("row two")) << p.screen();
  p.tmux({"send-keys", "e"});
  ASSERT_TRUE(p.has_file("after"));
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/status"), "1\n");
  EXPECT_EQ(pane::read_file_quiet(p.dir + "/after"), pane::read_file_quiet(p.dir + "/before"));
  EXPECT_TRUE(p.shows("uncaught exception")) << p.screen();
  EXPECT_EQ(p.screen().find("row two"), std::string::npos) << p.screen();
}

}  // namespace
