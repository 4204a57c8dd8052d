// Sockets (slot 506). See socket.h.
//
// The host's sockets library is part of the C library: it needs neither loading nor
// start-up, so the use count is kept only as bookkeeping.
#include "devices/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "devices/dev_common.h"
#include "toolkit/toolkit.h"
#include "vm/array_util.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/text.h"
#include "vm/wait.h"

namespace sockets {

namespace {

// ERR_INVALID_SOCKET is raised only by create; the other calls raise ERR_SOCKET.
enum : int32_t {
  ERR_INVALID_SOCKET = -14100,
  ERR_SOCKET = -14101,
  ERR_TOO_FEW_VALUES = -11273,
};
// A receive allocates at most this many bytes, whatever size is asked.
constexpr int32_t RECEIVE_MAX = 1 << 20;  // largest single receive

// Only descriptors in this set are accepted as handles, so descriptors not made here are refused
// with EBADF.
std::set<int> open_sockets;  // every socket made here and not yet closed
int32_t uses = 0;

[[noreturn]] void fail(int32_t code, int err) {
  tk::debug_printf("socket error: %d", err);
  raise_error(code);
}

int checked(int32_t s) {
  if (!open_sockets.count(s)) fail(ERR_SOCKET, EBADF);
  return s;
}

// The address part with its family turned from network to host order.
std::vector<uint8_t> host_address(const std::string& address) {
  // The family's two bytes arrive in network order and are stored back in host order; the rest is
  // unchanged. For example, bytes 0x00 0x02 become the 16-bit value 2 in host order. Addresses
  // shorter than two bytes pass through as they are.
  std::vector<uint8_t> a(address.begin(), address.end());
  if (a.size() >= 2) {
    uint16_t family = (uint16_t)((a[0] << 8) | a[1]);
    memcpy(a.data(), &family, 2);
  }
  return a;
}

}  // namespace

int32_t use_count() { return uses; }

int32_t create(int32_t family, int32_t type, int32_t protocol) {
  // Sockets are non-blocking, so the calls below wait through wait_fd instead of in the kernel.
  int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) fail(ERR_INVALID_SOCKET, errno);
  uses++;
  open_sockets.insert(fd);
  return fd;
}

void bind(int32_t s, const std::string& address) {
  int fd = checked(s);
  std::vector<uint8_t> a = host_address(address);
  if (::bind(fd, (const sockaddr*)a.data(), (socklen_t)a.size()) != 0) fail(ERR_SOCKET, errno);
}

void listen(int32_t s, int32_t backlog) {
  int fd = checked(s);
  if (::listen(fd, backlog) != 0) fail(ERR_SOCKET, errno);
}

int32_t accept(int32_t s, const std::string& address) {
  int fd = checked(s);
  std::vector<uint8_t> a = host_address(address);
  // An empty address buffer means the peer's address is not requested. When an address is
  // requested, it is written into a local copy only.
  for (;;) {
    socklen_t len = (socklen_t)a.size();
    int c = ::accept4(fd, a.empty() ? nullptr : (sockaddr*)a.data(), a.empty() ? nullptr : &len,
                      SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) {
      // Counted like a created socket, so that closing it balances.
      open_sockets.insert(c);
      uses++;
      return c;
    }
    // A connection aborted before it was accepted is retried, like an interrupted call.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail(ERR_SOCKET, errno);
    wait_fd(fd, POLLIN);
  }
}

void connect(int32_t s, const std::string& address) {
  int fd = checked(s);
  std::vector<uint8_t> a = host_address(address);
  // On a non-blocking socket, connect normally reports EINPROGRESS. The outcome is read from
  // SO_ERROR once the socket becomes writable.
  if (::connect(fd, (const sockaddr*)a.data(), (socklen_t)a.size()) == 0) return;
  if (errno != EINPROGRESS && errno != EINTR) fail(ERR_SOCKET, errno);
  wait_fd(fd, POLLOUT);
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err) fail(ERR_SOCKET, err);
}

std::string receive(int32_t s, int32_t size) {
  int fd = checked(s);
  vm_poll();
  // The buffer is sized from the request, clamped to RECEIVE_MAX.
  std::string buf((size_t)(size < RECEIVE_MAX ? size : RECEIVE_MAX), '\0');
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // A result of 0 bytes returns the empty text, which the caller takes to mean the peer has
    // closed.
    if (n >= 0) {
      buf.resize((size_t)n);
      return buf;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail(ERR_SOCKET, errno);
    wait_fd(fd, POLLIN);
  }
}

void send(int32_t s, const std::string& data) {
  int fd = checked(s);
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which is raised, instead of
    // a signal.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += (size_t)n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail(ERR_SOCKET, errno);
    wait_fd(fd, POLLOUT);
  }
  vm_poll();
}

void close(int32_t s) {
  vm_poll();
  auto it = open_sockets.find(s);
  // Closing an unknown or already closed handle does nothing, so the use count cannot drop twice.
  if (it == open_sockets.end()) return;
  open_sockets.erase(it);
  ::close(s);
  uses--;
}

std::string resolve(const std::string& host) {
  // Counts the lookup as a use while it runs; the destructor takes it back when the function
  // returns.
  struct hold {
    hold() { uses++; }
    ~hold() { uses--; }
  } h;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    // For EAI_SYSTEM the real cause is in errno; otherwise the getaddrinfo code itself is
    // reported.
    int err = rc == EAI_SYSTEM ? errno : rc;
    if (res) freeaddrinfo(res);
    fail(ERR_SOCKET, err);
  }
  const sockaddr_in* sin = (const sockaddr_in*)res->ai_addr;
  std::string r((const char*)&sin->sin_addr, 4);
  freeaddrinfo(res);
  return r;
}

}  // namespace sockets

// socket: num method, str s (in/out), num array a (in/out).
BIF(506, bif_socket) {
  int32_t m = fetch_int();
  string_slot* s = fetch_slot();
  maddr a = fetch_num_array();

  std::string text = text_of(slot_body(s));
  // Addresses are the text of s up to the first list delimiter, or the whole text when there is
  // none.
  std::string address = text.substr(0, text.find((char)list_delimiter));
  if (m >= 0 && m <= 7) {
    // Required array length: 3 for create (family, type, protocol), 2 for listen (handle,
    // backlog), and 1 handle for the rest. Method 8 needs no array and is not checked.
    int32_t need = m == 0 ? 3 : m == 2 ? 2 : 1;
    if (array_count(a) < need) raise_error(sockets::ERR_TOO_FEW_VALUES);
  }
  switch (m) {
    case 0: {
      int32_t h = sockets::create(array_int(a, 0), array_int(a, 1), array_int(a, 2));
      array_resize(a, 1);
      array_set_int(a, 0, h);
      break;
    }
    case 1: sockets::bind(array_int(a, 0), address); break;
    case 2: sockets::listen(array_int(a, 0), array_int(a, 1)); break;
    case 3: {
      int32_t h = sockets::accept(array_int(a, 0), address);
      array_resize(a, 1);
      array_set_int(a, 0, h);
      break;
    }
    case 4: sockets::connect(array_int(a, 0), address); break;
    case 5:
      if (!text.empty()) {
        // The current length of s sets the receive size: if s holds 512 characters, at most 512
        // bytes are read. An empty s skips the call.
        std::string r = sockets::receive(array_int(a, 0), (int32_t)text.size());
        slot_set_bytes(s, r.data(), (int32_t)r.size());
      }
      break;
    case 6:
      if (!text.empty()) sockets::send(array_int(a, 0), text);
      break;
    case 7: sockets::close(array_int(a, 0)); break;
    case 8: {
      std::string host = text.c_str();  // as text: up to the first zero byte
      std::string r = sockets::resolve(host);
      slot_set_bytes(s, r.data(), (int32_t)r.size());
      break;
    }
    // Unknown methods are ignored without an error.
    default: break;
  }
}
