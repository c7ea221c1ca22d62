#include "keeper/keeper_link.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "keeper/keeper_process.h"
#include "keeper/keeper_protocol.h"

namespace talko::keeper {
namespace {

std::atomic<int> g_fd{-1};
std::atomic<std::uint64_t> g_last_id{0};
std::vector<Recovered>* g_recovered = nullptr;  // set once, before any thread

talko_keeper_msg record(std::uint32_t op, std::uint64_t id) {
  talko_keeper_msg msg{};
  msg.op = op;
  msg.id = id;
  return msg;
}

void put_account(talko_keeper_msg& msg, std::string_view account) {
  msg.account_len =
      static_cast<std::uint32_t>(std::min<std::size_t>(account.size(), TALKO_KEEPER_ACCOUNT_MAX));
  if (msg.account_len > 0) std::memcpy(msg.account, account.data(), msg.account_len);
}

bool send(const talko_keeper_msg& msg, int fd = -1, int flags = 0) noexcept {
  const int s = g_fd.load(std::memory_order_acquire);
  return s >= 0 && talko_keeper_send(s, &msg, fd, flags) == 1;
}

bool send_on(int s, const talko_keeper_msg& msg) noexcept { return talko_keeper_send(s, &msg, -1, 0) == 1; }

void make_undumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// The program's file name, as the keeper names its socket.
std::string program_name() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "talko";
  std::string path(exe, static_cast<std::size_t>(n));
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return path.substr(path.rfind('/') + 1);
}

// A keeper that answers on our session's name and runs as our user; -1 when there is none.
// (Its executable cannot be checked from here: it is not dumpable.)
int connect_to_crashed_launch() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string program = program_name();
  const std::size_t name = talko_keeper_socket_name(addr.sun_path, sizeof addr.sun_path, program.c_str());
  if (name == 0) return -1;
  const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name);
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != ::getuid()) {
    ::close(s);
    return -1;
  }
  const timeval limit{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return s;
}

// The hand-over's records after HELLO: each offered meeting, until OFFERED.
bool receive_offers_on(int s, std::vector<Recovered>& out) {
  for (;;) {
    talko_keeper_msg msg{};
    int fd = -1;
    if (talko_keeper_receive(s, &msg, &fd) <= 0) return false;
    if (msg.op == TALKO_KEEPER_OFFERED) {
      if (fd >= 0) ::close(fd);
      return true;
    }
    if (msg.op != TALKO_KEEPER_OFFER || fd < 0) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    Recovered r;
    r.fd = fd;
    r.samples = msg.samples;
    r.finished = msg.finished != 0;
    r.account.assign(msg.account, std::min<std::size_t>(msg.account_len, TALKO_KEEPER_ACCOUNT_MAX));
    out.push_back(std::move(r));
  }
}

}  // namespace

void start() {
  const int fd = talko_keeper_start(nullptr);
  if (fd < 0) return;
  // A keeper that stopped reading (stopped by a signal, say) must not hang the app: a record
  // that cannot go within a second is given up, and that meeting is only not safe from a crash.
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  g_fd.store(fd, std::memory_order_release);
}

bool running() noexcept { return g_fd.load(std::memory_order_acquire) >= 0; }

void take_over_crashed_launch() {
  const int s = running() ? connect_to_crashed_launch() : -1;
  if (s < 0) return make_undumpable();
  talko_keeper_msg msg{};
  int stray = -1;
  const bool checked = talko_keeper_receive(s, &msg, &stray) > 0 && msg.op == TALKO_KEEPER_HELLO;
  if (stray >= 0) ::close(stray);
  // No meeting may reach a process that others of the user could read.
  make_undumpable();
  std::vector<Recovered> offered;
  if (!checked || !send_on(s, record(TALKO_KEEPER_READY, 0)) || !receive_offers_on(s, offered)) {
    for (const Recovered& r : offered) ::close(r.fd);
    ::close(s);
    return;
  }
  // Each one held by our own keeper before the old one lets go of them; if ours cannot take
  // them all, the old keeper keeps every one for a later launch.
  bool all_held = true;
  for (Recovered& r : offered) {
    r.id = hold(r.fd, r.samples, r.finished, r.account);
    all_held = all_held && r.id != 0;
  }
  if (!all_held || !send_on(s, record(TALKO_KEEPER_TAKEN, 0))) {
    for (const Recovered& r : offered) {
      release(r.id);
      ::close(r.fd);
    }
    offered.clear();
  }
  ::close(s);
  if (!offered.empty()) g_recovered = new std::vector<Recovered>(std::move(offered));
}

std::vector<Recovered> take_recovered() {
  if (!g_recovered) return {};
  std::vector<Recovered> out = std::move(*g_recovered);
  delete std::exchange(g_recovered, nullptr);
  return out;
}

std::uint64_t hold(int memfd, std::uint64_t samples, bool finished, std::string_view account) noexcept {
  if (!running()) return 0;
  const std::uint64_t id = g_last_id.fetch_add(1, std::memory_order_relaxed) + 1;
  talko_keeper_msg msg = record(TALKO_KEEPER_HOLD, id);
  msg.samples = samples;
  msg.finished = finished ? 1 : 0;
  put_account(msg, account);
  return send(msg, memfd) ? id : 0;
}

void note_length(std::uint64_t id, std::uint64_t samples, bool finished) noexcept {
  if (id == 0) return;
  talko_keeper_msg msg = record(TALKO_KEEPER_LENGTH, id);
  msg.samples = samples;
  msg.finished = finished ? 1 : 0;
  // A final length must arrive; a running one may be skipped when the keeper lags.
  send(msg, -1, finished ? 0 : MSG_DONTWAIT);
}

void set_account(std::uint64_t id, std::string_view account) noexcept {
  if (id == 0) return;
  talko_keeper_msg msg = record(TALKO_KEEPER_ACCOUNT, id);
  put_account(msg, account);
  send(msg);
}

void release(std::uint64_t id) noexcept {
  if (id != 0) send(record(TALKO_KEEPER_FREE, id));
}

void say_goodbye() noexcept {
  send(record(TALKO_KEEPER_BYE, 0));
  const int s = g_fd.exchange(-1, std::memory_order_acq_rel);
  if (s >= 0) ::close(s);
}

}  // namespace talko::keeper
