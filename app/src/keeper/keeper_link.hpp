#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talko::keeper {

// The app's end of the line to its keeper (keeper_process.h), one per process.
//
// start() and take_over_crashed_launch() run first thing in main(), before any thread. Everything
// else may be called from any thread: each call is one record on the socket, whole or not at all.
// Without a keeper (none could be started, or a test that never starts one) every call does
// nothing and hold() answers 0, so meetings simply are not safe from a crash.

// Forks the keeper. The process is still dumpable afterwards, for take_over_crashed_launch().
void start();
bool running() noexcept;

// Meetings a keeper of an earlier launch of this program kept after that launch crashed, each
// already held by this launch's keeper under `id`.
struct Recovered {
  int fd = -1;  // the memfd; the taker owns it
  std::uint64_t id = 0;
  std::uint64_t samples = 0;
  bool finished = false;
  std::string account;
};

// Takes over what a keeper left by a crashed launch of this program in this session holds: it
// checks this process (our user, our executable) while it is still dumpable, this process then
// makes itself non-dumpable, and only then do the meetings come, each handed at once to this
// launch's own keeper before the old keeper lets go of them. Leaves the process non-dumpable
// whether or not a keeper answered. Waits at most a few seconds for a keeper that stalls.
void take_over_crashed_launch();
// What take_over_crashed_launch() took, handed over once (to the state that keeps unsent
// meetings); later calls answer nothing.
std::vector<Recovered> take_recovered();

// A new meeting's memfd, given to the keeper as it stands; answers its id, or 0 without a keeper.
// The fd stays the caller's (the keeper gets a duplicate).
std::uint64_t hold(int memfd, std::uint64_t samples, bool finished, std::string_view account = {}) noexcept;
// How many samples of meeting `id` are final (all of them once `finished`). Never waits: when
// the keeper is behind, this figure is skipped and the next one carries the news.
void note_length(std::uint64_t id, std::uint64_t samples, bool finished) noexcept;
// Whose meeting `id` is (empty: nobody's).
void set_account(std::uint64_t id, std::string_view account) noexcept;
// Meeting `id` was sent, discarded or dropped: the keeper lets it go.
void release(std::uint64_t id) noexcept;
// A clean quit: the keeper lets every meeting go and ends. Whatever follows this process says
// to the keeper is ignored; a process that ends without it leaves its meetings to the next
// launch.
void say_goodbye() noexcept;

}  // namespace talko::keeper
