"""`talko bridge` as a test's child process: requests in, answers matched by id."""
import json
import subprocess
import threading


class Failure(str):
    """An error answer, told apart from a string value."""


class Bridge:
    """A running `talko bridge`. Answers are read on a thread of their own: several can arrive in
    one read, and a wait on the pipe would not see the ones already buffered."""

    def __init__(self, talko, api_base, env=None, stderr=None):
        self.proc = subprocess.Popen([talko, "bridge", "--api-base", api_base], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, text=True, env=env)
        self.answers = {}
        self.cond = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            answer = json.loads(line)
            with self.cond:
                self.answers[answer["id"]] = answer
                self.cond.notify_all()

    def send(self, cmd, args=None, request_id=None):
        """Sends a request (with an id of its own unless one is given) and answers its id."""
        if request_id is None:
            self.next_id += 1
            request_id = self.next_id
        self.proc.stdin.write(json.dumps({"id": request_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return request_id

    def reply(self, request_id, timeout=60):
        """The whole answer line to a request, as the bridge wrote it."""
        with self.cond:
            if not self.cond.wait_for(lambda: request_id in self.answers, timeout):
                raise AssertionError(f"no answer to request {request_id} within {timeout} s")
            return self.answers.pop(request_id)

    def answer(self, request_id, timeout=60):
        """The value of an answer, or its error as a Failure."""
        a = self.reply(request_id, timeout)
        return a["value"] if a["ok"] else Failure(a["error"])

    def call(self, cmd, **args):
        return self.answer(self.send(cmd, args))

    def answered(self, request_id):
        with self.cond:
            return request_id in self.answers

    def rss_own_kb(self):
        """The memory the bridge holds of its own: its anonymous pages and the shared memory it
        maps (the meetings' memfds), not the libraries'."""
        total = 0
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(("RssAnon:", "RssShmem:")):
                    total += int(line.split()[1])
        return total

    def close(self):
        """Ends the bridge as a front end does, by closing its input; kills it if it hangs."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def kill(self):
        self.proc.kill()
        self.proc.wait()
