// Serial ports (slot 496). See serial.h.
#include "devices/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

namespace serial {

namespace {

// Run-time error numbers raised by the port operations; positive and negative codes are used as
// they stand.
enum : int32_t {
  ERR_PROTECTED = 9001,
  ERR_NOT_OPEN = 7004,
  ERR_BAD_OPTION = -960,
  ERR_BAD_STATUS = -961,
  ERR_BAD_SELECTOR = -963,
};
// How long send_break holds the line in the break state, in milliseconds.
constexpr int BREAK_MS = 200;

// State of one port: the descriptor, the receive buffer and its fill level, output still queued,
// and the baseline for line-error queries.
struct port_entry {
  int fd = -1;
  std::vector<uint8_t> buf;      // BUFFER_SIZE bytes while open
  // Number of received bytes at the front of buf not yet taken by receive; stays between 0 and
  // BUFFER_SIZE.
  int32_t fill = 0;
  int64_t sent = 0;              // bytes handed to the port since it was opened
  std::string out;               // accepted for sending, not yet written to the device
  bool counters = false;         // line-error counters readable
  serial_icounter_struct seen{}; // counters at the last "ERR" query
};

// Port n (1 to PORTS) lives at index n - 1.
port_entry ports[PORTS];
int current = -1;  // index of the current port, -1 before any open

// A port counts as open exactly while its descriptor is non-negative; out-of-range indexes are
// never open.
bool is_open(int i) { return i >= 0 && i < PORTS && ports[i].fd >= 0; }

// Maps port numbers 1 to PORTS to indexes 0 to PORTS-1; any other number raises ERR_NO_SUCH_FILE.
// For example, port 3 gives index 2.
int index_of(int32_t port) {
  if (port < 1 || port > PORTS) raise_error(ERR_NO_SUCH_FILE);
  return port - 1;
}

// After close_port, current still names the closed index, so every operation on the current port
// then raises ERR_NOT_OPEN until another port is opened or selected.
port_entry& current_entry() {
  if (!is_open(current)) raise_error(ERR_NOT_OPEN);
  return ports[current];
}

// ---------------------------------------------------------------- line settings

bool baud_constant(int32_t rate, speed_t* s) {
  // Rates with a termios constant; any other rate is reported as unsupported.
  static const struct { int32_t rate; speed_t s; } table[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (auto& e : table)
    if (e.rate == rate) {
      *s = e.s;
      return true;
    }
  return false;
}

void set_size(termios& t, tcflag_t size) { t.c_cflag = (t.c_cflag & ~CSIZE) | size; }
// Clears all parity bits first, so each call sets the whole parity state. Mark parity is PARODD
// together with CMSPAR; even and odd parity leave CMSPAR clear.
void parity(termios& t, bool on, bool odd, bool mark) {
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  t.c_iflag &= ~INPCK;
  if (!on) return;
  t.c_cflag |= PARENB;
  if (odd || mark) t.c_cflag |= PARODD;
  if (mark) t.c_cflag |= CMSPAR;
  t.c_iflag |= INPCK;
}

}  // namespace

// Words are split on single spaces, so runs of spaces yield empty words, which are skipped.
// Testing pos <= size lets the last word be read when no space follows it. The words act in order,
// so in "pe d8" the d8 turns parity off again.
bool apply_options(line_settings& s, const std::string& options) {
  termios& t = s.t;
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t sp = options.find(' ', pos);
    if (sp == std::string::npos) sp = options.size();
    std::string w = lower_text(options.substr(pos, sp - pos));
    pos = sp + 1;
    if (w.empty()) continue;
    if (w == "dtr") s.dtr = 1;
    else if (w == "dtr-") s.dtr = -1;
    else if (w == "rts") s.rts = 1;
    else if (w == "rts-") s.rts = -1;
    else if (w == "rxoff") t.c_iflag |= IXOFF;
    else if (w == "rxoff-") t.c_iflag &= ~IXOFF;
    else if (w == "sxoff") t.c_iflag |= IXON;
    else if (w == "sxoff-") t.c_iflag &= ~IXON;
    else if (w == "d5") set_size(t, CS5);
    else if (w == "d6") set_size(t, CS6);
    else if (w == "d7") { set_size(t, CS7); parity(t, true, false, false); }
    else if (w == "d8") { set_size(t, CS8); parity(t, false, false, false); }
    else if (w == "s1") t.c_cflag &= ~CSTOPB;
    else if (w == "s2") t.c_cflag |= CSTOPB;
    else if (w == "pe") { parity(t, true, false, false); set_size(t, CS7); }
    else if (w == "po") { parity(t, true, true, false); set_size(t, CS7); }
    else if (w == "pm") { parity(t, true, false, true); set_size(t, CS7); }
    else if (w == "p-") { parity(t, false, false, false); set_size(t, CS8); }
    else return false;
  }
  return true;
}

namespace {

// how follows the dtr/rts convention: positive raises the line, negative lowers it, zero leaves it
// alone. The ioctl result is ignored.
void modem_line(int fd, int how, int bit) {
  if (how) ioctl(fd, how > 0 ? TIOCMBIS : TIOCMBIC, &bit);  // not every device has the lines
}

// ---------------------------------------------------------------- data movement

void write_pending(port_entry& p) {
  // Writes as much of the queue as the device takes now. EAGAIN leaves the rest for a later poll;
  // any other error drops the whole queue; a zero-byte write also stops the loop.
  while (!p.out.empty()) {
    ssize_t n = ::write(p.fd, p.out.data(), p.out.size());
    if (n > 0) {
      p.out.erase(0, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) p.out.clear();  // the line is gone
    return;
  }
}

// Stops when the buffer is full; bytes beyond BUFFER_SIZE stay with the device until receive makes
// room.
void collect(port_entry& p) {
  while (p.fill < BUFFER_SIZE) {
    ssize_t n = ::read(p.fd, p.buf.data() + p.fill, (size_t)(BUFFER_SIZE - p.fill));
    if (n > 0) {
      p.fill += (int32_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // nothing waiting, or the line reports an error or hang-up
  }
}

// Gives 0 rather than an error when the modem lines cannot be read.
int32_t modem_bit(port_entry& p, int bit) {
  int bits = 0;
  if (ioctl(p.fd, TIOCMGET, &bits) != 0) return 0;
  return (bits & bit) ? 1 : 0;
}

// Reports the kind of line error counted since the previous query. When several counters moved,
// the later test wins, so the order is 5 over 4 over 3 over 2 over 1. Storing now as the new
// baseline means each error is reported once.
int32_t line_error(port_entry& p) {
  if (!p.counters) return 0;
  serial_icounter_struct now{};
  if (ioctl(p.fd, TIOCGICOUNT, &now) != 0) return 0;
  int32_t e = 0;
  if (now.parity != p.seen.parity) e = 1;
  if (now.frame != p.seen.frame) e = 2;
  if (now.brk != p.seen.brk) e = 3;
  if (now.overrun != p.seen.overrun) e = 4;
  if (now.buf_overrun != p.seen.buf_overrun) e = 5;
  p.seen = now;
  return e;
}

// Drops the exclusive claim before closing and frees the buffer memory; current is left unchanged.
void release(port_entry& p) {
  if (p.fd >= 0) {
    ioctl(p.fd, TIOCNXCL);
    ::close(p.fd);
  }
  p.fd = -1;
  p.buf.clear();
  p.buf.shrink_to_fit();
  p.fill = 0;
  p.sent = 0;
  p.out.clear();
  p.counters = false;
}

}  // namespace

// ---------------------------------------------------------------- operations

std::string device_path(int32_t port) {
  // For example, port 2 uses KORVIN_COM2 when it is set and not empty, and /dev_ttyS1 otherwise.
  std::string var = "KORVIN_COM" + std::to_string(port);
  const char* v = getenv(var.c_str());
  if (v && *v) return v;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int32_t current_port() { return current >= 0 ? current + 1 : 0; }

// Opening never blocks on modem lines, because of O_NONBLOCK. The steps are: lock the port, check
// that it is a terminal, claim it exclusively, set raw mode, then apply the options. Failures
// before TIOCEXCL only close the descriptor; after it, they also release the claim.
void open_port(int32_t port, int32_t baud, const std::string& options) {
  int i = index_of(port);
  port_entry& p = ports[i];
  if (p.fd >= 0) raise_error(ERR_PROTECTED);
  std::string path = device_path(port);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) raise_error(errno == EACCES || errno == EPERM || errno == EBUSY ? (int32_t)ERR_PROTECTED : (int32_t)ERR_NO_SUCH_FILE);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another program has the port
    ::close(fd);
    raise_error(ERR_PROTECTED);
  }
  line_settings s;
  if (tcgetattr(fd, &s.t) != 0) {  // not a serial line
    ::close(fd);
    raise_error(ERR_NO_SUCH_FILE);
  }
  ioctl(fd, TIOCEXCL);
  // Raw bytes both ways; reads return at once with whatever has arrived.
  cfmakeraw(&s.t);
  s.t.c_cflag |= CLOCAL | CREAD;
  // VMIN and VTIME of 0 make read return at once, with nothing when no bytes are waiting, so
  // collect never blocks.
  s.t.c_cc[VMIN] = 0;
  s.t.c_cc[VTIME] = 0;
  // Baud 0 keeps the device's current speed. An unknown rate also keeps it and only writes a debug
  // line.
  if (baud != 0) {
    speed_t sp;
    if (baud_constant(baud, &sp)) {
      cfsetispeed(&s.t, sp);
      cfsetospeed(&s.t, sp);
    } else {
      tk::debug_printf("unsupported baud rate: %d", baud);
    }
  }
  if (!apply_options(s, options)) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    raise_error(ERR_BAD_OPTION);
  }
  tcsetattr(fd, TCSANOW, &s.t);
  modem_line(fd, s.dtr, TIOCM_DTR);
  modem_line(fd, s.rts, TIOCM_RTS);

  p.fd = fd;
  p.buf.assign(BUFFER_SIZE, 0);
  p.fill = 0;
  p.sent = 0;
  p.out.clear();
  // Counters are readable only when the driver supports TIOCGICOUNT. The first snapshot is the
  // baseline, so the first ERR query reports only errors that happened after the open.
  p.counters = ioctl(fd, TIOCGICOUNT, &p.seen) == 0;
  current = i;
  // Picks up bytes that arrived before the port was opened.
  collect(p);
}

void select_port(int32_t port) {
  int i = index_of(port);
  // Only an open port can become current, and no port can be selected before the first open.
  if (current < 0 || !is_open(i)) raise_error(ERR_NOT_OPEN);
  current = i;
}

// The current settings are read back and edited, so words not given keep their earlier effect.
void set_options(const std::string& options) {
  port_entry& p = current_entry();
  line_settings s;
  if (tcgetattr(p.fd, &s.t) != 0) return;
  bool ok = apply_options(s, options);
  // On an open port DTR and RTS act on the line at once, even when a later word is bad.
  modem_line(p.fd, s.dtr, TIOCM_DTR);
  modem_line(p.fd, s.rts, TIOCM_RTS);
  if (!ok) raise_error(ERR_BAD_OPTION);
  tcsetattr(p.fd, TCSANOW, &s.t);
}

// Output is written directly only when nothing is queued, so that new bytes never overtake older
// queued ones. Whatever the device does not take at once is queued. The full length is returned
// and counted even when part of it is queued. A hard write error returns 0 and queues nothing.
int32_t send(const std::string& bytes) {
  port_entry& p = current_entry();
  poll();
  if (p.out.empty()) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(p.fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += (size_t)n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      break;
    }
    p.out.append(bytes, done, std::string::npos);
  } else {
    p.out += bytes;
  }
  p.sent += (int64_t)bytes.size();
  return (int32_t)bytes.size();
}

std::string receive(int32_t k, int32_t maxlen) {
  port_entry& p = current_entry();
  // Polls only when the buffer is empty or holds fewer than k bytes.
  if (p.fill == 0 || p.fill < k) poll();
  // Takes k bytes when 0 < k < fill, and otherwise everything buffered. For example, with fill 10:
  // k 4 takes 4 and moves the remaining 6 to the front, while k 0 or k 15 takes all 10.
  int32_t take = (k > 0 && k < p.fill) ? k : p.fill;
  if (take > maxlen) raise_error(ERR_STRING_TOO_LONG);
  std::string r((const char*)p.buf.data(), (size_t)take);
  memmove(p.buf.data(), p.buf.data() + take, (size_t)(p.fill - take));
  p.fill -= take;
  return r;
}

int32_t status(const std::string& query, int32_t v) {
  port_entry& p = current_entry();
  std::string q = lower_text(query);
  if (q.empty()) return 0;
  if (q == "dsr") return modem_bit(p, TIOCM_DSR);
  if (q == "rlsd" || q == "dcd") return modem_bit(p, TIOCM_CAR);
  if (q == "cts") return modem_bit(p, TIOCM_CTS);
  if (q == "ri") return modem_bit(p, TIOCM_RNG);
  // The terminal interface does not tell whether XON/XOFF flow control is holding
  // either direction.
  if (q == "rxoff" || q == "sxoff") return 0;
  // Tells whether a carriage return (byte 13) is waiting in the buffer.
  if (q == "cr") return memchr(p.buf.data(), 13, (size_t)p.fill) ? 1 : 0;
  if (q == "err") return line_error(p);
  if (q == "buf") {
    switch (v) {
      // v 0 gives the bytes sent since open, capped at the int32 maximum. v 3 gives the free
      // space, for example 20380 when 100 bytes are buffered.
      case 0: return p.sent > 2147483647 ? 2147483647 : (int32_t)p.sent;
      case 1: return 2147483647;
      case 2: return p.fill;
      case 3: return BUFFER_SIZE - p.fill;
      default: return -1;
    }
  }
  raise_error(ERR_BAD_STATUS);
}

// Gives the offset of the first match in the receive buffer, or -1. Only the bytes before the
// first zero byte are searched: with buffer "ab\0cd", searching for "cd" gives -1.
int32_t search(const std::string& bytes) {
  port_entry& p = current_entry();
  poll();
  if (bytes.empty()) return -1;
  const uint8_t* b = p.buf.data();
  const void* z = memchr(b, 0, (size_t)p.fill);
  size_t len = z ? (size_t)((const uint8_t*)z - b) : (size_t)p.fill;
  const void* hit = memmem(b, len, bytes.data(), bytes.size());
  return hit ? (int32_t)((const uint8_t*)hit - b) : -1;
}

void send_break() {
  port_entry& p = current_entry();
  int fd = p.fd;
  ioctl(fd, TIOCSBRK);
  pause_wait(BREAK_MS);
  // The wait may allow the port to be closed or reopened, so the break is cleared only when the
  // same descriptor is still current.
  if (ports[current].fd == fd) ioctl(fd, TIOCCBRK);
}

void close_port(int32_t port) {
  if (current < 0) raise_error(ERR_NOT_OPEN);
  int i = index_of(port);
  if (!is_open(i)) raise_error(ERR_NOT_OPEN);
  // Queued output gets one last non-blocking attempt; whatever the device does not take is
  // discarded.
  write_pending(ports[i]);
  release(ports[i]);
}

// Called from the interpreter's polling and at the start of send, receive and search. It never
// blocks, because descriptors are non-blocking and VMIN is 0.
void poll() {
  for (port_entry& p : ports) {
    if (p.fd < 0) continue;
    write_pending(p);
    collect(p);
  }
}

}  // namespace serial

// com_control: num selector, num n (in/out), num v, str s (in/out).
BIF(496, bif_com_control) {
  // The arguments are fetched in the declared order: selector, n, v, s.
  int32_t sel = fetch_int();
  num_cell* n = fetch_num();
  int32_t v = fetch_int();
  string_slot* s = fetch_slot();
  switch (sel) {
    case 0: serial::open_port(num_to_int_arg(n), v, text_of(slot_body(s))); break;
    case 1: serial::select_port(num_to_int_arg(n)); break;
    case 2: serial::set_options(text_of(slot_body(s))); break;
    case 3: num_set_int(n, serial::send(text_of(slot_body(s)))); break;
    case 4: {
      // The slot's maxlen makes receive raise before it consumes anything from the buffer.
      std::string r = serial::receive(num_to_int_arg(n), s->maxlen);
      slot_set_bytes(s, r.data(), (int32_t)r.size());
      break;
    }
    case 5: num_set_int(n, serial::status(text_of(slot_body(s)), v)); break;
    case 6: num_set_int(n, serial::search(text_of(slot_body(s)))); break;
    case 7: serial::send_break(); break;
    case 8: serial::close_port(num_to_int_arg(n)); break;
    default: raise_error(serial::ERR_BAD_SELECTOR);
  }
}
