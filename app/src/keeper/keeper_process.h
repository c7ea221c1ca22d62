/* The keeper: a small process that holds the meetings' memfds while the app records and keeps
 * them after a crash of the app, for the next launch to take.
 *
 * It is forked from main() before anything else runs (no thread, no toolkit, no sound-server or
 * TLS library started yet), so it owns nothing of the app but the one socket; it is built from C
 * and libc alone, maps none of the memfds (its memory stays a few pages however long the
 * meetings are), is not dumpable (no core, no ptrace by other processes of the user) and sits in
 * a session of its own (a terminal's Ctrl+C or hang-up does not reach it).
 *
 * What it covers: the app crashing, aborting or being killed (kill -9) alone. What it cannot:
 * the whole login session or its cgroup being killed (logout, systemd stopping the scope, the
 * OOM killer taking the cgroup) and a reboot; memfds are memory, never disk. */
#ifndef TALKO_KEEPER_PROCESS_H
#define TALKO_KEEPER_PROCESS_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forks the keeper. In the app answers its end of the line (close-on-exec), and the keeper's
 * pid in *keeper when that is not NULL; or -1 when no keeper could be started (no process or
 * socket to be had): the app then runs as before, only without protection from a crash. The
 * child never returns from here. */
int talko_keeper_start(pid_t* keeper);

#ifdef __cplusplus
}
#endif

#endif
