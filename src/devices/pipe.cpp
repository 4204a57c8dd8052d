// Pipes (slot 408). See pipe.h for the two forms.
#include "devices/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "devices/dev_common.h"
#include "toolkit/toolkit.h"
#include "vm/array_util.h"
#include "vm/bif.h"
#include "vm/machine.h"
#include "vm/text.h"
#include "vm/wait.h"

namespace pipes {

namespace {

// In the file form each side writes these 9 bytes once its two files are open and reads the
// partner's 9 before its handle is returned, so open and connect only return after both ends have
// opened the channel.
constexpr const char* HANDSHAKE = "connected";
constexpr int HANDSHAKE_LEN = 9;
// Caps the buffer of one read: a count of 5,000,000 reads at most 1,048,576 bytes per call, and
// the caller gets whatever had arrived, which may be fewer.
constexpr int32_t READ_CHUNK_MAX = 1 << 20;  // largest single read
constexpr int FILE_RETRY_MS = 10;            // file form: pause between empty reads

// Decided by file_form on first use and kept until reset_form, so the environment is read only
// once; open, connect and the unknown-operation result all follow it.
int form = -1;  // -1 undecided, 0 socket form, 1 file form

// One open channel of either form. The public read, write and flush look a handle up and dispatch
// here; read sets *ok to false on failure and then returns an empty string.
struct record {
  virtual ~record() = default;
  virtual std::string read(int32_t handle, int32_t count, bool* ok) = 0;
  virtual void write(int32_t handle, const std::string& data) = 0;
  virtual void flush() = 0;
};

// Owns every channel: erasing an entry runs its destructor, which closes the descriptors. Handles
// count up from 1 and are not reused during a run, so a stale handle finds nothing instead of a
// newer channel.
std::map<int32_t, std::unique_ptr<record>> records;
int32_t next_handle = 1;

int32_t add_record(std::unique_ptr<record> r) {
  int32_t h = next_handle++;
  records[h] = std::move(r);
  return h;
}

// Null for an unknown handle, after a debug message; read reports it as a failure, write and flush
// then do nothing.
record* find(int32_t handle) {
  auto it = records.find(handle);
  if (it == records.end()) {
    tk::debug_printf("invalid pipe handle: %d", handle);
    return nullptr;
  }
  return it->second.get();
}

// The name becomes a file name in the temporary directory, so an empty name, ".", "..", a slash or
// a NUL is refused to keep the files inside that directory.
bool name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    tk::debug_printf("invalid pipe name: %s", name.c_str());
    return false;
  }
  return true;
}

// Resetting to -1 makes a second call do nothing, as when the destructor meets a descriptor that
// was already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---------------------------------------------------------------- socket form

struct socket_record : record {
  int fd = -1;        // the connection
  int listen_fd = -1; // server, until its client has connected
  int lock_fd = -1;   // server: holds the name
  std::string path, lock_path;

  // The socket path is removed here only while the record still listens; after a client connects,
  // open has already unlinked it. The lock file is unlinked while its flock is still held, and
  // take_lock's inode check covers a server that opened it just before.
  ~socket_record() override {
    close_fd(fd);
    if (listen_fd >= 0) {
      close_fd(listen_fd);
      ::unlink(path.c_str());
    }
    if (lock_fd >= 0) {
      ::unlink(lock_path.c_str());
      close_fd(lock_fd);
    }
  }

  // The socket is non-blocking: EAGAIN waits with wait_fd until it is readable and tries again,
  // and EINTR retries at once. The first bytes to arrive are returned; 0 means the partner closed
  // and is logged with the EPIPE code.
  std::string read(int32_t handle, int32_t count, bool* ok) override {
    std::string buf((size_t)(count < READ_CHUNK_MAX ? count : READ_CHUNK_MAX), '\0');
    for (;;) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        buf.resize((size_t)n);
        return buf;
      }
      if (n == 0) {  // the partner has closed its end
        tk::debug_printf("read error: %d %d", EPIPE, handle);
        *ok = false;
        return {};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        tk::debug_printf("read error: %d %d", errno, handle);
        *ok = false;
        return {};
      }
      wait_fd(fd, POLLIN);
    }
  }

  // Loops until every byte is sent, waiting for writability on EAGAIN. MSG_NOSIGNAL turns a closed
  // partner into an EPIPE error instead of SIGPIPE. Any other error logs and drops the rest, and
  // the caller is not told.
  void write(int32_t handle, const std::string& data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += (size_t)n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_fd(fd, POLLOUT);
        continue;
      }
      tk::debug_printf("write error: %d %d", errno, handle);
      return;
    }
  }

  // Bytes handed to a stream socket are already on their way to the partner.
  void flush() override {}
};

bool socket_address(const std::string& path, sockaddr_un* a) {
  // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is refused;
  // the memcpy below copies the NUL too.
  if (path.size() >= sizeof a->sun_path) {
    tk::debug_printf("pipe name too long: %s", path.c_str());
    return false;
  }
  *a = {};
  a->sun_family = AF_UNIX;
  memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Takes the name's lock file: false when another server holds it.
bool take_lock(socket_record& r) {
  // Retries only when the inode check below fails, at most 10 times, after which the name counts
  // as in use.
  for (int attempt = 0; attempt < 10; attempt++) {
    int fd = ::open(r.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      tk::debug_printf("bind error: %d %s", errno, r.path.c_str());
      return false;
    }
    // LOCK_NB makes a lock held by another server fail at once instead of blocking this one.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      tk::debug_printf("bind error: %d %s", EADDRINUSE, r.path.c_str());
      ::close(fd);
      return false;
    }
    // The previous holder may have removed the file between our open and our lock.
    struct stat held, now;
    // Holding the lock counts only if the opened file is still the one at lock_path; otherwise a
    // deleted file was locked and the loop opens the name again.
    if (fstat(fd, &held) == 0 && stat(r.lock_path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      r.lock_fd = fd;
      return true;
    }
    ::close(fd);
  }
  tk::debug_printf("bind error: %d %s", EADDRINUSE, r.path.c_str());
  return false;
}

int32_t socket_open(const std::string& name) {
  auto r = std::make_unique<socket_record>();
  r->path = temp_directory() + "/" + name + ".pipe";
  r->lock_path = r->path + ".lock";
  sockaddr_un addr;
  // On these early returns the record is destroyed, so its destructor closes whatever was opened
  // and removes the lock file.
  if (!socket_address(r->path, &addr) || !take_lock(*r)) return -1;
  ::unlink(r->path.c_str());  // left behind by a server that did not close
  // Non-blocking, so that the accept loop below waits through wait_fd instead of blocking in
  // accept.
  r->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r->listen_fd < 0 || ::bind(r->listen_fd, (sockaddr*)&addr, sizeof addr) != 0) {
    tk::debug_printf("bind error: %d %s", errno, r->path.c_str());
    return -1;
  }
  // Connecting to a UNIX socket needs write permission on it, so mode 0600 lets only the owning
  // user connect.
  chmod(r->path.c_str(), 0600);
  if (::listen(r->listen_fd, 1) != 0) {
    tk::debug_printf("listen error: %d %s", errno, r->path.c_str());
    return -1;
  }
  // Stays here until one client connects; transient errors, including an aborted connection, go
  // back to waiting for the listening socket.
  for (;;) {
    r->fd = ::accept4(r->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (r->fd >= 0) break;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      wait_fd(r->listen_fd, POLLIN);
      continue;
    }
    tk::debug_printf("accept error: %d %s", errno, r->path.c_str());
    return -1;
  }
  // One client per channel: nobody else can reach the name from now on.
  close_fd(r->listen_fd);
  ::unlink(r->path.c_str());
  return add_record(std::move(r));
}

// The client needs no lock: it fails with -1 when no server is listening under the name, without
// retrying.
int32_t socket_connect(const std::string& name) {
  auto r = std::make_unique<socket_record>();
  r->path = temp_directory() + "/" + name + ".pipe";
  sockaddr_un addr;
  if (!socket_address(r->path, &addr)) return -1;
  r->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r->fd < 0 || ::connect(r->fd, (sockaddr*)&addr, sizeof addr) != 0) {
    tk::debug_printf("connect error: %d %s", errno, r->path.c_str());
    return -1;
  }
  return add_record(std::move(r));
}

// ---------------------------------------------------------------- file form

struct file_record : record {
  int rfd = -1, wfd = -1;

  ~file_record() override {
    close_fd(rfd);
    close_fd(wfd);
  }

  // A regular file gives 0 at its end, which here means nothing new yet: it polls every 10 ms with
  // pause_wait until the partner appends. Only an error ends the read without data.
  std::string read(int32_t, int32_t count, bool* ok) override {
    std::string buf((size_t)(count < READ_CHUNK_MAX ? count : READ_CHUNK_MAX), '\0');
    for (;;) {
      ssize_t n = ::read(rfd, buf.data(), buf.size());
      if (n > 0) {
        buf.resize((size_t)n);
        return buf;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        tk::debug_printf("error reading pipe: %d", errno);
        *ok = false;
        return {};
      }
      pause_wait(FILE_RETRY_MS);
    }
  }

  // Loops over short writes; an error or a zero write logs and drops the rest without telling the
  // caller.
  void write(int32_t, const std::string& data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(wfd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        tk::debug_printf("error writing: %d", errno);
        return;
      }
      done += (size_t)n;
    }
  }

  // fsync pushes the written bytes to the file before returning.
  void flush() override { fsync(wfd); }

  bool send_handshake() {
    if (::write(wfd, HANDSHAKE, HANDSHAKE_LEN) != HANDSHAKE_LEN) {
      tk::debug_printf("error writing: %d", errno);
      return false;
    }
    fsync(wfd);
    return true;
  }

  // Consumes the partner's handshake: exactly its 9 bytes, so that whatever the
  // partner writes after it stays for the first read.
  bool await_handshake() {
    char buf[HANDSHAKE_LEN];
    int got = 0;
    while (got < HANDSHAKE_LEN) {
      ssize_t n = ::read(rfd, buf + got, (size_t)(HANDSHAKE_LEN - got));
      if (n > 0) {
        got += (int)n;
      } else if (n == 0) {
        pause_wait(FILE_RETRY_MS);
      } else if (errno != EINTR) {
        tk::debug_printf("error connecting: %d", errno);
        return false;
      }
    }
    return true;
  }
};

// Opens the read and write files of a channel (server: .R / .W; client: .W / .R).
bool open_files(file_record& r, const std::string& read_name, const std::string& write_name) {
  // Each side reads the file the other writes: the server reads .R and writes .W, the client the
  // reverse.
  r.rfd = ::open(read_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (r.rfd < 0) {
    tk::debug_printf("error creating read file: %s %d %d", read_name.c_str(), r.rfd, errno);
    return false;
  }
  r.wfd = ::open(write_name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (r.wfd < 0) {
    tk::debug_printf("error creating write file: %s %d %d", write_name.c_str(), r.wfd, errno);
    return false;
  }
  return true;
}

// Creating and truncating both files drops anything left by an earlier session. The server sends
// its handshake first and the client answers after reading it.
int32_t file_open(const std::string& name) {
  std::string base = temp_directory() + "/" + name;
  std::string rname = base + ".R", wname = base + ".W";
  for (const std::string& f : {rname, wname}) {
    int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) ::close(fd);
  }
  auto r = std::make_unique<file_record>();
  if (!open_files(*r, rname, wname) || !r->send_handshake() || !r->await_handshake()) return -1;
  return add_record(std::move(r));
}

// Creates nothing: opening fails with -1 when the server has not created the files yet.
int32_t file_connect(const std::string& name) {
  std::string base = temp_directory() + "/" + name;
  auto r = std::make_unique<file_record>();
  if (!open_files(*r, base + ".W", base + ".R") || !r->await_handshake() || !r->send_handshake()) return -1;
  return add_record(std::move(r));
}

}  // namespace

// ---------------------------------------------------------------- interface

bool file_form() {
  if (form < 0) {
    // Any non-empty value other than "0" selects the file form: "1" or "yes" give files, "0" or an
    // empty value give sockets.
    const char* v = getenv("KORVIN_PIPE_FILES");
    form = (v && *v && strcmp(v, "0") != 0) ? 1 : 0;
  }
  return form == 1;
}

void reset_form() { form = -1; }

std::string temp_directory() {
  // The first non-empty of TMP, TEMP and TMPDIR, else /tmp; both ends must see the same directory
  // to find each other's files.
  for (const char* var : {"TMP", "TEMP", "TMPDIR"}) {
    const char* v = getenv(var);
    if (v && *v) return v;
  }
  return "/tmp";
}

int32_t open(const std::string& name) {
  if (!name_ok(name)) return -1;
  return file_form() ? file_open(name) : socket_open(name);
}

int32_t connect(const std::string& name) {
  if (!name_ok(name)) return -1;
  return file_form() ? file_connect(name) : socket_connect(name);
}

// ok may be null. A count of 0 or less returns empty with ok left true; an unknown handle returns
// empty with ok false.
std::string read(int32_t handle, int32_t count, bool* ok) {
  bool dummy;
  if (!ok) ok = &dummy;
  *ok = true;
  record* r = find(handle);
  if (!r) {
    *ok = false;
    return {};
  }
  if (count <= 0) return {};
  return r->read(handle, count, ok);
}

void write(int32_t handle, const std::string& data) {
  if (record* r = find(handle)) r->write(handle, data);
}

void flush(int32_t handle) {
  if (record* r = find(handle)) r->flush();
}

// Erasing runs the record's destructor, which closes the channel's descriptors.
int32_t close(int32_t handle) {
  auto it = records.find(handle);
  if (it == records.end()) {
    tk::debug_printf("close error: %d %d", EBADF, handle);
    return -1;
  }
  records.erase(it);
  return 0;
}

}  // namespace pipes

// pipe: str op, str name, num count, str data (in/out), num result (in/out).
BIF(408, bif_pipe) {
  // The operation name is matched case-insensitively: "Read" and "READ" both select read.
  std::string op = lower_text(text_of(fetch_str()));
  std::string name = text_of(fetch_str());
  int32_t count = fetch_int();
  string_slot* data = fetch_slot();
  num_cell* result = fetch_num();

  if (op.empty()) {
    num_set_int(result, -1);
  } else if (op == "open") {
    num_set_int(result, pipes::open(name));
  } else if (op == "connect") {
    num_set_int(result, pipes::connect(name));
  } else if (op == "read") {
    // The handle comes in through result and the bytes go out through data; no ok flag is asked
    // for, so a failed read and an empty read both leave data empty.
    int32_t h = num_to_int_arg(result);
    std::string bytes = pipes::read(h, count);
    slot_set_bytes(data, bytes.data(), (int32_t)bytes.size());
  } else if (op == "write") {
    pipes::write(num_to_int_arg(result), text_of(slot_body(data)));
  } else if (op == "flush") {
    pipes::flush(num_to_int_arg(result));
  } else if (op == "close") {
    // The handle in result is replaced by 0 after a close, or -1 for an unknown handle.
    num_set_int(result, pipes::close(num_to_int_arg(result)));
  } else {
    tk::debug_printf("unknown operation %s", op.c_str());
    // In the socket form result becomes -1; in the file form it keeps its value.
    if (!pipes::file_form()) num_set_int(result, -1);
  }
}
