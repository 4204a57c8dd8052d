// Sockets on the loopback interface, with a peer thread using the host's sockets
// directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "devices/device_support.h"
#include "devices/socket.h"

using devtest::error_of;
using devtest::stderr_of;

namespace {

// A family of 2 with type 1 and protocol 6 asks for a TCP stream socket.
constexpr int32_t FAMILY = 2, STREAM = 1, TCP = 6;  // the numbers programs pass

// A 16-byte address as programs build it: every field big-endian.
std::string address(uint16_t port, uint32_t ip = 0x7F000001) {
  // The 16 bytes are the family 2 in bytes 0 and 1, the port in bytes 2 and 3 and the IPv4 address
  // in bytes 4 to 7, with the rest zero. Port 8080 gives bytes 0x1F and 0x90, and the default
  // address gives 7F 00 00 01.
  std::string a(16, '\0');
  a[0] = 0;
  a[1] = 2;
  a[2] = (char)(port >> 8);
  a[3] = (char)port;
  for (int i = 0; i < 4; i++) a[4 + i] = (char)(ip >> (24 - 8 * i));
  return a;
}

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Reads the port the kernel picked. ServerSide passes a handle from sockets::create here, so
  // that test uses the handle as a host descriptor.
  getsockname(fd, (sockaddr*)&a, &len);
  return ntohs(a.sin_port);
}

// A listening loopback socket of the peer's own, on a free port.
int peer_listener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free loopback port, which local_port then reports.
  bind(fd, (sockaddr*)&a, sizeof a);
  listen(fd, 4);
  *port = local_port(fd);
  return fd;
}

std::string peer_read(int fd, size_t want) {
  std::string got;
  char buf[4096];
  // Reads until want bytes have arrived or the peer closes or fails. One recv can overshoot want.
  while (got.size() < want) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  return got;
}

class SocketTest : public devtest::MachineTest {};

TEST_F(SocketTest, ServerSide) {
  int32_t s = sockets::create(FAMILY, STREAM, TCP);
  EXPECT_EQ(sockets::use_count(), 1);
  sockets::bind(s, address(0));
  sockets::listen(s, 5);
  uint16_t port = local_port(s);
  ASSERT_NE(port, 0);

  std::string peer_got;
  // The peer connects, sends 30 bytes, then reads the 5-byte reply before closing.
  std::thread peer([&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, (sockaddr*)&a, sizeof a);
    std::string msg(30, 'm');
    send(fd, msg.data(), msg.size(), 0);
    peer_got = peer_read(fd, 5);
    close(fd);
  });
  // Blocks until the peer thread connects, adding a second socket to use_count.
  int32_t c = sockets::accept(s, address(0));
  EXPECT_GT(c, 0);
  EXPECT_EQ(sockets::use_count(), 2);
  // Short reads: all that is there, up to the buffer size.
  std::string got;
  // receive returns only what is there, so the 30 bytes may come in pieces. An empty piece would
  // mean the peer closed, so it stops the test.
  while (got.size() < 30) {
    std::string part = sockets::receive(c, 100);
    ASSERT_FALSE(part.empty());
    got += part;
  }
  EXPECT_EQ(got, std::string(30, 'm'));
  sockets::send(c, "hello");
  peer.join();
  EXPECT_EQ(peer_got, "hello");
  // The peer closed after join, so receive gives an empty string rather than failing.
  EXPECT_EQ(sockets::receive(c, 100), "");  // the peer has closed
  sockets::close(c);
  sockets::close(s);
  EXPECT_EQ(sockets::use_count(), 0);
}

TEST_F(SocketTest, ClientSide) {
  uint16_t port;
  int lfd = peer_listener(&port);
  std::thread peer([&] {
    int fd = accept(lfd, nullptr, nullptr);
    std::string got = peer_read(fd, 4);
    std::string reply = "got " + got;
    send(fd, reply.data(), reply.size(), 0);
    close(fd);
  });
  int32_t s = sockets::create(FAMILY, STREAM, TCP);
  sockets::connect(s, address(port));
  sockets::send(s, "ping");
  std::string got;
  for (;;) {
    // With a limit of 3, the 8 bytes of "got ping" need at least three receives, and an empty one
    // marks the peer's close.
    std::string part = sockets::receive(s, 3);
    EXPECT_LE(part.size(), 3u);
    if (part.empty()) break;
    got += part;
  }
  EXPECT_EQ(got, "got ping");
  peer.join();
  sockets::close(s);
  close(lfd);
}

TEST_F(SocketTest, FailuresWriteTheErrorNumber) {
  EXPECT_EQ(sockets::use_count(), 0);
  // An unknown family fails with -14100, prints the host error number, and leaves no socket
  // counted.
  std::string err = stderr_of([] { EXPECT_EQ(error_of([] { sockets::create(9999, STREAM, 0); }), -14100); });
  EXPECT_EQ(err, "socket error: " + std::to_string(EAFNOSUPPORT) + "\n");
  EXPECT_EQ(sockets::use_count(), 0);

  // Connecting to a port nobody listens on.
  uint16_t port;
  int lfd = peer_listener(&port);
  // The listener is closed at once, so its port refuses the connect, giving -14101 and
  // ECONNREFUSED.
  close(lfd);
  int32_t s = sockets::create(FAMILY, STREAM, TCP);
  err = stderr_of([&] { EXPECT_EQ(error_of([&] { sockets::connect(s, address(port)); }), -14101); });
  EXPECT_EQ(err, "socket error: " + std::to_string(ECONNREFUSED) + "\n");

  struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"short address", [&] { sockets::bind(s, address(0).substr(0, 3)); }},
      {"empty address", [&] { sockets::bind(s, ""); }},
      {"listen unbound udp", [&] {
         // Type 2 with protocol 17 makes a UDP socket. closer closes it even though listen throws,
         // so use_count can return to 0.
         int32_t u = sockets::create(FAMILY, 2, 17);
         struct closer { int32_t u; ~closer() { sockets::close(u); } } c{u};
         sockets::listen(u, 1);
       }},
      {"accept on a socket that does not listen", [&] { sockets::accept(s, address(0)); }},
      {"not a socket of ours", [] { sockets::send(1, "x"); }},
      {"receive on a closed handle", [] { sockets::receive(100000, 10); }},
  };
  for (auto& c : cases) {
    std::string e = stderr_of([&] { EXPECT_EQ(error_of(c.call), -14101) << c.what; });
    EXPECT_EQ(e.rfind("socket error: ", 0), 0u) << c.what;
  }
  sockets::close(s);
  // A second close of the same handle raises no error and leaves the count at 0.
  sockets::close(s);  // a second close changes nothing
  EXPECT_EQ(sockets::use_count(), 0);
}

TEST_F(SocketTest, ResolvesNames) {
  // resolve gives the 4 address bytes in network order.
  EXPECT_EQ(sockets::resolve("localhost"), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(sockets::resolve("127.0.0.9"), std::string("\x7f\x00\x00\x09", 4));
  std::string err = stderr_of([] { EXPECT_EQ(error_of([] { sockets::resolve("no-such-host.invalid"); }), -14101); });
  EXPECT_EQ(err.rfind("socket error: ", 0), 0u);
  EXPECT_EQ(sockets::use_count(), 0);
}

}  // namespace

namespace {

// A free loopback port (taken and given back).
uint16_t free_port() {
  uint16_t port;
  // Closing the listener gives the port back, so the program's server can bind it.
  close(peer_listener(&port));
  return port;
}

TEST(SocketProgram, TalksToARealPeerBothWays) {
  uint16_t peer_port;
  int lfd = peer_listener(&peer_port);
  uint16_t mine = free_port();
  std::string peer_got, server_got;
  // as_server is the peer the program connects to at PEER. It reads 11 bytes and replies with 30.
  std::thread as_server([&] {
    int fd = accept(lfd, nullptr, nullptr);
    peer_got = peer_read(fd, 11);
    std::string reply = "012345678901234567890123456789";
    send(fd, reply.data(), reply.size(), 0);
    close(fd);
  });
  std::thread as_client([&] {
    int fd = -1;
    // The program may not be listening on mine yet, so connects are retried every 10 ms, up to
    // 3000 times.
    for (int i = 0; i < 3000 && fd < 0; i++) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(mine);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        fd = -1;
        usleep(10000);
      }
    }
    if (fd < 0) return;
    std::string msg(30, 'x');
    send(fd, msg.data(), msg.size(), 0);
    server_got = peer_read(fd, 2);
    close(fd);
  });
  run_result r = run_program(devtest::device_program(
      "socket", {{"PEER", devtest::asm_bytes(address(peer_port))}, {"MINE", devtest::asm_bytes(address(mine))}}));
  as_server.join();
  as_client.join();
  close(lfd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(peer_got, "hello|world");  // send does not split at the separator
  EXPECT_EQ(server_got, "ok");
  devtest::expect_lines(r.err, {
      "create size 1",
      "received 012345678901234567890123456789",
      "empty stays ",
      "accept size 1",
      "server received 30",
      "localhost is 7F000001",
      "socket error: *",
      "resolve bad E-14101 ",
      "create short E-11273 ",
      "listen short E-11273 ",
      "close empty E-11273 ",
      "after unknown 0",
      "socket error: " + std::to_string(EINVAL),
      "bind cut E-14101 ",
      "socket error: " + std::to_string(EAFNOSUPPORT),
      "create bad family E-14100 ",
  });
}

}  // namespace
