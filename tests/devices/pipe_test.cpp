// Pipes, both forms, with a peer thread that plays the other program using the host's
// sockets and files directly.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "devices/device_support.h"
#include "devices/pipe.h"

using devtest::stderr_of;

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void wait_for_file(const std::string& path) {
  // Polls at 1 ms steps for at most 5000 tries, about five seconds, then returns silently; a
  // caller that gives up this way fails later on its own checks.
  for (int i = 0; i < 5000 && !exists(path); i++) usleep(1000);
}

// Each test gets its own temporary directory through TMP, so every channel path is built under
// dir, as the tests' dir + "/chan.pipe" and "/F.R" show. pipes::reset_form runs after the
// environment changes so that the form follows the variables set here: with KORVIN_PIPE_FILES
// unset, file_form() is false.
class PipeTest : public devtest::MachineTest {
 protected:
  std::string dir;
  void SetUp() override {
    MachineTest::SetUp();
    dir = temp_dir();
    setenv("TMP", dir.c_str(), 1);
    unsetenv("KORVIN_PIPE_FILES");
    pipes::reset_form();
  }
  // Clears the variables and the chosen form so that a later test, including the PipeFileTest
  // ones, does not inherit them.
  void TearDown() override {
    unsetenv("TMP");
    unsetenv("KORVIN_PIPE_FILES");
    pipes::reset_form();
    MachineTest::TearDown();
  }
};

// --- socket form ---

int peer_connect(const std::string& path) {
  // Retries for about five seconds because the server under test may not have bound its socket
  // yet; it returns -1 once the tries run out.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address was zero-filled and strncpy copies at most one byte less than sun_path, so the
  // last byte stays zero and the path is always terminated, though a long one is cut short.
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  for (int i = 0; i < 5000; i++) {
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    usleep(1000);
  }
  close(fd);
  return -1;
}

// Collects until at least want bytes have arrived or read reports end or error, so the result can
// be shorter than want; peer_read(fd, 1) returns "" once the other side has closed.
std::string peer_read(int fd, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  return got;
}

TEST_F(PipeTest, ServerWaitsForItsClientAndTalks) {
  EXPECT_FALSE(pipes::file_form());
  std::string path = dir + "/chan.pipe";
  std::string peer_got;
  std::thread peer([&] {
    int fd = peer_connect(path);
    ASSERT_GE(fd, 0);
    write(fd, "abc", 3);
    usleep(100000);  // the second read has to wait for this
    write(fd, "defgh", 5);
    peer_got = peer_read(fd, 5);
    close(fd);
  });
  // Named "chan", the server listens at TMP/chan.pipe and hands back a handle only after the peer
  // thread has connected.
  int32_t h = pipes::open("chan");
  EXPECT_GT(h, 0);
  EXPECT_FALSE(exists(path));  // one client: the name is no longer reachable
  std::string err = stderr_of([] { EXPECT_EQ(pipes::open("chan"), -1); });  // nobody else may serve it
  EXPECT_EQ(err, "bind error: " + std::to_string(EADDRINUSE) + " " + path + "\n");
  // Asking for 10 bytes yields "abc" because read returns what has already arrived; the peer
  // sleeps 100 ms before sending more.
  EXPECT_EQ(pipes::read(h, 10), "abc");
  // This read blocks until "defgh" arrives, takes three bytes and keeps "gh" for the read after
  // the zero-length one.
  EXPECT_EQ(pipes::read(h, 3), "def");
  EXPECT_EQ(pipes::read(h, 0), "");
  EXPECT_EQ(pipes::read(h, 100), "gh");
  pipes::write(h, "reply");
  // The peer thread blocks in peer_read until all five bytes arrive, so the reply has to reach it
  // before join.
  pipes::flush(h);
  peer.join();
  EXPECT_EQ(peer_got, "reply");
  bool ok = true;
  // The optional third argument reports failure separately from an empty result, which a
  // successful zero-length read also gives.
  err = stderr_of([&] { EXPECT_EQ(pipes::read(h, 10, &ok), ""); });
  EXPECT_FALSE(ok);  // the partner has gone
  EXPECT_EQ(err, "read error: " + std::to_string(EPIPE) + " " + std::to_string(h) + "\n");
  EXPECT_EQ(pipes::close(h), 0);
  // Closing the server handle also removes the lock file beside the socket path.
  EXPECT_FALSE(exists(path + ".lock"));
  EXPECT_EQ(pipes::close(h), -1);  // the record is gone
}

// The test plays the server itself; a backlog of 1 lets pipes::connect finish before accept runs.
TEST_F(PipeTest, ClientConnectsToAServer) {
  std::string path = dir + "/srv.pipe";
  int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(lfd, (sockaddr*)&a, sizeof a), 0);
  listen(lfd, 1);
  int32_t h = pipes::connect("srv");
  ASSERT_GT(h, 0);
  int fd = accept(lfd, nullptr, nullptr);
  pipes::write(h, "to server");
  EXPECT_EQ(peer_read(fd, 9), "to server");
  write(fd, "back", 4);
  EXPECT_EQ(pipes::read(h, 100), "back");
  EXPECT_EQ(pipes::close(h), 0);
  // Closing the client handle ends the stream, so the host side reads end of file.
  EXPECT_EQ(peer_read(fd, 1), "");  // the channel ended
  close(fd);
  close(lfd);
}

TEST_F(PipeTest, RefusedNamesAndMissingServers) {
  struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"", "invalid pipe name: "},
      {"..", "invalid pipe name: .."},
      {".", "invalid pipe name: ."},
      {"a/b", "invalid pipe name: a/b"},
      {"../escape", "invalid pipe name: ../escape"},
  };
  for (auto& c : cases) {
    std::string err;
    // open and connect check names the same way and print the same line, with nothing after the
    // colon for the empty name.
    err = stderr_of([&] { EXPECT_EQ(pipes::open(c.name), -1) << c.name; });
    EXPECT_EQ(err, std::string(c.line) + "\n");
    err = stderr_of([&] { EXPECT_EQ(pipes::connect(c.name), -1) << c.name; });
    EXPECT_EQ(err, std::string(c.line) + "\n");
  }
  std::string err = stderr_of([] { EXPECT_EQ(pipes::connect("nobody"), -1); });
  EXPECT_EQ(err, "connect error: " + std::to_string(ENOENT) + " " + dir + "/nobody.pipe\n");
  // TMP plus a 200-character name is longer than sun_path can hold, so connect refuses it; only
  // the result is checked.
  EXPECT_EQ(pipes::connect(std::string(200, 'n')), -1);  // longer than a socket name
}

// The socket file of a closed listener is left on disk, and unlike the live server in the first
// test, open must take over the name instead of failing with EADDRINUSE.
TEST_F(PipeTest, AStaleNameIsTakenOver) {
  // A server that ended without closing leaves its socket file behind.
  std::string path = dir + "/stale.pipe";
  int old = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(old, (sockaddr*)&a, sizeof a), 0);
  close(old);
  std::thread peer([&] {
    usleep(50000);
    int fd = peer_connect(path);
    write(fd, "x", 1);
    close(fd);
  });
  int32_t h = pipes::open("stale");
  EXPECT_GT(h, 0);
  EXPECT_EQ(pipes::read(h, 5), "x");
  peer.join();
  pipes::close(h);
}

// Handle 77 was never issued; read, write and flush each print one line and the read yields "".
TEST_F(PipeTest, UnknownHandles) {
  std::string err = stderr_of([] {
    EXPECT_EQ(pipes::read(77, 10), "");
    pipes::write(77, "x");
    pipes::flush(77);
  });
  EXPECT_EQ(err, "invalid pipe handle: 77\ninvalid pipe handle: 77\ninvalid pipe handle: 77\n");
}

// --- file form ---

class PipeFileTest : public PipeTest {
 protected:
  // Setting the variable and then reset_form switches the module to the file form for every test
  // of this fixture.
  void SetUp() override {
    PipeTest::SetUp();
    setenv("KORVIN_PIPE_FILES", "1", 1);
    pipes::reset_form();
  }
  // The file is opened without O_CREAT, so it must exist already; the ASSERT returns from this
  // helper only, not from the test.
  void append(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
};

// The server of channel F reads F.R and writes F.W: it writes "connected" into F.W, and the peer
// replies by appending "connected" and data to F.R.
TEST_F(PipeFileTest, ServerHandshakeAndTraffic) {
  EXPECT_TRUE(pipes::file_form());
  std::string r = dir + "/F.R", w = dir + "/F.W";
  std::thread peer([&] {
    wait_for_file(w);
    for (int i = 0; i < 5000 && read_file(w) != "connected"; i++) usleep(1000);
    // Data written right behind the handshake belongs to the first read.
    append(r, "connectedearly");
  });
  int32_t h = pipes::open("F");
  peer.join();
  EXPECT_GT(h, 0);
  // The leading "connected" is consumed as the handshake, so only the data behind it comes back.
  EXPECT_EQ(pipes::read(h, 100), "early");
  pipes::write(h, "out");
  pipes::flush(h);
  EXPECT_EQ(read_file(w), "connectedout");
  std::thread late([&] {
    usleep(50000);
    append(r, "later");
  });
  // With nothing new in F.R the read waits until the late thread appends, then takes three of its
  // five bytes.
  EXPECT_EQ(pipes::read(h, 3), "lat");  // waits for it
  late.join();
  EXPECT_EQ(pipes::read(h, 3), "er");
  EXPECT_EQ(pipes::close(h), 0);
  EXPECT_TRUE(exists(r));  // both files stay
  EXPECT_TRUE(exists(w));
}

// A client mirrors the server, reading G.W and writing G.R; connect appends "connected" to G.R and
// skips the one already in G.W.
TEST_F(PipeFileTest, ClientHandshake) {
  std::string r = dir + "/G.R", w = dir + "/G.W";
  write_file(r, "");
  write_file(w, "connectedhi");
  int32_t h = pipes::connect("G");
  ASSERT_GT(h, 0);
  EXPECT_EQ(read_file(r), "connected");
  EXPECT_EQ(pipes::read(h, 10), "hi");
  pipes::write(h, "yo");
  EXPECT_EQ(read_file(r), "connectedyo");
  EXPECT_EQ(pipes::close(h), 0);
}

// A symlink stands where S.R would be created; open must fail and the file it points to must keep
// its contents.
TEST_F(PipeFileTest, ChannelFilesAreNeverFollowedElsewhere) {
  std::string victim = temp_dir() + "/victim";
  write_file(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/S.R").c_str()), 0);
  std::string err = stderr_of([] { EXPECT_EQ(pipes::open("S"), -1); });
  EXPECT_EQ(err, "error creating read file: " + dir + "/S.R -1 " + std::to_string(ELOOP) + "\n");
  EXPECT_EQ(read_file(victim), "precious");
}

// The client opens H.W first for reading, so that file is the one named in the first error; once
// H.W exists, the missing H.R is reported as the write file.
TEST_F(PipeFileTest, ClientWithoutFiles) {
  std::string err = stderr_of([] { EXPECT_EQ(pipes::connect("H"), -1); });
  EXPECT_EQ(err, "error creating read file: " + dir + "/H.W -1 " + std::to_string(ENOENT) + "\n");
  write_file(dir + "/H.W", "");
  err = stderr_of([] { EXPECT_EQ(pipes::connect("H"), -1); });
  EXPECT_EQ(err, "error creating write file: " + dir + "/H.R -1 " + std::to_string(ENOENT) + "\n");
  EXPECT_EQ(pipes::open("x/y"), -1);
}

}  // namespace

namespace {

// The server program in the background, the client program once the channel exists.
struct pipe_run {
  run_result server, client;
};

// The ready path appears once the background server has set up its channel; the client then runs
// in the foreground, and finish waits up to 30 s for the server.
pipe_run run_pair(const std::vector<std::string>& env, const std::string& ready) {
  pipe_run out;
  std::string img = assemble(devtest::device_program("pipe_server"));
  devtest::background_program server(img, env);
  wait_for_file(ready);
  out.client = run_program(devtest::device_program("pipe_client"), {}, env);
  out.server = server.finish();
  return out;
}

TEST(PipePrograms, TwoProgramsTalkThroughALocalSocket) {
  std::string dir = temp_dir();
  pipe_run r = run_pair({"TMP=" + dir}, dir + "/kchan.pipe");
  EXPECT_EQ(r.server.status, 0);
  EXPECT_EQ(r.client.status, 0);
  devtest::expect_lines(r.server.err, {
      "empty op -1",
      "unknown operation bogus",
      "unknown op -1",
      "invalid pipe name: ../up",
      "escape -1",
      "opened 1",
      "server read ping",
      "closed 0",
  });
  devtest::expect_lines(r.client.err, {
      "connect error: " + std::to_string(ENOENT) + " " + dir + "/nobody.pipe",
      "nobody -1",
      "connected 1",
      "client read pong",
      "closed 0",
  });
  // After both programs close, neither the socket file nor its lock is left.
  EXPECT_FALSE(exists(dir + "/kchan.pipe"));
  EXPECT_FALSE(exists(dir + "/kchan.pipe.lock"));
}

TEST(PipePrograms, TwoProgramsTalkThroughFiles) {
  std::string dir = temp_dir();
  pipe_run r = run_pair({"TMP=" + dir, "KORVIN_PIPE_FILES=1"}, dir + "/kchan.W");
  EXPECT_EQ(r.server.status, 0);
  EXPECT_EQ(r.client.status, 0);
  devtest::expect_lines(r.server.err, {
      "empty op -1",
      "unknown operation bogus",
      "unknown op 5",  // the file form leaves the result alone
      "invalid pipe name: ../up",
      "escape -1",
      "opened 1",
      "server read ping",
      "closed 0",
  });
  devtest::expect_lines(r.client.err, {
      "error creating read file: " + dir + "/nobody.W -1 " + std::to_string(ENOENT),
      "nobody -1",
      "connected 1",
      "client read pong",
      "closed 0",
  });
  // The channel files keep the whole exchange, each beginning with its handshake word.
  EXPECT_EQ(read_file(dir + "/kchan.R"), "connectedping");
  EXPECT_EQ(read_file(dir + "/kchan.W"), "connectedpong");
}

}  // namespace
