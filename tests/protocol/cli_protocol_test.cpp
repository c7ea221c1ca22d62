// talko record and talko bridge against the local service: credentials on stdin, what it
// prints, and that the password shows up in none of it, nor in a TLS key log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol_fixture.hpp"

extern char** environ;

namespace talko::testing {
namespace {

// A status of -1 stands both for a program that was never started and for one ended by a signal,
// so a real exit code cannot be confused with either.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs talko (or `program`) with args, feeding `input` on stdin, with no sound server reachable
// and `extra_env` added to a minimal environment.
CliRun run_talko(std::vector<std::string> args, const std::string& input,
                 std::vector<std::string> extra_env = {}, const char* program = TALKO_CLI) {
  // The program goes first because argv[0] doubles as the path to start. posix_spawn does no PATH
  // search, so it has to be a full or relative path.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not grow or change from here until
  // the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = {"PULSE_SERVER=unix:/nonexistent/talko-test", "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child must not keep the parent's ends. With its own copy of in[1] open, it would never see
  // the end of its stdin.
  for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&fa, fd);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CliRun run;
  if (rc != 0) return run;
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // Both streams are polled together, so a child that fills the stderr pipe cannot get stuck while
  // the parent waits on stdout.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as well: once the child has closed its end and the pipe is drained, it can
      // come without POLLIN, and only a read returning 0 closes the stream here.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll skips negative descriptors and reports no events for them, so a finished stream is
        // not counted down twice. The descriptor itself is closed after the loop.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

using CliProtocol = ProtocolTest;

// The e-mail comes as an argument here, so stdin holds the password alone. Stdout must stay empty,
// and both streams are searched for the password.
TEST_F(CliProtocol, WrongPasswordIsRefusedAndNeverPrinted) {
  const std::string password = "wrong-pass-Zq81";
  const CliRun r = run_talko(
      {"record", "--api-base", service->api_base(), "--email", "demo@talko.local", "--password-stdin"},
      password + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Неверный email или пароль"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
}

// The e-mail is padded with spaces and must still log in: the run gets as far as the length error,
// which comes after the login.
TEST_F(CliProtocol, LoggedInRecordingWithNoSoundIsTooShortAndSendsNothing) {
  // E-mail and password both on stdin; the end of input stops the recording at once.
  const CliRun r = run_talko({"record", "--api-base", service->api_base(), "--password-stdin"},
                             " " + service->demo_email() + " \n" + service->demo_password() + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Запись слишком короткая"), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find(service->demo_password()), std::string::npos);
  // A single request proves that the recording was rejected locally, before any upload was tried.
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/auth/login");
}

// Port 1 on localhost is expected to have no listener, so the connection fails at once. The
// message must show the base URL with the login path joined on, not just the base.
TEST_F(CliProtocol, UnreachableServiceNamesTheLoginUrl) {
  const CliRun r = run_talko(
      {"record", "--api-base", "https://localhost:1/api", "--email", "a@b.c", "--password-stdin"}, "pw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("Нет связи с Talko: error sending request for url (https://localhost:1/api/auth/login)"),
      std::string::npos)
      << r.err;
}

TEST_F(CliProtocol, KeyLogSettingWritesNoTlsSecrets) {
  char dir[] = "/tmp/talko-keylog-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // Separate files keep the two runs apart: curl's log cannot be mistaken for one written by
  // talko.
  const std::string ours = std::string(dir) + "/talko.keys", curls = std::string(dir) + "/curl.keys";

  // The same setting makes libcurl's own tool write a key log here, so the check below can fail.
  const CliRun curl = run_talko(
      {"-sS", "--http1.1", "-o", "/dev/null", "--cacert", service->ca_file(), service->base() + "/app"}, "",
      {"SSLKEYLOGFILE=" + curls}, "/usr/bin/curl");
  ASSERT_EQ(curl.status, 0) << curl.err;
  EXPECT_EQ(::access(curls.c_str(), F_OK), 0) << "curl wrote no key log: the check proves nothing here";

  // The credentials are pasted into the JSON without escaping, so the demo account must contain no
  // quotes or backslashes.
  const std::string login = R"({"id":1,"cmd":"login","args":{"email":")" + service->demo_email() +
                            R"(","password":")" + service->demo_password() + R"("}})";
  const CliRun r =
      run_talko({"bridge", "--api-base", service->api_base()}, login + "\n", {"SSLKEYLOGFILE=" + ours});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exact comparison also shows that the answer to a login carries null and not the session
  // token.
  EXPECT_EQ(r.out, "{\"id\":1,\"ok\":true,\"value\":null}\n") << r.err;
  EXPECT_NE(::access(ours.c_str(), F_OK), 0) << "talko wrote the TLS secrets to SSLKEYLOGFILE";
  run_shell(std::string("rm -rf ") + dir);
}

}  // namespace
}  // namespace talko::testing
