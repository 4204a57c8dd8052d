// Serial ports against pseudo-terminal pairs: the port is the terminal side, the test
// plays the device on the master side.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "devices/device_support.h"
#include "devices/serial.h"

using devtest::error_of;

namespace {

// Opens a pseudo-terminal master and records the path of its terminal side. If posix_openpt,
// grantpt or unlockpt fails, path stays empty, and every test asserts on that before using the
// line.
struct pty {
  int master = -1;
  std::string path;
  pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    // A non-blocking master lets put and take retry every millisecond instead of hanging when the
    // line is full or empty.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~pty() {
    if (master >= 0) close(master);
  }
  void put(const std::string& s) const {
    size_t done = 0;
    while (done < s.size()) {
      // Short or failed writes are retried after a 1 ms pause until every byte of s has been
      // taken.
      ssize_t n = write(master, s.data() + done, s.size() - done);
      if (n > 0) done += (size_t)n;
      else usleep(1000);
    }
  }
  // Everything the port has sent within about ms milliseconds.
  std::string take(size_t want, int ms = 2000) const {
    std::string got;
    char buf[4096];
    // Each empty read costs about one millisecond, so ms bounds the number of attempts rather than
    // measuring time exactly. Reads take up to 4096 bytes, so the result can be longer than want.
    for (int i = 0; i < ms && got.size() < want; i++) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, (size_t)n);
      else usleep(1000);
    }
    return got;
  }
  // Reads the line settings through the master, so the tests can see what the port set on the
  // terminal side.
  termios settings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
};

// Each test gets a fresh pty reachable as COM2, and COM3 names a path that does not exist, so the
// open failures are predictable.
class SerialTest : public devtest::MachineTest {
 protected:
  pty line;

  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(line.path.empty());
    // Must be set before any open, because device_path takes the device for a port from this
    // variable.
    setenv("KORVIN_COM2", line.path.c_str(), 1);
    setenv("KORVIN_COM3", "/nonexistent/korvin-serial", 1);
  }
  void TearDown() override {
    // Every port is closed inside error_of, because closing a port that is not open fails with an
    // error, and that must not stop the teardown.
    for (int p = 1; p <= serial::PORTS; p++) error_of([p] { serial::close_port(p); });
    unsetenv("KORVIN_COM2");
    unsetenv("KORVIN_COM3");
    MachineTest::TearDown();
  }
  // Lets the bytes written on the master side reach the port's buffer.
  void settle(int32_t expect_fill) {
    // Calls serial::poll about once a millisecond, for at most about 2000 rounds, until the port's
    // buffer holds at least expect_fill bytes.
    for (int i = 0; i < 2000 && serial::status("BUF", 2) < expect_fill; i++) {
      serial::poll();
      usleep(1000);
    }
  }
};

TEST_F(SerialTest, PortNumbersMapToDevices) {
  EXPECT_EQ(serial::device_path(2), line.path);
  unsetenv("KORVIN_COM4");
  // With no variable for port 4, the path comes from the port number less one.
  EXPECT_EQ(serial::device_path(4), "/dev/ttyS3");
}

TEST_F(SerialTest, OpenFailures) {
  struct {
    int32_t port;
    int32_t code;
  } cases[] = {{0, 9003}, {5, 9003}, {-1, 9003}, {3, 9003}};
  for (auto& c : cases)
    EXPECT_EQ(error_of([&] { serial::open_port(c.port, 0, ""); }), c.code) << c.port;

  // A plain file is no serial line.
  std::string file = temp_dir() + "/plain";
  write_file(file, "x");
  // The file exists but is not a terminal, so the open still fails with 9003.
  setenv("KORVIN_COM3", file.c_str(), 1);
  EXPECT_EQ(error_of([] { serial::open_port(3, 0, ""); }), 9003);

  serial::open_port(2, 9600, "");
  // A second open of a port that is already open gives 9001 rather than reopening it.
  EXPECT_EQ(error_of([] { serial::open_port(2, 9600, ""); }), 9001);
}

TEST(SerialOptions, WordsEditTheLineSettings) {
  // The mask covers only the bits the option words change, so the table can compare exact values
  // and ignore the rest of c_cflag.
  constexpr tcflag_t C = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  struct {
    const char* options;
    tcflag_t cflag;    // the bits of C after the words
    tcflag_t iflag;    // INPCK | IXON | IXOFF after the words
    // dtr and rts are 0 when no word names them, 1 for the bare word and -1 for the word with a
    // trailing minus.
    int dtr, rts;
  } cases[] = {
      {"", CS8, 0, 0, 0},
      {"d8 s1 dtr", CS8, 0, 1, 0},
      {"D7", CS7 | PARENB, INPCK, 0, 0},
      {"PO S2", CS7 | PARENB | PARODD | CSTOPB, INPCK, 0, 0},
      {"pm", CS7 | PARENB | PARODD | CMSPAR, INPCK, 0, 0},
      {"PE", CS7 | PARENB, INPCK, 0, 0},
      {"PE P-", CS8, 0, 0, 0},
      {"D7 D5", CS5 | PARENB, INPCK, 0, 0},  // D5 and D6 leave parity alone
      {"d6  rts- DTR-", CS6, 0, -1, -1},
      {"RTS s2 S1", CS8, 0, 0, 1},
      {"RXOFF SXOFF", CS8, IXOFF | IXON, 0, 0},
      {"rxoff sxoff rxoff-", CS8, IXON, 0, 0},
  };
  for (auto& c : cases) {
    serial::line_settings s;
    // cfmakeraw gives a known start of 8 data bits with no parity, which is why the empty string
    // expects CS8.
    cfmakeraw(&s.t);
    EXPECT_TRUE(serial::apply_options(s, c.options)) << c.options;
    EXPECT_EQ(s.t.c_cflag & C, c.cflag) << c.options;
    EXPECT_EQ(s.t.c_iflag & (INPCK | IXON | IXOFF), c.iflag) << c.options;
    EXPECT_EQ(s.dtr, c.dtr) << c.options;
    EXPECT_EQ(s.rts, c.rts) << c.options;
  }
  serial::line_settings s;
  cfmakeraw(&s.t);
  // D9 is not a known word, so apply_options returns false and stops there: S2 before it took
  // effect and d7 after it did not.
  EXPECT_FALSE(serial::apply_options(s, "s2 D9 d7"));
  EXPECT_TRUE(s.t.c_cflag & CSTOPB);               // words before the bad one applied
  EXPECT_EQ(s.t.c_cflag & CSIZE, (tcflag_t)CS8);  // and none after it
}

// A pseudo terminal keeps its character size and parity enable fixed; stop bits, parity
// sense, flow control and speed show what reached the line.
TEST_F(SerialTest, SettingsReachTheLine) {
  // The rate is given as a plain number and reaches the line as the matching B19200 constant.
  serial::open_port(2, 19200, "RXOFF SXOFF S2 PO");
  termios t = line.settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));  // raw bytes
  // set_options edits the open port in place. A rate of 0 here and in open_port leaves the speed
  // as it was.
  serial::set_options("rxoff- sxoff- s1");
  t = line.settings();
  EXPECT_FALSE(t.c_iflag & (IXOFF | IXON));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);  // rate 0 and options keep the rate
}

TEST_F(SerialTest, AnUnknownOptionSpoilsTheWholeString) {
  // A bad word makes open_port fail with -960 and leaves the port closed, so the next open
  // succeeds instead of giving 9001.
  EXPECT_EQ(error_of([] { serial::open_port(2, 0, "d8 D9"); }), -960);
  // The port did not stay open: it opens again.
  serial::open_port(2, 0, "s2");
  EXPECT_EQ(error_of([] { serial::set_options("s1 bogus"); }), -960);
  // The failed set_options wrote nothing, so the two stop bits from the open are still set.
  EXPECT_TRUE(line.settings().c_cflag & CSTOPB);  // nothing was written
}

TEST_F(SerialTest, SendHandsEveryByteToTheLine) {
  serial::open_port(2, 0, "");
  EXPECT_EQ(serial::send("hello"), 5);
  EXPECT_EQ(line.take(5), "hello");
  // More than the line takes at once: the rest goes out with later polls.
  std::string big;
  // 200000 bytes is more than the line takes at once. send must still return the full count within
  // a second, and the loop drains the master in 1 ms takes while serial::poll pushes out the
  // queued rest.
  for (int i = 0; i < 200000; i++) big += (char)('A' + i % 23);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serial::send(big), 200000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::string got;
  for (int i = 0; i < 5000 && got.size() < big.size(); i++) {
    got += line.take(big.size() - got.size(), 1);
    serial::poll();
  }
  EXPECT_TRUE(got == big) << got.size();
  // BUF with 0 counts every byte sent on the port: 5 from hello plus 200000.
  EXPECT_EQ(serial::status("BUF", 0), 200005);
}

TEST_F(SerialTest, ReceiveTakesWhatIsWaiting) {
  serial::open_port(2, 0, "");
  // A count of 0 takes everything waiting. With nothing waiting, receive returns empty at once
  // instead of waiting.
  EXPECT_EQ(serial::receive(0), "");  // nothing waiting: at once
  line.put("hello world");
  settle(11);
  EXPECT_EQ(serial::receive(5), "hello");
  EXPECT_EQ(serial::status("BUF", 2), 6);
  EXPECT_EQ(serial::receive(100), " world");
  line.put("abc");
  settle(3);
  // A negative count acts like 0 and takes all 3 waiting bytes.
  EXPECT_EQ(serial::receive(-4), "abc");
  EXPECT_EQ(serial::receive(3), "");
  line.put("0123456789");
  settle(10);
  // This receive fails with 1106 and leaves all 10 waiting bytes in the buffer.
  EXPECT_EQ(error_of([] { serial::receive(0, 4); }), 1106);
  EXPECT_EQ(serial::receive(0), "0123456789");  // nothing was lost to the failed receive
}

TEST_F(SerialTest, TheBufferHoldsWhatItCanAndTheLineKeepsTheRest) {
  serial::open_port(2, 0, "");
  std::string data;
  for (int i = 0; i < 25000; i++) data += (char)('a' + i % 26);
  size_t put = 0;
  std::string got;
  bool full = false;
  // The master keeps writing data while the port fills its buffer. The loop ends once everything
  // received or still buffered adds up to the 25000 bytes, or after 20000 rounds.
  for (int i = 0; i < 20000 && got.size() + serial::status("BUF", 2) < data.size(); i++) {
    if (put < data.size()) {
      ssize_t n = write(line.master, data.data() + put, data.size() - put);
      if (n > 0) put += (size_t)n;
    }
    serial::poll();
    // When the buffer is full, BUF with 3 reports 0. Draining the buffer lets the bytes still held
    // by the line come in, and the final comparison shows none were lost or reordered.
    if (serial::status("BUF", 2) == serial::BUFFER_SIZE) {
      full = true;
      EXPECT_EQ(serial::status("BUF", 3), 0);
      got += serial::receive(0);
    }
    usleep(200);
  }
  got += serial::receive(0);
  EXPECT_TRUE(full);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(SerialTest, StatusQueries) {
  serial::open_port(2, 0, "");
  line.put(std::string(100, 'x'));
  settle(100);
  struct {
    const char* query;
    int32_t v, want;
  } cases[] = {
      {"BUF", 2, 100},  {"buf", 3, 20380},  {"BUF", 1, 2147483647}, {"BUF", 0, 0}, {"BUF", 4, -1},
      {"CR", 0, 0},     {"", 0, 0},         {"DSR", 0, 0},          {"cts", 0, 0}, {"RLSD", 0, 0},
      {"DCD", 0, 0},    {"RI", 0, 0},       {"RXOFF", 0, 0},        {"SXOFF", 0, 0}, {"ERR", 0, 0},
  };
  // With 100 bytes waiting, BUF with 3 gives 20380, so free and waiting add up to 20480. Queries
  // ignore case, and the modem and flow queries read 0 on a pty.
  for (auto& c : cases) EXPECT_EQ(serial::status(c.query, c.v), c.want) << c.query << " " << c.v;
  EXPECT_EQ(error_of([] { serial::status("XYZ", 0); }), -961);
  // CR becomes 1 once a carriage return is buffered and falls back to 0 after receive empties the
  // buffer.
  line.put("\r");
  settle(101);
  EXPECT_EQ(serial::status("cr", 0), 1);
  serial::receive(0);
  EXPECT_EQ(serial::status("CR", 0), 0);
}

TEST_F(SerialTest, SearchLooksAtTheTextBeforeAZeroByte) {
  serial::open_port(2, 0, "");
  line.put(std::string("find me\0hidden", 14));
  settle(14);
  // The search stops at the zero byte, so "me" is found at offset 5 of "find me", and "hidden",
  // which lies past the zero byte, is not found.
  EXPECT_EQ(serial::search("me"), 5);
  EXPECT_EQ(serial::search("find"), 0);
  EXPECT_EQ(serial::search(""), -1);
  EXPECT_EQ(serial::search("hidden"), -1);
  EXPECT_EQ(serial::search("absent"), -1);
  EXPECT_EQ(serial::status("BUF", 2), 14);  // searching takes nothing
}

TEST_F(SerialTest, CurrentPortAndClosing) {
  serial::open_port(2, 0, "");
  EXPECT_EQ(serial::current_port(), 2);
  // Selecting a port in range that is not open gives 7004, while a port out of range gives 9003.
  EXPECT_EQ(error_of([] { serial::select_port(1); }), 7004);
  EXPECT_EQ(error_of([] { serial::select_port(9); }), 9003);
  serial::select_port(2);
  serial::send_break();
  EXPECT_EQ(serial::send("ok"), 2);
  EXPECT_EQ(line.take(2), "ok");
  serial::close_port(2);
  EXPECT_EQ(serial::current_port(), 2);  // closing leaves the current index alone
  // After the close, every operation on port 2 fails with 7004, a second close and a select
  // included.
  for (auto op : std::vector<std::function<void()>>{
           [] { serial::send("x"); }, [] { serial::receive(0); }, [] { serial::status("BUF", 2); },
           [] { serial::search("x"); }, [] { serial::send_break(); }, [] { serial::set_options("d8"); },
           [] { serial::close_port(2); }, [] { serial::select_port(2); }})
    EXPECT_EQ(error_of(op), 7004);
}

}  // namespace

namespace {

TEST(SerialProgram, TalksToTheOtherSideOfALine) {
  pty line;
  ASSERT_FALSE(line.path.empty());
  std::string img = assemble(devtest::device_program("serial"));
  // The program finds the pty as COM1. The test waits up to 20000 attempts for its "hello", then
  // sends the 7 bytes "reply\r\n", which the program reports as "waiting 7" and "cr 1".
  devtest::background_program prog(img, {"KORVIN_COM1=" + line.path});
  std::string got = line.take(5, 20000);
  EXPECT_EQ(got, "hello");
  line.put("reply\r\n");
  run_result r = prog.finish();
  EXPECT_EQ(r.status, 0);
  devtest::expect_lines(r.err, {
      "select first E7004 ",
      "options first E7004 ",
      "selector 9 E-963 ",
      "open 5 E9003 ",
      "open again E9001 ",
      "options E-960 ",
      "sent 5",
      "waiting 7",
      "cr 1",
      "search 3",
      "search empty -1",
      "first rep",
      "rest 6C790D0A",
      "nothing ",
      "sent total 5",
      "status xyz E-961 ",
      "close again E7004 ",
      "send closed E7004 ",
      "done 0",
  });
}

}  // namespace
