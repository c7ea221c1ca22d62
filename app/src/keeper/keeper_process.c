/* The keeper process. See keeper_process.h for what it is; keeper_protocol.h for what it says.
 *
 * Everything here is libc and fixed-size storage: no allocation, no thread, no stdio. */
#define _GNU_SOURCE
#include "keeper/keeper_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "keeper/keeper_protocol.h"

struct held_meeting {
  int fd;
  uint32_t finished;
  uint64_t id;
  uint64_t samples;
  uint32_t account_len;
  char account[TALKO_KEEPER_ACCOUNT_MAX];
};

static struct held_meeting held[TALKO_KEEPER_MEETINGS_MAX];
static int held_count;

/* Read at the fork: where the session's runtime files live (gone once the user's last session
 * has ended), and the name to listen on after a crash. */
static char runtime_dir[PATH_MAX];
static struct sockaddr_un listen_addr;
static socklen_t listen_addr_len;

/* How long a launch may take over a step of the hand-over before the keeper stops waiting for it
 * (and keeps the meetings). */
static const int kHandOverSeconds = 10;

/* ---- names and peers, shared with the app's side ---- */

static uint64_t fnv1a(uint64_t h, const char* s) {
  for (; s && *s; ++s) {
    h ^= (unsigned char)*s;
    h *= 1099511628211ull;
  }
  return h;
}

static size_t put_text(char* out, size_t at, size_t size, const char* text) {
  while (*text && at < size) out[at++] = *text++;
  return *text ? 0 : at;
}

static size_t put_number(char* out, size_t at, size_t size, uint64_t n, int base) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = "0123456789abcdef"[n % (uint64_t)base];
    n /= (uint64_t)base;
  } while (n);
  while (k > 0 && at < size) out[at++] = digits[--k];
  return k ? 0 : at;
}

size_t talko_keeper_socket_name(char* out, size_t size, const char* program) {
  /* The runtime directory goes in as a hash: the name stays short, and reveals nothing. */
  const uint64_t h = fnv1a(1469598103934665603ull, getenv("XDG_RUNTIME_DIR"));
  size_t at = 0;
  if (size == 0) return 0;
  out[at++] = '\0';
  if (!(at = put_text(out, at, size, "talko-keeper."))) return 0;
  if (!(at = put_number(out, at, size, (uint64_t)getuid(), 10))) return 0;
  if (!(at = put_text(out, at, size, "."))) return 0;
  if (!(at = put_text(out, at, size, program))) return 0;
  if (!(at = put_text(out, at, size, "."))) return 0;
  return put_number(out, at, size, h, 16);
}

/* The executable's path, without the mark the kernel adds once the file was replaced. */
static int exe_path(const char* link, char* out, size_t size) {
  const ssize_t n = readlink(link, out, size - 1);
  if (n <= 0) return 0;
  out[n] = '\0';
  static const char kDeleted[] = " (deleted)";
  const size_t len = (size_t)n, mark = sizeof kDeleted - 1;
  if (len > mark && memcmp(out + len - mark, kDeleted, mark) == 0) out[len - mark] = '\0';
  return 1;
}

int talko_keeper_peer_is_us(int socket_fd) {
  struct ucred peer;
  socklen_t len = sizeof peer;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) return 0;
  if (peer.uid != getuid()) return 0;
  char link[64];
  size_t at = put_text(link, 0, sizeof link, "/proc/");
  if (at) at = put_number(link, at, sizeof link, (uint64_t)peer.pid, 10);
  if (at) at = put_text(link, at, sizeof link, "/exe");
  if (!at || at >= sizeof link) return 0;
  link[at] = '\0';
  char mine[PATH_MAX], theirs[PATH_MAX];
  return exe_path("/proc/self/exe", mine, sizeof mine) && exe_path(link, theirs, sizeof theirs) &&
         strcmp(mine, theirs) == 0;
}

/* ---- messages ---- */

ssize_t talko_keeper_receive(int s, struct talko_keeper_msg* msg, int* fd) {
  union {
    char buf[CMSG_SPACE(sizeof(int) * 4)];
    struct cmsghdr align;
  } control;
  struct iovec iov = {msg, sizeof *msg};
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control.buf;
  mh.msg_controllen = sizeof control.buf;
  *fd = -1;
  ssize_t n;
  do n = recvmsg(s, &mh, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (*fd < 0) {
        *fd = got;
      } else {
        close(got); /* one meeting per record */
      }
    }
  }
  if (n != 0 && (n != (ssize_t)sizeof *msg || (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
    return -2;
  }
  return n;
}

int talko_keeper_send(int s, const struct talko_keeper_msg* msg, int fd, int flags) {
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct iovec iov = {(void*)msg, sizeof *msg};
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  if (fd >= 0) {
    memset(control.buf, 0, sizeof control.buf);
    mh.msg_control = control.buf;
    mh.msg_controllen = sizeof control.buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  do n = sendmsg(s, &mh, MSG_NOSIGNAL | flags);
  while (n < 0 && errno == EINTR);
  return n == (ssize_t)sizeof *msg;
}

/* ---- what is held ---- */

static struct held_meeting* find(uint64_t id) {
  for (int i = 0; i < held_count; ++i)
    if (held[i].id == id) return &held[i];
  return NULL;
}

static void let_go(struct held_meeting* m) {
  close(m->fd);
  *m = held[--held_count];
}

static void let_go_of_all(void) {
  while (held_count > 0) let_go(&held[held_count - 1]);
}

static void take(const struct talko_keeper_msg* msg, int fd) {
  if (fd < 0) return;
  struct held_meeting* m = find(msg->id);
  if (m) {
    close(m->fd); /* the app's newer word for the same id */
  } else if (held_count == TALKO_KEEPER_MEETINGS_MAX) {
    close(fd);
    return;
  } else {
    m = &held[held_count++];
  }
  m->fd = fd;
  m->id = msg->id;
  m->samples = msg->samples;
  m->finished = msg->finished;
  m->account_len = msg->account_len < TALKO_KEEPER_ACCOUNT_MAX ? msg->account_len : TALKO_KEEPER_ACCOUNT_MAX;
  memcpy(m->account, msg->account, m->account_len);
}

/* One record from the app. Answers 0 once the app has said goodbye. */
static int apply(const struct talko_keeper_msg* msg, int fd) {
  struct held_meeting* m = msg->op == TALKO_KEEPER_HOLD ? NULL : find(msg->id);
  switch (msg->op) {
    case TALKO_KEEPER_HOLD:
      take(msg, fd);
      return 1;
    case TALKO_KEEPER_LENGTH:
      if (m) {
        m->samples = msg->samples;
        m->finished = msg->finished;
      }
      break;
    case TALKO_KEEPER_ACCOUNT:
      if (m) {
        m->account_len =
            msg->account_len < TALKO_KEEPER_ACCOUNT_MAX ? msg->account_len : TALKO_KEEPER_ACCOUNT_MAX;
        memcpy(m->account, msg->account, m->account_len);
      }
      break;
    case TALKO_KEEPER_FREE:
      if (m) let_go(m);
      break;
    case TALKO_KEEPER_BYE:
      if (fd >= 0) close(fd);
      return 0;
    default:
      break;
  }
  if (fd >= 0) close(fd);
  return 1;
}

/* ---- after the app died ---- */

static void set_timeouts(int s, int seconds) {
  const struct timeval tv = {seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/* Waits for one record of kind `op` from the launch; 1 when it came. */
static int expect(int c, uint32_t op) {
  struct talko_keeper_msg msg;
  int fd;
  const ssize_t n = talko_keeper_receive(c, &msg, &fd);
  if (fd >= 0) close(fd);
  return n > 0 && msg.op == op;
}

/* Hands every meeting to a launch that connected. Answers 1 when the launch has taken them all. */
static int hand_over(int c) {
  set_timeouts(c, kHandOverSeconds);
  if (!talko_keeper_peer_is_us(c)) return 0;
  struct talko_keeper_msg msg;
  memset(&msg, 0, sizeof msg);
  msg.op = TALKO_KEEPER_HELLO;
  if (!talko_keeper_send(c, &msg, -1, 0) || !expect(c, TALKO_KEEPER_READY)) return 0;
  for (int i = 0; i < held_count; ++i) {
    memset(&msg, 0, sizeof msg);
    msg.op = TALKO_KEEPER_OFFER;
    msg.id = held[i].id;
    msg.samples = held[i].samples;
    msg.finished = held[i].finished;
    msg.account_len = held[i].account_len;
    memcpy(msg.account, held[i].account, held[i].account_len);
    if (!talko_keeper_send(c, &msg, held[i].fd, 0)) return 0;
  }
  memset(&msg, 0, sizeof msg);
  msg.op = TALKO_KEEPER_OFFERED;
  return talko_keeper_send(c, &msg, -1, 0) && expect(c, TALKO_KEEPER_TAKEN);
}

static int bind_listener(void) {
  const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (bind(s, (const struct sockaddr*)&listen_addr, listen_addr_len) != 0 || listen(s, 4) != 0) {
    close(s); /* another keeper of ours holds the name: try again later */
    return -1;
  }
  return s;
}

static int session_gone(void) {
  struct stat st;
  return runtime_dir[0] && stat(runtime_dir, &st) != 0 && errno == ENOENT;
}

/* The app is gone without a goodbye and meetings are held: wait for the next launch to take
 * them, for as long as the user's session lasts. */
static void keep_for_next_launch(void) {
  int listener = -1;
  for (;;) {
    if (session_gone()) return;
    if (listener < 0) listener = bind_listener();
    if (listener < 0) {
      sleep(1);
      continue;
    }
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) continue;
    const int c = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) continue;
    const int taken = hand_over(c);
    close(c);
    if (taken) return;
  }
}

/* ---- the process ---- */

static void become_keeper(int app) {
  setsid();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_NAME, "talko-keeper", 0, 0, 0);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  /* Nothing of the launcher's may stay open here: a pipe the launcher waits on to close, a
   * terminal, a file. Standard input and output become /dev/null, read-only: the keeper writes
   * nothing anywhere. */
  const int fd = fcntl(app, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) _exit(1);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int i = 0; i < 3; ++i) {
    if (null >= 0) dup2(null, i);
  }
  for (int i = 3; i < fd; ++i) close(i);
  close_range((unsigned)fd + 1, ~0u, 0);
  if (chdir("/") != 0) {
    /* nothing to do: the keeper opens no file by name */
  }

  struct talko_keeper_msg msg;
  for (;;) {
    int got;
    const ssize_t n = talko_keeper_receive(fd, &msg, &got);
    if (n == -2) continue;
    if (n <= 0) break; /* the app is gone */
    if (!apply(&msg, got)) {
      let_go_of_all();
      _exit(0);
    }
  }
  close(fd);
  if (held_count > 0) keep_for_next_launch();
  let_go_of_all();
  _exit(0);
}

int talko_keeper_start(pid_t* keeper) {
  const char* dir = getenv("XDG_RUNTIME_DIR");
  if (dir && strlen(dir) < sizeof runtime_dir) strcpy(runtime_dir, dir);
  char exe[PATH_MAX];
  const char* program = "talko";
  if (exe_path("/proc/self/exe", exe, sizeof exe)) {
    const char* slash = strrchr(exe, '/');
    program = slash ? slash + 1 : exe;
  }
  memset(&listen_addr, 0, sizeof listen_addr);
  listen_addr.sun_family = AF_UNIX;
  const size_t name = talko_keeper_socket_name(listen_addr.sun_path, sizeof listen_addr.sun_path, program);
  if (name == 0) return -1;
  listen_addr_len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  if (pid == 0) {
    close(pair[0]);
    become_keeper(pair[1]);
  }
  close(pair[1]);
  if (keeper) *keeper = pid;
  return pair[0];
}
