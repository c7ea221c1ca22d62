/* What the app and its keeper say to each other, and what a keeper left holding meetings after
 * its app died says to the next launch. Plain C: the keeper is built from C alone, and the app's
 * side includes this header too.
 *
 * Every message is one fixed-size record on a SOCK_SEQPACKET socket, so a message is never split
 * or merged; a meeting's memfd travels beside its record as SCM_RIGHTS. */
#ifndef TALKO_KEEPER_PROTOCOL_H
#define TALKO_KEEPER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Long enough for any e-mail address (at most 254 bytes) as the app names accounts. */
#define TALKO_KEEPER_ACCOUNT_MAX 320
/* Meetings one keeper holds at most; a meeting past that is still recorded and kept by the
 * app, only not safe from a crash. */
#define TALKO_KEEPER_MEETINGS_MAX 256

enum talko_keeper_op {
  /* app -> its keeper */
  TALKO_KEEPER_HOLD = 1,    /* a new meeting: its memfd rides along; id, samples, finished, account */
  TALKO_KEEPER_LENGTH = 2,  /* id: samples mixed so far, finished */
  TALKO_KEEPER_ACCOUNT = 3, /* id: whose meeting it is */
  TALKO_KEEPER_FREE = 4,    /* id: sent, discarded or dropped; the keeper lets it go */
  TALKO_KEEPER_BYE = 5,     /* a clean quit: let everything go and end */
  /* Handing over, between a keeper whose app died and the next launch. The keeper checks the
   * launch first (it must be our program, of our user), which it can only while the launch is
   * still dumpable; the launch makes itself non-dumpable before any meeting reaches it. */
  TALKO_KEEPER_HELLO = 16,   /* keeper: you are one of us */
  TALKO_KEEPER_READY = 17,   /* launch: no longer dumpable, send them */
  TALKO_KEEPER_OFFER = 18,   /* keeper: one meeting, its memfd riding along */
  TALKO_KEEPER_OFFERED = 19, /* keeper: that was all of them */
  TALKO_KEEPER_TAKEN = 20,   /* launch: every meeting offered is held by its own keeper now */
};

struct talko_keeper_msg {
  uint32_t op;
  uint32_t finished; /* 1 once the recording has ended: the memfd holds the whole WAV file */
  uint64_t id;       /* the app's number for the meeting */
  uint64_t samples;  /* 16-bit samples written after the 44-byte header, all of them final */
  uint32_t account_len;
  char account[TALKO_KEEPER_ACCOUNT_MAX]; /* empty: recorded with nobody logged in */
};

/* The abstract unix socket a keeper that outlived its app listens on, named for the user, the
 * program and the user's session (its XDG_RUNTIME_DIR, which lives from the user's first login
 * to the last logout, whether the app was started from a terminal or by the desktop), so a
 * launch of another program, or in a session with a runtime directory of its own, never meets
 * it. Writes a name of at most `size` bytes,
 * starting with the NUL that makes it abstract; answers its length (without a terminator), or 0
 * if it does not fit. `program` is the running executable's file name. Allocates nothing. */
size_t talko_keeper_socket_name(char* out, size_t size, const char* program);

/* Whether the process `pid` at the other end of a unix socket runs the same program file as
 * this process and belongs to the same user: SO_PEERCRED's uid against ours, and the target of
 * /proc/PID/exe against /proc/self/exe (the same path, also after a package upgrade replaced
 * the file). Allocates nothing. */
int talko_keeper_peer_is_us(int socket_fd);

/* Sends one record, with `fd` riding along unless it is -1; `flags` are sendmsg's (MSG_DONTWAIT,
 * say). Answers 1 when the whole record went. Never raises SIGPIPE. */
int talko_keeper_send(int socket_fd, const struct talko_keeper_msg* msg, int fd, int flags);

/* Receives one record and the descriptor that rode along (-1 if none; close-on-exec). Answers
 * the bytes read, 0 when the other end closed, -1 on an error (errno set), -2 for a record of
 * the wrong size, which is dropped with anything that rode along. */
ssize_t talko_keeper_receive(int socket_fd, struct talko_keeper_msg* msg, int* fd);

#ifdef __cplusplus
}
#endif

#endif
